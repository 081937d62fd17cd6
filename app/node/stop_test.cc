#include "app/node/stop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/bot/engine/engine.h"
#include "app/bot/engine/test_fixture.h"
#include "app/node/accounts.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "app/records/store_file.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::node {
namespace {

using bot::BotStatus;
using bot::engine::Engine;

class StopTest : public ::testing::Test, public bot::engine::testing::BotFixture {};

// The stop's first step stops every bot by itself: under the table's lock it marks the table stopping,
// requests each bot's stop and takes the engines out, before any thread that waits for them is started.
// Bots that play on meanwhile end at their next step without anyone waiting on them.
TEST_F(StopTest, TheFirstStepRequestsEveryBotsStopAndEmptiesTheirPlaces) {
  NodeShared node;
  for (const char* account : {"acc1", "acc2", "acc3"}) {
    CharacterEntry entry;
    entry.session = make_session();
    entry.engine = Engine::start(entry.session, settings, env());
    node.accounts[account].characters.emplace("hero@127.0.0.1", std::move(entry));
  }
  node.accounts["acc4"].characters.emplace("idle@127.0.0.1", CharacterEntry{});  // no bot

  const auto engines = request_bot_stops(node);
  EXPECT_TRUE(node.stopping);
  ASSERT_EQ(engines.size(), 3u);
  for (const auto& [id, account] : node.accounts)
    for (const auto& [char_id, character] : account.characters)
      EXPECT_EQ(character.engine, nullptr) << id;
  for (const auto& engine : engines) {
    for (int i = 0; i < 1000 && engine->status() != BotStatus::stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(engine->status(), BotStatus::stopped());
  }
}

TEST(StopStatus, RecordsNotWrittenAreCountedInTheLogAndTheStatus) {
  korva_testing::LogCapture logs;
  EXPECT_EQ(stop_status(0), 0);
  EXPECT_FALSE(logs.contains("not written"));
  EXPECT_EQ(stop_status(7), kRecordsNotWritten);
  EXPECT_TRUE(logs.contains("7 records not written within 25s of the stop: exiting with status 3"));
}

// A bot given up inside a module run still holds its writes back and never flushes them: the stop writes
// them, and names (and counts) every file it could not write, also a record whose last write did not land.
TEST(StopRecords, WhatAGivenUpBotHoldsIsWrittenAndWhatCannotBeIsCounted) {
  korva_testing::TempDir dir;
  const auto file = dir / "book.json", journal = dir / "book.json.journal", lost = dir / "lost.json";
  ASSERT_TRUE(store::append(journal, "earlier\n"));
  store::StuckScope bot([&] {
    EXPECT_TRUE(store::write_atomic(file, "whole"));
    EXPECT_TRUE(store::append_held(journal, "record\n"));
  });
  korva_testing::LogCapture logs;
  EXPECT_TRUE(write_records_left(std::chrono::steady_clock::now() + std::chrono::seconds(10)).empty());
  EXPECT_EQ(korva_testing::read_file(file), "whole");
  EXPECT_EQ(korva_testing::read_file(journal), "earlier\nrecord\n");
  EXPECT_FALSE(logs.contains("not written at the stop"));

  store::StoreFile record(store::Kind::Record, lost);
  {
    store::StoreFaults faults;
    faults.fail(store::Call::Rename, lost, EIO);
    EXPECT_FALSE(record.write("x"));
  }
  EXPECT_EQ(write_records_left(std::chrono::steady_clock::now() + std::chrono::seconds(10)),
            std::vector<std::filesystem::path>{lost});
  EXPECT_TRUE(logs.contains("not written at the stop: " + lost.string()));
  EXPECT_TRUE(record.write("x"));
  bot.let_go();
  EXPECT_EQ(korva_testing::read_file(journal), "earlier\nrecord\n");
}

}  // namespace
}  // namespace korva_sf_lib::node
