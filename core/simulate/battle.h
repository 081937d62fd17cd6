// Battle simulation: replays a gauntlet of duels many times with random rolls and counts side A's wins.
// The per-class duel rules are exposed as hooks so that a single duel can also be replayed step by step.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/simulate/fighter.h"
#include "core/simulate/wyrand.h"

namespace korva_sf_core::simulate {

struct SimulationResult {
  double win_ratio = 0;
  std::uint32_t won = 0;
  std::uint32_t fights = 0;
  bool operator==(const SimulationResult&) const = default;
};

// Replays `battles` battles of side A against side B. Empty sides or 0 battles give {0, 0, 0}.
SimulationResult simulate_battles(std::span<const Fighter> side_a, std::span<const Fighter> side_b,
                                  std::uint32_t battles, bool relative_gladiator);

struct FighterSummary {
  std::string name;
  std::string class_;
  std::array<std::pair<std::string, std::uint32_t>, 5> attributes;
  double life = 0;
  std::uint32_t armor = 0;
  std::uint16_t level = 0;
};
std::vector<FighterSummary> describe_fighters(std::span<const Fighter> fighters);

// ---- duel rules -------------------------------------------------------------------------------------

enum class ClassKind : std::uint8_t {
  Plain,
  Mage,
  Scout,
  Assassin,
  BattleMage,
  Berserker,
  DemonHunter,
  Druid,
  Bard,
  Necromancer,
  Paladin,
  PlagueDoctor,
};

inline constexpr std::uint8_t kNoMinion = 255;

// The class counters of one fighter in a duel; only the fields of `kind` are used.
struct ClassState {
  ClassKind kind = ClassKind::Plain;
  std::int32_t block_chance = 0;                        // Plain
  double second_min_damage = 0, second_max_damage = 0;  // Assassin
  double fireball = 0;                                  // BattleMage
  std::int32_t frenzy_count = 0;                        // Berserker
  std::int32_t revives = 0;                             // DemonHunter
  bool bear_form = false, dodged = false;               // Druid
  double rage_crit_chance = 0, swoop_chance = 0.15, swoop_factor = 0;
  std::int32_t song_turns_left = -1, turns_to_next_song = 0;  // Bard
  double song_factor = 1.0;
  std::uint8_t minion = kNoMinion;  // Necromancer
  std::int32_t minion_turns = 0, minion_extensions = 0;
  double class_multiplier = 0;
  std::uint8_t stance = 0;  // Paladin
  double armor_reduction = 0;
  double defensive_factor = 1;     // the damage share taken in the defensive stance, from armor_reduction
  std::uint64_t poison_turns = 0;  // PlagueDoctor
  std::array<double, 4> poison_factors{};  // by poison turns left (1..3)
};

// One fighter inside a duel. `fighter` names it and is read when its opponent changes; it must outlive
// the state.
struct DuelState {
  double min_damage = 0, max_damage = 0;
  double max_health = 0, health = 0;
  double crit_chance = 0, crit_multiplier = 0;
  const Fighter* fighter = nullptr;
  ClassState class_state;
  Class class_ = Class::Warrior;
  bool has_reaction = false;
  bool opponent_is_mage = false;
  bool relative_gladiator = false;
};

// Damage range of `f` against `o` with its main (off_hand false) or off-hand weapon.
std::pair<double, double> damage_range(const Fighter& f, const Fighter& o, bool off_hand);
double class_damage_multiplier(const Fighter& attacker, const Fighter& defender);

// A fresh duel state of `f` against `opponent`.
DuelState class_state(const Fighter& f, const Fighter& opponent, bool relative_gladiator);
// The opponent-dependent class values (also run when a survivor meets a new opponent).
void class_setup(ClassState& state, const Fighter& f, const Fighter& opponent);
// Points a surviving state at a new opponent; health and class counters carry over.
void retarget(DuelState& state, const Fighter& opponent);

// The hooks of one duel; `step` is the duel's step counter. Each returns whether the defender is dead
// (hit_test: whether the attack hits).
bool attack(DuelState& attacker, DuelState& defender, std::uint32_t& step, Wyrand& rng);
bool hit_test(DuelState& defender, Wyrand& rng);
bool take_damage(DuelState& defender, std::uint32_t& step, Wyrand& rng, double damage);

// The Berserker frenzy, checked before each attack of the waiting fighter's opponent: true when the
// waiting Berserker attacks in the opponent's place.
bool berserker_frenzy(DuelState& waiting, Wyrand& rng);

enum class DuelOutcome : std::uint8_t { AWins, BWins, Undecided };
// One whole duel from the first-strike decision on, with `max_exchanges` exchanges at most.
DuelOutcome duel(DuelState& a, DuelState& b, Wyrand& rng, std::uint32_t max_exchanges = 1'000'000);

}  // namespace korva_sf_core::simulate
