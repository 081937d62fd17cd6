// The diagnostic text of an item kind as the Items module's log lines show it: the kind's name with its
// data, "Hat", "Weapon { min_dmg: 10, max_dmg: 20 }", "Gem(Gem { typ: Luck, value: 40 })".
#pragma once

#include <string>

#include "core/gamestate/items.h"

namespace korva_sf_lib::bot::item {

std::string item_type_text(const korva_sf_core::gamestate::ItemType& typ);

}  // namespace korva_sf_lib::bot::item
