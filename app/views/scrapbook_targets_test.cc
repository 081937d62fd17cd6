/*
 * Tests the level window, the counting rules, the cut at 250 targets and the failure without an
 * album. Most tests fill a local ScrapbookCache and call the scan directly, which needs no
 * registry. The last one goes through the registry, because the entry function reads its pool from
 * there.
 */
#include "app/views/scrapbook_targets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bot/arena/scrapbook_cache.h"

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;
using bot::scrapbook_cache::PoolRow;
using bot::scrapbook_cache::ScrapbookCache;

// With the slot left at Hat, items in these tests differ by model number alone, so equal numbers
// mean the same album item.
gs::EquipmentIdent item(std::uint16_t model, gs::EquipmentSlot slot = gs::EquipmentSlot::Hat) {
  gs::EquipmentIdent i;
  i.typ = slot;
  i.model_id = model;
  return i;
}

// The default id of 0 keeps a row out of the lookup of losses by id, so its own loss count
// decides.
PoolRow target_row(std::uint16_t level, std::vector<gs::EquipmentIdent> idents, std::uint32_t losses = 0,
                   std::uint32_t id = 0) {
  PoolRow r;
  r.level = level;
  r.idents = std::move(idents);
  r.losses = losses;
  r.player_id = id;
  return r;
}

TEST(ScrapbookTargetsView, LevelWindows) {
  // In the last row both shares are 655, so 700 is cut to 655 above; the low end is 65535 - 655 =
  // 64880 and the high end stops at the 16-bit maximum.
  struct Case {
    std::uint16_t level, max_diff, min_diff, low, high;
  } cases[] = {
      {3, 0, 0, 0, 8},          // below 5 cut at 0, above 5
      {100, 3, 80, 50, 105},    // below capped at half, above raised to 5
      {100, 30, 10, 90, 120},   // above capped at a fifth
      {1311, 0, 0, 656, 1316},  // half reaches its cap of 655
      {65535, 700, 0, 64880, 65535},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scrapbook_level_range(c.level, c.max_diff, c.min_diff), (LevelRange{c.low, c.high}))
        << c.level << " " << c.max_diff << " " << c.min_diff;
}

// Each row isolates one rule. In "mixed", model 1 is in the album, 3 was already won and 95 is not
// an album item, which leaves 3 counted and 1 missing. Model 90 tests the first uncounted number
// itself.
TEST(ScrapbookTargetsView, CountsOnlyAlbumItemsStillMissing) {
  ScrapbookCache cache;
  cache.won_idents = {item(3)};
  // Two losses under id 7 outweigh the single loss in that player's row, so the target is reported
  // as failed, while "mixed" with one loss is not.
  cache.losses_by_id = {{7, 2}};
  cache.rows["only-high-models"] = target_row(10, {item(90), item(120)});
  cache.rows["mixed"] = target_row(10, {item(1), item(2), item(3), item(95)}, 1);
  cache.rows["beaten-twice-by-id"] = target_row(10, {item(4)}, 1, 7);
  cache.rows["out-of-range"] = target_row(50, {item(5)});
  cache.rows["owns-nothing-new"] = target_row(10, {item(1)});
  const Album album = {item(1)};
  const auto v = scan_scrapbook_targets(cache, album, LevelRange{5, 15});
  EXPECT_EQ(v.total, 5U);
  EXPECT_EQ(v.in_range, 4U);
  EXPECT_EQ(v.with_items, 2U);
  EXPECT_EQ(v.shown, 2U);
  EXPECT_EQ(ScrapbookTargetsView::serialize_to_value(v).dump(),
            R"({"in_range":4,"shown":2,"targets":[)"
            R"({"failed":true,"level":10,"missing":1,"name":"beaten-twice-by-id","total_items":1},)"
            R"({"failed":false,"level":10,"missing":1,"name":"mixed","total_items":3}],)"
            R"("total":5,"with_items":2})");
}

// Ten players for each missing count from 1 to 30 make 300. The best 250 fill 25 whole groups, 30
// down to 6, so the cut falls between groups and names do not affect it.
TEST(ScrapbookTargetsView, KeepsTheBestTwoHundredFifty) {
  ScrapbookCache cache;
  std::vector<gs::EquipmentIdent> items;
  for (std::uint16_t m = 1; m <= 80; ++m)
    items.push_back(item(m));
  for (int i = 0; i < 300; ++i) {
    // Missing counts 1..30, ten players each; names in reverse of their order in the pool.
    const std::size_t missing = static_cast<std::size_t>(i % 30) + 1;
    cache.rows[fmt::format("p{:03}", 299 - i)] = target_row(
        10, std::vector<gs::EquipmentIdent>(items.begin(), items.begin() + static_cast<long>(missing)));
  }
  const auto v = scan_scrapbook_targets(cache, {}, LevelRange{0, 20});
  EXPECT_EQ(v.with_items, 300U);
  ASSERT_EQ(v.shown, 250U);
  ASSERT_EQ(v.targets.size(), 250U);
  EXPECT_EQ(v.targets.front().missing, 30U);
  // The 50 left out are those with 1 to 5 missing items.
  EXPECT_EQ(v.targets.back().missing, 6U);
  // Checks strict order between neighbours, which also rules out a target listed twice.
  for (std::size_t i = 1; i < v.targets.size(); ++i) {
    const auto& a = v.targets[i - 1];
    const auto& b = v.targets[i];
    EXPECT_TRUE(a.missing > b.missing || (a.missing == b.missing && a.name < b.name)) << i;
  }
}

// All 260 players miss one item, so the name alone decides and n250 to n259 drop out.
TEST(ScrapbookTargetsView, TiesAtTheCutKeepTheNamesThatSortFirst) {
  ScrapbookCache cache;
  for (int i = 0; i < 260; ++i)
    cache.rows[fmt::format("n{:03}", i)] = target_row(10, {item(1)});
  const auto v = scan_scrapbook_targets(cache, {}, LevelRange{0, 20});
  ASSERT_EQ(v.targets.size(), 250U);
  EXPECT_EQ(v.targets.front().name, "n000");
  EXPECT_EQ(v.targets.back().name, "n249");
}

TEST(ScrapbookTargetsView, AbsentAlbumFailsEvenWithAFullPool) {
  // The registry outlives a test, so it is cleared at the start and at the end; otherwise the pool
  // stored for this account could leak into other tests.
  bot::scrapbook_cache::clear_registry_for_tests();
  bot::scrapbook_cache::access(
      "srv|me", [](ScrapbookCache& c) { c.rows["x"] = target_row(10, {item(1)}); },
      korva_sf_core::clock::system_clock());
  auto none = scrapbook_targets_view(std::nullopt, 10, 0, 0, "srv|me");
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error(),
      "Scrapbook not loaded for this character yet. Start the bot (or open the character once) so the scrapbook is fetched, then try again.");
  // An empty album differs from an absent one: the call succeeds and model 1 counts as missing.
  // Level 10 gives a window of 5 to 15, which holds the row's level of 10.
  auto some = scrapbook_targets_view(Album{}, 10, 0, 0, "srv|me");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->shown, 1U);
  bot::scrapbook_cache::clear_registry_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::views
