/*
 * Writes the tavern as JSON, from the top-level object down to quests, toilet, dice game and
 * expeditions. Each struct has its own `write` that opens an object, passes members to `field` and
 * closes it, so a nested value is reached through the overload for its type. The current action
 * and the gamble result are tagged instead: the kind becomes the key and its data the value. Keys
 * appear in call order, and the fresh tavern test compares the whole text.
 */
#include "core/gamestate_json/tavern.h"

#include "core/gamestate/tavern.h"
#include "core/gamestate_json/item.h"
#include "core/gamestate_json/reward.h"

namespace korva_sf_core::gamestate_json {

using gamestate::CurrentAction;

void write(Out& out, const gamestate::Quest& quest) {
  out.begin_object();
  field(out, "base_length", quest.base_length);
  field(out, "base_silver", quest.base_silver);
  field(out, "base_experience", quest.base_experience);
  // A quest without an item keeps the key and gets null.
  field(out, "item", quest.item);
  field(out, "location_id", quest.location_id);
  field(out, "monster_id", quest.monster_id);
  out.end_object();
}

// Kinds without data are written as a bare string and return at once. The others open a tag, write
// one value and break, and the shared `end_tagged` below closes it. A new kind must follow one of
// these two paths, or the tags will not balance.
void write(Out& out, const gamestate::CurrentAction& action) {
  switch (action.kind) {
    case CurrentAction::Kind::Idle:
      tag(out, "Idle");
      return;
    case CurrentAction::Kind::Expedition:
      tag(out, "Expedition");
      return;
    // Only the fields that belong to the kind are written. A guard shift of 3 hours gives
    // {"CityGuard":{"hours":3,"busy_until":...}}, and `quest_idx` stays out.
    case CurrentAction::Kind::CityGuard:
      begin_tagged(out, "CityGuard");
      out.begin_object();
      field(out, "hours", action.hours);
      field(out, "busy_until", action.busy_until);
      out.end_object();
      break;
    // The counterpart of the guard case: the index is written as stored, and `hours` stays out.
    case CurrentAction::Kind::Quest:
      begin_tagged(out, "Quest");
      out.begin_object();
      field(out, "quest_idx", action.quest_idx);
      field(out, "busy_until", action.busy_until);
      out.end_object();
      break;
    // The time is the tagged value itself here, with no object around it, so an action without a
    // time reads {"Unknown":null}.
    case CurrentAction::Kind::Unknown:
      begin_tagged(out, "Unknown");
      write(out, action.busy_until);
      break;
  }
  // Reached only by way of a break; the bare string kinds have already returned.
  end_tagged(out);
}

void write(Out& out, const gamestate::Toilet& toilet) {
  out.begin_object();
  field(out, "aura", toilet.aura);
  field(out, "mana_currently", toilet.mana_currently);
  field(out, "mana_total", toilet.mana_total);
  field(out, "sacrifices_left", toilet.sacrifices_left);
  out.end_object();
}

void write(Out& out, const gamestate::DiceReward& reward) {
  out.begin_object();
  field(out, "win_typ", reward.win_typ);
  field(out, "amount", reward.amount);
  out.end_object();
}

void write(Out& out, const gamestate::DiceGame& dice) {
  out.begin_object();
  field(out, "remaining", dice.remaining);
  field(out, "next_free", dice.next_free);
  field(out, "current_dice", dice.current_dice);
  field(out, "reward", dice.reward);
  out.end_object();
}

// There is no default label, so a compiler that warns about unhandled enumerators can point out a
// new one.
void write(Out& out, gamestate::ExpeditionSpecial special) {
  switch (special) {
    case gamestate::ExpeditionSpecial::Egg:
      out.string("Egg");
      return;
    case gamestate::ExpeditionSpecial::DailyTask:
      out.string("DailyTask");
      return;
  }
  // A value outside the two names gives null, the same as an offer with no special. Something has
  // to be written here, because the key is already out when this is called from `field`.
  out.null();
}

void write(Out& out, const gamestate::AvailableExpedition& offer) {
  out.begin_object();
  field(out, "target", offer.target);
  field(out, "thirst_for_adventure_sec", offer.thirst_for_adventure_sec);
  field(out, "location_1", offer.location_1);
  field(out, "location_2", offer.location_2);
  // An offer without a special still has the key, with null.
  field(out, "special", offer.special);
  out.end_object();
}

void write(Out& out, const gamestate::ExpeditionBoss& boss) {
  out.begin_object();
  field(out, "id", boss.id);
  field(out, "items", boss.items);
  out.end_object();
}

void write(Out& out, const gamestate::Encounter& encounter) {
  out.begin_object();
  field(out, "typ", encounter.typ);
  field(out, "heroism", encounter.heroism);
  out.end_object();
}

// The two times are written independently, so `busy_since` can have a value while `busy_until` is
// null. An expedition with no boss waiting keeps the `boss` key too.
void write(Out& out, const gamestate::Expedition& e) {
  out.begin_object();
  field(out, "items", e.items);
  field(out, "target_thing", e.target_thing);
  field(out, "target_current", e.target_current);
  field(out, "target_amount", e.target_amount);
  field(out, "current_floor", e.current_floor);
  field(out, "heroism", e.heroism);
  field(out, "floor_stage", e.floor_stage);
  field(out, "rewards", e.rewards);
  field(out, "halftime_for_boss_id", e.halftime_for_boss_id);
  field(out, "boss", e.boss);
  field(out, "encounters", e.encounters);
  field(out, "busy_until", e.busy_until);
  field(out, "busy_since", e.busy_since);
  out.end_object();
}

void write(Out& out, const gamestate::Expeditions& expeditions) {
  out.begin_object();
  field(out, "start", expeditions.start);
  field(out, "end", expeditions.end);
  field(out, "available", expeditions.available);
  // Null when no expedition is running; otherwise the full object from the writer above.
  field(out, "active", expeditions.active);
  out.end_object();
}

// The kind picks the key and the signed amount is the bare value: losing 500 silver gives
// {"SilverChange":-500}. The choice has two ways only, so a kind added later would be written as
// "MushroomChange" until this line is changed.
void write(Out& out, const gamestate::GambleResult& result) {
  begin_tagged(
      out, result.kind == gamestate::GambleResult::Kind::SilverChange ? "SilverChange" : "MushroomChange");
  write(out, result.amount);
  end_tagged(out);
}

void write(Out& out, const gamestate::Tavern& t) {
  out.begin_object();
  field(out, "quests", t.quests);
  field(out, "thirst_for_adventure_sec", t.thirst_for_adventure_sec);
  field(out, "mushroom_skip_allowed", t.mushroom_skip_allowed);
  field(out, "beer_drunk", t.beer_drunk);
  field(out, "quicksand_glasses", t.quicksand_glasses);
  // The value changes shape with the action: a string when idle, an object when on guard or on a
  // quest.
  field(out, "current_action", t.current_action);
  field(out, "guard_wage", t.guard_wage);
  field(out, "toilet", t.toilet);
  field(out, "dice_game", t.dice_game);
  field(out, "expeditions", t.expeditions);
  field(out, "questing_preference", t.questing_preference);
  field(out, "gamble_result", t.gamble_result);
  field(out, "beer_max", t.beer_max);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
