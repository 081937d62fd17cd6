// What the Enchant module remembers about a character, for the life of the process: the enchantments the
// witch refused for one of its own items, by enchantment name and a fingerprint of the whole item, kept
// while that item is worn in the enchantment's slot.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "app/bot/module/held_keys.h"

namespace korva_sf_lib::bot::enchant {

struct EnchantMemory {
  module::HeldKeys<std::pair<std::string, std::uint64_t>> refused;  // enchantment, item fingerprint
};

}  // namespace korva_sf_lib::bot::enchant
