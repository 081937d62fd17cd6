// What the Mount module remembers about a character, for the life of the process: the local time of its
// last purchase attempt (the next one waits 6 hours).
#pragma once

#include <optional>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::mount {

struct MountMemory {
  module::Slot<std::optional<korva_sf_core::clock::LocalTime>> last_attempt;
};

}  // namespace korva_sf_lib::bot::mount
