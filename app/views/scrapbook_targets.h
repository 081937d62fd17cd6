// The crawled players worth an album fight: those near the character's level who carry album items the
// character lacks, best first, read from the account's pool under the pool registry's lock.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::bot::scrapbook_cache {
struct ScrapbookCache;
}

namespace korva_sf_lib::views {

inline constexpr std::size_t kMaxScrapbookTargets = 250;
// Items of this model number and above are not album items.
inline constexpr std::uint16_t kFirstUncountedModel = 90;

struct ScrapbookTarget {
  std::string name;
  std::uint16_t level = 0;
  std::uint64_t missing = 0;
  std::uint64_t total_items = 0;
  bool failed = false;
};

struct ScrapbookTargetsView {
  std::vector<ScrapbookTarget> targets;
  std::uint64_t total = 0;
  std::uint64_t with_items = 0;
  std::uint64_t shown = 0;
  std::uint64_t in_range = 0;

  static nlohmann::json serialize_to_value(const ScrapbookTargetsView& view);
};

struct LevelRange {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  friend bool operator==(const LevelRange&, const LevelRange&) = default;
};
LevelRange scrapbook_level_range(std::uint16_t level, std::uint16_t max_level_diff,
                                 std::uint16_t min_level_diff);

using Album = std::set<korva_sf_core::gamestate::EquipmentIdent>;

// The scan of one pool (the caller holds the registry lock).
ScrapbookTargetsView scan_scrapbook_targets(const bot::scrapbook_cache::ScrapbookCache& cache,
                                            const Album& album, LevelRange range);

tl::expected<ScrapbookTargetsView, std::string> scrapbook_targets_view(const std::optional<Album>& album,
                                                                       std::uint16_t level,
                                                                       std::uint16_t max_level_diff,
                                                                       std::uint16_t min_level_diff,
                                                                       std::string_view character_key);

}  // namespace korva_sf_lib::views
