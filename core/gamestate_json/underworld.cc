/*
 * Turns the underworld records into JSON through an Out. The overload for the whole underworld is
 * the way in, and the smaller ones give the form of a map entry, a cost or a lure suggestion. The
 * order of the calls is the key order of the dump, so moving a line changes its text.
 */
#include "core/gamestate_json/underworld.h"

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace gs = gamestate;

void write(Out& out, const gs::UnderworldCost& value) {
  out.begin_object();
  field(out, "time", value.time);
  field(out, "silver", value.silver);
  field(out, "souls", value.souls);
  out.end_object();
}

void write(Out& out, const gs::UnderworldBuilding& value) {
  write_building(out, value);
}

void write(Out& out, const gs::UnderworldUnit& value) {
  out.begin_object();
  field(out, "level", value.level);
  field(out, "count", value.count);
  field(out, "total_attributes", value.total_attributes);
  field(out, "upgraded_amount", value.upgraded_amount);
  field(out, "upgrade_cost", value.upgrade_cost);
  field(out, "upgrade_next_lvl", value.upgrade_next_lvl);
  out.end_object();
}

void write(Out& out, const gs::UnderworldProduction& value) {
  out.begin_object();
  field(out, "last_collectable", value.last_collectable);
  field(out, "limit", value.limit);
  field(out, "per_hour", value.per_hour);
  out.end_object();
}

void write(Out& out, const command::LureSuggestion& value) {
  // A suggestion of 0 comes out as the number 0, which keeps it apart from the null of an absent
  // one.
  out.unsigned_int(value.value);
}

// The arena rank the record also keeps is not part of this form.
void write(Out& out, const gs::Underworld& value) {
  out.begin_object();
  // Covers three members: the buildings and units maps come out of this call too, beside the
  // production map named here.
  site_maps(out, value, "production", value.production);
  field(out, "last_collectable_update", value.last_collectable_update);
  field(out, "souls_current", value.souls_current);
  field(out, "souls_limit", value.souls_limit);
  field(out, "upgrade_building", value.upgrade_building);
  field(out, "upgrade_finish", value.upgrade_finish);
  field(out, "upgrade_begin", value.upgrade_begin);
  field(out, "lure_level", value.lure_level);
  field(out, "lured_today", value.lured_today);
  field(out, "lure_suggestion", value.lure_suggestion);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
