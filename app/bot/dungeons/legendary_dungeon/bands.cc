/*
 * Maps a floor to its band and to the boss ahead, then uses those bands to choose which priors and
 * learned sums are blended.
 */
#include "app/bot/dungeons/legendary_dungeon/bands.h"

#include <algorithm>

#include "app/bot/dungeons/legendary_dungeon/learned.h"

namespace korva_sf_lib::bot::legendary_dungeon {

std::uint32_t floor_band(std::uint64_t floor) {
  // Floor 0 is split off because floor - 1 would wrap to a huge number and give band 3.
  return floor == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>((floor - 1) / 25, 3));
}

std::uint32_t floors_to_boss(std::uint32_t floor) {
  return floor % 25 == 0 ? 0 : 25 - floor % 25;
}

BandMeans band_means(const Gelernt& g, std::uint32_t floor) {
  const std::uint32_t b = floor_band(floor);
  // Widened before adding: in 32 bits, 4294967295 + 5 would wrap to 4 and pick band 0 instead of
  // 3.
  const std::uint32_t bb = floor_band(std::uint64_t{floor} + floors_to_boss(floor));
  BandMeans m;
  m.fight = (kPriorFightLoss[b] * kLossWeight + g.kampf_summe[b]) / (g.kampf_n[b] + kLossWeight);
  m.boss = (kPriorBossLoss[bb] * kLossWeight + g.boss_summe[bb]) / (g.boss_n[bb] + kLossWeight);
  m.flee_loss =
      (kPriorFleeLoss[b] * kLossWeight + g.flucht_schaden_summe[b]) / (g.flucht_schaden_n[b] + kLossWeight);
  m.flee_failure =
      (kPriorFleeFailure[b] * kFailureWeight + g.flucht_fehl[b]) / (g.flucht_versuche[b] + kFailureWeight);
  return m;
}

double death_chance(double health, double best, double worst) {
  // Tested first, so equal health, best and worst give 1.
  if (health <= best) return 1;
  if (health >= worst || worst <= best) return 0;
  return (worst - health) / (worst - best);
}

}  // namespace korva_sf_lib::bot::legendary_dungeon
