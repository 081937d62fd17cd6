// The beer cost memo and the belt beer memo with their files.
#include "app/bot/upkeep/tavern/beer_cost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "app/bot/services/store_test_util.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot {
namespace {

namespace fs = std::filesystem;
using korva_sf_core::log::Level;
using korva_testing::FakeClock;
using korva_testing::LogCapture;
using korva_testing::read_file;
using korva_testing::TempDir;
using korva_testing::utc_date;

// Writes memo files by hand into a temporary config directory and reads them back through the
// lookups, and in the other direction records accounts and compares the resulting file text. Both
// memos live as long as the process, so the fixture points XDG_CONFIG_HOME at its own directory
// and resets them before a test touches them. The fake clock decides which lines belong to today.
// A write hook counts saves where a test must show that nothing was written.
constexpr std::string_view kHero = "https://s1.example.net/|Hero";
constexpr std::string_view kOther = "https://s1.example.net/|Other";

// Lives at namespace scope because the hook lambdas capture nothing; the fixture zeroes it before
// a test.
std::atomic<int> g_writes{0};

class BeerMemoTest : public ::testing::Test {
 protected:
  BeerMemoTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // Makes the next look read from this test's directory instead of keeping what an earlier test
    // loaded.
    beer_cost::reset_for_tests();
    belt_beer::reset_for_tests();
    g_writes = 0;
  }
  ~BeerMemoTest() override {
    // The hook is not tied to the fixture object, so left in place it would still be called by the
    // writes of later tests.
    store::set_write_hook_for_tests(nullptr);
    beer_cost::reset_for_tests();
    belt_beer::reset_for_tests();
  }
  fs::path beer_file() const { return dir / "korva-sf/beer_cost.txt"; }
  fs::path belt_file() const { return dir / "korva-sf/belt_beer_costs.txt"; }

  TempDir dir;
  FakeClock clock{utc_date(2025, 3, 1, 10, 0, 0)};
};

TEST_F(BeerMemoTest, LinesOfTodayLoadAndEveryOtherLineIsSkipped) {
  EXPECT_EQ(beer_cost_path(), beer_file());
  dir.write("korva-sf/beer_cost.txt",
            "2025-03-01|https://s1.example.net/|Hero|free\r\n"
            "2025-03-01|https://s1.example.net/|Caps|FREE\n"
            "2025-03-01|https://s1.example.net/|Space|free \n"
            "2025-03-01|https://s1.example.net/|Cost|cost\n"
            "2025-02-28|https://s1.example.net/|Old|free\n"
            "2025-02-30|https://s1.example.net/|NoSuchDay|free\n"
            "no bar at all\n"
            "2025-03-01|one\n"
            "\n");
  // The key contains a bar itself, so the date ends at the first bar and the word starts after the
  // last; the carriage return at the line's end is not part of the word.
  EXPECT_TRUE(beer_cost::free_today(kHero, clock));
  for (const char* key :
       {"https://s1.example.net/|Caps", "https://s1.example.net/|Space", "https://s1.example.net/|Cost"}) {
    // The three words here still make the account known for today, just not as free.
    EXPECT_TRUE(beer_cost::known_today(key, clock)) << key;
    EXPECT_FALSE(beer_cost::free_today(key, clock)) << key;  // the word must be exactly "free"
  }
  // Skipped for a past date, for a date the calendar does not have, and for a line with a single
  // bar, which has no room for both a key and a word.
  for (const char* key : {"https://s1.example.net/|Old", "https://s1.example.net/|NoSuchDay", "one", ""})
    EXPECT_FALSE(beer_cost::known_today(key, clock)) << key;
  EXPECT_EQ(beer_cost::parse("2025-03-01|one|free",
                             std::chrono::year_month_day(std::chrono::year(2025), std::chrono::March,
                                                         std::chrono::day(1))),
            (std::map<std::string, bool, std::less<>>{{"one", true}}));
}

TEST_F(BeerMemoTest, TheSameLineReadTheNextDayIsIgnored) {
  dir.write("korva-sf/beer_cost.txt", "2025-03-01|https://s1.example.net/|Hero|free\n");
  // Moved before the first look, so the file is first read with a date that no longer matches its
  // line.
  clock.set_utc(utc_date(2025, 3, 2, 0, 0, 1));
  EXPECT_FALSE(beer_cost::known_today(kHero, clock));
}

