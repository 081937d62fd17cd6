// The notice lists and the session tally.
#include "app/bot/services/notices.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace korva_sf_lib::bot {
namespace {

TEST(NoticesTest, AnAccountKeepsItsNewestHundredStampedInMilliseconds) {
  reset_notices_for_tests();
  // 86400 s plus 1500 µs is 86400001.5 ms, so the expected stamp of 86400001 shows that the half
  // millisecond is floored away.
  korva_testing::FakeClock clock(korva_sf_core::clock::UtcTime(std::chrono::seconds(86400)) +
                                 std::chrono::microseconds(1500));
  // The 101st notice pushes out the one with n = 1, which leaves 2 to 101 with the newest last.
  for (int i = 1; i <= 101; ++i)
    record_notice("s|A", "Gained {n}", "success", {{"n", std::to_string(i)}}, clock);
  record_notice("s|B", "Fought the daily Demon Portal", "success", {}, clock);
  auto a = notices("s|A");
  ASSERT_EQ(a.size(), 100u);
  EXPECT_EQ(a.front().params[0].second, "2");
  EXPECT_EQ(a.back().params[0].second, "101");
  EXPECT_EQ(a.front().at_ms, 86400001);
  EXPECT_EQ(notices("s|B").size(), 1u);
  reset_notices_for_tests();
}

// Entries come back in push order as kind and amount, so ArenaWon without an amount is {0, 0}. The
// second take gives an empty list, not nullopt, and the entry under s|B survives both.
TEST(SessionTallyTest, TakingEmptiesTheAccountsListOnly) {
  reset_notices_for_tests();
  session_tally::push("s|A", SessionTallyKind::ArenaWon);
  session_tally::push("s|A", SessionTallyKind::ScrapbookItems, 3);
  session_tally::push("s|B", SessionTallyKind::QuestDone);
  EXPECT_EQ(session_tally::take("s|A"), (std::vector<session_tally::Entry>{{0, 0}, {7, 3}}));
  EXPECT_EQ(session_tally::take("s|A"), std::vector<session_tally::Entry>{});
  EXPECT_EQ(session_tally::take("s|B"), (std::vector<session_tally::Entry>{{4, 0}}));
  reset_notices_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::bot
