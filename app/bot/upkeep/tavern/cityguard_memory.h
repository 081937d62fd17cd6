// What the City Guard module remembers about a character, for the life of the process: the shift asked for
// by hand (served within 7200 s) and when the game last refused the town watch as not unlocked (21600 s).
#pragma once

#include <cstdint>
#include <optional>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::cityguard {

struct ShiftRequest {
  std::uint8_t hours = 1;
  korva_sf_core::clock::Instant at;
};

struct CityGuardMemory {
  module::Slot<std::optional<ShiftRequest>> shift_request;
  module::Slot<std::optional<korva_sf_core::clock::Instant>> not_unlocked;
};

}  // namespace korva_sf_lib::bot::cityguard
