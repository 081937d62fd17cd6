/*
 * Turns the arena and the last fight into JSON by streaming keys and values into an Out in call
 * order. A last fight holds its single fights, and each of those holds two sides and a list of
 * actions. Every object or tagged value that is opened here is closed in the same function, on
 * each path, so the nesting stays balanced. Nothing is kept between calls; the output depends only
 * on the argument.
 */
#include "core/gamestate_json/arena.h"

#include "core/gamestate/arena.h"
#include "core/gamestate_json/item.h"
#include "core/gamestate_json/names.h"

namespace korva_sf_core::gamestate_json {

using gamestate::FighterType;

void write(Out& out, const gamestate::Arena& arena) {
  out.begin_object();
  field(out, "enemy_ids", arena.enemy_ids);
  field(out, "next_free_fight", arena.next_free_fight);
  field(out, "fights_for_xp", arena.fights_for_xp);
  out.end_object();
}

void monster(Out& out, std::uint16_t id) {
  begin_tagged(out, "Monster");
  write(out, id);
  end_tagged(out);
}

// Kinds that carry data become a one-key object, so monster number 12 gives {"Monster": 12}; the
// rest are a bare name.
void write(Out& out, const gamestate::FighterType& typ) {
  switch (typ.kind) {
    case FighterType::Kind::Monster:
      monster(out, typ.monster_id);
      return;
    case FighterType::Kind::Companion:
      begin_tagged(out, "Companion");
      write(out, typ.companion);
      end_tagged(out);
      return;
    // A kind added later with its own data needs a case above, or only its name is written and the
    // data is dropped.
    default:
      tag(out, gamestate::kind_name(typ.kind));
  }
}

void write(Out& out, gamestate::FightActionType action) {
  out.string(gamestate::variant_name(action));
}

void write(Out& out, const gamestate::FightParticipant& side) {
  out.begin_object();
  field(out, "typ", side.typ);
  field(out, "id", side.id);
  field(out, "name", side.name);
  field(out, "level", side.level);
  field(out, "life", side.life);
  field(out, "attributes", side.attributes);
  // The member has a trailing underscore because class is a C++ keyword; the JSON key does not.
  field(out, "class", side.class_);
  out.end_object();
}

void write(Out& out, const gamestate::FightAction& action) {
  out.begin_object();
  field(out, "acting_id", action.acting_id);
  field(out, "other_new_life", action.other_new_life);
  field(out, "action", action.action);
  out.end_object();
}

void write(Out& out, const gamestate::SingleFight& fight) {
  out.begin_object();
  field(out, "winner_id", fight.winner_id);
  field(out, "fighter_a", fight.fighter_a);
  field(out, "fighter_b", fight.fighter_b);
  field(out, "actions", fight.actions);
  out.end_object();
}

namespace {

// The state reads a group's name together with its id, so a group without an id has no name either.
void group_name(Out& out, std::string_view k, const std::optional<std::uint32_t>& id,
                const std::string& name) {
  // The key goes out before the test, so it is present either way: no id gives null even if name
  // holds text, while an id with an empty name gives "".
  out.key(k);
  if (id)
    out.string(name);
  else
    out.null();
}

}  // namespace

void write(Out& out, const gamestate::LastFight& f) {
  out.begin_object();
  // Pass the id of the same side as the name, since it alone decides between text and null.
  group_name(out, "group_attacker_name", f.group_attacker_id, f.group_attacker_name);
  field(out, "group_attacker_id", f.group_attacker_id);
  group_name(out, "group_defender_name", f.group_defender_id, f.group_defender_name);
  field(out, "group_defender_id", f.group_defender_id);
  field(out, "fights", f.fights);
  field(out, "has_player_won", f.has_player_won);
  field(out, "has_result", f.has_result);
  field(out, "silver_change", f.silver_change);
  field(out, "xp_change", f.xp_change);
  field(out, "mushroom_change", f.mushroom_change);
  field(out, "honor_change", f.honor_change);
  field(out, "rank_pre_fight", f.rank_pre_fight);
  field(out, "rank_post_fight", f.rank_post_fight);
  field(out, "item_won", f.item_won);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
