/*
 * Pins the numbers and orderings used to choose an arena opponent. The value tests go from honour
 * terms through the value of a win to the expected value of a fight, and check the chance taken
 * from levels. The band tests sort candidates into album, XP and rank fights under different
 * settings. The last test folds several entries for one player into one. Candidates are built in
 * memory, so no server is involved.
 */
#include "app/bot/scrapbook/choose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/config/bot_config.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

using config::ArenaTarget;

// The defaults describe a bare pool candidate with no missing items and no rank gain, so a test
// names only what matters to it.
TargetCandidate cand(std::string name, CandidateSource source = CandidateSource::Pool,
                     std::uint64_t missing = 0, std::uint32_t rank_gain = 0) {
  TargetCandidate c;
  c.name = std::move(name);
  c.source = source;
  c.missing = missing;
  c.rank_gain = rank_gain;
  return c;
}

TEST(FirstValue, PriorsAndRecordedHonour) {
  // With an empty book the terms are pure priors. A rank gain of 0 and a positive one select
  // different pairs, 104/81 and 167/35.
  arena_odds::Buch empty;
  const auto plain = honour_terms(empty, 0);
  EXPECT_DOUBLE_EQ(plain.win_gain, 104);
  EXPECT_DOUBLE_EQ(plain.loss_cost, 81);
  const auto gain = honour_terms(empty, 1);
  EXPECT_DOUBLE_EQ(gain.win_gain, 167);
  EXPECT_DOUBLE_EQ(gain.loss_cost, 35);
  // An even chance gives 0.5 * 167 - 0.5 * 35 = 66. Without a rank gain it is 0.5 * 104 - 0.5 * 81
  // = 11.5.
  EXPECT_DOUBLE_EQ(
      expected_value(0.5, win_value(gain, cand("a", CandidateSource::Pool, 0, 1), true), gain.loss_cost), 66);
  EXPECT_DOUBLE_EQ(expected_value(0.5, win_value(plain, cand("a"), true), plain.loss_cost), 11.5);

  arena_odds::Buch book;
  // Five recorded wins worth 1000 honour pull the prior of 167 up without replacing it. The
  // expected 183.5 equals (5 * 167 + 1000) / 10, as if the prior counted for five fights.
  book.ehre[0] = {.siege = 5, .ehre_siege = 1000, .niederlagen = 0, .ehre_niederlagen = 0};
  EXPECT_DOUBLE_EQ(honour_terms(book, 3).win_gain, 183.5);
  EXPECT_DOUBLE_EQ(honour_terms(book, 0).win_gain, 104);  // the other situation is untouched

  // The XP bonus only for an arena offer while XP fights remain; 300 per missing item plus its weight.
  auto arena = cand("a", CandidateSource::Arena, 2);
  arena.album_weight = 0.75;
  EXPECT_DOUBLE_EQ(win_value(plain, arena, true), 104 + 100 + 0.75 + 600);
  EXPECT_DOUBLE_EQ(win_value(plain, arena, false), 104 + 0.75 + 600);
}

TEST(FirstValue, LevelPrior) {
  EXPECT_DOUBLE_EQ(level_prior(100, 100), 0.5);
  // For levels 60 and 100 the logistic's exponent is 1, so the chance is about 0.73. A level of 0
  // on either side gives even odds, as the next two checks show.
  EXPECT_NEAR(level_prior(60, 100), 1 / (1 + std::exp(-1.0)), 1e-12);
  EXPECT_DOUBLE_EQ(level_prior(0, 100), 0.5);
  EXPECT_DOUBLE_EQ(level_prior(60, 0), 0.5);
}

TEST(CloseLook, CountAndSimulatorNote) {
  // Zero selects the default of 8, and large settings are cut to 32.
  EXPECT_EQ(close_look_count(0), 8u);
  EXPECT_EQ(close_look_count(1), 1u);
  EXPECT_EQ(close_look_count(50), 32u);
  EXPECT_EQ(simulator_note(0.5049, 0.5, 2, 1), "");  // within the margin
  EXPECT_EQ(simulator_note(0.5, 0.5, 0, 0), "");
  // The combined chance comes first and the simulator's second. A gap of 0.0051 is enough for a
  // note where 0.0049 was not, and 0.5051 is shown rounded as 51%.
  EXPECT_EQ(simulator_note(0.5051, 0.5, 2, 1),
            ": the simulator said 50%, and 2 fight(s) against them (1 won) plus the class term made it 51%");
}

