// What the Skills module remembers about a character, for the life of the process: per attribute, the
// last price paid for a point, how much the last one rose, and the least the next one costs after the game
// said "need more gold".
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::skills {

struct SeenPrice {
  std::uint64_t last = 0;  // 0: none paid
  std::optional<std::uint64_t> rise;
  std::uint64_t at_least = 0;
};
// Strength, Dexterity, Intelligence, Constitution, Luck.
using CharacterPrices = std::array<SeenPrice, 5>;

struct SkillsMemory {
  module::Slot<CharacterPrices> prices;
};

}  // namespace korva_sf_lib::bot::skills
