#include "app/records/analytics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::analytics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using korva_testing::FakeClock;
using korva_testing::TempDir;
using korva_testing::utc_date;
using ::testing::HasSubstr;

StatSnapshot sample(korva_sf_core::clock::UtcTime t, std::uint16_t level = 10, std::uint64_t xp = 0,
                    std::uint64_t silver = 0, std::uint32_t mushrooms = 0) {
  StatSnapshot s;
  s.timestamp = t;
  s.level = level;
  s.experience = xp;
  s.next_level_xp = 1000;
  s.silver = silver;
  s.mushrooms = mushrooms;
  return s;
}

const std::string kSample =
    R"({"timestamp":"2026-12-13T10:00:00Z","level":1,"experience":2,"next_level_xp":3,"silver":4,"mushrooms":5,)"
    R"("honor":6,"rank":7,"armor":8,"arena_fights_today":9,"dungeon_fights_today":0,"strength":11,)"
    R"("dexterity":12,"intelligence":13,"constitution":14,"luck":15})";
const std::string kTotals =
    R"("arena_wins":1,"arena_losses":2,"dungeon_wins":3,"dungeon_losses":4,"quests_completed":5,)"
    R"("total_xp_gained":6,"total_silver_gained":-7,"total_mushrooms_gained":8,"last_level":9,"levels_gained":10,)"
    R"("bot_start_time":null,"total_runtime_secs":11,"total_scrapbook_wins":12,"total_scrapbook_losses":13,)"
    R"("total_scrapbook_items_gained":14)";

TEST(AnalyticsRecordTest, EmptyRecordEncoding) {
  EXPECT_EQ(encode(AnalyticsData{}),
            R"({"snapshots":[],"arena_wins":0,"arena_losses":0,"dungeon_wins":0,"dungeon_losses":0,)"
            R"("quests_completed":0,"total_xp_gained":0,"total_silver_gained":0,"total_mushrooms_gained":0,)"
            R"("last_level":0,"levels_gained":0,"bot_start_time":null,"total_runtime_secs":0,)"
            R"("total_scrapbook_wins":0,"total_scrapbook_losses":0,"total_scrapbook_items_gained":0})");
}

TEST(AnalyticsRecordTest, RoundTripAndForms) {
  std::string text = R"({"snapshots":[)" + kSample + "]," + kTotals + "}";
  auto d = decode(text);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(encode(*d), text);
  EXPECT_EQ(d->total_silver_gained, -7);
  EXPECT_EQ(d->snapshots.at(0).luck, 15u);
  // A sample as an array of its sixteen values is the same sample.
  auto arr = decode(R"({"snapshots":[["2026-12-13T10:00:00Z",1,2,3,4,5,6,7,8,9,0,11,12,13,14,15]],)" +
                    kTotals + "}");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, *d);
  // Without bot_start_time, the key is absent; an offset is read and written back in UTC.
  std::string no_start = text;
  no_start.replace(no_start.find(R"("bot_start_time":null,)"), 22, "");
  EXPECT_TRUE(decode(no_start));
  std::string offset = text;
  offset.replace(offset.find("2026-12-13T10:00:00Z"), 20, "2026-12-13T10:00:00+01:00");
  EXPECT_THAT(encode(*decode(offset)), HasSubstr(R"("timestamp":"2026-12-13T09:00:00Z")"));
}

TEST(AnalyticsRecordTest, DecodeRefusals) {
  std::string good = R"({"snapshots":[)" + kSample + "]," + kTotals + "}";
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  std::vector<std::string> bad = {
      replaced(R"("level":1,)", R"("level":70000,)"),
      replaced(R"("arena_fights_today":9)", R"("arena_fights_today":256)"),
      replaced(R"(,"luck":15)", ""),
      replaced(R"("arena_wins":1,)", ""),
      replaced(R"("arena_wins":1)", R"("arena_wins":-1)"),
      replaced(R"("arena_wins":1)", R"("arena_wins":1.0)"),
      replaced(R"("arena_wins":1)", R"("arena_wins":1,"arena_wins":1)"),
      R"({"snapshots":[["2026-12-13T10:00:00Z",1,2,3,4,5,6,7,8,9,0,11,12,13,14]],)" + kTotals + "}",
      R"({"snapshots":[["2026-12-13T10:00:00Z",1,2,3,4,5,6,7,8,9,0,11,12,13,14,15,16]],)" + kTotals + "}",
      good + "x",
  };
  for (const auto& t : bad)
    EXPECT_FALSE(decode(t)) << t;
}

