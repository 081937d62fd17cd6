// The module registry (names, groups, settings prefixes and run functions, all from modules.def) and the
// order in which a cycle runs the modules: the default order, the whiteboard chain or the user's list,
// and the event priority that puts the event modules first while a special event runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/module/context.h"
#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::engine {

// Lookups by module id (below 29).
std::string_view display_name(std::uint8_t id);
std::string_view variant_name(std::uint8_t id);
std::uint8_t group_of(std::uint8_t id);
// The text the module's own settings keys begin with ("fortress", "ad_"); empty for Achievements and
// Webshop, which have none.
std::string_view settings_prefix(std::uint8_t id);

// Every module's real run function.
std::shared_ptr<const ModuleTable> default_module_table();

std::vector<std::uint8_t> default_module_order();
// The cycle's order from its settings copy.
std::vector<std::uint8_t> module_order(const config::BotConfig& settings);
// "(built-in): " or "(yours): " (by `module_priorities` alone), then the variant names joined by " -> ".
std::string order_listing(const config::BotConfig& settings, const std::vector<std::uint8_t>& order);

// Whether a special event that runs at `now` (begun and not ended) puts the event modules first: it has no
// end, or it ends later than `threshold_mins` from `now`.
bool event_prioritised(const korva_sf_core::gamestate::GameState* state, std::uint32_t threshold_mins,
                       korva_sf_core::clock::LocalTime now);
// Hellevator, Legendary Dungeon, World Boss and Combat first, then the rest of the order without them.
std::vector<std::uint8_t> with_event_modules_first(const std::vector<std::uint8_t>& order);

}  // namespace korva_sf_lib::bot::engine
