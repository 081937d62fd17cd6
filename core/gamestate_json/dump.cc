/*
 * Builds the state dump from one table that pairs each key with a function writing its value.
 * state_dump walks the table from top to bottom inside one object, and state_fields and
 * state_field hand out the same table, so other users share its keys and writers. Adding a field
 * means adding a row, and its place in the table is its place in the dump.
 */
#include "core/gamestate_json/dump.h"

#include <cstdlib>

#include "core/gamestate/game_state.h"
#include "core/gamestate_json/arena.h"
#include "core/gamestate_json/character.h"
#include "core/gamestate_json/dungeons.h"
#include "core/gamestate_json/fortress.h"
#include "core/gamestate_json/guild.h"
#include "core/gamestate_json/hall_of_fame.h"
#include "core/gamestate_json/hellevator.h"
#include "core/gamestate_json/idle_game.h"
#include "core/gamestate_json/legendary_dungeon.h"
#include "core/gamestate_json/lookup.h"
#include "core/gamestate_json/mail.h"
#include "core/gamestate_json/pets.h"
#include "core/gamestate_json/shops.h"
#include "core/gamestate_json/specials.h"
#include "core/gamestate_json/tavern.h"
#include "core/gamestate_json/underworld.h"
#include "core/gamestate_json/world_boss.h"

namespace korva_sf_core::gamestate_json {

namespace {

using gamestate::GameState;

// Turns a member pointer into a plain function. The member is a template argument and not a
// captured value, so &member<&GameState::arena> fits the function pointer in StateField. The type
// of the member selects the write overload, which is why the headers of the parts are included
// above.
template <auto Member>
void member(Out& out, const GameState& state) {
  write(out, state.*Member);
}

// The row for the shops calls write_shops instead of a write overload; its lambda captures nothing
// and so converts to the same function pointer type. The keys are literals and stay valid for the
// whole run.
constexpr StateField kFields[] = {
    {"character", &member<&GameState::character>},
    {"tavern", &member<&GameState::tavern>},
    {"arena", &member<&GameState::arena>},
    {"last_fight", &member<&GameState::last_fight>},
    {"shops", [](Out& out, const GameState& state) { write_shops(out, state.shops); }},
    {"shop_item_lvl", &member<&GameState::shop_item_lvl>},
    {"guild", &member<&GameState::guild>},
    {"specials", &member<&GameState::specials>},
    {"dungeons", &member<&GameState::dungeons>},
    {"underworld", &member<&GameState::underworld>},
    {"fortress", &member<&GameState::fortress>},
    {"pets", &member<&GameState::pets>},
    {"hellevator", &member<&GameState::hellevator>},
    {"legendary_dungeon", &member<&GameState::legendary_dungeon>},
    {"blacksmith", &member<&GameState::blacksmith>},
    {"witch", &member<&GameState::witch>},
    {"achievements", &member<&GameState::achievements>},
    {"idle_game", &member<&GameState::idle_game>},
    {"pending_unlocks", &member<&GameState::pending_unlocks>},
    {"hall_of_fames", &member<&GameState::hall_of_fames>},
    {"lookup", &member<&GameState::lookup>},
    {"mail", &member<&GameState::mail>},
    {"language", &member<&GameState::language>},
    {"event_status", &member<&GameState::event_status>},
    {"world_boss", &member<&GameState::world_boss>},
    {"payment_id", &member<&GameState::payment_id>},
    {"webshop_id", &member<&GameState::webshop_id>},
    {"last_request_timestamp", &member<&GameState::last_request_timestamp>},
    {"server_time_diff", &member<&GameState::server_time_diff>},
    {"trust_counter", &member<&GameState::trust_counter>},
};

}  // namespace

// The span points into the static table: nothing is copied, and it may be kept for the whole run.
std::span<const StateField> state_fields() {
  return kFields;
}

// A plain scan, and the returned reference stays valid for the whole run. An unknown key ends the
// process, so text from outside must not be passed in unchecked.
const StateField& state_field(std::string_view key) {
  for (const StateField& f : kFields)
    if (f.key == key) return f;
  std::abort();  // a key outside the table is a fault of this module
}

Result<std::string> state_dump(const gamestate::GameState& state, const clock::Clock& clock) {
  std::string text;
  // Only a starting size; the string grows as the fields are written.
  text.reserve(128);
  {
    // The inner block ends the writer before the text is returned, so nothing holds on to the
    // string by then.
    TextOut out(text, clock);
    out.begin_object();
    for (const StateField& f : kFields) {
      // Each key must be followed by exactly one value. A writer therefore has to write null for
      // an absent part; writing nothing would break the object.
      out.key(f.key);
      f.write(out, state);
    }
    out.end_object();
  }
  return text;
}

}  // namespace korva_sf_core::gamestate_json
