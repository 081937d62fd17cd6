// The account overview card of one character, filled from its game state and what the node knows about
// the character (login name, server, whether its bot runs and what the bot is doing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/views/overview.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views {

// `state` is null while the character has no game state; the card then says "Not loaded". While the bot
// runs, a non-blank `activity` stands for the game's action in `current_action`. Reads only; cannot fail.
node::AccountOverview account_overview(const korva_sf_core::gamestate::GameState* state,
                                       std::string_view username, std::string_view server_url, bool running,
                                       std::optional<std::string> error, std::string_view activity,
                                       const config::BotConfig& settings);

}  // namespace korva_sf_lib::views
