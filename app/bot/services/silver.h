// Spendable silver: what a module may spend of the character's silver after the user's "save money"
// reserve (`min_gold`, in gold; the game counts silver, 100 to the gold). A reserve too large to count
// keeps everything back.
#pragma once

#include <cstdint>

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot {

constexpr std::uint64_t spendable_silver(std::uint64_t silver, bool save_money, std::uint64_t min_gold) {
  if (!save_money) return silver;
  constexpr std::uint64_t kSilverPerGold = 100;
  if (min_gold > UINT64_MAX / kSilverPerGold) return 0;
  const std::uint64_t reserve = min_gold * kSilverPerGold;
  return silver > reserve ? silver - reserve : 0;
}

// The same from the character's settings.
std::uint64_t spendable_silver(std::uint64_t silver, const config::BotConfig& settings);

}  // namespace korva_sf_lib::bot
