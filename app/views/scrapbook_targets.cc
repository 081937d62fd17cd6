/*
 * Finds the players in a character's pool whose items would add to the album, and ranks them.
 * scrapbook_targets_view is the entry: it refuses to run without an album, turns the level
 * settings into a window and has the scan run inside the registry's access call. The scan walks
 * the whole pool once, so its counters cover rows that the capped target list leaves out.
 */
#include "app/views/scrapbook_targets.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/views/common.h"

namespace korva_sf_lib::views {
namespace {

using bot::scrapbook_cache::ScrapbookCache;

constexpr std::uint16_t kMinSpan = 5;

// Share of the level in percent, computed on 16 bits with the product capped, and at least 5.
std::uint16_t level_share(std::uint16_t level, std::uint32_t percent) {
  // The cap binds from level 1311 at 50 percent: 65550 becomes 65535, and the share stays at 655
  // for higher levels.
  const std::uint32_t product = std::min<std::uint32_t>(std::uint32_t{level} * percent, 65535);
  return std::max<std::uint16_t>(static_cast<std::uint16_t>(product / 100), kMinSpan);
}

// More missing items first, then names in byte order.
bool better(const ScrapbookTarget& x, const ScrapbookTarget& y) {
  if (x.missing != y.missing) return x.missing > y.missing;
  return x.name < y.name;
}

}  // namespace

// The window is lopsided: it reaches down by up to half the level but up by at most a fifth. Level
// 100 with differences of 30 up and 10 down gives 90 to 120.
LevelRange scrapbook_level_range(std::uint16_t level, std::uint16_t max_level_diff,
                                 std::uint16_t min_level_diff) {
  const std::uint16_t half = level_share(level, 50);
  const std::uint16_t fifth = level_share(level, 20);
  // Zero means no limit was set and takes the full half. Any other value can narrow the reach but
  // not widen it: 80 at level 100 is cut to 50.
  const std::uint16_t below = min_level_diff != 0 ? std::min(min_level_diff, half) : half;
  // The raise to 5 comes before the cut, and the fifth is itself at least 5, so the reach upward
  // is never below 5.
  const std::uint16_t above = std::min(std::max(max_level_diff, kMinSpan), fifth);
  LevelRange r;
  // Stops at 0 where an unsigned subtraction would wrap: level 3 with a reach of 5 gives 0.
  r.low = level > below ? static_cast<std::uint16_t>(level - below) : 0;
  r.high = static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{level} + above, 65535));
  return r;
}

ScrapbookTargetsView scan_scrapbook_targets(const ScrapbookCache& cache, const Album& album,
                                            LevelRange range) {
  ScrapbookTargetsView view;
  view.total = cache.rows.size();
  // A heap whose top is the worst kept row; it holds at most the limit plus the newcomer.
  std::vector<ScrapbookTarget> kept;
  kept.reserve(kMaxScrapbookTargets + 1);
  for (const auto& [name, row] : cache.rows) {
    if (row.level < range.low || row.level > range.high) continue;
    ++view.in_range;
    std::uint64_t missing = 0, counted = 0;
    for (const auto& ident : row.idents) {
      // Skipped items enter neither count, so total_items is the number of album items and not of
      // all items carried.
      if (ident.model_id >= kFirstUncountedModel) continue;
      ++counted;
      if (!album.contains(ident) && !cache.won_idents.contains(ident)) ++missing;
    }
    if (missing == 0) continue;
    ++view.with_items;
    // The larger of the two loss counts is used, not their sum. A row with 1 loss whose id has 2
    // recorded gives 2, which marks the target as failed; a single loss does not. Id 0 is not
    // looked up.
    std::uint32_t failures = row.losses;
    if (row.player_id != 0)
      if (auto it = cache.losses_by_id.find(row.player_id); it != cache.losses_by_id.end())
        failures = std::max(failures, it->second);
    ScrapbookTarget target{name, row.level, missing, counted, failures > 1};
    if (kept.size() == kMaxScrapbookTargets) {
      // Once the list is full, a newcomer must beat the worst kept row, which the heap has at the
      // front because better serves as its ordering.
      if (!better(target, kept.front())) continue;
      std::pop_heap(kept.begin(), kept.end(), better);
      kept.pop_back();
    }
    kept.push_back(std::move(target));
    std::push_heap(kept.begin(), kept.end(), better);
  }
  std::sort(kept.begin(), kept.end(), better);
  // Must be read before the list is moved away on the next line.
  view.shown = kept.size();
  view.targets = std::move(kept);
  return view;
}

tl::expected<ScrapbookTargetsView, std::string> scrapbook_targets_view(const std::optional<Album>& album,
                                                                       std::uint16_t level,
                                                                       std::uint16_t max_level_diff,
                                                                       std::uint16_t min_level_diff,
                                                                       std::string_view character_key) {
  if (!album)
    return tl::unexpected(std::string(
        "Scrapbook not loaded for this character yet. Start the bot (or open the character once) so the scrapbook is fetched, then try again."));
  const LevelRange range = scrapbook_level_range(level, max_level_diff, min_level_diff);
  // The returned view owns copies of the names, so nothing in it points into the pool after the
  // lock is released. An album that is loaded but empty is valid here.
  return bot::scrapbook_cache::access(
      character_key, [&](ScrapbookCache& cache) { return scan_scrapbook_targets(cache, *album, range); },
      korva_sf_core::clock::system_clock());
}

nlohmann::json ScrapbookTargetsView::serialize_to_value(const ScrapbookTargetsView& v) {
  nlohmann::json targets = nlohmann::json::array();
  for (const ScrapbookTarget& t : v.targets)
    targets.push_back({{"name", answer_text(t.name)},
                       {"level", t.level},
                       {"missing", t.missing},
                       {"total_items", t.total_items},
                       {"failed", t.failed}});
  return {{"targets", std::move(targets)},
          {"total", v.total},
          {"with_items", v.with_items},
          {"shown", v.shown},
          {"in_range", v.in_range}};
}

}  // namespace korva_sf_lib::views
