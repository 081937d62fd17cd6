// The day counter with its file, the daily tally and the daily value sets.
#include "app/bot/services/day_counter.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/bot/module/memory.h"
#include "app/bot/services/store_test_util.h"
#include "app/records/keyed_table.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot {
namespace {

namespace fs = std::filesystem;
using korva_testing::FakeClock;
using korva_testing::read_file;
using korva_testing::TempDir;
using korva_testing::utc_date;

// The account part itself contains a bar, so a full key in the file has the form
// topic|address|name.
constexpr std::string_view kCounterHero = "https://s1.example.net/|Hero";

class DayCounterTest : public ::testing::Test {
 protected:
  // The counter is one object for the whole process. It is reset once the variable points at this
  // test's directory, so the next call loads from there.
  DayCounterTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    day_counter::reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  // The body runs before dir is destroyed, so no state loaded from this directory is carried into
  // the next test.
  ~DayCounterTest() override {
    day_counter::reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  fs::path file() const { return dir / "korva-sf/tageszaehler.json"; }

  TempDir dir;
  FakeClock clock{utc_date(2025, 3, 1, 10, 0, 0)};
};

TEST_F(DayCounterTest, YesterdaysEntryReadsZeroAndLeavesTheFileAtTheNextBump) {
  dir.write("korva-sf/tageszaehler.json", R"({"time_machine|https://s1.example.net/|Hero":["2025-02-28",3],)"
                                          R"("shop_refresh|https://s1.example.net/|Hero":["2025-03-01",2]})");
  EXPECT_EQ(day_counter::path(), file());
  // Reading doesn't alter the stale entry; it only ignores a count whose date is not today.
  EXPECT_EQ(day_counter::count_today("time_machine", kCounterHero, clock), 0u);
  EXPECT_EQ(day_counter::count_today("shop_refresh", kCounterHero, clock), 2u);
  EXPECT_EQ(day_counter::bump("time_machine", kCounterHero, 1, clock), 1u);
  // The stale entry was replaced by a fresh count of 1, not raised to 4. The entries come out
  // sorted by key, which is why shop_refresh is first.
  EXPECT_EQ(read_file(file()), R"({"shop_refresh|https://s1.example.net/|Hero":["2025-03-01",2],)"
                               R"("time_machine|https://s1.example.net/|Hero":["2025-03-01",1]})");
  EXPECT_EQ(day_counter::bump("shop_refresh", kCounterHero, 5, clock), 7u);
  // The file is read once per process: a later edit is not seen.
  dir.write("korva-sf/tageszaehler.json", "{}");
  EXPECT_EQ(day_counter::count_today("shop_refresh", kCounterHero, clock), 7u);
}

TEST_F(DayCounterTest, AMalformedFileIsMovedAsideAndRewrittenWellFormed) {
  // One bad entry rejects the whole file. The cases cover a pair that is too short or too long, a
  // negative count, 4294967296 as one more than 32 bits hold, a fraction, a wrong outer type and
  // text after the object.
  const std::string bad[] = {
      "not json",
      R"({"a|b":["2025-03-01"]})",
      R"({"a|b":["2025-03-01",1,2]})",
      R"({"a|b":["2025-03-01",-1]})",
      R"({"a|b":["2025-03-01",4294967296]})",
      R"({"a|b":["2025-03-01",1.0]})",
      R"([["2025-03-01",1]])",
      R"({"a|b":["2025-03-01",1]} x)",
  };
  for (const auto& text : bad) {
    // Without this reset the counter would keep the entries of the previous round and never look
    // at the new text.
    day_counter::reset_for_tests();
    dir.write("korva-sf/tageszaehler.json", text);
    // Removes the copy set aside in the previous round, so the last check can only pass on a file
    // moved in this one.
    fs::remove(dir / "korva-sf/tageszaehler.json.bad");
    EXPECT_EQ(day_counter::count_today("a", "b", clock), 0u) << text;
    EXPECT_EQ(day_counter::bump("a", "b", 1, clock), 1u) << text;
    EXPECT_EQ(read_file(file()), R"({"a|b":["2025-03-01",1]})") << text;
    EXPECT_EQ(read_file(dir / "korva-sf/tageszaehler.json.bad"), text);
  }
}

TEST_F(DayCounterTest, CountsSaturateAndStartAgainAfterMidnight) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(day_counter::bump("t", kCounterHero, kMax - 1, clock), kMax - 1);
  // Adding 5 to a count one below the maximum stops at the maximum and doesn't wrap round to 3.
  EXPECT_EQ(day_counter::bump("t", kCounterHero, 5, clock), kMax);
  EXPECT_EQ(day_counter::bump("t", kCounterHero, 1, clock), kMax);
  daily_tally_add(kCounterHero, kMax, clock);
  daily_tally_add(kCounterHero, 1, clock);
  EXPECT_EQ(daily_tally_today(kCounterHero, clock), kMax);
  daily_values::add(kCounterHero, 3, clock);
  daily_values::add(kCounterHero, 1, clock);
  daily_values::add(kCounterHero, 3, clock);
  EXPECT_EQ(daily_values::get(kCounterHero, clock), (std::set<std::uint8_t>{1, 3}));

  // Local midnight comes at 23:00 UTC one hour east of UTC.
  clock.set_local_offset(std::chrono::hours(1));
  // This is 23:59:59 local time, still 1 March, so the count must stand. Two seconds later it is
  // 00:00:01 on 2 March, although the UTC date has not changed.
  clock.set_utc(utc_date(2025, 3, 1, 22, 59, 59));
  EXPECT_EQ(day_counter::count_today("t", kCounterHero, clock), kMax);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(day_counter::count_today("t", kCounterHero, clock), 0u);
  EXPECT_EQ(daily_tally_today(kCounterHero, clock), 0u);
  EXPECT_TRUE(daily_values::get(kCounterHero, clock).empty());
  daily_tally_add(kCounterHero, 2, clock);
  EXPECT_EQ(daily_tally_today(kCounterHero, clock), 2u);
  daily_values::add(kCounterHero, 7, clock);
  EXPECT_EQ(daily_values::get(kCounterHero, clock), (std::set<std::uint8_t>{7}));
  // The first bump of the new day starts from 0, not from the saturated count of the day before.
  EXPECT_EQ(day_counter::bump("t", kCounterHero, 4, clock), 4u);
}

TEST_F(DayCounterTest, AWriteKilledBeforeItsRenameLeavesThePreviousFile) {
  ASSERT_EQ(day_counter::bump("t", kCounterHero, 1, clock), 1u);
  const std::string previous = read_file(file());
  // The second bump is cut off inside its write. The file must still hold the complete content
  // with count 1, neither the new count nor a truncated text.
  EXPECT_TRUE(testing::killed_inside_write([&] { day_counter::bump("t", kCounterHero, 1, clock); }));
  EXPECT_EQ(read_file(file()), previous);
}

TEST_F(DayCounterTest, WithoutConfigurationDirectoryTheCounterLivesInMemory) {
  // Each failing check returns its own number, so the exit status tells whether the path, the bump
  // or the later read went wrong.
  const int status = testing::exit_status_without_config_dir([&] {
    if (day_counter::path()) return 4;
    if (day_counter::bump("t", kCounterHero, 2, clock) != 2) return 5;
    return day_counter::count_today("t", kCounterHero, clock) == 2 ? 0 : 6;
  });
  // 77 is not among the numbers returned above; it means that the case can't be set up for this
  // user, so the test is skipped.
  if (status == 77) GTEST_SKIP() << "this user's home comes from the user database";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace korva_sf_lib::bot