TEST(AnalyticsSamplingTest, GainsAndSpacing) {
  auto t0 = utc_date(2026, 12, 13, 10, 0, 0);
  AnalyticsData d;
  d.record_snapshot(sample(t0, 10, 900, 5000, 10), t0);  // first: no gains, stored
  EXPECT_EQ(d.total_xp_gained, 0u);
  EXPECT_EQ(d.last_level, 10);
  EXPECT_EQ(d.levels_gained, 0u);  // last_level was 0
  ASSERT_EQ(d.snapshots.size(), 1u);
  d.record_snapshot(sample(t0 + 30s, 11, 50, 3000, 12), t0);  // gains counted, not stored
  EXPECT_EQ(d.total_xp_gained, 150u);
  EXPECT_EQ(d.levels_gained, 1u);
  EXPECT_EQ(d.total_silver_gained, 0);
  EXPECT_EQ(d.total_mushrooms_gained, 2);
  EXPECT_EQ(d.snapshots.size(), 1u);
  d.record_snapshot(sample(t0 + 61s, 11, 50, 4000, 11), t0);  // base is the last sample, not the maximum
  EXPECT_EQ(d.total_silver_gained, 1000);
  EXPECT_EQ(d.snapshots.size(), 2u);
  d.record_snapshot(sample(t0 + 62s, 9, 0, 0, 0), t0);  // lower level: nothing added
  EXPECT_EQ(d.total_xp_gained, 150u);
  EXPECT_EQ(d.last_level, 9);
}

TEST(AnalyticsSamplingTest, HourlyThinningAndCap) {
  auto now = utc_date(2026, 12, 15, 12, 0, 0);
  auto two_days_ago = utc_date(2026, 12, 13, 10, 0, 0);
  AnalyticsData d;
  d.snapshots = {sample(two_days_ago + 5min), sample(two_days_ago + 20min), sample(two_days_ago + 50min),
                 sample(two_days_ago + 70min)};
  d.record_snapshot(sample(now), now);
  ASSERT_EQ(d.snapshots.size(), 3u);
  EXPECT_EQ(d.snapshots[0].timestamp, two_days_ago + 50min);
  EXPECT_EQ(d.snapshots[1].timestamp, two_days_ago + 70min);

  // Young samples are never thinned, however many; the cap keeps the newest 20000.
  AnalyticsData full;
  auto start = now - hours(23);
  for (int i = 0; i < 20000; ++i)
    full.snapshots.push_back(sample(start + seconds(i * 4)));
  full.record_snapshot(sample(start + seconds(20000 * 4 + 60)), now);
  ASSERT_EQ(full.snapshots.size(), 20000u);
  EXPECT_EQ(full.snapshots.front().timestamp, start + 4s);
}

