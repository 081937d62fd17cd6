// Expeditions, the tavern's alternative to quests: which offered expedition to start, which encounter to
// pick on the way, the Quest module's expedition step that drives a running expedition through at most
// twelve commands per run, and the expedition start of its start step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_core::gamestate {
struct AvailableExpedition;
struct Expedition;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::quest {

// The position to start among the offered expeditions that `thirst` (seconds) covers; none when no
// offered one fits.
std::optional<std::size_t> choose_expedition(
    const std::vector<korva_sf_core::gamestate::AvailableExpedition>& available,
    const config::BotConfig& settings, std::uint32_t thirst);

struct EncounterChoice {
  std::size_t pos = 0;
  std::string_view reason;  // "matches_expedition_target" or "strategy"
};
// The encounter to pick among the running expedition's offered encounters.
EncounterChoice choose_encounter(const korva_sf_core::gamestate::Expedition& expedition,
                                 const config::BotConfig& settings);

enum class StepEnd : std::uint8_t {
  RunOver,      // the run ends with success
  FallThrough,  // no expedition is recorded and none can be started: go on questing
};

// Drives the running expedition while the current action is Expedition, at most 12 commands.
korva_sf_core::Result<StepEnd> expedition_step(korva_sf_core::Session& session,
                                               const config::BotConfig& settings,
                                               const std::string& character_key,
                                               const korva_sf_core::clock::Clock& clock);

// Starts the chosen expedition, switching the server to expeditions first when asked to.
korva_sf_core::Result<void> start_expedition(korva_sf_core::Session& session,
                                             const config::BotConfig& settings, bool switch_to_expeditions);

}  // namespace korva_sf_lib::bot::quest
