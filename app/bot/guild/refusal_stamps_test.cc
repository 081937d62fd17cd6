// The building refusal stamps both planners keep: the half-hour hold per character and building, the stamp
// ahead of the clock, clearing, and the tables of the two planners kept apart.
#include "app/bot/guild/refusal_stamps.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace korva_sf_lib::bot::guild {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
constexpr std::string_view kStampKey = "s1.example.net|Hero";

TEST(RefusalStamps, HoldForHalfAnHourPerCharacterAndBuilding) {
  RefusalStamps stamps;
  korva_testing::FakeClock clock;
  EXPECT_FALSE(stamps.recent(kStampKey, "Gate", clock));
  stamps.stamp(kStampKey, "Gate", clock);
  EXPECT_TRUE(stamps.recent(kStampKey, "Gate", clock));
  EXPECT_FALSE(stamps.recent(kStampKey, "Keeper", clock));
  EXPECT_FALSE(stamps.recent("other|Hero", "Gate", clock));
  clock.advance(minutes(29));
  EXPECT_TRUE(stamps.recent(kStampKey, "Gate", clock));
  clock.advance(seconds(59));
  EXPECT_TRUE(stamps.recent(kStampKey, "Gate", clock));
  clock.advance(seconds(1));
  EXPECT_FALSE(stamps.recent(kStampKey, "Gate", clock));
  // The lapsed stamp is gone: going back in time does not revive it.
  clock.advance(-minutes(10));
  EXPECT_FALSE(stamps.recent(kStampKey, "Gate", clock));
}

TEST(RefusalStamps, StampAheadOfTheClockHolds) {
  RefusalStamps stamps;
  korva_testing::FakeClock clock;
  clock.advance(minutes(60));
  stamps.stamp(kStampKey, "Wall", clock);
  clock.advance(-minutes(60));
  EXPECT_TRUE(stamps.recent(kStampKey, "Wall", clock));
}

TEST(RefusalStamps, ClearDropsOneStampAndClearAllEvery) {
  RefusalStamps stamps, other;
  korva_testing::FakeClock clock;
  stamps.stamp(kStampKey, "Keeper", clock);
  stamps.stamp(kStampKey, "Wall", clock);
  other.stamp(kStampKey, "Keeper", clock);
  stamps.clear(kStampKey, "Keeper");
  stamps.clear(kStampKey, "Keeper");
  EXPECT_FALSE(stamps.recent(kStampKey, "Keeper", clock));
  EXPECT_TRUE(stamps.recent(kStampKey, "Wall", clock));
  EXPECT_TRUE(other.recent(kStampKey, "Keeper", clock));  // each planner's table is its own
  stamps.clear_all();
  EXPECT_FALSE(stamps.recent(kStampKey, "Wall", clock));
  EXPECT_TRUE(other.recent(kStampKey, "Keeper", clock));
}

}  // namespace
}  // namespace korva_sf_lib::bot::guild
