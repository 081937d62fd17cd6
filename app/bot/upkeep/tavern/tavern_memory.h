// What the Tavern module remembers about a character, for the life of the process: that clearing its
// inbox left it as full as before (then it is left alone), the local day of the last calendar collection
// made without a next collectable time, and the time of the last gamble (both gambles share it).
#pragma once

#include <cstdint>
#include <optional>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::tavern {

struct ChoresMemory {
  module::Slot<bool> inbox_given_up;
  module::Slot<std::optional<std::int64_t>> calendar_day;  // days since 1970-01-01, local
  module::Slot<std::optional<korva_sf_core::clock::Instant>> last_gamble;
};

}  // namespace korva_sf_lib::bot::tavern
