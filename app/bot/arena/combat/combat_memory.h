// What the Combat module remembers about a character: the latest decision (for the app's arena views), when
// the app last looked at it, and the search memo that spares a search that just found nobody. In memory for
// the life of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/bot/arena/combat/decision.h"
#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::combat {

// A search that came to nothing at this rank and level holds further searches for `duration` (monotonic).
struct SearchMemo {
  korva_sf_core::clock::Instant stamp;
  std::chrono::seconds duration{0};
  std::uint32_t rank = 0;
  std::uint16_t level = 0;
};

struct CombatMemory {
  module::Slot<std::optional<CombatDecision>> decision;
  // When the app last read the decision (monotonic).
  module::Slot<std::optional<korva_sf_core::clock::Instant>> watched;
  module::Slot<std::optional<SearchMemo>> search;
};

inline CombatMemory& combat_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<CombatMemory>();
}

}  // namespace korva_sf_lib::bot::combat
