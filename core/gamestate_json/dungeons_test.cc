/*
 * Checks that the dungeon JSON has a key for each named dungeon even if the state holds almost
 * none, and that the optional parts change from null to objects once set. Counts and single
 * entries are read from the parsed value. The order of keys is checked by searching the dump text,
 * since the parsed value sorts them.
 */
#include "core/gamestate_json/dungeons.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/gamestate/dungeons.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::both;

TEST(GamestateJsonDungeons, EveryDungeonHasItsKey) {
  FakeClock clock;
  Dungeons d;
  // Just two light dungeons are held; the others have to come from the enum's list.
  d.light[LightDungeon::Tower] = DungeonProgress{DungeonProgress::Kind::Open, 3};
  d.light[LightDungeon::Hell] = DungeonProgress{DungeonProgress::Kind::Finished, 0};
  auto b = both(clock, d);
  const nlohmann::json& light = b.value["light"];
  const nlohmann::json& shadow = b.value["shadow"];
  // The sizes leave out the catch-all variant. A dungeon added to either enum changes its number
  // here.
  EXPECT_EQ(light.size(), 36u);
  EXPECT_EQ(shadow.size(), 35u);
  EXPECT_EQ(light["Tower"].dump(), R"({"Open":{"finished":3}})");
  EXPECT_EQ(light["Hell"], "Finished");
  EXPECT_EQ(light["PyramidsofMadness"], "Locked");
  EXPECT_TRUE(light.contains("TrainingCamp"));
  EXPECT_FALSE(light.contains("ContinuousLoopofIdols"));
  EXPECT_FALSE(light.contains("Unknown"));
  // Names are taken from each enum as spelled there: the light one has "PyramidsofMadness", the
  // shadow one "PyramidsOfMadness".
  for (const char* k : {"PyramidsOfMadness", "Twister", "ContinuousLoopofIdols"})
    EXPECT_EQ(shadow[k], "Locked") << k;
  // The two worlds do not share a key set: TrainingCamp is a light key only.
  EXPECT_FALSE(shadow.contains("TrainingCamp"));
  EXPECT_FALSE(shadow.contains("Sandstorm"));
  EXPECT_EQ(b.value["portal"], nullptr);
  EXPECT_EQ(b.value["companions"], nullptr);
  EXPECT_EQ(b.value["class_world"], nullptr);
  // The dump keeps code order.
  EXPECT_EQ(
      b.dump.rfind(R"({"next_free_fight":null,"light":{"DesecratedCatacombs":"Locked","MinesOfGloria")", 0),
      0u);
  // Neighbouring keys in the middle of the tables are searched as one text, which fails if another
  // key slips in between.
  EXPECT_NE(b.dump.find(R"("Hemorridor":"Locked","NordicGods")"), std::string::npos);
  EXPECT_NE(b.dump.find(R"("RovuvAzizeHQ":"Locked","ArcadeOfTheOldPixelIcons")"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(b.dump), b.value);
}

TEST(GamestateJsonDungeons, PortalCompanionsAndClassWorld) {
  FakeClock clock;
  Dungeons d;
  // The values differ from each other, so two swapped fields would show: finished 5, can_fight
  // true, enemy level 300, health 50, bonus 65535.
  d.portal = Portal{5, true, 300, 50, 65535};
  // Only the mage is touched, yet three companions are expected below, the other two with default
  // values. Level -1 shows that the sign is kept.
  d.companions_or_create()[CompanionClass::Mage].level = -1;
  d.class_dungeons = ClassDungeons{{DungeonProgress{DungeonProgress::Kind::Finished, 0}}, {-7, 8}};
  auto b = both(clock, d);
  EXPECT_EQ(
      b.value["portal"].dump(),
      R"({"can_fight":true,"enemy_hp_percentage":50,"enemy_level":300,"finished":5,"player_hp_bonus":65535})");
  const nlohmann::json& companions = b.value["companions"];
  ASSERT_EQ(companions.size(), 3u);
  EXPECT_EQ(companions["Mage"]["level"], -1);
  EXPECT_EQ(companions["Scout"]["equipment"].size(), 10u);
  EXPECT_EQ(companions["Warrior"]["attributes"].size(), 5u);
  // In the dump the companions keep enum order, so Warrior comes first and not the alphabetically
  // first Mage.
  EXPECT_NE(b.dump.find(R"("companions":{"Warrior":{"level":0,"equipment":{"Hat":null)"), std::string::npos);
  EXPECT_EQ(b.value["class_world"].dump(), R"({"portal_raw":[-7,8],"stages":["Finished"]})");
  // A class world that exists but is empty gives two empty arrays, unlike the null of a missing
  // one.
  EXPECT_EQ(both(clock, ClassDungeons{}).dump, R"({"stages":[],"portal_raw":[]})");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
