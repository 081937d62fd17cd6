// The rules the calculator and the door scoring share, by their known values.
#include "app/bot/dungeons/legendary_dungeon/bands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/bot/dungeons/legendary_dungeon/learned.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

// Each row checks both sides of a band edge or a boss floor. On a boss floor the distance is 0, so
// floor 25 still belongs to the boss of band 0, while floor 26 already looks ahead to floor 50 in
// band 1.
TEST(LdBandsTest, FloorBandsAndFloorsToTheBoss) {
  struct Case {
    std::uint64_t floor;
    std::uint32_t band, to_boss, boss_band;
  };
  const Case cases[] = {
      {0, 0, 0, 0},   {1, 0, 24, 0},   {24, 0, 1, 0},          {25, 0, 0, 0},          {26, 1, 24, 1},
      {50, 1, 0, 1},  {51, 2, 24, 2},  {60, 2, 15, 2},         {75, 2, 0, 2},          {76, 3, 24, 3},
      {100, 3, 0, 3}, {101, 3, 24, 3}, {4000000000u, 3, 0, 3}, {4294967295u, 3, 5, 3},  // the boss floor lies
                                                                                        // beyond 32 bits
  };
  for (const Case& c : cases) {
    const auto floor = static_cast<std::uint32_t>(c.floor);
    EXPECT_EQ(floor_band(c.floor), c.band) << c.floor;
    EXPECT_EQ(floors_to_boss(floor), c.to_boss) << c.floor;
    // c.floor is 64 bits wide, so this sum passes 32 bits without wrapping, the same way
    // band_means adds the two.
    EXPECT_EQ(floor_band(c.floor + floors_to_boss(floor)), c.boss_band) << c.floor;
  }
  // The cap is applied before the narrowing cast; casting first could keep arbitrary low bits of
  // the quotient.
  EXPECT_EQ(floor_band(std::numeric_limits<std::uint64_t>::max()), 3u);
}

// A prior counts like a fixed number of samples, 5 for losses and 10 for escape failures. Five
// learned fights of 20 against the prior 13.5 therefore give (67.5 + 100) / 10 = 16.75, halfway
// between the two.
TEST(LdBandsTest, MeansBlendThePriorsWithWhatWasLearned) {
  struct Case {
    const char* what;
    std::uint32_t floor;
    Gelernt learned;
    BandMeans want;
  };
  Gelernt fights;
  fights.kampf_n[0] = 5;
  fights.kampf_summe[0] = 5 * 20.0;
  fights.flucht_versuche[0] = 10;
  fights.flucht_fehl[0] = 10;
  // Samples sit in band 1 only, so the same statistics serve two rows: from floor 26 they shift
  // the boss mean to 20.2, and from floor 25 they must change nothing.
  Gelernt bosses;
  bosses.boss_n[1] = 5;
  bosses.boss_summe[1] = 74.5;
  bosses.flucht_schaden_n[1] = 15;
  bosses.flucht_schaden_summe[1] = 15 * 21.0;
  // 30 failures in 10 attempts blend to 34.8 / 20 = 1.74, which band_means returns unclamped.
  Gelernt overfull;
  overfull.flucht_versuche[1] = 10;
  overfull.flucht_fehl[1] = 30;
  const Case cases[] = {
      {"priors, band 0", 10, {}, {.fight = 13.5, .boss = 17.9, .flee_loss = 13.0, .flee_failure = 0.4}},
      {"priors, band 1", 26, {}, {.fight = 14.5, .boss = 25.5, .flee_loss = 17.0, .flee_failure = 0.48}},
      {"priors, band 2", 75, {}, {.fight = 14.0, .boss = 25.5, .flee_loss = 17.5, .flee_failure = 0.58}},
      {"priors, band 3", 76, {}, {.fight = 20.0, .boss = 47.8, .flee_loss = 20.5, .flee_failure = 0.62}},
      {"fights and escapes learned",
       1,
       fights,
       {.fight = (13.5 * 5 + 100) / 10,
        .boss = 17.9,
        .flee_loss = 13.0,
        .flee_failure = (0.4 * 10 + 10) / 20}},
      {"the boss of band 1 learned, from floor 26",
       26,
       bosses,
       {.fight = 14.5,
        .boss = (25.5 * 5 + 74.5) / 10,
        .flee_loss = (17.0 * 5 + 315) / 20,
        .flee_failure = 0.48}},
      {"floor 25 meets the boss of band 0",
       25,
       bosses,
       {.fight = 13.5, .boss = 17.9, .flee_loss = 13.0, .flee_failure = 0.4}},
      {"more failures than attempts: left to the caller",
       30,
       overfull,
       {.fight = 14.5, .boss = 25.5, .flee_loss = 17.0, .flee_failure = (0.48 * 10 + 30) / 20}},
  };
  for (const Case& c : cases) {
    const BandMeans m = band_means(c.learned, c.floor);
    EXPECT_DOUBLE_EQ(m.fight, c.want.fight) << c.what;
    EXPECT_DOUBLE_EQ(m.boss, c.want.boss) << c.what;
    EXPECT_DOUBLE_EQ(m.flee_loss, c.want.flee_loss) << c.what;
    EXPECT_DOUBLE_EQ(m.flee_failure, c.want.flee_failure) << c.what;
  }
}

// Covers both ends of the spread, its inside and the degenerate spreads where worst is not above
// best; there the result jumps from 1 to 0 without dividing by zero.
TEST(LdBandsTest, DeathChanceOverTheSpreadOfLosses) {
  struct Case {
    double health, best, worst, want;
  };
  const Case cases[] = {
      {5, 10, 20, 1},
      {10, 10, 20, 1},  // at or below the best loss
      {12, 10, 20, 0.8},
      {15, 10, 20, 0.5},
      {19, 10, 20, 0.1},
      {20, 10, 20, 0},
      {30, 10, 20, 0},  // at or above the worst loss
      {10, 10, 10, 1},
      {11, 10, 10, 0},
      {11, 12, 10, 1},              // no spread
      {13, 12.1, 14.9, 1.9 / 2.8},  // the calculator's first floor at 13 % health
      {100, 0, 14.9, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(death_chance(c.health, c.best, c.worst), c.want)
        << c.health << " in " << c.best << ".." << c.worst;
  // Comparisons with NaN are false, so neither early return is taken and the NaN passes through
  // the division.
  EXPECT_TRUE(std::isnan(death_chance(std::nan(""), 10, 20)));
}

}  // namespace
}  // namespace korva_sf_lib::bot::legendary_dungeon