TEST_F(BeerMemoTest, RecordingWritesTodaysAccountsOneLineEach) {
  LogCapture logs;
  dir.write("korva-sf/beer_cost.txt", "2025-02-28|https://s1.example.net/|Gone|cost\n");
  beer_cost::record(kHero, true, clock);
  beer_cost::record(kOther, false, clock);
  const std::string text = read_file(beer_file());
  // Either order passes; what matters is one line per account and that yesterday's "Gone" has been
  // dropped.
  EXPECT_TRUE(
      text ==
          "2025-03-01|https://s1.example.net/|Hero|free\n2025-03-01|https://s1.example.net/|Other|cost\n" ||
      text == "2025-03-01|https://s1.example.net/|Other|cost\n2025-03-01|https://s1.example.net/|Hero|free\n")
      << text;
  // One message for two records: an account whose beer costs a mushroom is recorded without an
  // info line.
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot", Level::Info),
      std::vector<std::string>{
          "Beer is FREE on this account (VIP pass detected). The mushroom reserve will not block beer purchases for the rest of today."});
  EXPECT_TRUE(beer_cost::free_today(kHero, clock));
  EXPECT_TRUE(beer_cost::known_today(kOther, clock));

  // What the memo holds already writes nothing; a change does.
  store::set_write_hook_for_tests([](const fs::path&) { ++g_writes; });
  beer_cost::record(kHero, true, clock);
  beer_cost::record(kOther, false, clock);
  EXPECT_EQ(g_writes.load(), 0);
  beer_cost::record(kOther, true, clock);
  EXPECT_EQ(g_writes.load(), 1);
  EXPECT_TRUE(beer_cost::free_today(kOther, clock));

  // A new day: both are unknown again, and the next record drops yesterday's line.
  clock.set_utc(utc_date(2025, 3, 2, 9, 0, 0));
  EXPECT_FALSE(beer_cost::known_today(kHero, clock));
  // This account was already free yesterday, yet the same value must be written again under the
  // new date.
  beer_cost::record(kOther, true, clock);
  EXPECT_EQ(read_file(beer_file()), "2025-03-02|https://s1.example.net/|Other|free\n");
}

TEST_F(BeerMemoTest, BeltBeerIsRecordedOnceAndKeptSorted) {
  dir.write("korva-sf/belt_beer_costs.txt",
            "  https://s1.example.net/|Zed  \n\n   \r\nhttps://s1.example.net/|Ann\n");
  EXPECT_TRUE(belt_beer::costs_mushroom("https://s1.example.net/|Zed"));
  EXPECT_TRUE(belt_beer::costs_mushroom("https://s1.example.net/|Ann"));
  // Keys are trimmed when the file is read, not when they are looked up, so the padded form is not
  // found.
  EXPECT_FALSE(belt_beer::costs_mushroom("  https://s1.example.net/|Zed  "));
  EXPECT_FALSE(belt_beer::costs_mushroom(""));

  LogCapture logs;
  store::set_write_hook_for_tests([](const fs::path&) { ++g_writes; });
  belt_beer::record(kHero);
  belt_beer::record(kHero);
  // The second record finds the key in the set and writes nothing.
  EXPECT_EQ(g_writes.load(), 1);
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot", Level::Warn),
      std::vector<std::string>{
          "The belt's beer cost a mushroom on this character, so it is not free here.          It will not be bought past the mushroom reserve again."});
  // The new key lands between the two old ones, and the rewrite drops the padding and the blank
  // lines of the original text.
  EXPECT_EQ(read_file(belt_file()),
            "https://s1.example.net/|Ann\nhttps://s1.example.net/|Hero\nhttps://s1.example.net/|Zed\n");
  EXPECT_TRUE(belt_beer::costs_mushroom(kHero));
}

TEST_F(BeerMemoTest, WritesKilledBeforeTheirRenameLeaveThePreviousFiles) {
  LogCapture logs;
  // Both files need content before the interrupted writes, or there would be nothing earlier to
  // compare with.
  beer_cost::record(kHero, false, clock);
  belt_beer::record(kHero);
  const std::string beer_before = read_file(beer_file());
  const std::string belt_before = read_file(belt_file());
  EXPECT_TRUE(testing::killed_inside_write([&] { beer_cost::record(kOther, true, clock); }));
  EXPECT_TRUE(testing::killed_inside_write([&] { belt_beer::record(kOther); }));
  // Still the line of kHero alone: a cut-off record may neither add its account nor leave a
  // shortened file.
  EXPECT_EQ(read_file(beer_file()), beer_before);
  EXPECT_EQ(read_file(belt_file()), belt_before);
}

}  // namespace
}  // namespace korva_sf_lib::bot
