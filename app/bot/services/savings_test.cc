// The savings reserve as plain functions: goals set once and renewed silently, their 600-second life, the
// description order and clearing.
#include "app/bot/services/savings.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/bot/module/memory.h"
#include "app/records/keyed_table.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::savings {
namespace {

using korva_sf_core::log::Level;
using std::chrono::seconds;

// Log target the tests filter by, so lines logged under other targets don't count.
constexpr std::string_view kTarget = "korva_sf_lib::bot::savings";
constexpr std::string_view kKey = "https://s1.example/|Hero";

// Goals are kept per key outside the fixture, and the tests share kKey, so memory is cleared
// before and after each one.
class Savings : public ::testing::Test {
 protected:
  Savings() { bot::module::forget_all_memories_for_tests(); }
  ~Savings() override { bot::module::forget_all_memories_for_tests(); }
  korva_testing::LogCapture logs;
  korva_testing::FakeClock clock;
};

TEST_F(Savings, AGoalIsAnnouncedOnceAndRenewedSilently) {
  // An amount of 0 stores no goal and logs nothing.
  set_goal(kKey, 0, "an enchantment", clock);
  EXPECT_FALSE(goals_of(kKey));
  EXPECT_TRUE(logs.messages(kTarget).empty());

  set_goal(kKey, 50'000, "an enchantment", clock);
  clock.advance(seconds(300));
  // Raises the amount under the same description. The log still shows only the first call's 50000,
  // while the reserve below already uses 60,000.
  set_goal(kKey, 60'000, "an enchantment", clock);
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            std::vector<std::string>{
                "Saving up 50000 silver for an enchantment: other spending is held back until then"});
  EXPECT_EQ(reserve(kKey, clock), 60'000u);
  // The renewal restarted the goal's life.
  clock.advance(seconds(599));
  // 899 s after the first call but 599 s after the renewal, so one second of the 600 is left.
  EXPECT_EQ(reserve(kKey, clock), 60'000u);
  EXPECT_EQ(reserve("https://s1.example/|Other", clock), 0u);
}

TEST_F(Savings, AGoalPastItsLifeStopsHoldingAndTheReserveDropsIt) {
  set_goal(kKey, 500, "an enchantment", clock);
  clock.advance(seconds(601));
  EXPECT_FALSE(describe_goals(kKey, clock));
  // These steps depend on their order: describe_goals leaves the expired entry in the table, and
  // reserve removes it. Calling reserve first would leave nothing here to count.
  ASSERT_TRUE(goals_of(kKey));
  EXPECT_EQ(goals_of(kKey)->size(), 1u);  // the description skips it but leaves it
  EXPECT_EQ(reserve(kKey, clock), 0u);
  EXPECT_TRUE(goals_of(kKey)->empty());
  // Set again after it went: announced again.
  set_goal(kKey, 500, "an enchantment", clock);
  EXPECT_EQ(logs.messages(kTarget, Level::Info).size(), 2u);
}

TEST_F(Savings, TheDescriptionListsTheLargestLiveGoalFirst) {
  const auto now = clock.monotonic();
  // Goal "c" has the largest amount but is exactly 600 s old, which already counts as expired. "a"
  // and "d" tie at 500 and come out in key order.
  const Goals goals{{"a", {"a companion enchantment", now, 500}},
                    {"b", {"an enchantment", now, 2'000}},
                    {"c", {"a mount", now - seconds(600), 9'000}},
                    {"d", {"a potion", now, 500}}};
  EXPECT_EQ(describe(goals, now), "an enchantment (2000), a companion enchantment (500), a potion (500)");
  EXPECT_FALSE(describe({{"c", {"a mount", now - seconds(600), 9'000}}}, now));
  // Through the table: the one goal in use, replaced in place.
  set_goal(kKey, 500, "a companion enchantment", clock);
  // A smaller or larger amount and a new description still replace the one goal, so the 500 is
  // gone.
  set_goal(kKey, 2'000, "an enchantment", clock);
  EXPECT_EQ(describe_goals(kKey, clock), "an enchantment (2000)");
}

TEST_F(Savings, ClearingLogsOnlyWhenAGoalWent) {
  clear_enchant_goal(kKey);
  EXPECT_TRUE(logs.messages(kTarget).empty());
  set_goal(kKey, 10, "an enchantment", clock);
  clear_enchant_goal(kKey);
  EXPECT_EQ(logs.messages(kTarget, Level::Debug), std::vector<std::string>{"Savings goal 'enchant' cleared"});
  EXPECT_EQ(reserve(kKey, clock), 0u);
  // Nothing is left to clear, so the count of debug lines stays at 1.
  clear_enchant_goal(kKey);
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).size(), 1u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::savings
