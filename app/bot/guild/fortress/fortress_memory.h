// What the Fortress module remembers about a character: the gem search starts tried, the last gem target,
// whether training was refused during the building upgrade under way, the Hall of Knights asks, the
// buildings the server refused and the free-reroll requests. In memory for the life of the process; nothing
// is written to disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "app/bot/guild/refusal_stamps.h"
#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::fortress {

// The Hall of Knights asks at one level: how many, the last (monotonic) and the wait it set.
struct HokMemo {
  std::uint32_t count = 0;
  std::uint16_t level = 0;
  korva_sf_core::clock::Instant last{};
  std::chrono::seconds wait{};
};

struct FortressMemory {
  // The gem search start requests in a row and when the last one went (monotonic).
  module::Slot<std::optional<std::pair<std::uint32_t, korva_sf_core::clock::Instant>>> gem_starts;
  // The raw value of the last gem search target seen.
  module::Slot<std::optional<std::int64_t>> gem_target;
  module::Slot<bool> training_blocked;
  module::Slot<std::optional<HokMemo>> hall_of_knights;
  guild::RefusalStamps refused_buildings;
  // Free-reroll requests since an enemy was last booked.
  module::Slot<std::uint32_t> reroll_requests;
};

inline FortressMemory& fortress_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<FortressMemory>();
}

}  // namespace korva_sf_lib::bot::fortress
