// What the Blacksmith module remembers about a character, for the life of the process: when the game last
// said the blacksmith is not available to it, and when the companions' upgrades were last paused; each
// stamp holds for 30 minutes.
#pragma once

#include <optional>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::blacksmith {

struct BlacksmithMemory {
  module::Slot<std::optional<korva_sf_core::clock::Instant>> not_unlocked;
  module::Slot<std::optional<korva_sf_core::clock::Instant>> companion_pause;
};

}  // namespace korva_sf_lib::bot::blacksmith
