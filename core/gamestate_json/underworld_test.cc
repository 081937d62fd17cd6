/*
 * Checks the underworld's JSON in two key orders: the dump, in declaration order, and the view,
 * sorted by key. Each test fills a record, lets both write it in the two forms, and then compares
 * key lists, pieces of text or single parsed values. The fake clock is handed to both for the
 * writing.
 */
#include "core/gamestate_json/underworld.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

namespace gs = gamestate;
using korva_testing::FakeClock;
using korva_testing::utc_date;
using testing::both;
using testing::keys_in_order;

TEST(UnderworldJson, NoUpgradeAndEveryMapKey) {
  FakeClock clock;
  gs::Underworld u;
  u.units.erase(gs::UnderworldUnitType::Troll);  // still written, as a zero unit
  u.lure_suggestion = command::LureSuggestion{0};
  auto b = both(clock, u);

  EXPECT_EQ(keys_in_order(b.dump, "buildings"),
            (std::vector<std::string>{"HeartOfDarkness", "Gate", "GoldPit", "SoulExtractor", "GoblinPit",
                                      "TortureChamber", "GladiatorTrainer", "TrollBlock", "Adventuromatic",
                                      "Keeper"}));
  EXPECT_EQ(keys_in_order(b.dump, "units"), (std::vector<std::string>{"Goblin", "Troll", "Keeper"}));
  EXPECT_EQ(keys_in_order(b.dump, "production"),
            (std::vector<std::string>{"Souls", "Silver", "ThirstForAdventure"}));
  // Sorted by name, Keeper moves ahead of Troll, while the dump above keeps Troll second.
  EXPECT_EQ(keys_in_order(b.view, "units"), (std::vector<std::string>{"Goblin", "Keeper", "Troll"}));

  // The building upgrade's three keys are null, the rest as usual; a suggestion of 0 is a number.
  const std::string tail =
      R"("last_collectable_update":null,"souls_current":0,"souls_limit":0,"upgrade_building":null,)"
      R"("upgrade_finish":null,"upgrade_begin":null,"lure_level":0,"lured_today":0,"lure_suggestion":0})";
  // Has to stop the test on failure: with a shorter dump the subtraction below would wrap around
  // and substr would throw.
  ASSERT_GE(b.dump.size(), tail.size());
  EXPECT_EQ(b.dump.substr(b.dump.size() - tail.size()), tail);
  EXPECT_EQ(b.value["units"]["Troll"],
            nlohmann::json::parse(R"({"level":0,"count":0,"total_attributes":0,"upgraded_amount":0,)"
                                  R"("upgrade_cost":{"time":{"secs":0,"nanos":0},"silver":0,"souls":0},)"
                                  R"("upgrade_next_lvl":0})"));
}

TEST(UnderworldJson, UpgradeUnderWayAndKeeperTwice) {
  FakeClock clock;
  gs::Underworld u;
  u.upgrade_building = gs::UnderworldBuildingType::Keeper;
  u.upgrade_begin = clock::LocalTime(utc_date(2025, 3, 7, 8, 0, 0).time_since_epoch());
  u.upgrade_finish = clock::LocalTime(utc_date(2025, 3, 7, 9, 30, 0).time_since_epoch());
  // Keeper names a building kind and a unit kind. Level 3 here and count 2 on the unit show that
  // each lands in its own map.
  u.buildings[gs::UnderworldBuildingType::Keeper].level = 3;
  u.buildings[gs::UnderworldBuildingType::Keeper].upgrade_cost = {std::chrono::seconds(90), 100, 7};
  u.units[gs::UnderworldUnitType::Keeper].count = 2;
  u.rank = 5;  // the arena rank is not part of the form
  auto b = both(clock, u);
  EXPECT_EQ(b.value["upgrade_building"], "Keeper");
  EXPECT_EQ(b.value["upgrade_begin"], "2025-03-07T08:00:00Z");
  EXPECT_EQ(b.value["upgrade_finish"], "2025-03-07T09:30:00Z");
  EXPECT_TRUE(b.value["lure_suggestion"].is_null());
  EXPECT_EQ(b.value["buildings"]["Keeper"]["level"], 3);
  EXPECT_EQ(b.value["units"]["Keeper"]["count"], 2);
  // Three maps and nine plain members make 12; writing the rank as well would give 13.
  EXPECT_EQ(b.value.size(), 12u);
  // The 90 seconds become secs 90 and nanos 0. The two closing braces end the cost and then the
  // building, so no further key follows the cost.
  EXPECT_NE(b.dump.find(R"("Keeper":{"level":3,"upgrade_cost":{"time":{"secs":90,"nanos":0},"silver":100,)"
                        R"("souls":7}})"),
            std::string::npos);
  // Sorting reaches the nested objects too: time goes behind souls, and nanos ahead of secs.
  EXPECT_NE(b.view.find(R"("Keeper":{"level":3,"upgrade_cost":{"silver":100,"souls":7,"time":{"nanos":0,)"
                        R"("secs":90}}})"),
            std::string::npos);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
