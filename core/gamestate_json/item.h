// JSON form of an item: its kind with the kind's data (tagged), socket, rune, enchantment and the plain
// numbers. An empty place is an absent optional item, written as null by `write` of out.h.
#pragma once

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct Item;
struct ItemType;
struct PetItemType;
struct Gem;
struct GemSlot;
struct Rune;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Item& item);
// "Hat", {"Weapon": {"min_dmg", "max_dmg"}}, {"Unknown": 99}, ...
void write(Out& out, const gamestate::ItemType& typ);
// "GoldenEgg", {"Egg": "Fire"}, ...
void write(Out& out, const gamestate::PetItemType& typ);
// {"typ", "value"}
void write(Out& out, const gamestate::Gem& gem);
// "Empty" or {"Filled": Gem}
void write(Out& out, const gamestate::GemSlot& slot);
// {"typ", "value"}
void write(Out& out, const gamestate::Rune& rune);

}  // namespace korva_sf_core::gamestate_json
