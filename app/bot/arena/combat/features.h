// How two fighters compare, as the calibration samples record it, and the simulated chance of the
// character against a looked-up opponent that goes with it.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "app/bot/arena/arena_odds.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_core::simulate {
struct Fighter;
}

namespace korva_sf_lib::bot::combat {

inline constexpr std::uint32_t kCalibrationBattles = 200;

// Computed in doubles from the two fighters alone, stored as the record's narrower types.
arena_odds::Features fight_features(const korva_sf_core::simulate::Fighter& ours,
                                    const korva_sf_core::simulate::Fighter& theirs);

// The simulated win ratio of the character against the looked-up opponent over 200 battles, with the
// features of the two; none without a game state, without the opponent in the lookup or without a fight.
std::optional<std::pair<double, arena_odds::Features>> calibration_features(
    const korva_sf_core::gamestate::GameState* state, std::string_view opponent);

}  // namespace korva_sf_lib::bot::combat
