/*
 * Writes the dungeon progress, the portal, the companions and the class world as JSON. The light
 * and shadow tables are driven by the enum's list of variants and not by the held map, so the key
 * set is the same for every state. Each entry then goes through the DungeonProgress writer, which
 * picks between a bare name and a tagged object.
 */
#include "core/gamestate_json/dungeons.h"

#include "core/gamestate/dungeons.h"
#include "core/gamestate_json/character.h"
#include "core/gamestate_json/names.h"

namespace korva_sf_core::gamestate_json {

namespace {

// Every named dungeon of the world in declaration order, a dungeon the state does not hold as Locked;
// the catch-all variant is no dungeon and has no key.
template <gamestate::GameEnum D>
void progress_table(Out& out, const std::map<D, gamestate::DungeonProgress>& held) {
  const gamestate::EnumInfo& info = gamestate::info_of<D>();
  // Stands in for each dungeon missing from the map; a default progress is Locked.
  const gamestate::DungeonProgress locked;
  out.begin_object();
  for (std::size_t i = 0; i < info.variants.size(); ++i) {
    // catch_all is a position in the list, so it is compared with i. The map is searched by the
    // variant's number instead, which need not equal the position.
    if (static_cast<int>(i) == info.catch_all) continue;
    auto it = held.find(static_cast<D>(info.variants[i].number));
    out.key(info.variants[i].name);
    // Both sides are const objects of one type, so the choice yields a reference and copies
    // nothing.
    write(out, it == held.end() ? locked : it->second);
  }
  out.end_object();
}

}  // namespace

void write(Out& out, const gamestate::DungeonProgress& progress) {
  // Locked and Finished are written as bare strings, and a count held beside them is dropped. Only
  // Open goes on to the tagged part below, for example {"Open":{"finished":3}}.
  switch (progress.kind) {
    case gamestate::DungeonProgress::Kind::Locked:
      tag(out, "Locked");
      return;
    case gamestate::DungeonProgress::Kind::Finished:
      tag(out, "Finished");
      return;
    case gamestate::DungeonProgress::Kind::Open:
      break;
  }
  begin_tagged(out, "Open");
  out.begin_object();
  field(out, "finished", progress.finished);
  out.end_object();
  // Closes what begin_tagged opened; the two calls must stay paired around the inner object.
  end_tagged(out);
}

void write(Out& out, const gamestate::Portal& portal) {
  out.begin_object();
  field(out, "finished", portal.finished);
  field(out, "can_fight", portal.can_fight);
  field(out, "enemy_level", portal.enemy_level);
  field(out, "enemy_hp_percentage", portal.enemy_hp_percentage);
  field(out, "player_hp_bonus", portal.player_hp_bonus);
  out.end_object();
}

void write(Out& out, const gamestate::Companion& companion) {
  out.begin_object();
  field(out, "level", companion.level);
  // Uses the equipment writer of the character, so a companion shows the same ten slot keys.
  field(out, "equipment", companion.equipment);
  field(out, "attributes", companion.attributes);
  out.end_object();
}

void write(Out& out, const gamestate::ClassDungeons& class_world) {
  out.begin_object();
  // The JSON keys differ from the member names here: progress is "stages" and portal_progress is
  // "portal_raw", whose numbers go out as held, even negative ones.
  field(out, "stages", class_world.progress);
  field(out, "portal_raw", class_world.portal_progress);
  out.end_object();
}

void write(Out& out, const gamestate::Dungeons& d) {
  out.begin_object();
  field(out, "next_free_fight", d.next_free_fight);
  // progress_table writes only the object, so its key has to be written first.
  out.key("light");
  progress_table(out, d.light);
  out.key("shadow");
  progress_table(out, d.shadow);
  // The portal, the companions and the class world are null until the state holds them.
  field(out, "portal", d.portal);
  field(out, "companions", d.companions);
  field(out, "class_world", d.class_dungeons);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
