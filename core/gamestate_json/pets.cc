/*
 * Writes the pets state as JSON by driving an Out. Each function opens and closes its own object,
 * and field hands nested values on to their own write overloads, so a call on the pets reaches
 * down through habitats and pets to the stats. The order of the calls is the key order in text
 * that is not sorted, so moving a line changes that output.
 */
#include "core/gamestate_json/pets.h"

#include "core/gamestate_json/names.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace gs = gamestate;

// The finished flag wins: the fight numbers are then left out, whatever they hold.
void write(Out& out, const gs::HabitatExploration& value) {
  if (value.finished) {
    tag(out, "Finished");
    return;
  }
  begin_tagged(out, "Exploring");
  out.begin_object();
  field(out, "fights_won", value.fights_won);
  field(out, "next_fight_lvl", value.next_fight_lvl);
  out.end_object();
  end_tagged(out);
}

void write(Out& out, const gs::PetStats& value) {
  out.begin_object();
  field(out, "id", value.id);
  field(out, "level", value.level);
  field(out, "armor", value.armor);
  // The key is "class", while the member carries an underscore because class is a C++ keyword.
  field(out, "class", value.class_);
  field(out, "attributes", value.attributes);
  field(out, "bonus_attributes", value.bonus_attributes);
  field(out, "min_damage", value.min_damage);
  field(out, "max_damage", value.max_damage);
  field(out, "element", value.element);
  out.end_object();
}

void write(Out& out, const gs::Pet& value) {
  out.begin_object();
  field(out, "id", value.id);
  field(out, "level", value.level);
  field(out, "fruits_today", value.fruits_today);
  field(out, "element", value.element);
  // A pet without stats keeps the key and gets null.
  field(out, "stats", value.stats);
  field(out, "can_be_found", value.can_be_found);
  out.end_object();
}

void write(Out& out, const gs::Habitat& value) {
  out.begin_object();
  field(out, "exploration", value.exploration);
  field(out, "fruits", value.fruits);
  field(out, "battled_opponent", value.battled_opponent);
  field(out, "pets", value.pets);
  out.end_object();
}

void write(Out& out, const gs::PetOpponent& value) {
  out.begin_object();
  field(out, "id", value.id);
  field(out, "pet_count", value.pet_count);
  field(out, "level_total", value.level_total);
  field(out, "next_free_battle", value.next_free_battle);
  field(out, "reroll_date", value.reroll_date);
  field(out, "habitat", value.habitat);
  out.end_object();
}

void write(Out& out, const gs::Pets& value) {
  out.begin_object();
  field(out, "total_collected", value.total_collected);
  field(out, "rank", value.rank);
  field(out, "honor", value.honor);
  field(out, "max_pet_level", value.max_pet_level);
  field(out, "opponent", value.opponent);
  // variant_map writes only the object keyed by habitat name, so its key has to come first.
  out.key("habitats");
  variant_map(out, value.habitats);
  field(out, "next_free_exploration", value.next_free_exploration);
  field(out, "atr_bonus", value.atr_bonus);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
