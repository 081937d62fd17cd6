// The Skills module (module 13): spends silver on the five attributes, one point per `UpgradeSkill`, up
// to 25 points a run, choosing the attribute by the user's strategy. It spends only above the Save Money
// reserve and the savings goals of other modules. The game state does not tell what the next point costs,
// so the module remembers per character and attribute what the last points cost, or what was too little,
// and buys a point only when the most it may cost, bounded from those prices, is spendable.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/error.h"
#include "core/gamestate/enums.h"
#include "core/simulate/battle.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_core::simulate {
struct Fighter;
}
namespace korva_sf_lib::config {
struct BotConfig;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::skills {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// The attribute the strategy of `skill_type` buys next; none for Ratio with every weight 0.
std::optional<korva_sf_core::gamestate::AttributeType> choose_attribute(
    const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings);

// Records the price paid for a point of the attribute for the character.
void remember_price(std::string_view character_key, korva_sf_core::gamestate::AttributeType attribute,
                    std::uint64_t price);
// The last price paid for a point of the attribute, or the least the next costs after a refusal.
std::optional<std::uint64_t> remembered_price(std::string_view character_key,
                                              korva_sf_core::gamestate::AttributeType attribute);

// The battles of the Simulation strategy: the raised copy (side A) against the character as it is
// (side B). Tests hand in their own; an empty function restores the simulator. Set only while no module
// runs.
using SimulateRaised = std::function<korva_sf_core::simulate::SimulationResult(
    const korva_sf_core::simulate::Fighter& raised, const korva_sf_core::simulate::Fighter& as_is)>;
void set_simulation_for_tests(SimulateRaised simulate);

}  // namespace korva_sf_lib::bot::skills
