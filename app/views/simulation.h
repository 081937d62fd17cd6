// The controller's fight try-outs: one logged duel of the character against a chosen opponent, and the
// share of many simulated battles won, both from the character's game state.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/views/args.h"
#include "core/simulate/battle.h"
#include "core/simulate/squad.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_core::random {
class RandomSource;
}

namespace korva_sf_lib::views {

// The log of one duel keeps its first entries only; the duel itself still runs to its end.
inline constexpr std::size_t kMaxLoggedRounds = 10'000;
// The most battles one win-ratio query runs.
inline constexpr std::uint32_t kMaxSimulationIterations = 100'000;
// Exchanges of one duel before it is called off.
inline constexpr std::uint32_t kMaxDuelExchanges = 1'000'000;

enum class Side : std::uint8_t { Left, Right };

struct SimulatedRound {
  std::uint32_t round = 0;
  Side attacker = Side::Left;
  double damage = 0;
  bool critical = false;
  bool dodged = false;
  double attacker_hp = 0;
  double defender_hp = 0;
  std::optional<std::string> note;
};

struct SimulatedBattle {
  Side winner = Side::Right;
  std::vector<korva_sf_core::simulate::FighterSummary> left_fighters;
  std::vector<korva_sf_core::simulate::FighterSummary> right_fighters;
  std::vector<SimulatedRound> rounds;
  std::uint32_t total_rounds = 0;
  bool simulation_broken = false;

  static nlohmann::json serialize_to_value(const SimulatedBattle& battle);
};

// The opponent side of the request; our character's fighter serves the arena mirror.
tl::expected<std::vector<korva_sf_core::simulate::Fighter>, std::string> simulation_opponents(
    const korva_sf_core::gamestate::GameState& state, const node::SimulateRequest& request,
    const korva_sf_core::simulate::Fighter& character, const korva_sf_core::simulate::Squad& squad);

tl::expected<SimulatedBattle, std::string> simulate_battle(const korva_sf_core::gamestate::GameState& state,
                                                           const node::SimulateRequest& request,
                                                           korva_sf_core::random::RandomSource& random);

tl::expected<double, std::string> simulate_win_ratio(const korva_sf_core::gamestate::GameState& state,
                                                     std::uint32_t iterations,
                                                     const node::SimulateRequest& request);

// The `iterations` argument of a win-ratio query, capped at kMaxSimulationIterations.
node::ArgResult<std::uint32_t> simulation_iterations(const node::Args& args);

// ---- pieces of the logged duel, for tests ----------------------------------------------------------

// The log entry of one blow from the defender's health before and after it.
SimulatedRound blow_entry(std::uint32_t round, Side attacker, double defender_before, double defender_after,
                          double attacker_after, bool ended);

// One logged duel of `left` against `right` (both sides' first fighters), with the duel's own generator.
struct DuelLog {
  Side winner = Side::Right;
  std::vector<SimulatedRound> rounds;
  std::uint32_t total_rounds = 0;
  bool broken = false;
};
DuelLog log_duel(const korva_sf_core::simulate::Fighter& left, const korva_sf_core::simulate::Fighter& right,
                 bool arena, korva_sf_core::simulate::Wyrand rng,
                 std::uint32_t max_exchanges = kMaxDuelExchanges);

}  // namespace korva_sf_lib::views