struct StoreFixture {
  TempDir dir;
  FakeClock clock{utc_date(2026, 12, 13, 12, 0, 0)};
  StoreFixture() { ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
  fs::path file() const { return dir / "korva-sf/analytics/s1_Hero.json"; }
};

TEST(AnalyticsStoreTest, LoadCollapsesMinutesAndRefusesBadFiles) {
  StoreFixture f;
  AnalyticsData d;
  auto t = utc_date(2026, 12, 13, 10, 0, 5);
  d.snapshots = {sample(t, 1), sample(t + 20s, 2), sample(t + 40s, 3), sample(t + 60s, 4)};
  save(d, "s1", "Hero");
  auto loaded = load("s1", "Hero");
  ASSERT_EQ(loaded.snapshots.size(), 2u);
  EXPECT_EQ(loaded.snapshots[0].level, 3);
  // A file with a sample lacking `luck` loads empty and is set aside before the next save.
  std::string broken = korva_testing::read_file(f.file());
  broken.replace(broken.find(R"(,"luck":0)"), 9, "");
  f.dir.write("korva-sf/analytics/s1_Hero.json", broken);
  EXPECT_EQ(load("s1", "Hero"), AnalyticsData{});
  save(AnalyticsData{}, "s1", "Hero");
  EXPECT_EQ(korva_testing::read_file(f.file().string() + ".bad"), broken);
  EXPECT_EQ(file_path("s1", "a/b"), std::nullopt);
}

TEST(AnalyticsStoreTest, RunLifecycle) {
  StoreFixture f;
  korva_sf_core::gamestate::GameState state;
  state.character.level = 20;
  state.character.attribute_basis.values = {1, 2, 3, 4, 5};
  state.character.attribute_additions.values = {10, 20, 30, 40, 50};
  state.arena.fights_for_xp = 3;
  RunRecorder run("s1", "Hero", f.clock);
  run.start();
  // The start writes nothing; its start time is shown, and saved with the run's first save.
  EXPECT_FALSE(fs::exists(f.file()));
  EXPECT_FALSE(fs::exists(f.file().string() + ".journal"));
  EXPECT_EQ(load_for_view("s1", "Hero")->bot_start_time, f.clock.utc());
  run.first_state(StatSnapshot::from_game_state(state, f.clock));
  EXPECT_FALSE(fs::exists(f.file().string() + ".journal"));
  ASSERT_TRUE(run.data().run_start);
  EXPECT_EQ(run.data().run_start->luck, 55u);
  EXPECT_EQ(run.data().run_start->arena_fights_today, 3);
  f.clock.advance(10s);
  run.cycle(&state, {{Outcome::ArenaWon, 1}, {Outcome::ScrapbookItems, 4}});
  EXPECT_EQ(run.data().run_tally.scrapbook_items_gained, 4u);
  // Less than a save period since the start.
  EXPECT_EQ(load("s1", "Hero").arena_wins, 0u);
  f.clock.advance(RunRecorder::kSavePeriod - 10s);
  run.cycle(nullptr, {});
  EXPECT_EQ(load("s1", "Hero").arena_wins, 1u);
  f.clock.advance(100s);
  run.end();
  auto stored = std::optional(load("s1", "Hero"));
  const auto run_secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(RunRecorder::kSavePeriod + 100s).count());
  EXPECT_EQ(stored->total_runtime_secs, run_secs);
  EXPECT_FALSE(stored->bot_start_time);
  // A clock set back gives no negative run time.
  run.start();
  f.clock.set_utc(f.clock.utc() - 1h);
  run.end();
  EXPECT_EQ(load("s1", "Hero").total_runtime_secs, run_secs);
}

TEST(AnalyticsStoreTest, ClearWhileRunningIsNotUndone) {
  StoreFixture f;
  RunRecorder run("s1", "Hero", f.clock);
  run.start();
  run.cycle(nullptr, {{Outcome::QuestFinished, 1}});
  f.clock.advance(RunRecorder::kSavePeriod);
  run.cycle(nullptr, {});
  EXPECT_EQ(load("s1", "Hero").quests_completed, 1u);
  clear("s1", "Hero");
  EXPECT_EQ(load("s1", "Hero").quests_completed, 0u);
  f.clock.advance(RunRecorder::kSavePeriod);
  run.cycle(nullptr, {});
  EXPECT_EQ(load("s1", "Hero").quests_completed, 0u);
  EXPECT_EQ(run.data().quests_completed, 0u);
  EXPECT_EQ(run.data().run_tally.quests_completed, 1u);
}

TEST(AnalyticsStoreTest, AFileThatCouldNotBeReadAtTheStartIsKeptAndGetsTheRunAddedOnceItReads) {
  StoreFixture f;
  AnalyticsData stored;
  stored.quests_completed = 5;
  stored.arena_wins = 4;
  stored.total_runtime_secs = 100;
  stored.snapshots = {sample(utc_date(2026, 12, 13, 10, 0, 0), 9)};
  store::StoreFaults faults;
  for (const auto& [call, err] : {std::pair{store::Call::Read, EIO}, std::pair{store::Call::Open, EMFILE}}) {
    save(stored, "s1", "Hero");
    f.dir.write("korva-sf/analytics/s1_Hero.json.bad", "an earlier damaged file");
    const std::string before = korva_testing::read_file(f.file());
    korva_testing::LogCapture logs;
    // The start's read and the read again before its first save both fail.
    faults.fail(call, f.file(), err, 2);
    RunRecorder run("s1", "Hero", f.clock);
    run.start();
    run.cycle(nullptr, {{Outcome::QuestFinished, 1}, {Outcome::ArenaWon, 1}});
    run.sample(sample(f.clock.utc(), 10));
    f.clock.advance(RunRecorder::kSavePeriod);
    run.cycle(nullptr, {});
    EXPECT_EQ(korva_testing::read_file(f.file()), before);
    EXPECT_EQ(load("s1", "Hero").quests_completed, 5u);
    f.clock.advance(31s);
    run.end();
    auto now = std::optional(load("s1", "Hero"));
    EXPECT_EQ(now->quests_completed, 6u);
    EXPECT_EQ(now->arena_wins, 5u);
    EXPECT_EQ(now->total_runtime_secs, 100u + 1200u + 31u);
    ASSERT_EQ(now->snapshots.size(), 2u);
    EXPECT_EQ(now->snapshots[0].level, 9);
    EXPECT_EQ(now->snapshots[1].level, 10);
    EXPECT_EQ(faults.left(), 0);
    EXPECT_EQ(logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn),
              std::vector<std::string>{"Store: could not read " + f.file().string() + ": " +
                                       std::generic_category().message(err)});
    EXPECT_EQ(f.dir.read("korva-sf/analytics/s1_Hero.json.bad"), "an earlier damaged file");
    EXPECT_FALSE(fs::exists(f.file().string() + ".bad.1"));
  }
}

