// JSON form of the own character and the records it shares with other parts: portrait, equipment,
// bags, album, album item identity and relations.
#pragma once

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct Character;
struct Portrait;
struct Equipment;
struct ScrapBook;
struct EquipmentIdent;
struct RelationEntry;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Character& character);
void write(Out& out, const gamestate::Portrait& portrait);
// One key per slot, Hat to Shield, null for an empty slot.
void write(Out& out, const gamestate::Equipment& equipment);
// {"items", "monster"}, each in the set's own order.
void write(Out& out, const gamestate::ScrapBook& scrapbook);
// {"class", "typ", "model_id", "color"}
void write(Out& out, const gamestate::EquipmentIdent& ident);
// {"id", "name", "guild", "level", "relation"}
void write(Out& out, const gamestate::RelationEntry& relation);

}  // namespace korva_sf_core::gamestate_json
