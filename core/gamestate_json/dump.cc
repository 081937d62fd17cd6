#include "core/gamestate_json/dump.h"

#include <cstdlib>

#include "core/gamestate/mod.h"
#include "core/gamestate_json/arena.h"
#include "core/gamestate_json/character.h"
#include "core/gamestate_json/dungeons.h"
#include "core/gamestate_json/mail.h"
#include "core/gamestate_json/tavern.h"

namespace korva_sf_core::gamestate_json {

namespace {

using gamestate::GameState;

// A field whose section has no writer in this build yet.
void not_written(Out& out, const GameState&) {
  out.null();
}

template <auto Member>
void member(Out& out, const GameState& state) {
  write(out, state.*Member);
}

constexpr StateField kFields[] = {
    {"character", &member<&GameState::character>},
    {"tavern", &member<&GameState::tavern>},
    {"arena", &member<&GameState::arena>},
    {"last_fight", &member<&GameState::last_fight>},
    {"shops", &not_written},
    {"shop_item_lvl", &member<&GameState::shop_item_lvl>},
    {"guild", &not_written},
    {"specials", &not_written},
    {"dungeons", &member<&GameState::dungeons>},
    {"underworld", &not_written},
    {"fortress", &not_written},
    {"pets", &not_written},
    {"hellevator", &not_written},
    {"legendary_dungeon", &not_written},
    {"blacksmith", &not_written},
    {"witch", &not_written},
    {"achievements", &not_written},
    {"idle_game", &not_written},
    {"pending_unlocks", &not_written},
    {"hall_of_fames", &not_written},
    {"lookup", &not_written},
    {"mail", &member<&GameState::mail>},
    {"language", &member<&GameState::language>},
    {"event_status", &not_written},
    {"world_boss", &not_written},
    {"payment_id", &member<&GameState::payment_id>},
    {"webshop_id", &member<&GameState::webshop_id>},
    {"last_request_timestamp", &member<&GameState::last_request_timestamp>},
    {"server_time_diff", &member<&GameState::server_time_diff>},
    {"trust_counter", &member<&GameState::trust_counter>},
};

}  // namespace

std::span<const StateField> state_fields() {
  return kFields;
}

const StateField& state_field(std::string_view key) {
  for (const StateField& f : kFields)
    if (f.key == key) return f;
  std::abort();  // a key outside the table is a fault of this module
}

Result<std::string> state_dump(const gamestate::GameState& state, const clock::Clock& clock) {
  std::string text;
  text.reserve(128);
  {
    TextOut out(text, clock);
    out.begin_object();
    for (const StateField& f : kFields) {
      out.key(f.key);
      f.write(out, state);
    }
    out.end_object();
  }
  return text;
}

}  // namespace korva_sf_core::gamestate_json
