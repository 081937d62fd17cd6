// The Legendary Dungeon page of the controller: the run, the room, the doors, the fight-or-flee calculator
// with its learned statistics per band of 25 floors, and the sentence saying what the bot does next. It
// repeats the Legendary Dungeon module's own reckoning by calling the module's routines (effect factors,
// estimate, verdict and its German line, door scores, the kept estimate), never a copy of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views::legendary_dungeon {

struct LdGemRow {
  std::string typ;
  std::int32_t typ_id = 0;
  std::optional<std::string> advantage;
  std::int64_t advantage_pwr = 0;
  std::optional<std::string> disadvantage;
  std::int64_t disadvantage_pwr = 0;
};

struct LdEffectRow {
  std::string typ;
  std::int32_t typ_id = 0;
  std::uint32_t remaining_uses = 0;
  std::uint32_t max_uses = 0;
  std::uint32_t strength = 0;
};

struct LdDoorRow {
  std::uint64_t position = 0;  // 0 left, 1 right
  std::int32_t typ_id = 0;
  std::optional<std::int32_t> trap_id;
  std::string typ;
  std::optional<std::string> trap;
  std::uint32_t keys_needed = 0;
  bool affordable = false;
  bool would_take = false;
};

struct LdRunStats {
  std::uint32_t items_found = 0;
  std::uint32_t epics_found = 0;
  std::uint32_t keys_found = 0;
  std::uint64_t silver_found = 0;
  std::uint32_t attempts = 0;
  std::uint32_t total_legendaries = 0;
  std::uint32_t total_epics = 0;
  std::uint32_t total_enemies = 0;
  std::uint64_t total_gold = 0;
  std::uint32_t best_run_attempts = 0;
};

// Losses in percent of the maximum life.
struct LdCalculatorHere {
  std::uint32_t etage = 0;
  double kampf = 0;
  double kampf_oben = 0;
  double boss = 0;
  double boss_oben = 0;
  double flucht_fehl = 0;
  double flucht_schaden = 0;
  double flucht = 0;
  double weg_bis_boss = 0;
  std::uint32_t etagen_bis_boss = 0;
};

struct LdCalculatorDecision {
  bool kaempfen = false;
  double verlust_kampf = 0;
  double verlust_flucht = 0;
  double schluessel_wert = 0;
  double tod_kampf = 0;
  double tod_flucht = 0;
  double lp = 0;
};

struct LdBandRow {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  double fight = 0;
  std::uint32_t fights_seen = 0;
  double boss = 0;
  std::uint32_t bosses_seen = 0;
  double flee_fails = 0;
  std::uint32_t flees_seen = 0;
  double flee_damage = 0;
  double flee_cost = 0;
};

struct LdCalculator {
  bool on = false;
  std::optional<LdCalculatorHere> here;
  std::optional<LdCalculatorDecision> decision;
  std::optional<std::string> reason;
  double fight_factor = 1.0;
  double flee_damage_factor = 1.0;
  double flee_chance_factor = 1.0;
  std::optional<std::uint8_t> reentry_at;
  std::optional<std::string> reentry_when;
  std::vector<LdBandRow> bands;
};

struct LegendaryDungeonView {
  bool live = false;
  std::optional<std::string> busy;
  std::string status;
  std::optional<std::string> theme;
  std::optional<std::int32_t> theme_id;
  std::vector<LdGemRow> gems;
  LdCalculator calculator;
  std::optional<std::string> starts;
  std::optional<std::string> ends;
  std::optional<std::string> closes;
  std::uint32_t floor = 0;
  std::uint32_t max_floor = 0;
  std::int64_t hp = 0;
  std::int64_t max_hp = 0;
  std::optional<std::uint32_t> healing_percent;
  std::uint32_t keys = 0;
  std::vector<LdEffectRow> blessings;
  std::vector<LdEffectRow> curses;
  std::optional<std::string> room;
  std::optional<std::string> encounter;
  std::optional<std::uint16_t> monster_id;
  std::vector<LdDoorRow> doors;
  std::uint32_t heal_cost = 0;
  std::uint32_t revive_spent = 0;
  std::uint32_t revive_budget = 0;
  bool would_revive = false;
  bool automating = false;
  bool use_mushrooms = false;
  bool buy_blessings = false;
  bool buy_curses = false;
  std::uint8_t escape_hp_percent = 0;
  std::int64_t flee_below_hp = 0;
  bool would_flee = false;
  LdRunStats stats;
  std::string next_action;

  // The answer object, members sorted.
  static nlohmann::json serialize_to_value(const LegendaryDungeonView& view);
};

// The door the module takes from the two scores: the right one when its score beats the left one (a
// missing or negative left score counting as -1), else the left one when it has a score of 0 or more.
std::optional<std::size_t> taken_door(std::optional<std::int32_t> left, std::optional<std::int32_t> right);

// Reads only. `character_key` is the server URL and the character name joined by '|'. It takes the learned
// statistics (read from "ld_rechner.json" once per process when nobody has yet), the kept estimates and
// the revive spend each for a moment, and the mushroom gate may log its refusal. Fails with "<file> cannot
// be read now: <reason>" while the learned statistics' file cannot be read.
tl::expected<LegendaryDungeonView, std::string> legendary_dungeon_view(
    const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
    std::string_view character_key, const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views::legendary_dungeon
