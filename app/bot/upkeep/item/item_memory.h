// What the Items module remembers about a character, for the life of the process, by item key where it is
// about one item: the sales the game refused (held for an hour), the blacksmith extractions asked for
// (entries whose last attempt is more than a day old are dropped when one is recorded), and the turn
// counter of the item model's self-check.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/bot/module/memory.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::item {

struct ItemMemory {
  module::Slot<std::map<std::string, korva_sf_core::clock::Instant, std::less<>>> refused_sales;
  module::Slot<std::map<std::string, ExtractionAttempts, std::less<>>> extraction_attempts;
  module::Slot<std::uint64_t> sample_turn;
};

inline ItemMemory& item_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<ItemMemory>();
}

}  // namespace korva_sf_lib::bot::item
