// The module registry (every fact about a module, from modules.def: names, groups, settings prefixes, run
// functions, server-start phases, speedrun, event place and the server feature that masks its settings)
// and the order in which a cycle runs the modules: the default order, the whiteboard chain or the user's
// list, and the event priority that puts the event modules first while a special event runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/engine/contract.h"
#include "core/base/clock.h"
#include "core/protocol/flavour.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::engine {

// The server-start phases a module may run in, as flags; the Free phase lets every module run.
enum StartPhases : std::uint8_t {
  kNoPhase = 0,
  kInPreparation = 1,
  kInArena = 2,
  kInScrapbook = 4,
  kInScrapbookWithAlbumQuests = 8,  // in the Scrapbook phase while `ss_album_allows_quests` is on
  kInDungeons = 16,
  kEveryPhase = kInPreparation | kInArena | kInScrapbook | kInDungeons,
};

// Whether a module runs while the speedrun is on.
enum class Speedrun : std::uint8_t { Runs, Skipped, IfKeepScrapbook, IfKeepGuild };

// The server feature without which a module's settings are switched off in the bot's copy; no feature
// for a module none gates.
struct ServerMask {
  std::optional<korva_sf_core::protocol::ServerFeature> feature;
  std::array<bool config::BotConfig::*, 3> settings{};  // the settings it switches off; unused slots null
};

// Lookups by module id (below kModuleCount).
std::string_view display_name(std::uint8_t id);
std::string_view variant_name(std::uint8_t id);
std::uint8_t group_of(std::uint8_t id);
// The text the module's own settings keys begin with ("fortress", "ad_"); empty for Achievements and
// Webshop, which have none.
std::string_view settings_prefix(std::uint8_t id);
// The module's kIn... flags; kNoPhase for an id out of range.
std::uint8_t start_phases(std::uint8_t id);
// Speedrun::Skipped for an id out of range.
Speedrun speedrun_rule(std::uint8_t id);
const ServerMask& server_mask(std::uint8_t id);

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
