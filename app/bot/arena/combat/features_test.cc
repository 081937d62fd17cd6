/*
 * Checks the comparison of two fighters field by field, then the path from a game state to a
 * calibration pair. Most cases start from the same base fighter and change only what they are
 * about, so a value not mentioned is equal on both sides. Expected ratios are written with the 1
 * that the code adds to each side.
 */
#include "app/bot/arena/combat/features.h"

#include <gtest/gtest.h>

#include "core/gamestate/game_state.h"
#include "core/simulate/fighter.h"

namespace korva_sf_lib::bot::combat {
namespace {

namespace simulate = korva_sf_core::simulate;
namespace gamestate = korva_sf_core::gamestate;
using simulate::Fighter;

// A fighter with one weapon of 100 to 200 damage, so its mean damage is 150, and with different
// values for each attribute and resistance, so that reading the wrong index shows up as a wrong
// number.
Fighter fighter() {
  Fighter f;
  f.name = std::make_shared<const std::string>("F");
  f.level = 100;
  f.life = 50000;
  f.attributes = {100, 200, 300, 400, 500};
  f.armor = 1000;
  f.first_weapon = {100, 200, 0, simulate::kNoElement};
  f.second_weapon = {};
  f.resistances = {10, 20, 30};
  f.gladiator_level = 3;
  f.class_ = simulate::Class::Scout;
  return f;
}

// Exact equality is fair here: equal inputs give x / x, which is exactly 1 in floating point. The
// class codes are pinned as plain numbers because the features store them as such, so renumbering
// the enum would change their meaning.
TEST(FightFeatures, EqualFightersGiveRatiosOfOneAndNoDifference) {
  auto f = fight_features(fighter(), fighter());
  for (float r : {f.strength_ratio, f.dexterity_ratio, f.intelligence_ratio, f.constitution_ratio,
                  f.luck_ratio, f.health_ratio, f.armor_ratio, f.damage_ratio, f.crit_ratio})
    EXPECT_EQ(r, 1.0f);
  EXPECT_EQ(f.level_diff, 0);
  EXPECT_EQ(f.gladiator_diff, 0);
  EXPECT_EQ(f.rune_edge, 0.0f);
  EXPECT_EQ(f.portal_diff, 0.0f);
  EXPECT_EQ(f.reaction_edge, 0);
  EXPECT_EQ(f.companion, 0);
  EXPECT_EQ(f.our_class, 2);
  EXPECT_EQ(f.their_class, 2);
}

TEST(FightFeatures, EachFieldComparesOursWithTheirs) {
  Fighter ours = fighter(), theirs = fighter();
  ours.first_weapon.element = simulate::kNoWeapon;  // bare hands: the range does not count
  ours.level = 90;
  ours.attributes[simulate::kStrength] = 49;
  ours.has_reaction = true;
  ours.crit_multiplier = 2.5;
  ours.gladiator_level = 0xFFFFFFFFu;  // capped at 2147483647
  ours.portal_damage_bonus = 7;
  theirs.is_companion = true;
  theirs.class_ = simulate::Class::Bloodweaver;
  auto f = fight_features(ours, theirs);
  // Ours has no weapon left and counts 0, theirs counts 150; with 1 added to each side that is
  // 1/151.
  EXPECT_EQ(f.damage_ratio, static_cast<float>(1.0 / 151));
  EXPECT_EQ(f.level_diff, -10);
  EXPECT_EQ(f.strength_ratio, static_cast<float>(50.0 / 101));
  EXPECT_EQ(f.reaction_edge, 1);
  // Only our multiplier was set. The expected 3.0 below the line is the default of 2 plus 1.
  EXPECT_EQ(f.crit_ratio, static_cast<float>(3.5 / 3.0));
  // Both sides are capped before they are subtracted, so the huge level gives 2147483647 less the
  // opponent's 3.
  EXPECT_EQ(f.gladiator_diff, 2147483647 - 3);
  EXPECT_EQ(f.portal_diff, 7.0f);
  EXPECT_EQ(f.companion, -1);
  EXPECT_EQ(f.their_class, 12);
}

TEST(FightFeatures, RuneEdgeNeverBelowZeroPerWeapon) {
  struct Case {
    std::uint32_t our_rune;
    std::int32_t their_fire_resistance;
    std::uint32_t their_rune;
    float edge;
  };
  // In the last row we gain 50 - 20 = 30 and they gain 60 - 20 = 40, so the edge is -10.
  const Case cases[] = {
      {50, 80, 0, 0.0f},     // resisted: nothing, not -30
      {50, 20, 0, 30.0f},    // 30 beyond the resistance
      {50, 20, 60, -10.0f},  // their own edge counts against ours (our cold resistance is 20)
  };
  for (const auto& c : cases) {
    Fighter ours = fighter(), theirs = fighter();
    ours.first_weapon.element = 0;
    ours.first_weapon.rune_value = c.our_rune;
    theirs.resistances[0] = c.their_fire_resistance;
    // Their weapon uses element 1 and so meets our second resistance, while ours uses element 0
    // and meets the resistance set from the case.
    theirs.first_weapon.element = 1;
    theirs.first_weapon.rune_value = c.their_rune;
    theirs.second_weapon = {1, 2, 500, simulate::kNoWeapon};  // no weapon: its rune does not count
    EXPECT_EQ(fight_features(ours, theirs).rune_edge, c.edge) << c.our_rune << "/" << c.their_fire_resistance;
  }
}

// Both ways to get nothing come first: no state, then a state whose lookup does not hold Bob.
// After Bob is inserted, the same call must give a pair.
TEST(CalibrationFeatures, NeedsTheStateAndTheLookedUpOpponent) {
  EXPECT_FALSE(calibration_features(nullptr, "Bob"));
  gamestate::GameState state;
  state.character.name = "Ann";
  state.character.level = 100;
  state.character.class_ = gamestate::Class::Warrior;
  state.character.attribute_basis.values = {1000, 100, 100, 1000, 100};
  EXPECT_FALSE(calibration_features(&state, "Bob"));

  gamestate::OtherPlayer bob;
  bob.player_id = 7;
  bob.name = "Bob";
  bob.level = 100;
  bob.class_ = gamestate::Class::Mage;
  bob.attribute_basis.values = {100, 100, 1000, 1000, 100};
  bob.min_damage = 10;
  bob.max_damage = 20;
  state.lookup.insert_player(bob);
  auto got = calibration_features(&state, "Bob");
  ASSERT_TRUE(got);
  // The win ratio is checked only for its range; the features are exact, with strength 1000
  // against 100 giving 1001/101.
  EXPECT_GE(got->first, 0.0);
  EXPECT_LE(got->first, 1.0);
  EXPECT_EQ(got->second.their_class, 1);
  EXPECT_EQ(got->second.our_class, 0);
  EXPECT_EQ(got->second.strength_ratio, static_cast<float>(1001.0 / 101));
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
