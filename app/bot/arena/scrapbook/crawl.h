// One crawl step of the album work: reads Hall-of-Fame pages near the character's level, writes the guild
// members it sees into the account's pool, looks up a bounded number of players to learn which album
// items they wear, and offers what it found to the shared scrapbook index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

namespace korva_sf_lib::bot::scrapbook {

// The page to read first; places the account's cursor at the page of the own rank once.
std::uint64_t next_crawl_page(std::string_view character_key, std::uint32_t own_rank, std::uint64_t pages,
                              const korva_sf_core::clock::Clock& clock);

std::vector<std::string> row_names(const std::vector<scrapbook_index::SubmitRow>& rows);

// One step, at most once per `min_interval_secs` per account. The caller holds the session's write lock.
korva_sf_core::Result<void> crawl_and_share(
    const std::string& character_key, korva_sf_core::Session& session, const config::BotConfig& settings,
    std::uint64_t min_interval_secs, const scrapbook_cache::AlbumSet& owned,
    const korva_sf_core::clock::Clock& clock,
    const scrapbook_index::IndexEnv& index = scrapbook_index::IndexEnv::from_build());

}  // namespace korva_sf_lib::bot::scrapbook
