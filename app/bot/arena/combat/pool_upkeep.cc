/*
 * Keeps the account's pool of players filled, shared and up to date. One run takes players from
 * the shared index while the pool is small, crawls, saves the pool, does the hourly upkeep,
 * uploads rows not yet submitted, and puts outgrown opponents back. The steps share the cache
 * under the character key and reach it through short access callbacks, with the network calls
 * between them. Only a failed crawl ends the run with an error; a missing token or host merely
 * skips the index step concerned.
 */
#include "app/bot/arena/combat/pool_upkeep.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/bot/arena/scrapbook/crawl.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/account_token.h"
#include "core/base/log.h"

namespace korva_sf_lib::bot::combat {

namespace {

constexpr korva_sf_core::log::Target kCombatLog("korva_sf_lib::bot::combat");
constexpr korva_sf_core::log::Target kScrapbookLog("korva_sf_lib::bot::scrapbook");

// The download is considered at 299 players or fewer. The upload interval below is in seconds, so
// half an hour.
constexpr std::size_t kDownloadBelow = 300;
constexpr std::int64_t kUploadInterval = 1800;

std::uint16_t saturated_times(std::uint16_t level, std::uint32_t factor) {
  // The product is formed in 32 bits and capped before narrowing; without the cap, level 1311
  // times 50 would wrap past 65535 to 14.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(level * factor, 65535));
}

std::int64_t now_secs(const korva_sf_core::clock::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
}

}  // namespace

// The band reaches at most 20 percent of the level up and 50 percent down, but each of these
// limits is at least 5. Level 100 with max_level_diff 30 and min_level_diff 0 gives up 20 and down
// 50, so 50 to 120; a min_level_diff of 10 raises the lower end to 90.
LevelBand download_band(std::uint16_t level, std::uint16_t max_level_diff, std::uint16_t min_level_diff) {
  const std::uint32_t p20 = saturated_times(level, 20);
  const std::uint32_t p50 = saturated_times(level, 50);
  const std::uint32_t up = std::min<std::uint32_t>(std::max<std::uint32_t>(max_level_diff, 5),
                                                   std::max<std::uint32_t>(p20 / 100, 5));
  std::uint32_t down = std::max<std::uint32_t>(p50 / 100, 5);
  // 0 means no limit of its own, so the 50 percent stands. A nonzero value can only narrow the
  // band, even to less than 5.
  if (min_level_diff != 0) down = std::min<std::uint32_t>(min_level_diff, down);
  // Signed, because level 3 minus 5 is -2; the result then ends up at level 1.
  const std::int64_t low = std::max<std::int64_t>(static_cast<std::int64_t>(level) - down, 0);
  LevelBand band;
  band.min_level = static_cast<std::uint16_t>(std::max<std::int64_t>(low, 1));
  band.max_level = static_cast<std::uint16_t>(std::min<std::uint32_t>(level + up, 65535));
  return band;
}

std::vector<scrapbook_index::SubmitRow> next_submit_row(const scrapbook_cache::ScrapbookCache& cache,
                                                        std::string_view character_key) {
  std::vector<scrapbook_index::SubmitRow> rows;
  for (const auto& [name, row] : cache.rows) {
    if (rows.size() >= scrapbook_index::kMaxSubmitRows) break;
    // Rows without idents and names already submitted are passed over without using up a place, so
    // the next call moves on to fresh names.
    if (row.idents.empty() || scrapbook_index::was_submitted(character_key, name)) continue;
    rows.push_back({name, row.idents, row.guild, row.player_id, row.attribute_total, row.level});
  }
  return rows;
}

// A loss at a total of 1001 gives 105105 / 100, rounded down to 1051: a total of 1051 brings the
// row back, 1050 does not. The 64-bit product cannot overflow for 32-bit totals.
std::uint64_t revive_outgrown(scrapbook_cache::ScrapbookCache& cache, std::uint32_t attribute_total) {
  if (attribute_total == 0) return 0;
  std::uint64_t revived = 0;
  for (auto& [name, row] : cache.rows) {
    // 0 means that no loss is held against the row. Reviving writes the same 0, so a row is
    // counted once per loss.
    if (row.our_total_at_loss == 0) continue;
    // Five percent above the total of the loss, the percentage rounded down.
    if (std::uint64_t{attribute_total} >= std::uint64_t{row.our_total_at_loss} * 105 / 100) {
      row.our_total_at_loss = 0;
      ++revived;
    }
  }
  return revived;
}

korva_sf_core::Result<std::uint64_t> pool_upkeep(korva_sf_core::Session& session, const UpkeepInput& input,
                                                 const korva_sf_core::clock::Clock& clock,
                                                 const scrapbook_index::IndexEnv& index) {
  namespace cache_ns = scrapbook_cache;
  const config::BotConfig& settings = *input.settings;
  const std::string& key = input.character_key;

  // 1. Shared-index download while the pool is small; the gate is stamped before the work.
  if (settings.scrapbook_shared_index && scrapbook_index::has_address(index) &&
      cache_ns::pool_size(key, clock) < kDownloadBelow) {
    const bool due = cache_ns::access(
        key, [&](cache_ns::ScrapbookCache& c) { return cache_ns::index_pull_due(c, now_secs(clock)); },
        clock);
    // The token is loaded only when the gate is open, and the host looked up only with a token; an
    // empty result at either point leads past the download.
    auto token = due ? account_token::load() : std::nullopt;
    auto host = token ? scrapbook_index::server_host(key) : std::nullopt;
    if (token && host) {
      const LevelBand band =
          download_band(input.level, settings.scrapbook_max_level_diff, settings.scrapbook_min_level_diff);
      const auto received =
          scrapbook_index::download_pool(*host, band.min_level, band.max_level, *token, index);
      const std::int64_t now = now_secs(clock);
      const std::size_t added = cache_ns::access(
          key,
          [&](cache_ns::ScrapbookCache& c) {
            std::size_t n = 0;
            for (const auto& p : received) {
              // A row already in the pool wins over the index, so its loss mark and own data
              // survive. The check is made here, after the download, because the pool may have
              // changed in the meantime; it also drops repeated names within the answer.
              if (c.rows.contains(p.name) || p.idents.empty()) continue;
              cache_ns::PoolRow row;
              row.idents = p.idents;
              row.guild = p.guild;
              row.seen_at = scrapbook_index::recorded_at(p, now);
              row.player_id = p.player_id;
              row.attribute_total = p.stats;
              row.level = p.level;
              c.rows.emplace(p.name, std::move(row));
              ++n;
            }
            return n;
          },
          clock);
      if (added > 0) {
        kScrapbookLog.info(
            "Scrapbook: took {} player(s) from the shared index for levels {} to {}: the crawler starts from those instead of nothing",
            added, band.min_level, band.max_level);
      }
    }
  }

  // 2. Crawl: its failure ends the run.
  if (settings.scrapbook_crawler_enabled) {
    auto crawled = scrapbook::crawl_and_share(key, session, settings, 0, input.owned, clock, index);
    // Leaves before the save, the upload and the revival, so the caller gets the error and no
    // count.
    if (!crawled) return tl::unexpected(crawled.error());
  }

  // 3-4. File and hourly upkeep.
  cache_ns::save_pool(key, clock);
  cache_ns::hourly_upkeep(key, settings, input.owned, clock);

  // 5. Upload.
  if (settings.scrapbook_shared_index && scrapbook_index::has_address(index)) {
    const bool due = cache_ns::access(
        key,
        [&](cache_ns::ScrapbookCache& c) {
          const std::int64_t now = now_secs(clock);
          if (now - c.token_checked_at < kUploadInterval) return false;
          // Stamped before the token is even loaded: an attempt that finds no token, no rows or a
          // failing server also waits the full 1800 s.
          c.token_checked_at = now;
          return true;
        },
        clock);
    auto token = due ? account_token::load() : std::nullopt;
    auto host = token ? scrapbook_index::server_host(key) : std::nullopt;
    if (token && host) {
      // Collects copies inside the callback, so the exchange below runs after the cache access has
      // ended.
      const auto rows = cache_ns::access(
          key, [&](cache_ns::ScrapbookCache& c) { return next_submit_row(c, key); }, clock);
      if (!rows.empty() && scrapbook_index::may_submit(key, clock)) {
        const auto outcome = scrapbook_index::exchange(rows, *host, *token, index);
        // Receives every outcome, accepted ones included, before the branches below sort them.
        scrapbook_index::note_refusal(key, outcome, clock);
        if (outcome.kind == scrapbook_index::SubmitOutcome::Kind::Accepted && outcome.accepted > 0) {
          // Marks all rows sent, even if fewer were accepted, so next_submit_row does not offer
          // the same names again.
          scrapbook_index::remember_submitted(key, scrapbook::row_names(rows));
          kScrapbookLog.debug("Scrapbook: handed {} crawled player(s) to the shared index", outcome.accepted);
        } else if (auto note = scrapbook_index::outcome_note(outcome);
                   note && cooldown_elapsed(module::memory_of(key), Cooldown::IndexSubmitFailed, 10, clock)) {
          // The cooldown is asked only when there is a note to log, so an outcome without one does
          // not touch it.
          kScrapbookLog.warn("Scrapbook: {} could not share its crawl: {}", scrapbook::account_label(key),
                             *note);
        }
      }
    }
  }

  // 6. Outgrown.
  const std::uint64_t revived = cache_ns::access(
      key, [&](cache_ns::ScrapbookCache& c) { return revive_outgrown(c, input.attribute_total); }, clock);
  if (revived > 0) {
    kCombatLog.info(
        "Combat: we have outgrown {} target(s) the simulator ruled out earlier. They are back in the pool",
        revived);
  }
  return revived;
}

}  // namespace korva_sf_lib::bot::combat
