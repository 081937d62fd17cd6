// What the tavern's modules share about a character, for the life of the process: when the game last
// refused a beer as unaffordable (the Quest module's beer step writes it; the City Guard module and, through
// `cityguard::beer_refused_recently`, the Achievements module read it for 600 s).
#pragma once

#include <optional>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot {

struct TavernMemory {
  module::Slot<std::optional<korva_sf_core::clock::Instant>> beer_refused;
};

}  // namespace korva_sf_lib::bot
