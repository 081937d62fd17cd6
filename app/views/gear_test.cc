/*
 * Checks both equipment pages and their JSON on states put together with the item test helpers.
 * Most score cases are worked out by hand from the built-in weights, so they hold only while the
 * engine has no fetched weights model. The last test fetches such a model from a fake server and
 * drops it again before its score checks.
 */
#include "app/views/gear.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bot/models/remote.h"
#include "app/bot/upkeep/item/test_items.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"
#include "testing/fake_server.h"

namespace korva_sf_lib::views {
namespace {

using bot::item::testing::K;
using bot::item::testing::make;
using bot::item::testing::state_with;
using bot::item::testing::wear;
namespace gs = korva_sf_core::gamestate;
using gs::Class;
using gs::EquipmentSlot;

// Positions in the result of analyze_gear. They follow the slot order, which the ten-row test
// below checks name by name; a change of that order must be carried over here.
constexpr std::size_t kWeaponRow = 0;
constexpr std::size_t kShieldRow = 1;
constexpr std::size_t kHatRow = 5;

// 12.25 is exact in binary, so it is a true half and shows the direction of rounding: 122.5 goes
// to 123, and its negative to -123. 0.04 scales to 0.4 and falls to 0.
TEST(OneDecimal, RoundsHalvesAwayFromZero) {
  const struct {
    double in, out;
  } cases[] = {{12.345, 12.3}, {12.25, 12.3}, {-12.25, -12.3}, {0.05, 0.1}, {0.04, 0.0}, {100.0, 100.0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(one_decimal(c.in), c.out) << c.in;
}

TEST(BlacksmithInfo, WornItemsInSlotOrderWithTheirNextPrice) {
  gs::GameState s = state_with({});
  s.character.silver = 12345;
  // The hat is put on before the weapon, so the order expected below can only come from the slot
  // walk. The upgrade counts 19 and 20 sit on either side of the limit.
  wear(s, EquipmentSlot::Hat, make(K::Hat).attrs(100).upgrades(19));
  wear(s, EquipmentSlot::Weapon, make(K::Weapon).attrs(50).damage(10, 20));
  wear(s, EquipmentSlot::Ring, make(K::Ring).attrs(10).upgrades(20));

  BlacksmithInfo info = blacksmith_info(s);
  // No blacksmith part: its three values are 0, the worn items still have rows.
  EXPECT_EQ(info.metal, 0u);
  EXPECT_EQ(info.arcane, 0u);
  EXPECT_EQ(info.dismantle_left, 0u);
  EXPECT_EQ(info.silver, 12345u);
  ASSERT_EQ(info.equipped.size(), 3u);
  EXPECT_EQ(info.equipped[0].slot, "Weapon");
  EXPECT_EQ(info.equipped[1].slot, "Hat");
  EXPECT_EQ(info.equipped[2].slot, "Ring");

  for (const BlacksmithSlotRow& row : info.equipped) {
    const auto& worn = s.character.equipment[row.slot == "Weapon" ? EquipmentSlot::Weapon
                                             : row.slot == "Hat"  ? EquipmentSlot::Hat
                                                                  : EquipmentSlot::Ring];
    // The expected costs are asked of the item itself, so this loop checks that the price reaches
    // the right columns and leaves the price formula alone.
    const auto price = worn->upgrade_price();
    EXPECT_EQ(row.upgrade_count, worn->upgrade_count);
    EXPECT_EQ(row.metal_cost, price ? static_cast<std::uint64_t>(price->first) : 0u) << row.slot;
    EXPECT_EQ(row.arcane_cost, price ? static_cast<std::uint64_t>(price->second) : 0u) << row.slot;
  }
  EXPECT_TRUE(info.equipped[0].can_upgrade);
  // The loop above would also pass with 0 on both sides; this check and the arcane one below make
  // sure that real prices were compared.
  EXPECT_GT(info.equipped[0].metal_cost, 0u);
  EXPECT_TRUE(info.equipped[1].can_upgrade);  // 19: one upgrade left
  EXPECT_GT(info.equipped[1].arcane_cost, 0u);
  EXPECT_FALSE(info.equipped[2].can_upgrade);  // 20: the last one is done
  EXPECT_EQ(info.equipped[2].metal_cost, 0u);

  // The info holds copies and does not follow the state, so it has to be built again after the
  // blacksmith part is added.
  s.blacksmith = gs::Blacksmith{700, 80, 9, std::nullopt};
  info = blacksmith_info(s);
  EXPECT_EQ(info.metal, 700u);
  EXPECT_EQ(info.arcane, 80u);
  EXPECT_EQ(info.dismantle_left, 9u);
}

// The members are set in another order than the expected text has them, because the json object
// sorts its keys. The 20 of max_upgrades comes from the constant, the one of upgrade_count from
// the row.
TEST(BlacksmithInfo, WrittenWithSortedKeys) {
  BlacksmithInfo info;
  info.metal = 1;
  info.arcane = 2;
  info.dismantle_left = 3;
  info.silver = 4;
  info.equipped.push_back(BlacksmithSlotRow{"Ring", 20, 0, 0, false});
  EXPECT_EQ(BlacksmithInfo::serialize_to_value(info).dump(),
            R"({"arcane":2,"dismantle_left":3,"equipped":[{"arcane_cost":0,"can_upgrade":false,)"
            R"("max_upgrades":20,"metal_cost":0,"slot":"Ring","upgrade_count":20}],"metal":1,"silver":4})");
}

TEST(AnalyzeGear, TenRowsWeaponFirstAndZeroWhenNothingIsThere) {
  const auto rows = analyze_gear(state_with({}));
  const char* names[] = {"Weapon", "Shield", "BreastPlate", "FootWear", "Gloves",
                         "Hat",    "Belt",   "Amulet",      "Ring",     "Talisman"};
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].slot, names[i]);
    EXPECT_EQ(rows[i].equipped_score, 0.0);
    EXPECT_EQ(rows[i].best_score, 0.0);
    EXPECT_EQ(rows[i].delta_pct, 0.0);
    EXPECT_FALSE(rows[i].has_upgrade);
    EXPECT_EQ(rows[i].best_quality, "");
  }
  // The scores are doubles, so a zero is written as 0.0 and not as 0; the text compared below
  // depends on that.
  const nlohmann::json written = GearSlotAnalysis::serialize_list_to_value(rows);
  ASSERT_EQ(written.size(), 10u);
  EXPECT_EQ(written[0].dump(),
            R"({"best_quality":"","best_score":0.0,"delta_pct":0.0,"equipped_score":0.0,"has_upgrade":false,)"
            R"("slot":"Weapon"})");
}

// One Warrior hat slot: built-in weights Strength 3.0, Dexterity 0.3, Constitution 1.5, Luck 1.2, armour
// 0.25.
TEST(AnalyzeGear, HatSlotAgainstTheBackpack) {
  // With these weights, attrs(10) scores 10 x 3.0 = 30 and one point of Dexterity adds 0.3, which
  // is 1 percent of 30. In the unrounded case the delta is 0.95 / 30.25 = 3.14, shown as 3.1;
  // taken from the shown 30.3 it would be 0.9 / 30.3 = 2.97, shown as 3.0.
  struct Case {
    const char* what;
    std::optional<gs::Item> worn;
    std::vector<std::optional<gs::Item>> bag;
    double equipped, best, delta;
    bool upgrade;
    const char* quality;
  } cases[] = {
      {"equal scores", make(K::Hat).attrs(10), {make(K::Hat).attrs(10)}, 30, 30, 0, false, "Normal"},
      {"a little better", make(K::Hat).attrs(10), {make(K::Hat).attrs(10, 1)}, 30, 30.3, 1, true, "Normal"},
      {"the delta comes from the unrounded scores",
       make(K::Hat).attrs(10).armour(1),
       {make(K::Hat).attrs(10, 0, 0, 0, 1)},
       30.3,
       31.2,
       3.1,
       true,
       "Normal"},  // 30.25 against 31.2, not 30.3
      {"worn, nothing in the bag",
       make(K::Hat).attrs(10),
       {std::nullopt, make(K::Ring).attrs(99)},
       30,
       0,
       -100,
       false,
       ""},
      {"only items that score 0",
       make(K::Hat).attrs(10),
       {make(K::Hat), make(K::Hat)},
       30,
       0,
       -100,
       false,
       ""},
      {"empty slot, a candidate", std::nullopt, {make(K::Hat).attrs(1)}, 0, 3, 100, true, "Normal"},
      {"empty slot, nothing", std::nullopt, {}, 0, 0, 0, false, ""},
      {"the better of two",
       std::nullopt,
       {make(K::Hat).attrs(1), make(K::Hat).attrs(2).quality(3)},
       0,
       6,
       100,
       true,
       "Rare"},
      {"the earliest of equal scores stays",
       std::nullopt,
       {make(K::Hat).attrs(2).model(50), make(K::Hat).attrs(2).quality(3)},
       0,
       6,
       100,
       true,
       "Epic"},
      {"another class's hat is no candidate",
       std::nullopt,
       {make(K::Hat).attrs(50).made_for(Class::Mage), make(K::Hat).attrs(1).made_for(Class::Warrior)},
       0,
       3,
       100,
       true,
       "Normal"},
      {"upgrades and gems count",
       std::nullopt,
       {make(K::Hat).attrs(10).upgrades(3).gem(gs::GemType::Luck, 5)},
       0,
       36,
       100,
       true,
       "Normal"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh state, so a hat worn in one case cannot raise the equipped score of
    // the next.
    gs::GameState s = state_with(c.bag, Class::Warrior);
    if (c.worn) wear(s, EquipmentSlot::Hat, *c.worn);
    const GearSlotAnalysis row = analyze_gear(s)[kHatRow];
    EXPECT_EQ(row.slot, "Hat");
    EXPECT_DOUBLE_EQ(row.equipped_score, c.equipped) << c.what;
    EXPECT_DOUBLE_EQ(row.best_score, c.best) << c.what;
    EXPECT_DOUBLE_EQ(row.delta_pct, c.delta) << c.what;
    EXPECT_EQ(row.has_upgrade, c.upgrade) << c.what;
    // For items of equal score this is the one field that tells which was kept: "Epic" is the
    // first hat with model 50, "Rare" the second with quality 3.
    EXPECT_EQ(row.best_quality, c.quality) << c.what;
  }
}

// Damage 10 scores 30 and damage 20 scores 60 here. The Scout's weapon has damage 90 and would
// beat both, so a best score of 60 shows that it was left out. The bag holds that winning sword
// once, yet both hands name it, since each slot is judged by itself.
TEST(AnalyzeGear, AnAssassinTakesEitherSwordInBothHandsAndNoShield) {
  gs::GameState s = state_with(
      {make(K::Shield).attrs(0, 90).block(50), make(K::Weapon).damage(10, 10).made_for(Class::Warrior),
       make(K::Weapon).damage(20, 20).made_for(Class::Warrior).model(60),
       make(K::Weapon).damage(90, 90).made_for(Class::Scout)},
      Class::Assassin);
  // Only the second hand is filled. The weapon row therefore gets the flat 100 of an empty slot,
  // while the 100 of the shield row is a real comparison.
  wear(s, EquipmentSlot::Shield, make(K::Weapon).damage(10, 10).made_for(Class::Warrior));
  const auto rows = analyze_gear(s);
  for (std::size_t at : {kWeaponRow, kShieldRow}) {
    EXPECT_DOUBLE_EQ(rows[at].best_score, 60) << rows[at].slot;
    EXPECT_EQ(rows[at].best_quality, "Epic") << rows[at].slot;
    EXPECT_TRUE(rows[at].has_upgrade) << rows[at].slot;
  }
  EXPECT_DOUBLE_EQ(rows[kWeaponRow].delta_pct, 100);
  EXPECT_DOUBLE_EQ(rows[kShieldRow].equipped_score, 30);
  EXPECT_DOUBLE_EQ(rows[kShieldRow].delta_pct, 100);  // 60 against 30

  // A Warrior keeps weapons and shields apart.
  s.character.class_ = Class::Warrior;
  // The state is used again with the weapon still in the shield slot, so only the best candidates
  // are compared here, not the equipped score or the delta.
  const auto warrior = analyze_gear(s);
  EXPECT_DOUBLE_EQ(warrior[kWeaponRow].best_score, 60);
  EXPECT_DOUBLE_EQ(warrior[kShieldRow].best_score, 40.5);  // 0.3 x 90 x 1.5
  EXPECT_EQ(warrior[kShieldRow].best_quality, "Normal");
}

// The score the page rounds comes from the weights model the engine holds, when it holds one.
TEST(AnalyzeGear, ACandidateOfTwelvePointThreeFourFive) {
  // The fetched weights are held outside the game state and shared by the whole process, so the
  // test starts by clearing what an earlier one may have left.
  bot::models::remote::reset_for_tests();
  korva_testing::FakeServer fake;
  fake.server().Post("/api/models", [](const httplib::Request&, httplib::Response& res) {
    // The hat below has one point in the Warrior's main attribute, so its score is 1 x 12.345,
    // shown as 12.3.
    res.set_content(R"({"shape":1,"version":2,"item":{"main":12.345,"constitution":1,"luck":1,"other":1}})",
                    "application/json");
  });
  fake.start();
  korva_testing::FakeClock clock;
  bot::models::remote::refresh(clock, {fake.base_url() + "/api/models", true, std::chrono::seconds(5)});
  // If the fetch failed, the built-in weight would score the hat 3.0; stopping here names the
  // cause instead of a puzzling score later.
  ASSERT_TRUE(bot::models::remote::item_weights().has_value());

  const GearSlotAnalysis row = analyze_gear(state_with({make(K::Hat).attrs(1)}, Class::Warrior))[kHatRow];
  // The row already holds its numbers, so the model can go before the checks, and a failed check
  // does not leave it behind for later tests.
  bot::models::remote::reset_for_tests();
  EXPECT_EQ(row.equipped_score, 0.0);
  EXPECT_DOUBLE_EQ(row.best_score, 12.3);
  EXPECT_EQ(row.delta_pct, 100.0);
  EXPECT_TRUE(row.has_upgrade);
  EXPECT_EQ(row.best_quality, "Normal");
}

}  // namespace
}  // namespace korva_sf_lib::views
