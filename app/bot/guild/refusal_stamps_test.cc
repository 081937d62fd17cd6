// The building refusal stamps both planners keep: the half-hour hold per character and building, the stamp
// ahead of the clock, clearing, and the stamps of the two planners (and of two characters) kept apart.
#include "app/bot/guild/refusal_stamps.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace korva_sf_lib::bot::guild {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(RefusalStamps, HoldForHalfAnHourPerCharacterAndBuilding) {
  RefusalStamps stamps, other_character;
  korva_testing::FakeClock clock;
  EXPECT_FALSE(building_refused_recently(stamps, "Gate", clock));
  stamp_building(stamps, "Gate", clock);
  EXPECT_TRUE(building_refused_recently(stamps, "Gate", clock));
  EXPECT_FALSE(building_refused_recently(stamps, "Keeper", clock));
  EXPECT_FALSE(building_refused_recently(other_character, "Gate", clock));
  clock.advance(minutes(29));
  EXPECT_TRUE(building_refused_recently(stamps, "Gate", clock));
  clock.advance(seconds(59));
  EXPECT_TRUE(building_refused_recently(stamps, "Gate", clock));
  clock.advance(seconds(1));
  EXPECT_FALSE(building_refused_recently(stamps, "Gate", clock));
  // The lapsed stamp is gone: going back in time does not revive it.
  clock.advance(-minutes(10));
  EXPECT_FALSE(building_refused_recently(stamps, "Gate", clock));
}

TEST(RefusalStamps, StampAheadOfTheClockHolds) {
  RefusalStamps stamps;
  korva_testing::FakeClock clock;
  clock.advance(minutes(60));
  stamp_building(stamps, "Wall", clock);
  clock.advance(-minutes(60));
  EXPECT_TRUE(building_refused_recently(stamps, "Wall", clock));
}

TEST(RefusalStamps, ClearDropsOneStampAndClearAllEvery) {
  RefusalStamps stamps, other;
  korva_testing::FakeClock clock;
  stamp_building(stamps, "Keeper", clock);
  stamp_building(stamps, "Wall", clock);
  stamp_building(other, "Keeper", clock);
  clear_building(stamps, "Keeper");
  clear_building(stamps, "Keeper");
  EXPECT_FALSE(building_refused_recently(stamps, "Keeper", clock));
  EXPECT_TRUE(building_refused_recently(stamps, "Wall", clock));
  EXPECT_TRUE(building_refused_recently(other, "Keeper", clock));  // each planner's stamps are its own
  stamps.reset();
  EXPECT_FALSE(building_refused_recently(stamps, "Wall", clock));
  EXPECT_TRUE(building_refused_recently(other, "Keeper", clock));
}

}  // namespace
}  // namespace korva_sf_lib::bot::guild
