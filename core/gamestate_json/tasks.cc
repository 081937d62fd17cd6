/*
 * Writes the daily and event tasks as nested JSON objects. Control runs from the outer writer
 * through `field` into the writers for each side, and from there into the lists of tasks and
 * chests. The keys come out in the order of the calls, which the tests pin, and each object opened
 * must be closed in the same function.
 */
#include "core/gamestate_json/tasks.h"

#include "core/gamestate/rewards.h"
#include "core/gamestate_json/out.h"
#include "core/gamestate_json/reward.h"

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Tasks& v) {
  out.begin_object();
  field(out, "daily", v.daily);
  field(out, "event", v.event);
  out.end_object();
}

void write(Out& out, const gamestate::DailyTasks& v) {
  out.begin_object();
  field(out, "tasks", v.tasks);
  field(out, "rewards", v.rewards);
  out.end_object();
}

// Unlike the daily side, this one also has a theme and a time span. The theme is never null, while
// an unset `start` or `end` is.
void write(Out& out, const gamestate::EventTasks& v) {
  out.begin_object();
  // The model keeps no theme for the codes it cannot name; they all read as Unknown.
  field(out, "theme", v.theme.value_or(gamestate::EventTaskTheme::Unknown));
  field(out, "start", v.start);
  field(out, "end", v.end);
  field(out, "tasks", v.tasks);
  field(out, "rewards", v.rewards);
  out.end_object();
}

// `current` is written as stored, even when it is above `target`: 7 of 3 stays 7 and 3.
void write(Out& out, const gamestate::Task& v) {
  out.begin_object();
  field(out, "typ", v.typ);
  field(out, "current", v.current);
  field(out, "target", v.target);
  field(out, "point_reward", v.point_reward);
  out.end_object();
}

void write(Out& out, const gamestate::RewardChest& v) {
  out.begin_object();
  field(out, "opened", v.opened);
  field(out, "required_points", v.required_points);
  field(out, "rewards", v.rewards);
  out.end_object();
}

}  // namespace korva_sf_core::gamestate_json
