/*
 * Checks the helpers that maintain the scrapbook rows: the level band to download, the rows that
 * become worth fighting again, and the rows to hand in. The first is a plain calculation. The
 * other two work on a ScrapbookCache, and handing in also depends on the process-wide record of
 * submitted names.
 */
#include "app/bot/combat/upkeep.h"

#include <gtest/gtest.h>

namespace korva_sf_lib::bot::combat {
namespace {

using korva_sf_core::gamestate::EquipmentIdent;

TEST(DownloadBand, Table) {
  struct Case {
    std::uint16_t level, max_diff, min_diff;
    LevelBand want;
  };
  // With both differences zero the band still reaches five levels up: 1 gives 6 and 2000 gives
  // 2005. In the second row the lower end is 100 - 8 = 92.
  const std::vector<Case> cases = {
      {1, 0, 0, {1, 6}},
      {100, 30, 8, {92, 120}},
      {65530, 30, 0, {64875, 65535}},  // P20 and P50 saturate: up 30, down 655
      {2000, 0, 0, {1345, 2005}},      // down at most 655 whatever the level
      {3, 0, 0, {1, 8}},               // below level 1 counts as 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_band(c.level, c.max_diff, c.min_diff), c.want) << c.level;
}

TEST(Outgrown, FivePercentAboveTheLossComesBack) {
  scrapbook_cache::ScrapbookCache cache;
  cache.rows["A"].our_total_at_loss = 1000;
  cache.rows["B"].our_total_at_loss = 0;
  // The threshold is 1000 * 1.05 = 1050, so 1049 revives nothing and must leave the stored total
  // untouched.
  EXPECT_EQ(revive_outgrown(cache, 1049), 0u);
  EXPECT_EQ(cache.rows["A"].our_total_at_loss, 1000u);
  // Row B stores 0, which is also what a revived row is reset to, so it must not count even when
  // our own total is 0.
  EXPECT_EQ(revive_outgrown(cache, 0), 0u);
  EXPECT_EQ(revive_outgrown(cache, 1050), 1u);
  EXPECT_EQ(cache.rows["A"].our_total_at_loss, 0u);
  // No overflow with the largest totals.
  cache.rows["C"].our_total_at_loss = 4'000'000'000u;
  // The threshold is 4,200,000,000, which still fits 32 bits, while a product such as
  // 4,000,000,000 * 105 does not.
  EXPECT_EQ(revive_outgrown(cache, 4'100'000'000u), 0u);
  EXPECT_EQ(revive_outgrown(cache, 4'200'000'000u), 1u);
}

TEST(SubmitRows, SkipsRowsWithoutItemsAndRowsAlreadyHandedIn) {
  // The submitted names outlive a single test, so they are cleared before and after.
  scrapbook_index::reset_for_tests();
  scrapbook_cache::ScrapbookCache cache;
  const EquipmentIdent id{};
  cache.rows["Bare"].level = 5;
  auto& a = cache.rows["Ann"];
  a.idents = {id};
  a.level = 7;
  a.player_id = 9;
  a.attribute_total = 1234;
  a.guild = "G";
  cache.rows["Sent"].idents = {id};
  // The names are stored under the same key that next_submit_row gets below; that match is what
  // drops Sent, while Bare drops out for having no idents.
  scrapbook_index::remember_submitted("s|A", {"Sent"});
  const auto rows = next_submit_row(cache, "s|A");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (scrapbook_index::SubmitRow{"Ann", {id}, "G", 9, 1234, 7}));

  // More than 500 rows now qualify, which shows the limit on one call.
  for (int i = 0; i < 600; ++i)
    cache.rows["P" + std::to_string(1000 + i)].idents = {id};
  EXPECT_EQ(next_submit_row(cache, "s|A").size(), 500u);
  scrapbook_index::reset_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
