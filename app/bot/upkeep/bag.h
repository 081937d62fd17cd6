// Bag slots as the item commands name them. The bag is one list (the backpack, then the extended
// inventory); a command names index i below 5 as the main inventory's position i and any later index as
// the extended inventory's position i - 5. Drinking a potion names the extended part the fortress chest.
#pragma once

#include <cstddef>

#include "core/gamestate/command_records.h"

namespace korva_sf_lib::bot {

inline constexpr std::size_t kMainInventorySlots = 5;

// The position an item command (equip, sell, blacksmith, ...) gives for bag index `index`.
constexpr korva_sf_core::command::PlayerItemPosition bag_position(std::size_t index) {
  using korva_sf_core::gamestate::PlayerItemPlace;
  if (index < kMainInventorySlots) return {PlayerItemPlace::MainInventory, index};
  return {PlayerItemPlace::ExtendedInventory, index - kMainInventorySlots};
}

// The position `UsePotion` gives for bag index `index`.
constexpr korva_sf_core::command::ItemPosition bag_potion_position(std::size_t index) {
  using korva_sf_core::gamestate::ItemPlace;
  if (index < kMainInventorySlots) return {ItemPlace::MainInventory, index};
  return {ItemPlace::FortressChest, index - kMainInventorySlots};
}

}  // namespace korva_sf_lib::bot
