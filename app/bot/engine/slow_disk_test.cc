// A character's pages on a slow disk: neither the bot's start nor a module holds the character's session
// while its files are flushed, so a page asked meanwhile is answered rather than refused as busy.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/engine/bot_loop.h"
#include "app/bot/engine/test_fixture.h"
#include "app/node/accounts.h"
#include "app/node/queries.h"
#include "app/records/journal.h"
#include "app/records/store_fault_test_util.h"

namespace korva_sf_lib::bot::engine {
namespace {

class SlowDiskTest : public ::testing::Test, public testing::BotFixture {};

TEST_F(SlowDiskTest, APageIsAnsweredWhileTheBotsStartAndAModuleWaitForTheDisk) {
  // The Dungeon module stands in for any that stores what it learned while it holds the session.
  table[17] = [](const ModuleContext& mc) -> korva_sf_core::Result<void> {
    std::unique_lock lock(mc.session->lock);
    arena_odds::record_fight(mc.character_key, "Rival", false, true, 12);
    return {};
  };
  arena_odds::clear_tables_for_tests();
  const auto session = make_session();
  node::NodeShared node;
  node.accounts["acc"].characters[label()].session = session;

  store::HeldCalls disk;
  struct Moment {
    const char* what;
    std::filesystem::path file;
    int nth;
  };
  // The run's start writes no analytics (its changes wait for the first save): the module's store is the
  // write that waits.
  const Moment moments[] = {
      {"the module's odds book", *arena_odds::book_path(key()), 1},
  };
  std::vector<std::size_t> plans;
  for (const Moment& m : moments)
    plans.push_back(disk.hold(store::Call::Fsync, m.file, m.nth));

  BotContext ctx = context(session);
  const BotEnv e = env();
  std::jthread loop([&] { bot_loop(ctx, e); });
  const korva_sf_core::json::BufferedValue no_args;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    SCOPED_TRACE(moments[i].what);
    ASSERT_TRUE(disk.wait_held(plans[i]));
    auto page = node::handle_query(node, "acc", label(), "get_tavern", no_args);
    EXPECT_TRUE(page.has_value()) << page.error();
    disk.release(plans[i]);
  }
  stop.request_stop();
  loop.join();
  // Written all the same, once the session was let go.
  const auto book = arena_odds::decode_book(store::read_file(moments[0].file).bytes);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->gegner.size(), 1u);
}

// A journal's append (the odds book's record of a fight) waits for the disk with the module's other writes,
// after the session was let go: a page asked meanwhile is answered, and the record lands once.
TEST_F(SlowDiskTest, AJournalAppendOfAModuleWaitsForTheDiskAfterTheSessionWasLetGo) {
  table[17] = [](const ModuleContext& mc) -> korva_sf_core::Result<void> {
    std::unique_lock lock(mc.session->lock);
    arena_odds::record_fight(mc.character_key, "Rival", false, true, 12);
    return {};
  };
  arena_odds::clear_tables_for_tests();
  // The journal is there already, so the module's record is an append to it.
  arena_odds::record_fight(key(), "Earlier", false, false, -1);
  const auto journal = store::Journal::journal_of(*arena_odds::book_path(key()));
  ASSERT_TRUE(std::filesystem::exists(journal));
  const auto session = make_session();
  node::NodeShared node;
  node.accounts["acc"].characters[label()].session = session;

  store::HeldCalls disk;
  const std::size_t plan = disk.hold(store::Call::Write, journal);
  BotContext ctx = context(session);
  const BotEnv e = env();
  std::jthread loop([&] { bot_loop(ctx, e); });
  ASSERT_TRUE(disk.wait_held(plan));
  const korva_sf_core::json::BufferedValue no_args;
  auto page = node::handle_query(node, "acc", label(), "get_tavern", no_args);
  EXPECT_TRUE(page.has_value()) << page.error();
  disk.release(plan);
  stop.request_stop();
  loop.join();
  const auto book = arena_odds::stored_book(key());
  EXPECT_EQ(arena_odds::bilanz_of(book.gegner, "Rival").kaempfe,
            arena_odds::bilanz_of(arena_odds::load_book(key()).gegner, "Rival").kaempfe);
  EXPECT_GE(arena_odds::bilanz_of(book.gegner, "Rival").kaempfe, 1u);
  EXPECT_EQ(arena_odds::bilanz_of(book.gegner, "Earlier").kaempfe, 1u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::engine
