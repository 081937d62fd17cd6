// Beer for more thirst once the day's thirst is spent: how many beers the character may have today,
// the beer step of the Quest module (free beer, the daily probe of whether beer is free, the belt's
// extra beer, the mushroom reserve), the test other modules use to know that questing is over for the
// day, and why a running quest may not be skipped with a mushroom.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::module {
class CharacterMemory;
}

namespace korva_sf_lib::bot::quest {

using korva_sf_core::clock::Clock;

// 10, or 11 with a belt of the extra-beer enchantment.
std::uint32_t base_beer_cap(const korva_sf_core::gamestate::GameState& state);
bool belt_gives_beer(const korva_sf_core::gamestate::GameState& state);

// Today's beers from the settings, events, speedrun and task bonus, capped by the game's own maximum.
// Explains itself at most once per 30 minutes per account (nothing while the settings allow no beer).
std::uint32_t beer_allowance(const korva_sf_core::gamestate::GameState& state,
                             const config::BotConfig& settings, std::string_view character_key,
                             const Clock& clock);

// True once questing is over for the day: no thirst left that a quest on offer fits, and no beer that
// may still be bought.
bool questing_done_for_today(const korva_sf_core::gamestate::GameState& state,
                             const config::BotConfig& settings, std::string_view character_key,
                             const Clock& clock);

// Why the running quest may not be skipped with a mushroom (the switch, the game's offer, the reserve,
// the spending limit); none when it may.
std::optional<std::string> mushroom_skip_refusal(const config::BotConfig& settings,
                                                 const korva_sf_core::gamestate::GameState& state,
                                                 std::string_view character_key, const Clock& clock);

// What one more beer means for the mushrooms. Known free: the belt's extra beer, today's beer memo, or
// a game cap above the normal one. Otherwise it is allowed when the mushroom gate grants one, or, with
// "beer ignores the mushroom reserve" on, when the spending limit alone does.
struct BeerMushrooms {
  bool known_free = false;
  bool allowed = false;
};
BeerMushrooms beer_mushrooms(const korva_sf_core::gamestate::GameState& state,
                             const config::BotConfig& settings, std::string_view character_key,
                             const Clock& clock);

// Sends one `BuyBeer`: a "cannot afford" or "not enough" refusal parks the beer for a while; what it
// cost counts against the spending limit and goes into the spend line; with free-beer detection on it
// also learns whether beer is free today. Needs the session's game state.
korva_sf_core::Result<void> buy_beer(korva_sf_core::Session& session, const config::BotConfig& settings,
                                     const std::string& character_key, const Clock& clock, bool known_free);

// The Quest module's step for an idle tavern without thirst: buys one beer when the allowance, the silver
// and the mushroom rules let it. Needs the session's game state.
korva_sf_core::Result<void> beer_step(korva_sf_core::Session& session, const config::BotConfig& settings,
                                      module::CharacterMemory& memory, const Clock& clock);

}  // namespace korva_sf_lib::bot::quest
