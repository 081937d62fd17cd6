// The two equipment pages of the controller: the blacksmith's resources with the next upgrade price of
// every worn item, and for every equipment slot how the worn item scores for the character's class
// against the best item in the backpack. Both walk the slots weapon first.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::views {

inline constexpr std::uint8_t kMaxUpgrades = 20;

struct BlacksmithSlotRow {
  std::string slot;
  std::uint8_t upgrade_count = 0;
  std::uint64_t metal_cost = 0;   // 0 without a price
  std::uint64_t arcane_cost = 0;  // likewise
  bool can_upgrade = false;       // a price is given and the item is below the last upgrade
};

struct BlacksmithInfo {
  std::uint64_t metal = 0;  // 0, like the two below, when the state holds no blacksmith part
  std::uint64_t arcane = 0;
  std::uint8_t dismantle_left = 0;
  std::uint64_t silver = 0;
  std::vector<BlacksmithSlotRow> equipped;  // the slots that hold an item

  // The answer object, members sorted.
  static nlohmann::json serialize_to_value(const BlacksmithInfo& info);
};

struct GearSlotAnalysis {
  std::string slot;
  double equipped_score = 0;  // one decimal
  double best_score = 0;      // one decimal; 0 without a candidate
  double delta_pct = 0;       // one decimal, from the unrounded scores
  bool has_upgrade = false;
  std::string best_quality;  // "Epic", "Normal", "Rare"; "" without a candidate

  // The answer array, one object per row, members sorted.
  static nlohmann::json serialize_list_to_value(const std::vector<GearSlotAnalysis>& rows);
};

// A score as the page shows it: one decimal, halves away from zero.
double one_decimal(double value);

// Reads only; cannot fail.
BlacksmithInfo blacksmith_info(const korva_sf_core::gamestate::GameState& state);
// Ten rows, weapon first (`bot::item::kWeaponFirstSlots`). Scores are the bot's class-weighted item score of
// the items as they are, upgrades and gems included.
std::vector<GearSlotAnalysis> analyze_gear(const korva_sf_core::gamestate::GameState& state);

}  // namespace korva_sf_lib::views
