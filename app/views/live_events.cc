/*
 * Works out which events are live from the game state and a clock, and turns the result into JSON.
 * event_window_for_view asks event_is_live about each code in turn; that uses the World Boss latch
 * for one event and live_by_times for the other two. The start and end texts are filled in whether
 * or not their event is live, and codes become names only in serialize_to_value.
 */
#include "app/views/live_events.h"

#include <nlohmann/json.hpp>

#include "app/bot/dungeons/world_boss/gates.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::world_boss {
namespace {

using korva_sf_core::clock::LocalTime;

bool live_by_times(const std::optional<LocalTime>& start, const std::optional<LocalTime>& end,
                   const clk::Clock& clock) {
  // With both times missing there is no window, so the event is not live. With just one missing,
  // that side is open: a start alone means live from then on.
  if (!start && !end) return false;
  if (start && !views::reached(*start, clock)) return false;
  // The end is exclusive: as soon as reached() holds for it, the event is over.
  return !end || !views::reached(*end, clock);
}

std::string_view event_text(std::uint8_t event) {
  switch (event) {
    case kEventWorldBoss:
      return "world_boss";
    case kEventHellevator:
      return "hellevator";
    default:
      // Any code without a case of its own gets this name, so a new event needs a case here as
      // well as in event_is_live.
      return "legendary_dungeon";
  }
}

}  // namespace

bool event_is_live(const gs::GameState& state, std::string_view character_key, std::uint8_t event,
                   const clk::Clock& clock) {
  switch (event) {
    case kEventWorldBoss:
      // The only branch that uses character_key: World Boss is judged without a start or end time.
      return state.world_boss.has_value() && !latch_is_fresh(character_key, clock);
    case kEventHellevator:
      return live_by_times(state.hellevator.start, state.hellevator.end, clock);
    case kEventLegendaryDungeon:
      return live_by_times(state.legendary_dungeon.start, state.legendary_dungeon.end, clock);
    default:
      return false;
  }
}

LiveEvents event_window_for_view(const gs::GameState& state, std::string_view character_key,
                                 const clk::Clock& clock) {
  LiveEvents v;
  // Nothing sorts live later, so the order of this list is what keeps the codes ascending.
  for (std::uint8_t event : {kEventWorldBoss, kEventHellevator, kEventLegendaryDungeon})
    if (event_is_live(state, character_key, event, clock)) v.live.push_back(event);
  v.hellevator_start = views::time_text(state.hellevator.start, clock);
  v.hellevator_end = views::time_text(state.hellevator.end, clock);
  v.legendary_start = views::time_text(state.legendary_dungeon.start, clock);
  v.legendary_end = views::time_text(state.legendary_dungeon.end, clock);
  return v;
}

nlohmann::json LiveEvents::serialize_to_value() const {
  nlohmann::json list = nlohmann::json::array();
  for (std::uint8_t event : live)
    list.push_back(std::string(event_text(event)));
  return {{"live", std::move(list)},
          {"hellevator_start", views::text_or_null(hellevator_start)},
          {"hellevator_end", views::text_or_null(hellevator_end)},
          {"legendary_start", views::text_or_null(legendary_start)},
          {"legendary_end", views::text_or_null(legendary_end)}};
}

}  // namespace korva_sf_lib::bot::world_boss
