/*
 * Streams the own character and its records as JSON objects into an Out. Each writer opens an
 * object, passes its members to field() and closes it, and nested records such as the portrait or
 * the equipment go through their own write overload. The order of the calls is the key order of
 * the dump, so moving a line changes the output text.
 */
#include "core/gamestate_json/character.h"

#include "core/gamestate/character.h"
#include "core/gamestate_json/item.h"
#include "core/gamestate_json/names.h"

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Portrait& p) {
  out.begin_object();
  field(out, "gender", p.gender);
  field(out, "hair_color", p.hair_color);
  field(out, "hair", p.hair);
  field(out, "mouth", p.mouth);
  field(out, "brows", p.brows);
  field(out, "eyes", p.eyes);
  field(out, "beards", p.beards);
  field(out, "nose", p.nose);
  field(out, "ears", p.ears);
  field(out, "extra", p.extra);
  field(out, "horns", p.horns);
  field(out, "special_portrait", p.special_portrait);
  out.end_object();
}

void write(Out& out, const gamestate::Equipment& equipment) {
  // No begin_object here: enum_row writes the braces as well as the slot names, which come from
  // the enum and not from this code.
  enum_row<gamestate::EquipmentSlot>(out, equipment.slots);
}

void write(Out& out, const gamestate::ScrapBook& scrapbook) {
  out.begin_object();
  field(out, "items", scrapbook.items);
  field(out, "monster", scrapbook.monster);
  out.end_object();
}

void write(Out& out, const gamestate::EquipmentIdent& ident) {
  out.begin_object();
  // An identity may have no class; the key is then still written, with null.
  field(out, "class", ident.class_);
  field(out, "typ", ident.typ);
  field(out, "model_id", ident.model_id);
  field(out, "color", ident.color);
  out.end_object();
}

void write(Out& out, const gamestate::RelationEntry& relation) {
  out.begin_object();
  field(out, "id", relation.id);
  field(out, "name", relation.name);
  field(out, "guild", relation.guild);
  field(out, "level", relation.level);
  field(out, "relation", relation.relation);
  out.end_object();
}

void write(Out& out, const gamestate::Character& c) {
  out.begin_object();
  field(out, "player_id", c.player_id);
  field(out, "name", c.name);
  field(out, "level", c.level);
  field(out, "silver", c.silver);
  field(out, "mushrooms", c.mushrooms);
  field(out, "class", c.class_);
  field(out, "race", c.race);
  field(out, "portrait", c.portrait);
  field(out, "description", c.description);
  field(out, "experience", c.experience);
  field(out, "next_level_xp", c.next_level_xp);
  field(out, "honor", c.honor);
  field(out, "rank", c.rank);
  // The bag lies one level deeper in the JSON than in the struct: the list is wrapped by hand as
  // {"backpack":[...]}. The key has to come before the object it names. Free places in the list
  // are written as null, so an item keeps its index.
  out.key("inventory");
  out.begin_object();
  field(out, "backpack", c.inventory);
  out.end_object();
  field(out, "equipment", c.equipment);
  // Null when there is no mannequin; one that exists but is bare gives an object with each slot
  // null.
  field(out, "mannequin", c.mannequin);
  field(out, "active_potions", c.active_potions);
  field(out, "armor", c.armor);
  field(out, "min_damage", c.min_damage);
  field(out, "max_damage", c.max_damage);
  field(out, "attribute_basis", c.attribute_basis);
  field(out, "attribute_additions", c.attribute_additions);
  field(out, "attribute_times_bought", c.attribute_times_bought);
  field(out, "mount", c.mount);
  // Written as local time with its offset, such as 2025-03-07T14:05:09+02:00, or null when not
  // set.
  field(out, "mount_end", c.mount_end);
  field(out, "mount_dragon_refund", c.mount_dragon_refund);
  field(out, "mirror", c.mirror);
  // A missing album is null, which differs from an empty one: {"items":[],"monster":[]}.
  field(out, "scrapbook", c.scrapbook);
  field(out, "relations", c.relations);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
