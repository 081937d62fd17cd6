/*
 * Writes the specials as nested JSON objects, with keys in the order of the calls. The top-level
 * writer opens the object and hands each part to `field`, which emits the key and the value; the
 * calendar, wheel and reward writers below supply the nested objects. Each `begin_object` needs
 * its `end_object`, and tests pin the key order, so moving a line changes the output.
 */
#include "core/gamestate_json/specials.h"

#include "core/gamestate/rewards.h"
#include "core/gamestate_json/item.h"
#include "core/gamestate_json/out.h"
#include "core/gamestate_json/reward.h"
#include "core/gamestate_json/tasks.h"

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Specials& v) {
  out.begin_object();
  // Two separate members, the active events and their end time, are grouped into one nested object
  // here, so the JSON has a level that the struct lacks.
  out.key("events");
  out.begin_object();
  field(out, "active", v.events);
  field(out, "ends", v.events_end);
  out.end_object();
  field(out, "tasks", v.tasks);
  field(out, "calendar", v.calendar);
  field(out, "wheel", v.wheel);
  field(out, "advent_calendar", v.advent_calendar);
  out.end_object();
}

void write(Out& out, const gamestate::Calendar& v) {
  out.begin_object();
  field(out, "collected", v.collected);
  field(out, "rewards", v.rewards);
  field(out, "next_possible", v.next_possible);
  out.end_object();
}

void write(Out& out, const gamestate::CalendarReward& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "amount", v.amount);
  out.end_object();
}

void write(Out& out, const gamestate::Wheel& v) {
  out.begin_object();
  field(out, "lucky_coins", v.lucky_coins);
  field(out, "spins_today", v.spins_today);
  field(out, "next_free_spin", v.next_free_spin);
  field(out, "result", v.result);
  out.end_object();
}

void write(Out& out, const gamestate::WheelReward& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "amount", v.amount);
  out.end_object();
}

// Gives a bare string for a kind without data. A pet item becomes an object with one key: an egg
// of the fire habitat reads {"PetItem":{"Egg":"Fire"}}.
void write(Out& out, const gamestate::WheelRewardType& v) {
  const std::string_view name = gamestate::kind_name(v.kind);
  // The early return comes before `begin_tagged`, so a plain name is never followed by an
  // `end_tagged`. A new kind that carries data has to be let past this test.
  if (v.kind != gamestate::WheelRewardType::Kind::PetItem) return tag(out, name);
  begin_tagged(out, name);
  write(out, v.pet_item);
  end_tagged(out);
}

}  // namespace korva_sf_core::gamestate_json
