// Module habits: the counters by idle streak, lists read short from the file, the save of what changed on
// its timer and at the stop, the fold into the file's form, and saves that fail.
#include "app/bot/services/habits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "app/records/journal.h"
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

// What the journal beside the file holds, record by record.
std::vector<std::string> journal_records() {
  return store::Journal(store::Kind::Record, *file_path()).peek().records;
}

// A record as the file's object holds it, `"<key>":{...}`.
std::string member(const std::string& key) {
  std::string one = encode_habits({{key, snapshot_for_tests().at(key)}});
  return one.substr(1, one.size() - 2);
}

// What a restarted node reads from the file and its journal.
Habits restarted() {
  const Habits before = snapshot_for_tests();
  reset_for_tests();
  // A look that changes nothing: an update of a key of its own, dropped again from what is compared.
  update("probe", "probe", "probe", 0, korva_sf_core::clock::system_clock());
  Habits read = snapshot_for_tests();
  read.erase("probe|probe|probe");
  return read;
}

// A save writes the records changed since the last one, on its timer and at the stop; nothing when
// nothing changed. A restart reads file and journal and writes nothing it did not change.
TEST_F(HabitsTest, ASaveAfterOneChangeAppendsOnlyThatChange) {
  const std::string tavern = "https://s1.example/|Hero|Tavern";
  update(kUrl, "Hero", "Quests", 1, clock);
  update(kUrl, "Hero", "Tavern", 0, clock);
  clock.advance(kSavePeriod - std::chrono::seconds(1));
  update(kUrl, "Hero", "Quests", 0, clock);
  EXPECT_FALSE(std::filesystem::exists(store::Journal::journal_of(*file_path())));
  clock.advance(std::chrono::seconds(1));
  update(kUrl, "Hero", "Quests", 0, clock);
  const std::vector<std::string> first = {member(kKey), member(tavern)};
  EXPECT_EQ(journal_records(), first);
  EXPECT_FALSE(file_exists());  // a small journal is not folded yet
  EXPECT_EQ(std::filesystem::status(store::Journal::journal_of(*file_path())).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // One change, one record more; a stop with nothing changed, or the timer, adds none.
  for (int i = 0; i < 50; ++i)
    update(kUrl, "Hero", "Tavern", 0, clock);
  save_changes(clock);
  std::vector<std::string> want = first;
  want.push_back(member(tavern));
  EXPECT_EQ(journal_records(), want);
  const std::string journal = home.read("korva-sf/module-habits.json.journal");
  save_changes(clock);
  clock.advance(kSavePeriod * 3);
  save_changes(clock);
  EXPECT_EQ(home.read("korva-sf/module-habits.json.journal"), journal);

  // A restart reads the file and the journal as memory held them, and writes nothing until a change.
  const Habits before = snapshot_for_tests();
  EXPECT_EQ(restarted(), before);
  save_changes(clock);
  EXPECT_EQ(journal_records().size(), 4u);  // only the probe's record
  EXPECT_FALSE(file_exists());
}

// Once the journal has grown to the file's size the store is folded into the file: the one object of every
// record, as the file has always been written, and the journal starts over.
TEST_F(HabitsTest, TheJournalIsFoldedIntoTheFileOnceItHasGrownToTheFilesSize) {
  const auto module = [](int i) { return "M" + std::to_string(i); };
  const auto file = [&] { return home.read("korva-sf/module-habits.json"); };
  for (int i = 0; i < 200; ++i)
    update(kUrl, "Hero", module(i), 0, clock);
  save_changes(clock);  // 200 records reach the fold at once: the file is written whole
  ASSERT_TRUE(file_exists());
  EXPECT_EQ(file(), encode_habits(snapshot_for_tests()));
  EXPECT_TRUE(journal_records().empty());
  const std::string folded = file();

  // A few changed records go to the journal; the file stays.
  std::size_t appended = 0;
  for (int round = 0; round < 100 && file() == folded; ++round) {
    for (int i = 0; i < 7; ++i)
      update(kUrl, "Hero", module((round * 7 + i) % 200), round % 2, clock);
    save_changes(clock);
    if (file() == folded) {
      appended += 7;
      EXPECT_EQ(journal_records().size(), appended);
    }
  }
  // Folded once the journal had grown to the file's size, in the same form, all records in.
  EXPECT_GT(appended * 180, folded.size() / 2);
  EXPECT_EQ(file(), encode_habits(snapshot_for_tests()));
  EXPECT_EQ(parse_habits(file())->size(), 200u);
  EXPECT_TRUE(journal_records().empty());
  EXPECT_EQ(restarted(), parse_habits(file()));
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

// An unusable file goes aside at the first save, which folds; a save that could not be written leaves what
// was there and its records go with the next save.
TEST_F(HabitsTest, AnUnreadableFileIsMovedAsideAndAFailedSaveIsMadeAgain) {
  home.write("korva-sf/module-habits.json", "{broken");
  update(kUrl, "Hero", "Quests", 0, clock);
  save_changes(clock);
  EXPECT_EQ(home.read("korva-sf/module-habits.json.bad"), "{broken");
  const std::string saved = home.read("korva-sf/module-habits.json");
  EXPECT_EQ(saved, encode_habits(snapshot_for_tests()));
  EXPECT_TRUE(journal_records().empty());

  static std::atomic<int> fail{EROFS};
  store::set_fault_hook_for_tests([](const std::filesystem::path&) { return fail.load(); });
  update(kUrl, "Hero", "Quests", 1, clock);
  save_changes(clock);
  store::set_fault_hook_for_tests(nullptr);
  EXPECT_EQ(home.read("korva-sf/module-habits.json"), saved);
  EXPECT_TRUE(journal_records().empty());
  save_changes(clock);
  EXPECT_EQ(journal_records(), std::vector<std::string>{member(kKey)});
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
  EXPECT_FALSE(std::filesystem::exists(store::Journal::journal_of(path)));
  clock.advance(kSavePeriod);
  update(kUrl, "Hero", "Quests", 0, clock);
  EXPECT_EQ(home.read("korva-sf/module-habits.json"), encode_habits(seeded));
  EXPECT_EQ(journal_records(), std::vector<std::string>{member(kKey)});
  const Habits saved = restarted();
  EXPECT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.at(other).streak, 4u);
  EXPECT_EQ(saved.at(kKey).streak, 3u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".bad"));
}

}  // namespace
}  // namespace korva_sf_lib::bot::habits
