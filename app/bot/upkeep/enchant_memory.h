// What the Enchant module remembers about a character, for the life of the process: the enchantments the
// witch refused for one of its own items, by enchantment name and a fingerprint of the whole item.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::enchant {

struct EnchantMemory {
  module::Slot<std::set<std::pair<std::string, std::uint64_t>>> refused;  // enchantment, item fingerprint
};

}  // namespace korva_sf_lib::bot::enchant
