// What the Dungeon module remembers about a character, for the life of the process: the dungeons parked
// after the server refused them (by label, one hour), the day the personal Demon Portal was done or
// refused, and the hold-back after no open dungeon looked winnable (15 minutes). Ages come from the
// monotonic clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/bot/dungeons/marked_slot.h"
#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::dungeon {

struct PortalDay {
  std::int32_t day = 0;
  std::optional<std::uint16_t> level;  // the level the server refused it at; none: done for the day
};

struct HoldBack {
  korva_sf_core::clock::Instant at;
  std::uint64_t open_count = 0;
  std::uint16_t level = 0;
};

struct DungeonMemory {
  // Label -> when it was parked; entries an hour old are dropped whenever one is parked.
  module::Slot<std::map<std::string, korva_sf_core::clock::Instant, std::less<>>> parked;
  // Empty for good after a holder threw inside it.
  dungeons::MarkedSlot<std::optional<PortalDay>> portal_day;
  module::Slot<std::optional<HoldBack>> hold_back;
  // When the game last refused a paid fight for want of mushrooms: every dungeon's paid fight waits.
  module::Slot<std::optional<korva_sf_core::clock::Instant>> paid_refused;
};

// The character's DungeonMemory.
inline DungeonMemory& dungeon_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<DungeonMemory>();
}

}  // namespace korva_sf_lib::bot::dungeon
