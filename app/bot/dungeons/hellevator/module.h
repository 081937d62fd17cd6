// The Hellevator module: while the event runs it enters the Hellevator, claims the final and the daily
// rewards, signs up for a floor of the guild raid, buys a treat when one is worth its key cards and
// climbs one floor per run. What it keeps between runs is the engine's: the marks of refused sends and
// the floor lost without a treat (the hellevator memo).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "app/bot/module/context.h"
#include "app/bot/services/gates.h"
#include "core/base/error.h"
#include "core/command/command.h"

namespace korva_sf_core {
struct Session;
namespace gamestate {
struct GameState;
}
}  // namespace korva_sf_core

namespace korva_sf_lib::bot::hellevator {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// Sends the command unless `key` was marked within `within`; true when it went through. A refusal the
// game gives as an ordinary answer marks the key; any other failure is logged and tried again next run.
bool send_guarded(korva_sf_core::Session& session, const MarkKey& key, std::chrono::nanoseconds within,
                  const korva_sf_core::command::Command& command, std::string_view label,
                  const korva_sf_core::clock::Clock& clock);

// None without a state or outside the climb; else whether yesterday's reward holds a chest to claim.
std::optional<bool> yesterday_claimable(const korva_sf_core::gamestate::GameState* state,
                                        const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::hellevator