// Counts the appends and whole-file writes of the analytics files; fails them with ENOSPC while `g_full`.
int g_writes = 0;
bool g_full = false;
int count_writes(store::Call call, const fs::path& target) {
  if (call != store::Call::Write || target.parent_path().filename() != "analytics") return 0;
  ++g_writes;
  return g_full ? ENOSPC : 0;
}

// A running bot appends what changed, at most once a save period, and at the end of its run; the start
// writes nothing.
TEST(AnalyticsStoreTest, ARunSavesAChangedRecordOnItsTimerAndAtTheEnd) {
  StoreFixture f;
  g_writes = 0;
  store::set_call_fault_hook_for_tests(&count_writes);
  RunRecorder run("s1", "Hero", f.clock);
  run.start();
  ASSERT_EQ(g_writes, 0);
  enum What { Nothing, Quest, Sample };
  const struct {
    std::chrono::seconds advance;
    What what;
    std::uint32_t silver;
    int writes;
  } steps[] = {
      {RunRecorder::kSavePeriod, Nothing, 0, 1},  // the start time, a period after the start
      {0s, Sample, 100, 1},                       // a stored sample, within the period
      {30s, Sample, 120, 1},                      // not stored, but its gain is a tally
      {10s, Sample, 120, 1},                      // neither stored nor a gain
      {RunRecorder::kSavePeriod, Nothing, 0, 2},  // saved in its time
      {60s, Quest, 0, 2},                         // a tally, within the period
      {RunRecorder::kSavePeriod - 61s, Nothing, 0, 2},
      {1s, Nothing, 0, 3},
      {RunRecorder::kSavePeriod, Nothing, 0, 3},  // unchanged: no write, however long
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const auto& step = steps[i];
    f.clock.advance(step.advance);
    if (step.what == Sample) run.sample(sample(f.clock.utc(), 30, 0, step.silver));
    std::vector<std::pair<Outcome, std::uint32_t>> outcomes;
    if (step.what == Quest) outcomes.emplace_back(Outcome::QuestFinished, 1);
    run.cycle(nullptr, outcomes);
    EXPECT_EQ(g_writes, step.writes) << "step " << i;
  }
  auto stored = load("s1", "Hero");
  EXPECT_EQ(stored.quests_completed, 1u);
  EXPECT_EQ(stored.total_silver_gained, 20);
  EXPECT_EQ(stored.snapshots.size(), 1u);
  // Appended, not written whole: the file itself was never written.
  EXPECT_FALSE(fs::exists(f.file()));

  // A save that failed (a full disk) is tried again a period later, though nothing changed since.
  g_full = true;
  run.cycle(nullptr, {{Outcome::ArenaWon, 1}});
  EXPECT_EQ(g_writes, 4);
  g_full = false;
  EXPECT_EQ(load("s1", "Hero").arena_wins, 0u);
  f.clock.advance(RunRecorder::kSavePeriod);
  run.cycle(nullptr, {});
  EXPECT_EQ(g_writes, 5);
  EXPECT_EQ(load("s1", "Hero").arena_wins, 1u);

  // The end of the run always writes: it books the run time.
  run.end();
  EXPECT_EQ(g_writes, 6);
  store::set_call_fault_hook_for_tests(nullptr);
}

