/*
 * Writes the Legendary Dungeon event and, nested under "active", the run with its statistics,
 * effects, offers, gems, doors and current room. The writers hand members to field, which picks
 * the writer for each nested type, so control passes from the event down to the single door or
 * gem. Room encounters take their names from a local table indexed by the kind, and only a monster
 * carries its number along.
 */
#include "core/gamestate_json/legendary_dungeon.h"

#include <cstddef>
#include <string_view>

#include "core/gamestate/legendary_dungeon.h"
#include "core/gamestate_json/item.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace {

using Encounter = gamestate::RoomEncounter::Kind;

// In the order of RoomEncounter::Kind.
constexpr std::string_view kEncounterNames[] = {
    "BronzeChest",     "SilverChest",  "EpicChest", "Crate1",     "Crate2",           "Crate3",
    "WarriorSkeleton", "MageSkeleton", "Barrel",    "MimicChest", "SacrificialChest", "CurseChest",
    "PrizeChest",      "SatedChest",   "Monster",   "Unknown",
};
// Unknown has to stay the last kind, as its position gives the expected size: 15 + 1 matches the
// 16 names. The check covers the count only, so two names in the wrong order would still compile
// and give wrong output.
static_assert(std::size(kEncounterNames) == static_cast<std::size_t>(Encounter::Unknown) + 1);

}  // namespace

void write(Out& out, const gamestate::LegendaryDungeonEvent& v) {
  out.begin_object();
  field(out, "theme", v.theme);
  field(out, "start", v.start);
  field(out, "end", v.end);
  field(out, "close", v.close);
  // Without a run this is null, and the key is still there.
  field(out, "active", v.active);
  out.end_object();
}

void write(Out& out, const gamestate::LegendaryDungeon& v) {
  out.begin_object();
  field(out, "stats", v.stats);
  field(out, "total_stats", v.total_stats);
  field(out, "current_hp", v.current_hp);
  field(out, "pre_battle_hp", v.pre_battle_hp);
  field(out, "max_hp", v.max_hp);
  field(out, "blessings", v.blessings);
  field(out, "curses", v.curses);
  field(out, "stage", v.stage);
  field(out, "current_floor", v.current_floor);
  field(out, "max_floor", v.max_floor);
  field(out, "keys", v.keys);
  field(out, "heal_quarter_cost", v.heal_quarter_cost);
  field(out, "merchant_offers", v.merchant_offers);
  field(out, "active_gems", v.active_gems);
  field(out, "doors", v.doors);
  field(out, "room_type", v.room_type);
  field(out, "encounter", v.encounter);
  field(out, "pending_items", v.pending_items);
  field(out, "available_gems", v.available_gems);
  field(out, "health_status", v.health_status);
  field(out, "healing_start", v.healing_start);
  out.end_object();
}

void write(Out& out, const gamestate::Stats& v) {
  out.begin_object();
  field(out, "items_found", v.items_found);
  field(out, "epics_found", v.epics_found);
  field(out, "keys_found", v.keys_found);
  field(out, "silver_found", v.silver_found);
  field(out, "attempts", v.attempts);
  out.end_object();
}

// Shares the key "epics_found" with Stats; the two do not clash because a run nests them under
// "stats" and "total_stats".
void write(Out& out, const gamestate::TotalStats& v) {
  out.begin_object();
  field(out, "legendaries_found", v.legendaries_found);
  field(out, "attempts_best_run", v.attempts_best_run);
  field(out, "enemies_defeated", v.enemies_defeated);
  field(out, "epics_found", v.epics_found);
  field(out, "gold_found", v.gold_found);
  out.end_object();
}

void write(Out& out, const gamestate::DungeonEffect& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "remaining_uses", v.remaining_uses);
  field(out, "max_uses", v.max_uses);
  field(out, "strength", v.strength);
  out.end_object();
}

// Differs from DungeonEffect in having keys and no remaining_uses, so the two forms cannot be read
// interchangeably.
void write(Out& out, const gamestate::MerchantOffer& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "max_uses", v.max_uses);
  field(out, "strength", v.strength);
  field(out, "keys", v.keys);
  out.end_object();
}

void write(Out& out, const gamestate::GemOfFate& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "advantage", v.advantage);
  // The strengths are written even when the effect beside them is null. A gem with only a side
  // effect gives "advantage":null with "advantage_pwr":0.
  field(out, "advantage_pwr", v.advantage_pwr);
  field(out, "disadvantage", v.disadvantage);
  field(out, "disadvantage_pwr", v.disadvantage_pwr);
  field(out, "disadvantage_effect", v.disadvantage_effect);
  out.end_object();
}

void write(Out& out, const gamestate::Door& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "trap", v.trap);
  out.end_object();
}

std::string_view encounter_name(const gamestate::RoomEncounter& v) {
  // The cast to an unsigned type lets one comparison guard the table. Index 14 gives "Monster" and
  // 15 gives "Unknown"; a value of 16 or more would lie past the end and gets "Unknown" too.
  const std::size_t at = static_cast<std::size_t>(v.kind);
  return at < std::size(kEncounterNames) ? kEncounterNames[at] : "Unknown";
}

void write(Out& out, const gamestate::RoomEncounter& v) {
  const std::string_view name = encounter_name(v);
  // For kinds other than Monster the monster_id is dropped, whatever it holds. A monster with
  // number 65535 becomes {"Monster":65535}.
  if (v.kind != Encounter::Monster) return tag(out, name);
  begin_tagged(out, name);
  out.unsigned_int(v.monster_id);
  end_tagged(out);
}

}  // namespace korva_sf_core::gamestate_json
