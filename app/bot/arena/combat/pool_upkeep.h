// Pool upkeep before an album fight: seeds a small pool from the shared index, lets the crawl read on,
// writes and sweeps the pool, shares its findings with the index and gives back players the character has
// outgrown since it lost to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/arena/scrapbook_index.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::combat {

struct LevelBand {
  std::uint16_t min_level = 1;
  std::uint16_t max_level = 1;
  friend bool operator==(const LevelBand&, const LevelBand&) = default;
};

// The levels asked from the shared index around level `level`.
LevelBand download_band(std::uint16_t level, std::uint16_t max_level_diff, std::uint16_t min_level_diff);

// Up to 500 rows with at least one album item that were not handed to the index yet, in pool order.
std::vector<scrapbook_index::SubmitRow> next_submit_row(const scrapbook_cache::ScrapbookCache& cache,
                                                        std::string_view character_key);

// Clears the loss mark of every row lost against at an attribute total the character now beats by 5 %;
// answers how many came back. Nothing for an unknown total (0).
std::uint64_t revive_outgrown(scrapbook_cache::ScrapbookCache& cache, std::uint32_t attribute_total);

struct UpkeepInput {
  std::string character_key;
  const config::BotConfig* settings = nullptr;
  std::uint16_t level = 0;
  scrapbook_cache::AlbumSet owned;
  std::uint32_t attribute_total = 0;
};

// The whole sequence; answers the number of revived rows. Only a failed crawl step is an error. The
// caller holds the session's write lock.
korva_sf_core::Result<std::uint64_t> pool_upkeep(
    korva_sf_core::Session& session, const UpkeepInput& input, const korva_sf_core::clock::Clock& clock,
    const scrapbook_index::IndexEnv& index = scrapbook_index::IndexEnv::from_build());

}  // namespace korva_sf_lib::bot::combat