// Between its saves a running bot's record is shown as it stands: the view does not lag the timer.
TEST(AnalyticsStoreTest, TheViewOfARunningBotIsItsRecordNotTheLastSave) {
  StoreFixture f;
  RunRecorder run("s1", "Hero", f.clock);
  run.start();
  run.cycle(nullptr, {{Outcome::QuestFinished, 1}});
  EXPECT_EQ(load("s1", "Hero").quests_completed, 0u);  // not saved yet
  auto shown = load_for_view("s1", "Hero");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->quests_completed, 1u);
  EXPECT_EQ(shown->bot_start_time, f.clock.utc());

  // A clear shows at once, before the bot takes it up at its next cycle.
  ASSERT_TRUE(clear("s1", "Hero"));
  EXPECT_EQ(encode(*load_for_view("s1", "Hero")), encode(AnalyticsData{}));
  run.cycle(nullptr, {});
  EXPECT_EQ(load_for_view("s1", "Hero")->quests_completed, 0u);

  run.end();
  EXPECT_EQ(encode(*load_for_view("s1", "Hero")), encode(load("s1", "Hero")));
}

}  // namespace
}  // namespace korva_sf_lib::analytics

namespace korva_sf_lib::analytics {
namespace {

// A clear acknowledged while the running bot saves: the bot's save, racing the clear's slow write, never
// puts the old record back over the empty one.
TEST(AnalyticsStoreTest, AClearRacingTheBotsSaveIsNeverUndone) {
  StoreFixture f;
  for (int round = 0; round < 100; ++round) {
    AnalyticsData before;
    before.quests_completed = 7;
    before.arena_wins = 3;
    save(before, "s1", "Hero");
    RunRecorder run("s1", "Hero", f.clock);
    run.start();
    run.cycle(nullptr, {{Outcome::QuestFinished, 1}});
    store::Written cleared;
    {
      store::HeldCalls slow;
      const auto fsync = slow.hold(store::Call::Fsync, f.file());
      std::thread clearing([&] { cleared = clear("s1", "Hero"); });
      ASSERT_TRUE(slow.wait_held(fsync));
      // The bot saves while the clear's write waits on the disk.
      std::thread saving([&] { run.end(); });
      saving.join();
      slow.release(fsync);
      clearing.join();
    }
    ASSERT_TRUE(cleared) << cleared.error().to_string();
    auto now = std::optional(load("s1", "Hero"));
    ASSERT_EQ(now->quests_completed, 0u) << "round " << round;
    ASSERT_EQ(now->arena_wins, 0u) << "round " << round;
  }
}

}  // namespace
}  // namespace korva_sf_lib::analytics

