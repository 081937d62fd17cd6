/*
 * Turns a pair of fighters into the numbers that a calibration sample stores, and simulates the
 * character against a known opponent to go with them. Ratios are smoothed so that zero values
 * cannot divide by zero, and differences are ours minus theirs, so the order of the arguments
 * matters. calibration_features builds both fighters from one game state, takes their features and
 * then runs the battles.
 */
#include "app/bot/arena/combat/features.h"

#include <algorithm>
#include <array>

#include "core/gamestate/game_state.h"
#include "core/simulate/battle.h"
#include "core/simulate/squad.h"

namespace korva_sf_lib::bot::combat {
namespace {

namespace simulate = korva_sf_core::simulate;
using simulate::Fighter;
using simulate::WeaponProfile;

// Each side keeps its full Gladiator critical bonus; the reduction by the opponent's Gladiator level is off
// for these 200 battles until recorded fights show that it predicts them better.
constexpr bool kRelativeGladiator = false;

// Asks whether a weapon is there at all, not whether it has a rune: a weapon marked kNoElement
// still counts and adds its damage.
bool is_weapon(const WeaponProfile& w) {
  return w.element != simulate::kNoWeapon;
}

// Adds the midpoints of the weapons in hand, so 100 to 200 gives 150. Bare hands give 0, which
// ratio() can take.
double mean_damage(const Fighter& f) {
  double sum = 0;
  for (const WeaponProfile* w : {&f.first_weapon, &f.second_weapon})
    if (is_weapon(*w)) sum += (w->min_damage + w->max_damage) / 2;
  return sum;
}

// For each weapon with an element: its rune value beyond the opponent's resistance to that element.
double rune_edge(const Fighter& f, const Fighter& opponent) {
  // The bounds check keeps an element without a resistance entry from reading past the array; such
  // a weapon adds nothing. Subtracting in doubles lets 50 against 80 come out as -30, which is
  // then raised to 0, so one resisted weapon cannot eat into the edge of the other.
  double sum = 0;
  for (const WeaponProfile* w : {&f.first_weapon, &f.second_weapon})
    if (is_weapon(*w) && w->element < opponent.resistances.size())
      sum += std::max(double(w->rune_value) - double(opponent.resistances[w->element]), 0.0);
  return sum;
}

// Adding 1 to both sides avoids division by zero and makes two zeros compare as 1. The price is a
// slight pull towards 1: 49 against 100 gives 50/101, not 49/100.
float ratio(double ours, double theirs) {
  return static_cast<float>((ours + 1) / (theirs + 1));
}

// With both levels capped, their difference fits a signed 32-bit integer; converting a double
// outside that range would be undefined behaviour.
double capped_gladiator(const Fighter& f) {
  return std::min<double>(f.gladiator_level, 2147483647.0);
}

}  // namespace

arena_odds::Features fight_features(const Fighter& ours, const Fighter& theirs) {
  arena_odds::Features f;
  // Widened to signed 64 bits before subtracting, so level 90 against 100 gives -10 and cannot
  // wrap.
  f.level_diff = static_cast<std::int32_t>(std::int64_t{ours.level} - std::int64_t{theirs.level});
  f.strength_ratio = ratio(ours.attributes[simulate::kStrength], theirs.attributes[simulate::kStrength]);
  f.dexterity_ratio = ratio(ours.attributes[simulate::kDexterity], theirs.attributes[simulate::kDexterity]);
  f.intelligence_ratio =
      ratio(ours.attributes[simulate::kIntelligence], theirs.attributes[simulate::kIntelligence]);
  f.constitution_ratio =
      ratio(ours.attributes[simulate::kConstitution], theirs.attributes[simulate::kConstitution]);
  f.luck_ratio = ratio(ours.attributes[simulate::kLuck], theirs.attributes[simulate::kLuck]);
  f.health_ratio = ratio(ours.life, theirs.life);
  f.armor_ratio = ratio(ours.armor, theirs.armor);
  f.damage_ratio = ratio(mean_damage(ours), mean_damage(theirs));
  f.our_class = static_cast<std::uint8_t>(ours.class_);
  f.their_class = static_cast<std::uint8_t>(theirs.class_);
  f.reaction_edge = static_cast<std::int8_t>(int{ours.has_reaction} - int{theirs.has_reaction});
  f.crit_ratio = ratio(ours.crit_multiplier, theirs.crit_multiplier);
  f.gladiator_diff = static_cast<std::int32_t>(capped_gladiator(ours) - capped_gladiator(theirs));
  // Each side's edge is measured against the other's resistances: 30 for us and 40 for them is
  // stored as -10.
  f.rune_edge = static_cast<float>(rune_edge(ours, theirs) - rune_edge(theirs, ours));
  f.portal_diff = static_cast<float>(ours.portal_damage_bonus - theirs.portal_damage_bonus);
  f.companion = static_cast<std::int8_t>(int{ours.is_companion} - int{theirs.is_companion});
  return f;
}

std::optional<std::pair<double, arena_odds::Features>> calibration_features(
    const korva_sf_core::gamestate::GameState* state, std::string_view opponent) {
  if (!state) return std::nullopt;
  const auto* player = state->lookup.player_by_name(opponent);
  if (!player) return std::nullopt;
  std::array<Fighter, 1> ours{Fighter::from_squad_member(simulate::squad_from_game_state(*state).character)};
  std::array<Fighter, 1> theirs{Fighter::from_other_player(*player)};
  // Taken before the battles, so the features describe the fighters as they were built, whatever
  // the simulation does with the arrays.
  auto features = fight_features(ours[0], theirs[0]);
  auto result = simulate::simulate_battles(ours, theirs, kCalibrationBattles, kRelativeGladiator);
  // Without a single fight there is no ratio to report, so no pair is returned rather than a
  // made-up chance.
  if (result.fights == 0) return std::nullopt;
  return std::make_pair(result.win_ratio, features);
}

}  // namespace korva_sf_lib::bot::combat
