// Which dungeon the Dungeon module fights this cycle: whether the fight would cost a mushroom, the
// simulated win ratio of every open light, shadow and class dungeon and of the Tower against the enemy
// waiting there, and the pick by the user's priority list or else by the best ratio. The module applies
// the last checks (the floor of a paid fight, the mushroom toggles) and sends the fight.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "core/base/clock.h"
#include "core/gamestate/enums.h"
#include "core/simulate/battle.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::dungeon {

// Battles simulated per candidate.
inline constexpr std::uint32_t kBattlesPerCandidate = 100;
// A fight that costs a mushroom is only worth it from this simulated win ratio on.
inline constexpr double kPaidFightFloor = 0.5;

// One batch of simulated battles, side A against side B; `simulate::simulate_battles` unless a test
// scripts the ratios.
using BatchSimulation = std::function<korva_sf_core::simulate::SimulationResult(
    std::span<const korva_sf_core::simulate::Fighter>, std::span<const korva_sf_core::simulate::Fighter>,
    std::uint32_t, bool)>;

struct DungeonCandidate {
  double win_ratio = 0;  // 0 to 1
  korva_sf_core::gamestate::Dungeon target;
  arena_odds::Features features;  // the own fighter against the enemy
  friend bool operator==(const DungeonCandidate&, const DungeonCandidate&) = default;
};

struct TargetChoice {
  bool simulated = false;        // whether any candidate was looked at
  bool mushroom_needed = false;  // the free fight is not back: this cycle's fight costs a mushroom
  std::optional<DungeonCandidate> best;
  std::optional<korva_sf_core::gamestate::Dungeon> first;  // the first target that passed every filter
  std::vector<DungeonCandidate> candidates;                // in the order they were evaluated
};

// What every candidate of one choice shares.
struct ConsiderContext {
  std::string_view character_key;
  std::uint16_t own_level = 0;
  const config::BotConfig& settings;
  const korva_sf_core::simulate::Fighter& own;
  const BatchSimulation& simulate;
  const korva_sf_core::clock::Clock& clock;
};

// Evaluates one light, shadow or class dungeon whose next enemy is number `finished`: skipped while
// parked, without an enemy left or outside the enabled level-difference limits; otherwise simulated and
// added to `choice`.
void consider(const ConsiderContext& ctx, const korva_sf_core::gamestate::Dungeon& dungeon,
              std::uint16_t finished, TargetChoice& choice);

// The whole choice for the character's game state.
TargetChoice choose_target(const korva_sf_core::gamestate::GameState& state,
                           const config::BotConfig& settings, std::string_view character_key,
                           const korva_sf_core::clock::Clock& clock,
                           const BatchSimulation& simulate = korva_sf_core::simulate::simulate_battles);

}  // namespace korva_sf_lib::bot::dungeon
