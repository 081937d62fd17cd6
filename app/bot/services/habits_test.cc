// Module habits: the counters by idle streak, lists read short from the file, the save on its timer and at
// the stop, the file form and a save that fails before its rename.
#include "app/bot/services/habits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::habits {
namespace {

constexpr std::string_view kUrl = "https://s1.example/";
const std::string kKey = "https://s1.example/|Hero|Quests";

std::vector<std::uint32_t> counters(std::initializer_list<std::pair<std::size_t, std::uint32_t>> set) {
  std::vector<std::uint32_t> out(kSlots, 0);
  for (auto [i, n] : set)
    out[i] = n;
  return out;
}

class HabitsTest : public ::testing::Test {
 protected:
  HabitsTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    reset_for_tests();
  }
  ~HabitsTest() override {
    store::set_write_hook_for_tests(nullptr);
    reset_for_tests();
  }
  Habit habit() { return snapshot_for_tests().at(kKey); }
  bool file_exists() { return std::filesystem::exists(home / "korva-sf/module-habits.json"); }
  korva_testing::TempDir home;
  korva_testing::FakeClock clock;
};

TEST_F(HabitsTest, RunsCountByTheIdleStreakBeforeThem) {
  update(kUrl, "Hero", "Quests", 2, korva_sf_core::clock::system_clock());
  EXPECT_EQ(habit().busy_after, counters({{0, 1}}));
  EXPECT_EQ(habit().requests, 2u);
  for (int i = 0; i < 3; ++i)
    update(kUrl, "Hero", "Quests", 0, korva_sf_core::clock::system_clock());
  EXPECT_EQ(habit().streak, 3u);
  update(kUrl, "Hero", "Quests", 1, korva_sf_core::clock::system_clock());
  Habit h = habit();
  EXPECT_EQ(h.idle_after, counters({{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_EQ(h.busy_after, counters({{0, 1}, {3, 1}}));
  EXPECT_EQ(h.streak, 0u);
  EXPECT_EQ(h.requests, 3u);
  // Another module of the same character has its own record.
  update(kUrl, "Hero", "Tavern", 0, korva_sf_core::clock::system_clock());
  EXPECT_EQ(snapshot_for_tests().size(), 2u);
}

// A bot keeps where it found its record: updates through that place count in the same record as by key,
// and once the table is cleared the place finds the record of the new table (sanitizer builds catch a
// place that still pointed into the old one).
TEST_F(HabitsTest, AKeptPlaceReachesItsRecordAndFindsItAgainInAClearedTable) {
  const auto& real = korva_sf_core::clock::system_clock();
  Place quests;
  update(quests, kUrl, "Hero", "Quests", 2, real);
  update(quests, kUrl, "Hero", "Quests", 0, real);
  update(kUrl, "Hero", "Quests", 0, real);
  EXPECT_EQ(habit().busy_after, counters({{0, 1}}));
  EXPECT_EQ(habit().idle_after, counters({{0, 1}, {1, 1}}));
  EXPECT_EQ(habit().requests, 2u);
  EXPECT_EQ(snapshot_for_tests().size(), 1u);

  reset_for_tests();
  update(quests, kUrl, "Hero", "Quests", 5, real);
  EXPECT_EQ(habit().busy_after, counters({{0, 1}}));
  EXPECT_EQ(habit().requests, 5u);
  update(quests, kUrl, "Hero", "Quests", 0, real);
  EXPECT_EQ(habit().streak, 1u);
  EXPECT_EQ(snapshot_for_tests().size(), 1u);
}

TEST_F(HabitsTest, StreaksPastFifteenShareTheLastCounter) {
  for (int i = 0; i < 20; ++i)
    update(kUrl, "Hero", "Quests", 0, korva_sf_core::clock::system_clock());
  std::vector<std::uint32_t> idle(kSlots, 1);
  idle[15] = 5;
  EXPECT_EQ(habit().idle_after, idle);
  EXPECT_EQ(habit().streak, 20u);
  EXPECT_EQ(habit().requests, 0u);
}

TEST_F(HabitsTest, ShortListsFromTheFileAreExtendedAndTheSkipCountIsReset) {
  home.write("korva-sf/module-habits.json",
             R"({"https://s1.example/|Hero|Quests":{"busy_after":[1,2,3,4],"idle_after":[0,0,0,9],)"
             R"("streak":3,"skipped":4,"requests":18446744073709551615}})");
  update(kUrl, "Hero", "Quests", 7, korva_sf_core::clock::system_clock());
  Habit h = habit();
  EXPECT_EQ(h.busy_after, counters({{0, 1}, {1, 2}, {2, 3}, {3, 5}}));
  EXPECT_EQ(h.idle_after, counters({{3, 9}}));
  EXPECT_EQ(h.skipped, 0u);
  EXPECT_EQ(h.requests, UINT64_MAX);  // saturated
}

// The file holds every character's records: it is written a minute after the last save, and at the stop.
TEST_F(HabitsTest, TheFileIsWrittenOnItsTimerAndAtTheStopWhenSomethingChanged) {
  static int writes;
  writes = 0;
  store::set_write_hook_for_tests([](const std::filesystem::path&) { ++writes; });
  const auto file = [&] { return home.read("korva-sf/module-habits.json"); };
  update(kUrl, "Hero", "Quests", 1, clock);
  clock.advance(kSavePeriod - std::chrono::seconds(1));
  update(kUrl, "Hero", "Quests", 0, clock);
  EXPECT_FALSE(file_exists());
  clock.advance(std::chrono::seconds(1));
  update(kUrl, "Hero", "Quests", 0, clock);
  ASSERT_TRUE(file_exists());
  EXPECT_EQ(parse_habits(file()), snapshot_for_tests());
  EXPECT_EQ(habit().streak, 2u);
  EXPECT_EQ(std::filesystem::status(home / "korva-sf/module-habits.json").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Within the next minute the file stays; the stop writes what came since.
  for (int i = 0; i < 500; ++i)
    update(kUrl, "Hero", "Tavern", 0, clock);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(parse_habits(file())->size(), 1u);
  save_changes(clock);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(parse_habits(file()), snapshot_for_tests());
  // Nothing changed: neither the stop nor the timer writes.
  save_changes(clock);
  clock.advance(kSavePeriod * 3);
  save_changes(clock);
  EXPECT_EQ(writes, 2);
}

TEST_F(HabitsTest, TheFileFormAndWhatItRefuses) {
  Habits one;
  one["a|b|c"].busy_after = {1, 2};
  one["a|b|c"].idle_after = {};
  one["a|b|c"].streak = 3;
  EXPECT_EQ(encode_habits(one),
            R"({"a|b|c":{"busy_after":[1,2],"idle_after":[],"streak":3,"skipped":0,"requests":0}})");
  EXPECT_EQ(parse_habits(encode_habits(one)), one);
  EXPECT_EQ(parse_habits("{}"), Habits{});
  for (std::string_view bad :
       {"", "[]", R"({"k":{"busy_after":[],"idle_after":[],"streak":0,"skipped":0}})",
        R"({"k":{"busy_after":[-1],"idle_after":[],"streak":0,"skipped":0,"requests":0}})",
        R"({"k":{"busy_after":[],"idle_after":[],"streak":65536,"skipped":0,"requests":0}})"})
    EXPECT_EQ(parse_habits(bad), std::nullopt) << bad;
}

TEST_F(HabitsTest, AnUnreadableFileIsMovedAsideAndAFailedSaveKeepsThePreviousFile) {
  home.write("korva-sf/module-habits.json", "{broken");
  update(kUrl, "Hero", "Quests", 0, clock);
  clock.advance(kSavePeriod);
  update(kUrl, "Hero", "Quests", 0, clock);
  EXPECT_EQ(home.read("korva-sf/module-habits.json.bad"), "{broken");
  const std::string saved = home.read("korva-sf/module-habits.json");
  EXPECT_EQ(parse_habits(saved)->at(kKey).streak, 2u);

  store::set_write_hook_for_tests([](const std::filesystem::path& temp) { std::filesystem::remove(temp); });
  clock.advance(kSavePeriod);
  update(kUrl, "Hero", "Quests", 1, clock);
  save_changes(clock);
  EXPECT_EQ(home.read("korva-sf/module-habits.json"), saved);
}

// A file that could not be read at the first look is not written over while it still cannot be read; once it
// reads, the next save joins its records to memory's, a record of both as memory has it.
TEST_F(HabitsTest, AFileThatCouldNotBeReadIsJoinedByTheSaveOnceItReads) {
  const std::string other = "https://s1.example/|Other|Quests";
  Habits seeded;
  seeded[other].streak = 4;
  seeded[kKey].streak = 9;
  home.write("korva-sf/module-habits.json", encode_habits(seeded));
  const std::filesystem::path path = *file_path();
  store::StoreFaults faults;
  // The first look and the read again before the first save.
  faults.fail(store::Call::Read, path, EIO, 2);
  update(kUrl, "Hero", "Quests", 0, clock);
  clock.advance(kSavePeriod);
  update(kUrl, "Hero", "Quests", 0, clock);
  EXPECT_EQ(faults.left(), 0);
  EXPECT_EQ(home.read("korva-sf/module-habits.json"), encode_habits(seeded));
  clock.advance(kSavePeriod);
  update(kUrl, "Hero", "Quests", 0, clock);
  const auto saved = parse_habits(home.read("korva-sf/module-habits.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 2u);
  EXPECT_EQ(saved->at(other).streak, 4u);
  EXPECT_EQ(saved->at(kKey).streak, 3u);
  EXPECT_EQ(*saved, snapshot_for_tests());
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".bad"));
}

// Each save writes exactly what the whole store encodes to, whichever records changed since the last.
TEST_F(HabitsTest, ALargeStoreIsSavedInTheSameFormWhateverChanged) {
  const auto module = [](int i) { return "M" + std::to_string(i); };
  const auto file = [&] { return home.read("korva-sf/module-habits.json"); };
  const auto save_due = [&](int i) {
    clock.advance(kSavePeriod);
    update(kUrl, "Hero", module(i), 0, clock);
  };
  for (int i = 0; i < 200; ++i)
    update(kUrl, "Hero", module(i), 0, clock);
  save_due(0);
  ASSERT_TRUE(file_exists());
  EXPECT_EQ(file(), encode_habits(snapshot_for_tests()));
  for (int i = 200; i < 1000; ++i)
    update(kUrl, "Hero", module(i), 1, clock);
  for (int i = 0; i < 199; ++i)
    update(kUrl, "Hero", module(i * 7 % 1000), i % 3, clock);
  EXPECT_EQ(parse_habits(file())->size(), 200u);
  save_due(999);
  EXPECT_EQ(file(), encode_habits(snapshot_for_tests()));
  EXPECT_EQ(parse_habits(file())->size(), 1000u);
  // A few records changed, the rest copied as they were.
  for (int i = 0; i < 1000; ++i)
    update(kUrl, "Hero", module(i % 5), 1, clock);
  save_due(3);
  EXPECT_EQ(file(), encode_habits(snapshot_for_tests()));
}

}  // namespace
}  // namespace korva_sf_lib::bot::habits
