// The underworld page of the controller: souls, what the three producing buildings hold, the units, every
// building with the price of its next upgrade, which building the bot raises next (or saves for) and
// why, and the underworld settings. The choice is the Underworld module's own, so the page shows the
// plan the bot follows.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views {

struct UnderworldResourceRow {
  std::string name;  // "Souls", "Silver", "ThirstForAdventure"
  std::uint64_t uncollected = 0;
  std::uint64_t limit = 0;
  bool full = false;
};

struct UnderworldUnitRow {
  std::string name;  // "Goblin", "Troll", "Keeper"
  std::uint16_t level = 0;
  std::uint16_t count = 0;
  std::uint32_t total_attributes = 0;
};

struct UnderworldBuildingRow {
  std::string name;
  std::uint8_t level = 0;
  std::uint64_t silver = 0;
  std::uint64_t souls = 0;
  std::uint64_t seconds = 0;
  bool affordable = false;
  bool in_order = false;
  std::optional<std::uint64_t> order_position;
  bool excluded = false;
};

struct UnderworldSettingsRow {
  bool auto_underworld = false;
  bool upgrade_buildings = false;
  bool ignore_unit_buildings = false;
  bool gather_souls = false;
  bool gather_silver = false;
  bool gather_tfa = false;
  bool fights = false;
  std::string order_mode;
  std::vector<std::string> priority_order;
  std::vector<std::string> excluded;
};

struct UnderworldView {
  std::uint64_t souls = 0;
  std::uint64_t souls_limit = 0;
  bool souls_full = false;
  std::vector<UnderworldResourceRow> resources;
  std::vector<UnderworldUnitRow> units;
  std::vector<UnderworldBuildingRow> buildings;  // sorted by name
  std::optional<std::string> building_now;
  std::optional<std::string> building_finishes;
  std::optional<std::string> would_build;
  std::string would_build_reason;
  UnderworldSettingsRow settings;

  // The answer object (members sorted), or null for none.
  static nlohmann::json serialize_to_value(const std::optional<UnderworldView>& view);
};

// None when the game state holds no underworld. Reads only; cannot fail. The character key (server URL,
// '|', name) finds the buildings the server refused lately, which the bot passes over for a while.
std::optional<UnderworldView> underworld_view(const korva_sf_core::gamestate::GameState& state,
                                              const config::BotConfig& settings,
                                              std::string_view character_key,
                                              const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views
