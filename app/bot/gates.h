// Process-wide gates the bot loop and the activity modules share across characters: the cooldown gate
// (a key passes at most once per period) and the level gate (a module the server refused for the
// character's level waits until the character is past that level). Keys start with the account key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace korva_sf_lib::bot {

// True at most once per `minutes` for a key (always for 0, which stores nothing); a refused call does
// not push the next pass further out.
bool cooldown_elapsed(std::string_view key, std::uint32_t minutes,
                      const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

namespace level_gate {

// Remembers the level the server refused; the stored level only grows.
void record(std::string_view key, std::uint16_t level);
// True while the character is not past the recorded level; once it is, the entry goes.
bool still_below(std::string_view key, std::uint16_t level);

}  // namespace level_gate

void reset_gates_for_tests();

}  // namespace korva_sf_lib::bot
