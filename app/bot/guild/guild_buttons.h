// What a press of one of the controller's four guild buttons means right now: a short state word that
// says why nothing can be done, or the game command to send; and the memo entry after a successful
// attack or defence sign-up, so the Guild module does not ready up a second time.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "core/base/clock.h"
#include "core/command/command.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::guild {

enum class Button : std::uint8_t { Attack, Defense, Hydra, Portal };

// A state word ("no_guild", "nothing_planned", "already", "no_pet", "done_today", "cooldown", "level")
// or the command to send.
using GuildButtonState = std::variant<std::string_view, korva_sf_core::command::Command>;

GuildButtonState button_state(const korva_sf_core::gamestate::GameState& state,
                              std::string_view character_key, Button button,
                              korva_sf_core::clock::LocalTime now, const korva_sf_core::clock::Clock& clock);

void remember_fight_joined(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                           Button button, korva_sf_core::clock::LocalTime now,
                           const korva_sf_core::clock::Clock& clock);

// A naive local reading as whole Unix seconds, through the clock's zone at that reading.
std::int64_t unix_seconds(korva_sf_core::clock::LocalTime t, const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::guild
