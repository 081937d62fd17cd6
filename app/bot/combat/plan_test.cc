/*
 * Checks fight_weights against a table of whole results, one row for a combination of arena
 * target, xp-first switch and remain flag.
 */
#include "app/bot/combat/plan.h"

#include <gtest/gtest.h>

#include "app/config/bot_config.h"

namespace korva_sf_lib::bot::combat {
namespace {

using config::ArenaTarget;

TEST(FightWeights, ByTargetAndXpFirst) {
  struct Case {
    ArenaTarget target;
    bool xp_first;
    bool remain;
    double item, xp, rank;
  };
  // Xp-first divides the rank weight by five, but only while remain is true: for All, 25 becomes 5
  // in the second row and stays 25 in the third, where remain is false. Item and xp weights do not
  // react to either flag.
  const std::vector<Case> cases = {
      {ArenaTarget::All, false, true, 100, 60, 25},
      {ArenaTarget::All, true, true, 100, 60, 5},
      {ArenaTarget::All, true, false, 100, 60, 25},
      {ArenaTarget::BestWinChance, false, false, 50, 60, 12.5},
      {ArenaTarget::BestWinChance, true, true, 50, 60, 2.5},
      {ArenaTarget::HighestRank, false, true, 100, 60, 150},
      {ArenaTarget::HighestRank, true, true, 100, 60, 30},
  };
  for (const auto& c : cases) {
    auto s = config::BotConfig::defaults();
    s.arena_target = c.target;
    s.auto_arena_xp_first = c.xp_first;
    const auto w = fight_weights(s, c.remain);
    EXPECT_EQ(w.item, c.item);
    EXPECT_EQ(w.xp, c.xp);
    EXPECT_EQ(w.rank, c.rank) << static_cast<int>(c.target) << c.xp_first << c.remain;
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
