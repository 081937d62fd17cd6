/*
 * Joins two sources with an "or": the activity's own times, and the announced event if its kind
 * matches and it runs now. The state holds at most one event, so that can open no more than one of
 * the three activities. Nothing is stored, so an answer is good only for the state and the moment
 * it was asked with.
 */
#include "app/bot/services/event_windows.h"

#include <optional>

#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::clock::LocalTime;

// The start is inclusive, the end exclusive; an activity without an end is not open by its own times.
bool open_by_own_times(const std::optional<LocalTime>& start, const std::optional<LocalTime>& end,
                       LocalTime now) {
  // A missing start counts as already past: with only an end at 12:00, 11:59 is open.
  return end && now < *end && (!start || *start <= now);
}

bool event_window(const gs::GameState& state, gs::EventKind::Kind kind, LocalTime now) {
  const auto& event = state.event_status;
  return event && event->typ.kind == kind && event->runs_at(now);
}

}  // namespace

bool hellevator_open(const gs::GameState& state, const korva_sf_core::clock::Clock& clock) {
  const LocalTime now = clock.local();
  return open_by_own_times(state.hellevator.start, state.hellevator.end, now) ||
         event_window(state, gs::EventKind::Kind::Hellevator, now);
}

bool world_boss_open(const gs::GameState& state, const korva_sf_core::clock::Clock& clock) {
  // Having the part is enough; none of its times are compared.
  return state.world_boss.has_value() || event_window(state, gs::EventKind::Kind::WorldBoss, clock.local());
}

bool legendary_dungeon_open(const gs::GameState& state, const korva_sf_core::clock::Clock& clock) {
  const LocalTime now = clock.local();
  const auto& ld = state.legendary_dungeon;
  // A set close replaces the end in both directions: it may shut the dungeon earlier or keep it
  // open past its end.
  const auto& closing = ld.close ? ld.close : ld.end;
  return open_by_own_times(ld.start, closing, now) ||
         event_window(state, gs::EventKind::Kind::LegendaryDungeon, now);
}

}  // namespace korva_sf_lib::bot
