// What the server-start opening remembers about a character, for the life of the process: the album fights
// paid for with mushrooms on one local day, and when the character was first seen without a guild (the
// wait for an invitation is measured from then). The album push's running total lives in its file store.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::server_start {

struct ServerStartMemory {
  module::Slot<std::optional<std::pair<std::chrono::year_month_day, std::uint32_t>>> album_spent_today;
  module::Slot<std::optional<korva_sf_core::clock::Instant>> guild_search_since;
};

}  // namespace korva_sf_lib::bot::server_start
