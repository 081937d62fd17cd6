// The state dump: the whole game state of one character as one compact JSON object of 30 keys in
// declaration order, streamed into one buffer. Also the table of those fields, which the view shares.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct GameState;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

// One field of the game state: its key in the dump and the writer of its value (null when absent).
struct StateField {
  std::string_view key;
  void (*write)(Out& out, const gamestate::GameState& state);
};

// The 30 fields in declaration order.
std::span<const StateField> state_fields();
// The field with that dump key; the caller names only keys of the table.
const StateField& state_field(std::string_view key);

// The document, complete with its closing brace.
Result<std::string> state_dump(const gamestate::GameState& state,
                               const clock::Clock& clock = clock::system_clock());

}  // namespace korva_sf_core::gamestate_json
