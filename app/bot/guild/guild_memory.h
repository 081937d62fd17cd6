// What the Guild module remembers about a character: its throttles (when the guild screen was last opened,
// when founding, the description check and the portal were last tried, the invitations sent today, the
// day the catapult was full) and the players it has invited. In memory for the life of the process; an
// invited player is forgotten once the account's scrapbook pool, where every candidate comes from, no
// longer holds them, so the table holds no more players than the pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::guild {

struct GuildMemory {
  module::Slot<std::optional<korva_sf_core::clock::Instant>> view_refreshed;  // monotonic
  // Unix seconds of the last try.
  module::Slot<std::optional<std::int64_t>> founding_tried;
  module::Slot<std::optional<std::int64_t>> description_checked;
  module::Slot<std::optional<std::int64_t>> portal_refused;
  // The local day (days since the epoch) the bot fought the portal: free once a day, and the member row
  // that shows it need not change with the answer.
  module::Slot<std::optional<std::int64_t>> portal_fought_day;
  // The local day and how many invitations went out on it.
  module::Slot<std::optional<std::pair<std::chrono::days, std::uint32_t>>> invitations_today;
  module::Slot<std::optional<std::chrono::days>> catapult_full;
  // The players invited: by lower-cased name, each with the name as the pool knows it.
  module::Slot<std::map<std::string, std::string, std::less<>>> invited;
};

}  // namespace korva_sf_lib::bot::guild
