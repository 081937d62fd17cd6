/*
 * Streams the fortress and its parts as JSON, each record through its own write overload, called
 * by field() from the record that holds it. The three kinds of timed action share one helper and
 * differ only in how the target is written. Nothing is stored between calls, and the order of the
 * calls is the key order of the dump.
 */
#include "core/gamestate_json/fortress.h"

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate_json {

namespace gs = gamestate;

void write(Out& out, const gs::FortressCost& value) {
  out.begin_object();
  // The duration is written as whole seconds and the rest in nanoseconds: 1500 ms becomes
  // {"secs":1,"nanos":500000000}.
  field(out, "time", value.time);
  field(out, "wood", value.wood);
  field(out, "stone", value.stone);
  field(out, "silver", value.silver);
  out.end_object();
}

namespace {

// The action with its target written by `target`: the three uses differ only there.
template <class Target, class WriteTarget>
void write_action(Out& out, const gs::FortressAction<Target>& value, WriteTarget&& target) {
  out.begin_object();
  field(out, "start", value.start);
  field(out, "finish", value.finish);
  field(out, "cost", value.cost);
  // The key is already out when the callable runs, so target() must write exactly one value, null
  // included.
  out.key("target");
  target();
  out.end_object();
}

}  // namespace

void write(Out& out, const gs::FortressAction<gs::FortressUnitType>& value) {
  // A stored target is passed over on purpose: even with Archer set, the output is null. The key
  // stays, so all actions have the same four keys.
  write_action(out, value, [&] { out.null(); });
}

void write(Out& out, const gs::FortressAction<gs::FortressBuildingType>& value) {
  // Gives the name of the building, such as "MagesTower", or null when no target is set.
  write_action(out, value, [&] { write(out, value.target); });
}

void write(Out& out, const gs::FortressAction<gs::GemType>& value) {
  write_action(out, value, [&] { write(out, value.target); });
}

void write(Out& out, const gs::FortressBuilding& value) {
  // The result has two keys, "level" and "upgrade_cost".
  write_building(out, value);
}

void write(Out& out, const gs::FortressUnit& value) {
  out.begin_object();
  field(out, "level", value.level);
  field(out, "count", value.count);
  field(out, "in_training", value.in_training);
  field(out, "limit", value.limit);
  // The training record is written even when nobody trains, with null for its times and target.
  field(out, "training", value.training);
  field(out, "upgrade_cost", value.upgrade_cost);
  field(out, "upgrade_next_lvl", value.upgrade_next_lvl);
  out.end_object();
}

void write(Out& out, const gs::FortressProduction& value) {
  out.begin_object();
  field(out, "last_collectable", value.last_collectable);
  field(out, "limit", value.limit);
  field(out, "per_hour", value.per_hour);
  field(out, "per_hour_next_lvl", value.per_hour_next_lvl);
  out.end_object();
}

void write(Out& out, const gs::FortressSecretStorage& value) {
  out.begin_object();
  field(out, "amount", value.amount);
  field(out, "limit", value.limit);
  out.end_object();
}

void write(Out& out, const gs::FortressResource& value) {
  out.begin_object();
  field(out, "current", value.current);
  field(out, "limit", value.limit);
  field(out, "limit_next_level", value.limit_next_level);
  // The production and the secret storage are nested objects with a "limit" of their own, apart
  // from the "limit" of the resource itself.
  field(out, "production", value.production);
  field(out, "secret_storage", value.secret_storage);
  out.end_object();
}

void write(Out& out, const gs::Fortress& value) {
  out.begin_object();
  // Writes the first three keys in one go: "buildings", "units" and then the third map under the
  // name given here. Each kind gets an entry, also one missing from its map: with the buildings
  // cleared, "Wall" still appears with level 0 and zero cost.
  site_maps(out, value, "resources", value.resources);
  field(out, "last_collectable_updated", value.last_collectable_updated);
  field(out, "building_max_lvl", value.building_max_lvl);
  field(out, "wall_combat_lvl", value.wall_combat_lvl);
  field(out, "building_upgrade", value.building_upgrade);
  field(out, "upgrades", value.upgrades);
  field(out, "honor", value.honor);
  // Null and 0 mean different things here: a rank that is not set is null, a held 0 is written as
  // 0.
  field(out, "rank", value.rank);
  field(out, "gem_search", value.gem_search);
  // The number is written as held beside the search, whose own target is a gem name or null. It
  // may be negative, such as -12.
  field(out, "gem_search_target_raw", value.gem_search_target_raw);
  field(out, "hall_of_knights_level", value.hall_of_knights_level);
  field(out, "hall_of_knights_upgrade_price", value.hall_of_knights_upgrade_price);
  field(out, "attack_target", value.attack_target);
  field(out, "attack_free_reroll", value.attack_free_reroll);
  field(out, "opponent_reroll_price", value.opponent_reroll_price);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
