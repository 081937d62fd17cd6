// What the Scrapbook module remembers about a character: the album count last seen, the Hall of Fame names
// already listed, the players found gone, and the crawl band found saturated. In memory for the life of
// the process; the name sets keep their own bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::scrapbook {

// A crawl that learned nothing at this level (monotonic).
struct Saturated {
  korva_sf_core::clock::Instant at;
  std::uint16_t level = 0;
};

struct ScrapbookMemory {
  // Album items owned at the last look; none before the baseline.
  module::Slot<std::optional<std::uint64_t>> album_count;
  // The Hall of Fame names already appended to the list file this process (emptied past 50000).
  module::Slot<std::set<std::string, std::less<>>> hof_names;
  // Lower-cased names of players the game no longer knows (emptied past 10000).
  module::Slot<std::set<std::string, std::less<>>> gone;
  module::Slot<std::optional<Saturated>> saturated;
};

inline ScrapbookMemory& scrapbook_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<ScrapbookMemory>();
}

}  // namespace korva_sf_lib::bot::scrapbook
