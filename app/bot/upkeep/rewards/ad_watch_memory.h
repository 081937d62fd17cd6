// What the Advertisements module remembers about a character, for the life of the process: the local day
// its count belongs to, the offers of that day, whether an offer is open (and since when), when the last
// one was made, and the last trust counter the game reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::ad_watch {

struct AdWatchState {
  std::chrono::year_month_day day;  // a fresh record's day is none, so its first look starts the day
  std::uint32_t offers_today = 0;
  bool offered = false;
  std::optional<std::int64_t> trust_counter;
  std::optional<korva_sf_core::clock::Instant> offered_at;
  std::optional<korva_sf_core::clock::Instant> last_offer_at;
};

struct AdWatchMemory {
  module::Slot<AdWatchState> state;
};

}  // namespace korva_sf_lib::bot::ad_watch