TEST(Bands, ThreeOrders) {
  auto s = config::BotConfig::defaults();
  s.auto_arena_xp_first = true;
  const auto arena_item = cand("a", CandidateSource::Arena, 1);
  const auto arena_bare = cand("b", CandidateSource::Arena);
  const auto pool_item = cand("c", CandidateSource::Pool, 1);
  const auto hof = cand("d", CandidateSource::HallOfFame, 0, 5);
  // Chains the band of a candidate to its place in the order, where a lower number goes first. It
  // reads the settings at each call, so the changes to s below take effect.
  auto rank_of = [&](const TargetCandidate& c) { return band_rank(fight_band(c, s, true), s); };

  s.scrapbook_after_xp_wins = false;  // album, XP, rank
  // This offer qualifies both as an album and as an XP fight. The order setting decides, so the
  // same candidate becomes Xp further down.
  EXPECT_EQ(fight_band(arena_item, s, true), FightBand::Album);
  EXPECT_EQ(fight_band(arena_bare, s, true), FightBand::Xp);
  EXPECT_EQ((std::vector<int>{rank_of(pool_item), rank_of(arena_bare), rank_of(hof)}),
            (std::vector<int>{0, 1, 2}));

  s.scrapbook_after_xp_wins = true;  // XP, album, rank
  s.arena_target = ArenaTarget::All;
  EXPECT_EQ(fight_band(arena_item, s, true), FightBand::Xp);
  EXPECT_EQ((std::vector<int>{rank_of(arena_bare), rank_of(pool_item), rank_of(hof)}),
            (std::vector<int>{0, 1, 2}));

  s.arena_target = ArenaTarget::HighestRank;  // XP, rank, album
  EXPECT_EQ((std::vector<int>{rank_of(arena_bare), rank_of(hof), rank_of(pool_item)}),
            (std::vector<int>{0, 1, 2}));

  // Without XP fights left an arena offer is an album or a rank fight like any other.
  EXPECT_EQ(fight_band(arena_bare, s, false), FightBand::Rank);
  EXPECT_EQ(fight_band(arena_item, s, false), FightBand::Album);
  EXPECT_EQ(band_text(FightBand::Album), "scrapbook");
}

TEST(Merge, FoldsNamesAndKeepsTheBestOfBoth) {
  auto first = cand("Ann", CandidateSource::Pool, 1);
  first.album_weight = 0.5;
  auto second = cand("ANN", CandidateSource::Arena, 3, 7);
  second.album_weight = 2;
  second.level = 40;
  second.class_known = true;
  second.class_ = 3;
  second.favourite = true;
  auto third = cand("aNn", CandidateSource::HallOfFame, 2, 2);
  third.class_known = true;
  third.class_ = 5;
  auto other = cand("Anne");
  // The unrelated name stands between the duplicates, so merging must also find entries that are
  // not neighbours and keep the order of first appearance.
  std::vector<TargetCandidate> list = {first, other, second, third};
  merge_duplicates(list);
  ASSERT_EQ(list.size(), 2u);
  const auto& m = list[0];
  EXPECT_EQ(m.name, "Ann");
  // The largest value wins and nothing is summed: 1, 3 and 2 missing items give 3, not 6.
  EXPECT_EQ(m.missing, 3u);
  EXPECT_EQ(m.album_weight, 2);
  EXPECT_EQ(m.rank_gain, 7u);
  EXPECT_TRUE(m.favourite);
  EXPECT_EQ(m.level, 40);
  EXPECT_TRUE(m.class_known);
  EXPECT_EQ(m.class_, 3);  // the first known class stays
  EXPECT_EQ(m.source, CandidateSource::Arena);
  EXPECT_EQ(list[1].name, "Anne");
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook
