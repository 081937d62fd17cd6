// The cooldown gate and the level gate.
#include "app/bot/gates.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace korva_sf_lib::bot {
namespace {

// The state is process-wide, so the test resets it first and moves time by hand instead of
// sleeping.
TEST(CooldownTest, AKeyPassesOncePerPeriodAndARefusalDoesNotPushItOut) {
  reset_gates_for_tests();
  korva_testing::FakeClock clock;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(cooldown_elapsed("k|zero", 0, clock));
  EXPECT_TRUE(cooldown_elapsed("k|five", 5, clock));
  clock.advance(std::chrono::seconds(150));
  EXPECT_FALSE(cooldown_elapsed("k|five", 5, clock));
  // 150 s plus 149.999 s is one millisecond short of the 300 s period.
  clock.advance(std::chrono::milliseconds(149999));
  EXPECT_FALSE(cooldown_elapsed("k|five", 5, clock));  // 299.999 s
  EXPECT_TRUE(cooldown_elapsed("other|five", 5, clock));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(cooldown_elapsed("k|five", 5, clock));  // 300 s after the pass, not after the refusals
  EXPECT_FALSE(cooldown_elapsed("k|five", 5, clock));
  reset_gates_for_tests();
  // The reset drops the stamp, so the key passes at once although its period has just begun.
  EXPECT_TRUE(cooldown_elapsed("k|five", 5, clock));
}

// Checks both sides of the boundary: a refusal at level 10 holds at 9 and 10 and lets go at 11.
TEST(LevelGateTest, HoldsUntilTheCharacterIsPastTheRecordedLevel) {
  reset_gates_for_tests();
  EXPECT_FALSE(level_gate::still_below("k|Quest", 10));
  level_gate::record("k|Quest", 10);
  level_gate::record("k|Quest", 8);  // only grows
  EXPECT_TRUE(level_gate::still_below("k|Quest", 9));
  EXPECT_TRUE(level_gate::still_below("k|Quest", 10));
  EXPECT_FALSE(level_gate::still_below("k|Quest", 11));
  EXPECT_FALSE(level_gate::still_below("k|Quest", 5));  // the entry went
  // The Quest entry is gone by now, so these 5000 keys fill the map exactly; the last insert still
  // sees 4999 entries and clears nothing.
  for (int i = 0; i < 5000; ++i)
    level_gate::record("k|" + std::to_string(i), 10);
  EXPECT_TRUE(level_gate::still_below("k|4999", 10));
  level_gate::record("k|new", 10);  // past 4999 entries: emptied first
  EXPECT_FALSE(level_gate::still_below("k|4999", 10));
  EXPECT_TRUE(level_gate::still_below("k|new", 10));
  reset_gates_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::bot
