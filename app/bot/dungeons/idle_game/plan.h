// The rules the Idle Game module plays by: the build order of each build strategy and the reading of
// building names typed by the user, the sacrifice decision of each sacrifice strategy on the game's
// arbitrary-precision amounts (with the per-character toilet-cycle clock), the 30-minute hold on a
// building whose upgrade did not raise its level, the module's next-action time and its rate-limited
// "why" lines.
//
// The sacrifice clock, building holds and next-action time live in the character's Idle Game memory,
// each behind its own lock, and are lost with the process. After a holder of the sacrifice clock's or
// the next-action time's lock threw inside it, the next-action test answers true, the toilet-cycle rule
// answers false without starting a clock and the clock's removal does nothing; the building holds carry
// on as usual.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct IdleGame;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::idle_game {

using korva_sf_core::clock::Clock;

struct IdleBuildStep {
  std::uint8_t building = 0;  // the building's code, 1 (Seat) to 10 (Toilet)
  std::uint32_t level = 0;    // the level to reach
  friend bool operator==(const IdleBuildStep&, const IdleBuildStep&) = default;
};

// The steps of `idle_game_build_strategy`; empty for Cheapest. A custom order keeps its entries with a
// level and a known building name, and falls back to the RushImportantLevels order when none is left.
std::vector<IdleBuildStep> build_order(const config::BotConfig& settings);

// The building code of a typed name (letters and digits only, in any case: "Popcorn Stand",
// "popcorn_stand"); 0 when no building has that name.
std::uint8_t building_from_name(std::string_view text);

// Whether to sacrifice now, by `idle_game_sacrifice_strategy`. Thresholds are computed exactly on the
// amounts. ToiletCycles keeps a clock per character: it starts on the first call and answers once it has
// run for the set number of toilet cycles, true when the runes held did not change meanwhile.
bool should_sacrifice(const korva_sf_core::gamestate::IdleGame& idle, const config::BotConfig& settings,
                      std::string_view character_key, const Clock& clock);
void forget_sacrifice_clock(std::string_view character_key);

// A building whose upgrade left its level as it was is passed over for 1800 s.
bool building_is_held(std::string_view character_key, std::uint8_t building, const Clock& clock);
void hold_building(std::string_view character_key, std::uint8_t building, const Clock& clock);
void release_building(std::string_view character_key, std::uint8_t building);

// The module's next time to work on buildings; may_act_now is true without one or once it has come.
void set_next_action(std::string_view character_key, korva_sf_core::clock::LocalTime at);
bool may_act_now(std::string_view character_key, const Clock& clock);

// Logs "Idle game: {message}" at most once an hour per character and topic, at INFO when important,
// else at DEBUG; the hour starts even when the log filter drops the line.
void why(std::string_view character_key, std::string_view topic, std::string_view message, bool important,
         const Clock& clock);

// Leaves the character's sacrifice clock and next-action time as a holder that threw inside them would.
void fail_inside_locks_for_tests(std::string_view character_key);

}  // namespace korva_sf_lib::bot::idle_game
