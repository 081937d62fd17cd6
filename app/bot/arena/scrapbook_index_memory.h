// What the scrapbook index exchange remembers about a character: the back-off a refusal set and the names
// already submitted. In memory for the life of the process; the name set keeps its own bound.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::scrapbook_index {

struct IndexMemory {
  // No submission before this (monotonic).
  module::Slot<std::optional<korva_sf_core::clock::Instant>> backoff_until;
  // Emptied once past 100000 names.
  module::Slot<std::set<std::string, std::less<>>> submitted;
};

}  // namespace korva_sf_lib::bot::scrapbook_index
