// Buying from the weapon shop and the magic shop: upgrades for the character (and, failing those, cheap
// items for the album), upgrades for the companions, and the collectibles the user asked for (album,
// hourglasses, mannequin, dungeon keys, pet eggs). Each planner gives at most one `BuyShop` into the
// first empty bag slot; the Items module sends it. A full bag buys nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/clock.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::item {

// The bag index of the first empty bag slot, or none.
std::optional<std::size_t> first_empty_bag_slot(const korva_sf_core::gamestate::Backpack& bag);

// Whether an upgrade offer can be paid: the spendable silver covers its price, and a mushroom price
// also needs the mushroom switch, fits under the mushroom limit and leaves the mushroom reserve.
bool upgrade_affordable(const korva_sf_core::gamestate::Item& offer, const config::BotConfig& settings,
                        std::uint64_t silver, std::uint32_t mushrooms);

// The first affordable upgrade for the character (weapon shop first), else an album item within the
// gold cap when the user buys for the album. An upgrade priced in mushrooms also needs the mushroom gate.
std::optional<korva_sf_core::Command> plan_shop_buy(const korva_sf_core::gamestate::GameState& state,
                                                    const config::BotConfig& settings, std::uint64_t silver,
                                                    std::uint32_t mushrooms, std::string_view character_key,
                                                    const korva_sf_core::clock::Clock& clock);

// The first affordable upgrade for a companion (warrior, mage, scout; weapon shop first), a mushroom
// price passing the gate. Companions never carry a shield.
std::optional<korva_sf_core::Command> plan_companion_buy(const korva_sf_core::gamestate::GameState& state,
                                                         const config::BotConfig& settings,
                                                         std::string_view character_key,
                                                         const korva_sf_core::clock::Clock& clock);

// The first wanted collectible the character can pay. Silver is what the savings reserve leaves
// spendable; an offer with a mushroom price is bought only with the mushroom switch on, within the
// mushroom price cap and the mushroom gate.
std::optional<korva_sf_core::Command> plan_special_buy(std::string_view character_key,
                                                       const korva_sf_core::gamestate::GameState& state,
                                                       const config::BotConfig& settings,
                                                       const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::item
