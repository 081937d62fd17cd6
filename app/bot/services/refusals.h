// Small questions the activity modules ask before they act: is a server's error text an ordinary
// refusal of the game, which rules the character's server follows, does a running tavern action forbid
// anything else now, is an arena fight free now. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/protocol/protocol.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot {

// Case-blind test for the game's ordinary refusals. Not the session's own list of refusals, which
// differs.
bool is_soft_refusal(std::string_view error_text);

// The rules of the server's flavour; all off when the URL does not parse.
korva_sf_core::protocol::ServerRules server_rules_for(std::string_view server_url);

// One thing at a time applies unless the character's magic mirror is complete (the low 13 bits).
bool one_thing_at_a_time_applies(std::string_view server_url, std::uint16_t mirror);

// "city guard", "quest" or "expedition" while that action forbids anything else; none otherwise.
std::optional<std::string> blocking_tavern_action(std::string_view server_url,
                                                  const korva_sf_core::gamestate::GameState& state,
                                                  const korva_sf_core::clock::Clock& clock);

// Fewer than 10 experience fights today, and the next free fight is due (or unknown).
bool arena_fight_free(const korva_sf_core::gamestate::GameState& state,
                      const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot
