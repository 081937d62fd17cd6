/*
 * Walks the Hall of Fame for players near the character's level and learns what they wear. A crawl
 * that is due reads pages until one shows names in the level band not seen within a day, looks
 * those players up, spends what is left of the budget on stale pool rows, writes the results to
 * the scrapbook cache and offers them to the shared index. Cursor, crawl time and player rows live
 * in the cache under the account key; a fruitless search leaves a saturation mark in the scrapbook
 * memory that holds off later crawls for a while. An error on the way returns before the looked-up
 * players are stored or shared.
 */
#include "app/bot/arena/scrapbook/crawl.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/arena/scrapbook/scrapbook_memory.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/account_token.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using korva_sf_core::CoreError;
using korva_sf_core::Result;
using scrapbook_index::SubmitRow;

constexpr korva_sf_core::log::Target kCrawlLog("korva_sf_lib::bot::scrapbook");

constexpr std::uint64_t kPageSize = 51;
// Counts the further pages after the first, so one crawl reads at most seven.
constexpr std::uint64_t kMaxProbes = 6;
constexpr auto kSaturatedFor = std::chrono::seconds(300);
// Items with a higher model number never make a player worth keeping for the album.
constexpr std::uint16_t kMaxNeededModel = 89;

std::int64_t utc_seconds(const korva_sf_core::clock::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
}

// Clamps instead of wrapping: 70000 becomes 65535, not 4464.
std::uint16_t sat16(std::uint64_t v) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535));
}

struct Band {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
};

// The level range worth looking up. Upwards it reaches the configured difference, at least 5 but
// no more than 20% of the level; downwards 50%, or less if a non-zero minimum difference is
// smaller. Level 100 with differences of 10 up and 0 down gives 50 to 110. At level 10 both
// percentages are lifted to 5, giving 5 to 15.
Band band_of(const config::BotConfig& settings, std::uint16_t level) {
  const std::uint64_t l = level;
  const std::uint16_t up =
      std::min<std::uint16_t>(std::max<std::uint16_t>(settings.scrapbook_max_level_diff, 5),
                              std::max<std::uint16_t>(sat16(sat16(l * 20) / 100), 5));
  std::uint16_t down = std::max<std::uint16_t>(sat16(sat16(l * 50) / 100), 5);
  if (settings.scrapbook_min_level_diff != 0) down = std::min(settings.scrapbook_min_level_diff, down);
  // The comparison keeps the unsigned subtraction from wrapping when the reach is larger than the
  // level; the range then starts at 0.
  return Band{static_cast<std::uint16_t>(level > down ? level - down : 0), sat16(l + up)};
}

// Offers the crawled players to the shared index. Looked-up rows go in first; the remaining places
// are filled with guild members merely read from a page, who carry name, guild and level but no
// items. Names accepted earlier are left out.
void share(const std::string& key, const config::BotConfig& settings, const std::vector<SubmitRow>& rows,
           const std::vector<gs::HallOfFamePlayer>& entries, const korva_sf_core::clock::Clock& clock,
           const scrapbook_index::IndexEnv& index) {
  if (!settings.scrapbook_shared_index || !scrapbook_index::has_address(index)) return;
  const auto token = account_token::load();
  if (!token) {
    kCrawlLog.debug("Scrapbook index: not signed in, so nothing is shared");
    return;
  }
  const auto host = scrapbook_index::server_host(key);
  if (!host) return;
  std::vector<SubmitRow> offer;
  for (const SubmitRow& row : rows)
    if (!scrapbook_index::was_submitted(key, row.name)) offer.push_back(row);
  for (const gs::HallOfFamePlayer& e : entries) {
    if (offer.size() >= scrapbook_index::kMaxSubmitRows) break;
    if (scrapbook_index::was_submitted(key, e.name)) continue;
    // Looked-up players usually stand on the page as well. Their full row is already in the offer
    // and must not be joined by a bare one; this also drops names read twice when pages overlap.
    if (std::any_of(offer.begin(), offer.end(), [&](const SubmitRow& r) { return r.name == e.name; }))
      continue;
    offer.push_back(SubmitRow{e.name, {}, e.guild, 0, 0, sat16(e.level)});
  }
  if (offer.empty() || !scrapbook_index::may_submit(key, clock)) return;
  const std::vector<std::string> names = row_names(offer);
  const std::size_t sent = std::min(offer.size(), scrapbook_index::kMaxSubmitRows);
  const auto outcome = scrapbook_index::exchange(offer, *host, *token, index);
  scrapbook_index::note_refusal(key, outcome, clock);
  // An accepted request that took nobody does not count as success: the names are not remembered,
  // so they can be offered again, and the reason is logged at most once per cooldown.
  if (outcome.kind == scrapbook_index::SubmitOutcome::Kind::Accepted && outcome.accepted > 0) {
    scrapbook_index::remember_submitted(key, names);
    kCrawlLog.info("Scrapbook: shared {} of {} crawled player(s) with the index", outcome.accepted, sent);
    return;
  }
  const auto note = scrapbook_index::outcome_note(outcome);
  if (note && cooldown_elapsed(module::memory_of(key), Cooldown::IndexShareFailed, 10, clock))
    kCrawlLog.warn("Scrapbook: {} offered {} player(s) to the shared index and none were taken. {}",
                   account_label(key), sent, *note);
}

}  // namespace

std::uint64_t next_crawl_page(std::string_view key, std::uint32_t own_rank, std::uint64_t pages,
                              const korva_sf_core::clock::Clock& clock) {
  const std::int64_t now = utc_seconds(clock);
  return scrapbook_cache::access(
      key,
      [&](scrapbook_cache::ScrapbookCache& c) {
        // The cursor must be placed from the own rank before the next page is drawn from it, so
        // both happen in one access.
        scrapbook_cache::place_cursor(c, own_rank, pages);
        return scrapbook_cache::next_page(c, pages, now);
      },
      clock);
}

std::vector<std::string> row_names(const std::vector<SubmitRow>& rows) {
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const SubmitRow& r : rows)
    names.push_back(r.name);
  return names;
}

// Returns success without doing anything when the interval has not passed or the band is
// saturated. Errors are a failed page request and a session without game state; a failed look at a
// single player is passed over.
Result<void> crawl_and_share(const std::string& key, korva_sf_core::Session& session,
                             const config::BotConfig& settings, std::uint64_t min_interval_secs,
                             const scrapbook_cache::AlbumSet& owned, const korva_sf_core::clock::Clock& clock,
                             const scrapbook_index::IndexEnv& index) {
  const std::int64_t started = utc_seconds(clock);
  const bool due = scrapbook_cache::access(
      key,
      [&](scrapbook_cache::ScrapbookCache& c) {
        // The interval is capped before the cast, since a huge value would turn negative and make
        // the crawl always due.
        if (started - c.crawled_at < static_cast<std::int64_t>(std::min<std::uint64_t>(
                                         min_interval_secs, std::numeric_limits<std::int64_t>::max())))
          return false;
        // Set before anything is sent, so a crawl that fails or is skipped as saturated also has
        // to wait out the interval.
        c.crawled_at = started;
        return true;
      },
      clock);
  if (!due) return {};
  const std::uint16_t level = session.gamestate ? session.gamestate->character.level : 0;
  // The mark counts only for the level it was set at, because a level-up moves the band and may
  // bring new players into it.
  if (auto saturated = scrapbook_memory(key).saturated.get();
      saturated && saturated->level == level && clock.monotonic() - saturated->at < kSaturatedFor) {
    diag::tally("scrapbook", "crawl_skipped_band_saturated");
    return {};
  }
  if (!session.gamestate) return tl::unexpected(CoreError::empty_response());

  // Rounds up: 1021 players at 51 per page make 21 pages. At least one page is assumed, so that
  // `pages - 1` below cannot wrap for an empty hall.
  const std::uint64_t pages = std::max<std::uint64_t>(
      (session.gamestate->hall_of_fames.players_total + kPageSize - 1) / kPageSize, 1);
  const Band band = band_of(settings, level);
  std::uint64_t page = next_crawl_page(key, session.gamestate->character.rank, pages, clock);
  std::uint64_t range_low = 0, range_high = pages - 1, probes = 0;
  std::vector<gs::HallOfFamePlayer> entries;
  std::vector<std::string> fresh;
  std::size_t in_band = 0, last_count = 0;
  for (;;) {
    auto sent = korva_sf_core::session::send_command(session, cmd::HallOfFamePage{.page = page});
    if (!sent) return tl::unexpected(sent.error());
    if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
    const std::vector<gs::HallOfFamePlayer> list = session.gamestate->hall_of_fames.players;
    const std::int64_t now = utc_seconds(clock);
    std::vector<std::string> names;
    std::vector<std::string> band_names;
    for (const auto& e : list) {
      names.push_back(e.name);
      if (e.level >= band.low && e.level <= band.high) band_names.push_back(e.name);
      if (e.guild) entries.push_back(e);
    }
    scrapbook_cache::access(
        key,
        [&](scrapbook_cache::ScrapbookCache& c) {
          for (const auto& e : list) {
            if (!e.guild) continue;
            // A row that exists keeps its items and its last sighting; reading a page refreshes
            // just level and guild, which is no substitute for a look at the player.
            auto [it, added] = c.rows.try_emplace(e.name);
            it->second.level = sat16(e.level);
            it->second.guild = e.guild;
          }
          // Starts anew for each page, so the lookups below work on the last page read, while
          // `entries` collects guild members from all of them.
          fresh.clear();
          for (const auto& n : band_names)
            if (!scrapbook_cache::seen_within_day(c, n, now)) fresh.push_back(n);
        },
        clock);
    record_hof_names(key, settings, names, clock);
    in_band = band_names.size();
    last_count = list.size();
    if (!fresh.empty() || list.empty() || probes >= kMaxProbes) break;
    ++probes;
    // Right region, but everybody in it was seen within the day: go on along the cursor. Only a
    // page with nobody in the band starts the jump by levels below.
    if (in_band > 0) {
      page = scrapbook_cache::access(
          key, [&](scrapbook_cache::ScrapbookCache& c) { return scrapbook_cache::next_page(c, pages, now); },
          clock);
      continue;
    }
    std::vector<std::uint32_t> levels;
    for (const auto& e : list)
      levels.push_back(e.level);
    std::sort(levels.begin(), levels.end());
    // Bisects the hall, taking levels to fall towards later pages. With page 40 of 100 and a
    // median above the band, the range becomes 41 to 99 and the next page 70. The median is one of
    // the page's levels, so with nobody in the band it lies above or below it; the last branch is
    // reached only on page 0, where there is no earlier page to try.
    const std::uint32_t median = levels[levels.size() / 2];
    if (median > band.high) {
      range_low = page + 1;
    } else if (median < band.low && page > 0) {
      range_high = page - 1;
    } else {
      break;
    }
    if (range_high < range_low) break;
    page = range_low + (range_high - range_low) / 2;
    // This page was computed here and not drawn by next_page, so it is entered as crawled by hand.
    scrapbook_cache::access(
        key, [&](scrapbook_cache::ScrapbookCache& c) { scrapbook_cache::mark_page_crawled(c, page, now); },
        clock);
  }
  const std::uint64_t out_of_range = last_count > in_band ? last_count - in_band : 0;

  // A setting of 0 still allows one lookup.
  const std::uint64_t budget = std::max<std::uint64_t>(settings.scrapbook_max_hof_lookups, 1);
  std::uint64_t looked_up = 0, refreshed = 0;
  bool rate_limited = false;
  std::vector<SubmitRow> rows;
  // Looks one player up; false ends the step with the empty-response error.
  auto look_up = [&](const std::string& name) -> Result<bool> {
    auto sent = korva_sf_core::session::send_command(session, cmd::ViewPlayer{.ident = name});
    // A failed send answers false and does not use up the budget; the loops below go on with the
    // next name. A player the server does not return counts as looked up but adds no row.
    if (!sent) return false;
    ++looked_up;
    if (!session.gamestate) return tl::unexpected(CoreError::empty_response());
    if (const gs::OtherPlayer* p = session.gamestate->lookup.player_by_name(name))
      rows.push_back(SubmitRow{name, equipment_ident_of(p->equipment), p->guild, p->player_id,
                               attribute_total_of(*p), p->level});
    return true;
  };
  for (const std::string& name : fresh) {
    if (looked_up >= budget) break;
    if (!rate_limit_allow(key, settings.scrapbook_crawl_requests_per_min, clock)) {
      rate_limited = true;
      break;
    }
    const std::int64_t now = utc_seconds(clock);
    // Asked again right before the lookup, so a player recorded since the page was read costs no
    // request.
    if (scrapbook_cache::access(
            key,
            [&](scrapbook_cache::ScrapbookCache& c) {
              return scrapbook_cache::seen_within_day(c, name, now);
            },
            clock))
      continue;
    if (auto r = look_up(name); !r) return tl::unexpected(r.error());
  }
  // The refresh gets only what the new names left over, and nothing once the rate limit has
  // stopped them. The first condition also keeps `budget - looked_up` from wrapping.
  if (looked_up < budget && !rate_limited) {
    const auto window = level_window(settings, level);
    const std::int64_t now = utc_seconds(clock);
    const auto due_names = scrapbook_cache::access(
        key,
        [&](scrapbook_cache::ScrapbookCache& c) {
          return scrapbook_cache::names_due_for_refresh(c, window, budget - looked_up, now);
        },
        clock);
    for (const std::string& name : due_names) {
      if (looked_up >= budget || !rate_limit_allow(key, settings.scrapbook_crawl_requests_per_min, clock))
        break;
      auto r = look_up(name);
      if (!r) return tl::unexpected(r.error());
      if (*r) ++refreshed;
    }
  }

  const std::uint64_t learned = rows.size();
  std::uint64_t nothing_for_us = 0;
  std::size_t pool = 0;
  const std::int64_t now = utc_seconds(clock);
  scrapbook_cache::access(
      key,
      [&](scrapbook_cache::ScrapbookCache& c) {
        for (const SubmitRow& row : rows) {
          // Worth keeping means at least one item within the model limit that is neither in the
          // album nor already won. Other players are stored too, but with an empty item list, so
          // they stay known without counting as album targets.
          const bool worth =
              std::any_of(row.idents.begin(), row.idents.end(), [&](const gs::EquipmentIdent& i) {
                return i.model_id <= kMaxNeededModel && !owned.contains(i) && !c.won_idents.contains(i);
              });
          if (!worth) ++nothing_for_us;
          scrapbook_cache::upsert_player(c, row.name, row.level,
                                         worth ? row.idents : std::vector<gs::EquipmentIdent>{},
                                         row.player_id, row.stats, row.guild, now);
        }
        pool = c.rows.size();
      },
      clock);
  const std::uint64_t worth_having = learned - nothing_for_us;

  // The rows still hold their full item lists here, including those with nothing for this album.
  if (!rows.empty() || !entries.empty()) share(key, settings, rows, entries, clock, index);

  // Saturated means that all six further pages were used up and nothing useful came of it. A crawl
  // that stopped earlier sets no mark, even if its players had nothing to offer.
  if (worth_having > 0 || probes <= kMaxProbes - 1) {
    diag::tally("scrapbook", "crawl_learned_something");
  } else {
    const auto mono = clock.monotonic();
    scrapbook_memory(key).saturated.set(Saturated{mono, level});
    diag::tally("scrapbook", "crawl_found_nothing_new");
  }
  diag::decide(
      settings.diagnostic_logging, "scrapbook",
      fmt::format(
          "action=crawl page={} probes={} fresh_or_new={}/{} (level {}-{}) looked_up={}/{} (new={} refreshed={}) learned={} (nothing_for_us={} worth_having={}) out_of_range={} pool={} rate_limited={} rate_cap={}/min",
          page, probes, fresh.size(), in_band, band.low, band.high, looked_up, budget,
          looked_up > refreshed ? looked_up - refreshed : 0, refreshed, learned, nothing_for_us, worth_having,
          out_of_range, pool, rate_limited ? "true" : "false", settings.scrapbook_crawl_requests_per_min));
  return {};
}

}  // namespace korva_sf_lib::bot::scrapbook
