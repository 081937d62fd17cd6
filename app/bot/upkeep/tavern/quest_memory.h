// What the Quest module remembers about a character, for the life of the process: when it and the City
// Guard module first waited for a due dungeon fight (the wait lasts 180 s; the Dungeon module's clear of
// its hold-back starts a fresh one).
#pragma once

#include <optional>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::quest {

struct QuestMemory {
  module::Slot<std::optional<korva_sf_core::clock::Instant>> dungeon_hold_since;
};

}  // namespace korva_sf_lib::bot::quest
