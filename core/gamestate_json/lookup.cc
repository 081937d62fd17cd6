/*
 * Writes what is held about other players and guilds, from the lookup at the top down to a
 * player's fortress and a guild's members. Each writer emits one flat list of keys and leaves
 * nested values to field, which picks a writer by type. Nothing is computed, filtered or checked
 * on the way, so the JSON shows the state as it is held. The order of the calls sets the order of
 * the keys in the written text.
 */
#include "core/gamestate_json/lookup.h"

#include "core/gamestate/fortress.h"
#include "core/gamestate/guild.h"
#include "core/gamestate/social.h"
#include "core/gamestate_json/character.h"
#include "core/gamestate_json/guild.h"
#include "core/gamestate_json/names.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Lookup& v) {
  out.begin_object();
  field(out, "players", v.players);
  // The map is written as it stands, next to the players and not derived from them. The writer
  // does not check that its ids also occur in "players", so a reader should be ready for an id
  // without an entry.
  field(out, "name_to_id", v.name_to_id);
  field(out, "guilds", v.guilds);
  out.end_object();
}

void write(Out& out, const gamestate::OtherPlayer& v) {
  out.begin_object();
  field(out, "player_id", v.player_id);
  field(out, "name", v.name);
  field(out, "level", v.level);
  field(out, "description", v.description);
  field(out, "guild", v.guild);
  field(out, "guild_joined", v.guild_joined);
  field(out, "mount", v.mount);
  field(out, "mount_end", v.mount_end);
  field(out, "portrait", v.portrait);
  field(out, "relationship", v.relationship);
  field(out, "wall_combat_lvl", v.wall_combat_lvl);
  field(out, "equipment", v.equipment);
  field(out, "experience", v.experience);
  field(out, "next_level_xp", v.next_level_xp);
  field(out, "honor", v.honor);
  field(out, "rank", v.rank);
  field(out, "portal_hp_bonus", v.portal_hp_bonus);
  field(out, "portal_dmg_bonus", v.portal_dmg_bonus);
  // The attribute parts stay separate and are not added up here; a reader who wants a total has to
  // combine them.
  field(out, "attribute_basis", v.attribute_basis);
  field(out, "attribute_additions", v.attribute_additions);
  field(out, "attribute_times_bought", v.attribute_times_bought);
  field(out, "attribute_pet_bonus", v.attribute_pet_bonus);
  // The key is "class", without the underscore that the C++ member needs because class is a
  // reserved word.
  field(out, "class", v.class_);
  field(out, "race", v.race);
  field(out, "scrapbook_count", v.scrapbook_count);
  field(out, "active_potions", v.active_potions);
  field(out, "armor", v.armor);
  field(out, "min_damage", v.min_damage);
  field(out, "max_damage", v.max_damage);
  field(out, "fortress", v.fortress);
  field(out, "gladiator_lvl", v.gladiator_lvl);
  field(out, "is_vip", v.is_vip);
  out.end_object();
}

// "upgrade_count" and "rank" also occur as keys in other objects. They stay distinct because a
// fortress has an object of its own, so its "rank" does not overwrite the player's.
void write(Out& out, const gamestate::OtherFortress& v) {
  out.begin_object();
  field(out, "upgrade_count", v.upgrade_count);
  field(out, "soldier_advice", v.soldier_advice);
  field(out, "fortifications_level", v.fortifications_level);
  field(out, "lootable_wood", v.lootable_wood);
  field(out, "lootable_stone", v.lootable_stone);
  field(out, "archer_count", v.archer_count);
  field(out, "mage_count", v.mage_count);
  field(out, "rank", v.rank);
  out.end_object();
}

void write(Out& out, const gamestate::OtherGuild& v) {
  out.begin_object();
  field(out, "name", v.name);
  field(out, "attacks", v.attacks);
  field(out, "defends_against", v.defends_against);
  field(out, "rank", v.rank);
  field(out, "attack_cost", v.attack_cost);
  field(out, "description", v.description);
  field(out, "emblem", v.emblem);
  field(out, "honor", v.honor);
  field(out, "finished_raids", v.finished_raids);
  // Written from its own member and not from the size of the members list, so the two numbers are
  // not made to agree here.
  field(out, "member_count", v.member_count);
  field(out, "members", v.members);
  out.end_object();
}

void write(Out& out, const gamestate::OtherGuildMember& v) {
  out.begin_object();
  field(out, "name", v.name);
  field(out, "instructor_lvl", v.instructor_lvl);
  field(out, "treasure_lvl", v.treasure_lvl);
  // The rank of the member, kept apart from the guild's "rank" because each member is an object of
  // its own.
  field(out, "rank", v.rank);
  field(out, "level", v.level);
  field(out, "pet_lvl", v.pet_lvl);
  field(out, "last_active", v.last_active);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