namespace korva_sf_lib::analytics {
namespace {

// The series as the plain rule builds it: every entry walked at each stored sample.
void reference_store(std::vector<StatSnapshot>& list, const StatSnapshot& s,
                     korva_sf_core::clock::UtcTime now) {
  const bool had = !list.empty();
  list.push_back(s);
  const auto cut_off = now - seconds(86400);
  if (had && list.front().timestamp < cut_off) {
    std::vector<StatSnapshot> out;
    std::optional<std::int64_t> bucket;
    for (const auto& e : list) {
      if (e.timestamp >= cut_off) {
        out.push_back(e);
        bucket.reset();
        continue;
      }
      const auto hour = floor<hours>(e.timestamp).time_since_epoch().count();
      if (bucket == hour)
        out.back() = e;
      else
        out.push_back(e);
      bucket = hour;
    }
    list = std::move(out);
  }
  if (list.size() > 20000) list.erase(list.begin(), list.end() - 20000);
}

// Storing a sample touches only what crosses the day's cut-off; the series is the one the plain walk
// gives, through gaps of days, a clock set back, and the cap.
TEST(AnalyticsSamplingTest, TheSeriesIsThePlainWalksAtEveryStep) {
  struct Case {
    const char* name;
    std::size_t old_hours;  // hourly samples already in the record
    int steps;
  };
  const Case cases[] = {{"fresh", 0, 2000}, {"at the cap", 19990, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    auto t = utc_date(2026, 12, 1, 0, 0, 0);
    AnalyticsData d;
    for (std::size_t i = 0; i < c.old_hours; ++i)
      d.snapshots.push_back(sample(t - hours(c.old_hours - i) - minutes(3)));
    std::vector<StatSnapshot> reference = d.snapshots;
    for (int i = 0; i < c.steps; ++i) {
      const int r = static_cast<int>(rng() % 100);
      t += r < 2 ? hours(30) : r < 3 ? -minutes(5) : seconds(50 + rng() % 40);
      const auto s = sample(t, 10, static_cast<std::uint64_t>(i));
      const auto now = t + seconds(rng() % 3);
      const bool due =
          reference.empty() || duration_cast<seconds>(s.timestamp - reference.back().timestamp).count() >= 60;
      if (due) reference_store(reference, s, now);
      d.record_snapshot(s, now);
      ASSERT_EQ(d.snapshots.size(), reference.size()) << "step " << i;
      ASSERT_TRUE(d.snapshots == reference) << "step " << i;
    }
  }
}

// A bot's run over days, restarted now and then, folded as its journal grows: the file and the journal
// together always hold the record the plain rules give, the view shows it byte for byte before and after
// each fold, and the file a fold writes is the record in its own form.
TEST(AnalyticsStoreTest, AppendedAndFoldedTheRecordIsThePlainRecord) {
  StoreFixture f;
  AnalyticsData reference;
  std::mt19937 rng(11);
  int folds = 0;
  std::string file_before = "";
  for (int life = 0; life < 4; ++life) {
    RunRecorder run("s1", "Hero", f.clock);
    run.start();
    reference.bot_start_time = f.clock.utc();
    reference.last_sample.reset();
    const auto started = f.clock.utc();
    for (int cycle = 0; cycle < 1000; ++cycle) {
      f.clock.advance(seconds(40 + rng() % 40));
      const auto s = sample(f.clock.utc(), static_cast<std::uint16_t>(10 + cycle / 500),
                            static_cast<std::uint64_t>(cycle % 500) * 2, 1000 + rng() % 50, rng() % 5);
      run.sample(s);
      reference.record_snapshot(s, f.clock.utc());
      std::vector<std::pair<Outcome, std::uint32_t>> outcomes;
      if (rng() % 4 == 0) outcomes.emplace_back(static_cast<Outcome>(rng() % 8), 1 + rng() % 3);
      for (const auto& [kind, amount] : outcomes)
        reference.apply_outcome(kind, amount);
      run.cycle(nullptr, outcomes);
      if (!fs::exists(f.file()) || korva_testing::read_file(f.file()) == file_before) continue;
      // A fold landed: the file is the record in its own form, and the view is what it was.
      ++folds;
      file_before = korva_testing::read_file(f.file());
      auto in_file = decode(file_before);
      ASSERT_TRUE(in_file);
      EXPECT_EQ(encode(*in_file), file_before);
    }
    auto shown = load_for_view("s1", "Hero");
    ASSERT_TRUE(shown);
    reference.run_start.reset();
    AnalyticsData expected = reference;
    expected.last_sample.reset();
    expected.run_tally = {};
    EXPECT_EQ(encode(*shown), encode(expected)) << "life " << life;
    run.end();
    reference.total_runtime_secs +=
        static_cast<std::uint64_t>(duration_cast<seconds>(f.clock.utc() - started).count());
    reference.bot_start_time.reset();
    EXPECT_EQ(encode(load("s1", "Hero")), encode(reference)) << "life " << life;
    f.clock.advance(hours(rng() % 30));
  }
  EXPECT_GE(folds, 3);
  // Folded by hand now: what the view showed is what the file holds.
  const std::string shown = encode(*load_for_view("s1", "Hero"));
  store::Journal journal(store::Kind::Record, f.file());
  journal.read();
  ASSERT_TRUE(journal.fold(encode(load("s1", "Hero"))));
  EXPECT_EQ(korva_testing::read_file(f.file()), shown);
  EXPECT_EQ(encode(*load_for_view("s1", "Hero")), shown);
}

}  // namespace
}  // namespace korva_sf_lib::analytics

namespace korva_sf_lib::analytics {
namespace {

// The whole-record reads run on one thread of the process; a forked child, which has none of its parent's
// threads, reads all the same.
TEST(AnalyticsStoreTest, AForkedChildReadsRecordsToo) {
  StoreFixture f;
  AnalyticsData d;
  d.quests_completed = 3;
  save(d, "s1", "Hero");
  ASSERT_EQ(load("s1", "Hero").quests_completed, 3u);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a child waiting on a reader that is not there ends by the alarm
    ::_exit(load("s1", "Hero").quests_completed == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace korva_sf_lib::analytics
