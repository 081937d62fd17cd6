// The fortress page of the controller: resources, units, every building with the price of its next
// upgrade and what keeps it from being upgraded now, the building the page would raise next or save up
// for, and why. The building blocker is the Fortress module's build planner's
// (`bot::fortress::building_blocker`), so both give the same reasons; the page's pick is a simple rule
// of its own and may name a building the module would not build.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views::fortress {

struct FortressResourceRow {
  std::string name;  // "Wood", "Stone", "Experience"
  std::uint64_t current = 0;
  std::uint64_t limit = 0;
  std::uint64_t per_hour = 0;
  std::uint64_t uncollected = 0;
  bool full = false;
};

struct FortressUnitRow {
  std::string name;  // "Soldier", "Magician", "Archer"
  std::uint16_t level = 0;
  std::uint16_t count = 0;
  std::uint16_t in_training = 0;
  std::uint16_t limit = 0;
  bool full = false;
  std::optional<std::string> training_finishes;
};

struct FortressBuildingRow {
  std::string name;
  std::uint16_t level = 0;
  std::uint64_t wood = 0;
  std::uint64_t stone = 0;
  std::uint64_t silver = 0;
  std::uint64_t seconds = 0;
  bool affordable = false;  // against all the silver held: Save Money is not applied here
  std::optional<std::string> blocked;
  bool maxed = false;
  bool past_cap = false;  // wood or stone production at level 10 or more

  // Neither at the server's level cap nor blocked by a rule.
  bool legal() const { return !maxed && !blocked; }
};

struct FortressSettingsRow {
  bool auto_fortress = false;
  bool upgrade_buildings = false;
  bool search_gems = false;
  bool attacks = false;
  bool attack_only_if_worth = false;
  bool build_soldier = false;
  bool build_archer = false;
  bool build_mage = false;
  bool gather_wood = false;
  bool gather_stone = false;
  bool gather_exp = false;
};

struct FortressView {
  std::uint16_t level = 0;
  std::uint8_t max_building_level = 0;
  std::uint32_t honor = 0;
  std::optional<std::uint32_t> rank;
  std::uint16_t upgrades = 0;
  std::uint16_t wall_combat_level = 0;
  std::vector<FortressResourceRow> resources;
  std::vector<FortressUnitRow> units;
  std::vector<FortressBuildingRow> buildings;  // sorted by name
  std::optional<std::string> building_now;
  std::optional<std::string> building_finishes;
  std::optional<std::string> gem_search;
  std::optional<std::string> gem_search_finishes;
  std::optional<std::string> would_build;
  std::optional<std::string> saving_for;
  std::string would_build_reason;
  FortressSettingsRow settings;

  // The answer object (members sorted), or null for none.
  static nlohmann::json serialize_to_value(const std::optional<FortressView>& view);
};

// None when the game state holds no fortress. Reads only; cannot fail. The Gem Mine counts as busy
// during every gem search, whatever `fortress_mine_upgrade_during_search` lets the module do.
std::optional<FortressView> fortress_view(const korva_sf_core::gamestate::GameState& state,
                                          const config::BotConfig& settings,
                                          const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views::fortress
