#include "app/bot/module/final_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/records/analytics.h"
#include "app/records/journal.h"
#include "app/records/store_fault_test_util.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::module {
namespace {

using namespace std::chrono_literals;
using analytics::RunRecorder;
using korva_testing::FakeClock;
using korva_testing::TempDir;
using korva_testing::utc_date;
using SteadyClock = std::chrono::steady_clock;

struct HandOffFixture {
  TempDir dir;
  FakeClock clock{utc_date(2026, 12, 13, 12, 0, 0)};
  std::shared_ptr<RunRecorder> run = std::make_shared<RunRecorder>("s1", "Hero", clock);
  FinalRecords records;
  HandOffFixture() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    records.keep(run, "s1", "Hero", "Hero@s1");
  }
  std::filesystem::path file() const { return dir / "korva-sf/analytics/s1_Hero.json"; }
  std::filesystem::path journal() const { return store::Journal::journal_of(file()); }
  bool any_written() const { return std::filesystem::exists(file()) || std::filesystem::exists(journal()); }
  // The record as the file and its journal hold it; none while neither was written.
  std::optional<analytics::AnalyticsData> stored() const {
    if (!any_written()) return std::nullopt;
    auto d = analytics::load_for_view("s1", "Hero");
    return d ? std::optional(*d) : std::nullopt;
  }
  // What is on disk, the file and its journal together.
  std::string bytes() const {
    std::string out;
    for (const auto& p : {file(), journal()})
      out += (std::filesystem::exists(p) ? korva_testing::read_file(p) : std::string("-")) + '\n';
    return out;
  }
  // Makes every write handed over; how many there were.
  std::size_t write_all(FinalRecords::Handed handed) {
    for (auto& write : handed.writes)
      EXPECT_TRUE(write());
    return handed.writes.size();
  }
};

// A bot given up amid its run: the stop writes its record as the run's end would (the run time booked, the
// tally so far), and what the bot does with it afterwards never reaches the file.
TEST(FinalRecordsTest, TheStopWritesAHandedRecordAndTheBotsLaterSavesWriteNothing) {
  HandOffFixture f;
  f.run->start();
  f.clock.advance(90s);
  f.run->cycle(nullptr, {{analytics::Outcome::ArenaWon, 1}});
  ASSERT_FALSE(f.stored());  // the start writes nothing, and within the save period nothing is saved

  FinalRecords::Handed handed = f.records.hand_off(SteadyClock::now() + 1s);
  EXPECT_EQ(handed.unwritten, 0u);
  EXPECT_EQ(f.write_all(std::move(handed)), 2u);  // the battles and the run
  auto written = f.stored();
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->bot_start_time);
  EXPECT_EQ(written->arena_wins, 1u);
  EXPECT_EQ(written->total_runtime_secs, 90u);

  const std::string bytes = f.bytes();
  f.clock.advance(RunRecorder::kSavePeriod);
  f.run->cycle(nullptr, {{analytics::Outcome::ArenaWon, 1}});
  f.run->end();
  EXPECT_EQ(f.bytes(), bytes);
  // Handed once: a second hand-off has only the battles' flush, which finds nothing.
  EXPECT_EQ(f.write_all(f.records.hand_off(SteadyClock::now() + 1s)), 1u);
  EXPECT_EQ(f.bytes(), bytes);
}

// Where the stop has no record of the run to write, it writes none, and the file keeps what it holds.
TEST(FinalRecordsTest, NothingToWriteBeforeTheStartAfterTheEndOrOverAClear) {
  {
    SCOPED_TRACE("before the run's start read the file");
    HandOffFixture f;
    EXPECT_EQ(f.write_all(f.records.hand_off(SteadyClock::now() + 1s)), 1u);
    // The bot's start, come late, writes nothing either.
    f.run->start();
    f.run->end();
    EXPECT_FALSE(f.any_written());
  }
  {
    SCOPED_TRACE("after the run's end");
    HandOffFixture f;
    f.run->start();
    f.clock.advance(30s);
    f.run->end();
    const std::string bytes = f.bytes();
    EXPECT_EQ(f.write_all(f.records.hand_off(SteadyClock::now() + 1s)), 1u);
    EXPECT_EQ(f.bytes(), bytes);
  }
  {
    SCOPED_TRACE("a clear the bot has not taken up");
    HandOffFixture f;
    f.run->start();
    f.run->cycle(nullptr, {{analytics::Outcome::ArenaWon, 1}});
    ASSERT_TRUE(analytics::clear("s1", "Hero"));
    EXPECT_EQ(f.write_all(f.records.hand_off(SteadyClock::now() + 1s)), 1u);
    EXPECT_EQ(f.stored(), analytics::AnalyticsData{});
  }
}

// A bot already in its final save is waited for, not given up: until the deadline, when the stop counts
// its record as not written; once the save lands there is nothing left to write.
TEST(FinalRecordsTest, ABotInItsFinalSaveIsWaitedFor) {
  HandOffFixture f;
  f.run->start();
  f.clock.advance(60s);
  store::HeldCalls disk;
  // The run's first save starts the journal: a whole-file write, whose flush is held.
  const std::size_t held = disk.hold(store::Call::Fsync, f.journal());
  std::thread bot([&] { f.run->end(); });
  ASSERT_TRUE(disk.wait_held(held));

  FinalRecords::Handed late = f.records.hand_off(SteadyClock::now() + 50ms);
  EXPECT_EQ(late.unwritten, 1u);
  EXPECT_EQ(late.writes.size(), 1u);  // only the battles' flush

  FinalRecords::Handed waited;
  std::thread stop([&] { waited = f.records.hand_off(SteadyClock::now() + 10s); });
  disk.release(held);
  stop.join();
  bot.join();
  EXPECT_EQ(waited.unwritten, 0u);
  EXPECT_EQ(waited.writes.size(), 1u);
  ASSERT_TRUE(f.stored());
  EXPECT_FALSE(f.stored()->bot_start_time);
  EXPECT_EQ(f.stored()->total_runtime_secs, 60u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::module
