// The Legendary Dungeon calculator: what a monster fight, a boss fight and an escape are expected to cost at
// the run's depth (from the run's effects and the learned statistics), how likely each choice ends the run,
// whether to fight or flee, and the re-entry health after a lost run. It also learns from each monster fight
// and escape, writing "ld_rechner.json" after every learning step, and keeps the last estimate per
// character for the view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bot/dungeons/legendary_dungeon/bands.h"

namespace korva_sf_core::gamestate {
struct LegendaryDungeon;
struct LegendaryDungeonStatus;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::legendary_dungeon {

struct Gelernt;

struct EffectFactors {
  double monster_damage = 1.0;
  double escape_damage = 1.0;
  double escape_chance = 1.0;
  bool one_hit = false;
  bool operator==(const EffectFactors&) const = default;
};

// Damages in percent of the maximum health.
struct LdEstimate {
  std::int64_t hp = 0;
  std::int64_t max_hp = 0;
  double fight_damage = 0;
  double fight_worst = 0;
  double boss_damage = 0;
  double boss_worst = 0;
  double escape_fail = 0;
  double escape_damage = 0;
  double escape_expected = 0;
  double to_boss = 0;
  std::uint32_t floor = 0;
  std::uint32_t floors_to_boss = 0;
  std::uint32_t keys = 0;
  std::uint32_t keep_keys = 0;
  std::uint8_t escape_hp_percent = 0;
  bool climb = false;
  bool rechner = false;
  bool operator==(const LdEstimate&) const = default;
};

struct FightOrFlee {
  double fight_cost = 0;
  double flee_cost = 0;
  double key_bonus = 0;
  double fight_death = 0;  // probability
  double flee_death = 0;   // probability
  double hp_share = 0;     // percent
  bool fight = false;
  bool operator==(const FightOrFlee&) const = default;
};

EffectFactors effect_factors(const korva_sf_core::gamestate::LegendaryDungeon& run);
// The health once the poison and healing effects have run their course, within 0..max_hp.
std::int64_t projected_hp(const korva_sf_core::gamestate::LegendaryDungeon& run);

// From the process-wide learned statistics / from given ones.
LdEstimate calculate(const korva_sf_core::gamestate::LegendaryDungeon& run,
                     const config::BotConfig& settings);
LdEstimate calculate_with(const Gelernt& learned, const korva_sf_core::gamestate::LegendaryDungeon& run,
                          const config::BotConfig& settings);
FightOrFlee fight_or_flee(const LdEstimate& e);
// The German "LD-Rechner" line: "Etage 1, 100 % LP: Kampf 13.5 % gegen Flucht 40 % × 13.0 % = 5.2 % →
// Flucht".
std::string format_estimate(const FightOrFlee& f, const LdEstimate& e);
// The healing percent at which a lost run is re-entered when the setting leaves it to the calculator.
std::uint8_t reentry_target(const korva_sf_core::gamestate::LegendaryDungeon& run);
std::uint8_t reentry_target_with(const Gelernt& learned,
                                 const korva_sf_core::gamestate::LegendaryDungeon& run);

// What learning needs from before a monster fight or escape.
struct PreFightSnapshot {
  EffectFactors factors;
  std::int64_t hp = 0;
  std::int64_t max_hp = 0;
  std::uint32_t floor = 0;
  bool boss = false;
};
// Whether the status carries the run: a door, gem, healing, room or item screen with the dungeon's state.
bool carries_run(const korva_sf_core::gamestate::LegendaryDungeonStatus& status);

// Taken just before the fight or escape command; none when the status carries no run. Outside boss rooms,
// with climbing by the calculator on, it also logs the estimate and keeps it for the view.
std::optional<PreFightSnapshot> pre_fight_snapshot(
    std::string_view character_key, const korva_sf_core::gamestate::LegendaryDungeonStatus& status,
    const config::BotConfig& settings);
// After the command succeeded: adds the fight's or escape's sample to the learned statistics and rewrites
// "ld_rechner.json" (a file that did not read is moved aside first).
void learn(const PreFightSnapshot& before, const korva_sf_core::gamestate::LegendaryDungeonStatus& after,
           bool fight);
// The pure step on given statistics: true when it reached the point of writing the file.
bool learn_into(Gelernt& learned, const PreFightSnapshot& before,
                const korva_sf_core::gamestate::LegendaryDungeonStatus& after, bool fight);

// The last estimate kept for the character, for the view.
struct KeptEstimate {
  LdEstimate estimate;
  FightOrFlee verdict;
};
std::optional<KeptEstimate> kept_estimate(std::string_view character_key);

}  // namespace korva_sf_lib::bot::legendary_dungeon
