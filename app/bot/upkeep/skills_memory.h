// What the Skills module knows about a character's prices: per attribute, the last price paid for a point,
// how much the last one rose, and the least the next one costs after the game said "need more gold" (kept
// across restarts, skill_prices.h); and, for the life of the process, the attributes and silver it saw
// last, so that a point bought by hand in between teaches its price.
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
  bool operator==(const SeenPrice&) const = default;
};
// Strength, Dexterity, Intelligence, Constitution, Luck.
using CharacterPrices = std::array<SeenPrice, 5>;

struct LastLook {
  std::array<std::uint32_t, 5> basis{};
  std::uint64_t silver = 0;
};

struct SkillsMemory {
  module::Slot<std::optional<LastLook>> last_look;
};

}  // namespace korva_sf_lib::bot::skills
