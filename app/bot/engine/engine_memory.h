// What the engine's per-cycle services remember about a character: the level seen at the last update,
// so that a level-up is noticed. It lives as long as the process.
#pragma once

#include <cstdint>
#include <optional>

#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::engine {

struct EngineMemory {
  module::Slot<std::optional<std::uint16_t>> last_level;
};

}  // namespace korva_sf_lib::bot::engine
