// What the World Boss module remembers about a character, for the life of the process: the last "no event
// runs" answer, the entry probe gate, the daily chests' refusal, and the shop's retry holds, purchase stamp,
// hold-off, rerolls, bought-upgrade count and unmeasured purchase. Ages come from the monotonic clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "app/bot/dungeons/marked_slot.h"
#include "app/bot/dungeons/world_boss/gates.h"
#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::world_boss {

struct WorldBossMemory {
  // When the server last said that no event runs; empty for good after a holder threw inside.
  dungeons::MarkedSlot<std::optional<clk::Instant>> not_running;
  // The last entry probe; a level-up clears it.
  module::Slot<std::optional<clk::Instant>> enter_probe;
  // When the server last refused the daily chests (30 minutes).
  module::Slot<std::optional<clk::Instant>> daily_chests_refused;
  // Refused offers by identity.
  module::Slot<std::map<std::uint64_t, RetryHold>> retry_holds;
  module::Slot<std::optional<clk::Instant>> last_buy;
  module::Slot<std::optional<clk::Instant>> shop_hold_off;
  // Successful rerolls of the last hour.
  module::Slot<std::vector<clk::Instant>> rerolls;
  module::Slot<std::uint32_t> upgrades_bought;
  // The last purchase could not be measured.
  module::Slot<bool> unverified;
};

// The character's WorldBossMemory.
inline WorldBossMemory& world_boss_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<WorldBossMemory>();
}

}  // namespace korva_sf_lib::bot::world_boss
