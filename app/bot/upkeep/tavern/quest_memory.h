// What the Quest module remembers about a character, for the life of the process: when it and the City
// Guard module first waited for a due dungeon fight (the wait lasts 180 s; the Dungeon module's clear of
// its hold-back starts a fresh one), and the quest start the game refused last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::quest {

struct StartRefusal {
  korva_sf_core::clock::Instant first;  // the first of the refusals with these words in a row
  korva_sf_core::clock::Instant at;     // the last one
  korva_sf_core::clock::Instant until;  // its hold
  std::string words;
  std::uint32_t repeats = 0;  // refusals with these words in a row before the last
};

struct QuestMemory {
  module::Slot<std::optional<StartRefusal>> start_refused;
  module::Slot<std::optional<korva_sf_core::clock::Instant>> dungeon_hold_since;
};

}  // namespace korva_sf_lib::bot::quest
