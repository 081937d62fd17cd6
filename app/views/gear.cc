/*
 * Turns a game state into the rows of the two equipment pages and those rows into JSON. Both
 * builders walk item::kWeaponFirstSlots; the blacksmith page drops empty slots, while the analysis
 * gives a row for each slot. For that row, the worn item and the backpack candidates go through
 * the same class-weighted score, and rounding comes last. The serializers write finished rows and
 * work nothing out again. The state is only read, so the two pages can be built in either order.
 */
#include "app/views/gear.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/bot/upkeep/item/score.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;
namespace item = bot::item;

namespace {

// The page scores the items as they are: upgrades and gems count.
constexpr auto kMode = config::GearCompareMode::Full;
constexpr std::uint16_t kFirstEpicModel = 50;

// A plain cast would wrap a negative part to a huge unsigned number; here -1 becomes 0.
std::uint64_t cost(std::int64_t part) {
  return part > 0 ? static_cast<std::uint64_t>(part) : 0;
}

// The model is tested first, so model 50 is "Epic" whatever its item_quality. Below that, quality
// 2 gives "Normal" and quality 3 gives "Rare".
std::string quality(const gs::Item& it) {
  if (it.model_id >= kFirstEpicModel) return "Epic";
  return it.item_quality < 3 ? "Normal" : "Rare";
}

// Both tests are needed: the first asks whether this kind of item goes into the slot for the
// class, the second whether the class may wear this very item.
bool candidate_for(const gs::Item& it, gs::EquipmentSlot slot, item::ClassIndex c) {
  const auto slots = item::slots_for_kind(it.typ.kind, c);
  return std::find(slots.begin(), slots.end(), slot) != slots.end() && item::class_may_wear(it, c);
}

GearSlotAnalysis analyse_slot(const gs::GameState& state, gs::EquipmentSlot slot, item::ClassIndex c) {
  GearSlotAnalysis row;
  row.slot = enum_name(slot);
  const auto& worn = state.character.equipment[slot];
  const double equipped = worn ? item::class_weighted_score(*worn, c, kMode) : 0.0;

  // The earliest of equal scores stays; a candidate has to score above 0 to count at all.
  const gs::Item* best = nullptr;
  double best_score = 0;
  for (const auto& bag_item : state.character.inventory) {
    if (!bag_item || !candidate_for(*bag_item, slot, c)) continue;
    const double s = item::class_weighted_score(*bag_item, c, kMode);
    if (s > best_score) {
      // Points into the state's inventory, so it holds only while the state is unchanged; it is
      // read before the function returns.
      best = &*bag_item;
      best_score = s;
    }
  }

  row.equipped_score = one_decimal(equipped);
  row.best_score = one_decimal(best_score);
  // An empty slot scores 0 and cannot be divided by, so a candidate there counts as a flat 100.
  // Otherwise 60 against 30 gives 100, and no candidate against 30 gives -100.
  if (equipped > 0)
    row.delta_pct = one_decimal((best_score - equipped) / equipped * 100.0);
  else
    row.delta_pct = best_score > 0 ? 100.0 : 0.0;
  // The margin keeps rounding noise from counting as an upgrade. It is taken on the unrounded
  // scores, so 30.02 against 30 is an upgrade although both show as 30.0.
  row.has_upgrade = best_score > equipped + 0.01;
  if (best) row.best_quality = quality(*best);
  return row;
}

}  // namespace

double one_decimal(double value) {
  return std::round(value * 10.0) / 10.0;
}

BlacksmithInfo blacksmith_info(const gs::GameState& state) {
  BlacksmithInfo info;
  if (state.blacksmith) {
    info.metal = state.blacksmith->metal;
    info.arcane = state.blacksmith->arcane;
    info.dismantle_left = state.blacksmith->dismantle_left;
  }
  info.silver = state.character.silver;
  for (gs::EquipmentSlot slot : item::kWeaponFirstSlots) {
    const auto& worn = state.character.equipment[slot];
    if (!worn) continue;
    BlacksmithSlotRow row;
    row.slot = enum_name(slot);
    row.upgrade_count = worn->upgrade_count;
    // The pair holds metal first, arcane second. An item without a price keeps its row, with both
    // costs at 0.
    const auto price = worn->upgrade_price();
    if (price) {
      row.metal_cost = cost(price->first);
      row.arcane_cost = cost(price->second);
    }
    // A price alone is not enough: at 20 upgrades the answer is false even if a price is given.
    row.can_upgrade = price.has_value() && worn->upgrade_count < kMaxUpgrades;
    info.equipped.push_back(std::move(row));
  }
  return info;
}

std::vector<GearSlotAnalysis> analyze_gear(const gs::GameState& state) {
  const item::ClassIndex c = item::class_index(state.character.class_);
  std::vector<GearSlotAnalysis> rows;
  rows.reserve(item::kWeaponFirstSlots.size());
  for (gs::EquipmentSlot slot : item::kWeaponFirstSlots)
    rows.push_back(analyse_slot(state, slot, c));
  return rows;
}

nlohmann::json BlacksmithInfo::serialize_to_value(const BlacksmithInfo& info) {
  // Starting from array() writes an empty list as [], where a default json value would be null.
  nlohmann::json equipped = nlohmann::json::array();
  for (const BlacksmithSlotRow& r : info.equipped)
    equipped.push_back(nlohmann::json{{"slot", r.slot},
                                      {"upgrade_count", r.upgrade_count},
                                      {"max_upgrades", kMaxUpgrades},
                                      {"metal_cost", r.metal_cost},
                                      {"arcane_cost", r.arcane_cost},
                                      {"can_upgrade", r.can_upgrade}});
  return {{"metal", info.metal},
          {"arcane", info.arcane},
          {"dismantle_left", info.dismantle_left},
          {"silver", info.silver},
          {"equipped", std::move(equipped)}};
}

nlohmann::json GearSlotAnalysis::serialize_list_to_value(const std::vector<GearSlotAnalysis>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const GearSlotAnalysis& r : rows)
    list.push_back(nlohmann::json{{"slot", r.slot},
                                  {"equipped_score", r.equipped_score},
                                  {"best_score", r.best_score},
                                  {"delta_pct", r.delta_pct},
                                  {"has_upgrade", r.has_upgrade},
                                  {"best_quality", r.best_quality}});
  return list;
}

}  // namespace korva_sf_lib::views
