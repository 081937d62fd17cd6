// What the Idle Game module remembers about a character, for the life of the process: the toilet-cycle
// sacrifice clock, the buildings passed over after an upgrade that did not take (1800 s) and the module's
// next-action time.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "app/bot/dungeons/marked_slot.h"
#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::idle_game {

struct SacrificeClock {
  korva_sf_core::clock::LocalTime deadline;
  mpz_class runes;  // held when the clock started
};

struct IdleGameMemory {
  // Both read as empty for good after a holder threw inside them.
  dungeons::MarkedSlot<std::optional<SacrificeClock>> sacrifice_clock;
  dungeons::MarkedSlot<std::optional<korva_sf_core::clock::LocalTime>> next_action;
  // Building code -> when its upgrade left the level as it was.
  module::Slot<std::map<std::uint8_t, korva_sf_core::clock::Instant>> building_holds;
};

// The character's IdleGameMemory.
inline IdleGameMemory& idle_game_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<IdleGameMemory>();
}

}  // namespace korva_sf_lib::bot::idle_game
