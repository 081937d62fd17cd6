/*
 * Turns the crawled pool of a character into ranked album targets. album_candidates refreshes the
 * item counts kept in the cache when they are old, builds a level window, asks the cache for rows
 * inside it and sorts them. When nothing is left and the search band is on, it moves the band
 * stored in the cache, and once the band has run past its maximum it restarts the band and drops
 * stale rows. The name helpers below it keep a bounded set of vanished players per character and
 * compare names by ASCII letters.
 */
#include "app/bot/arena/scrapbook/album.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/bot/arena/scrapbook/scrapbook_memory.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

namespace clock = korva_sf_core::clock;
namespace log = korva_sf_core::log;
using scrapbook_cache::ScrapbookCache;

constexpr log::Target kLog("korva_sf_lib::bot::scrapbook");
constexpr std::size_t kMaxGone = 10000;
// In seconds. A recount walks the whole pool, so it is not done for each choice; until the next
// one, weights rest on counts that may miss newly added rows.
constexpr std::int64_t kCountsInterval = 600;

std::int64_t now_of(const clock::Clock& clk) {
  return std::chrono::duration_cast<std::chrono::seconds>(clk.utc().time_since_epoch()).count();
}

// Bytes outside A to Z stay untouched, so UTF-8 letters such as Ä do not fold and the length never
// changes.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// level × pct / 100 with the product saturating at 16 bits first, at least 5.
std::uint16_t share_of_level(std::uint16_t level, std::uint32_t pct) {
  // Level 4000 at 50 % gives 200000, capped to 65535, and so 655; level 200 at 20 % gives 40;
  // level 10 at 50 % gives exactly 5.
  std::uint32_t product = std::min<std::uint32_t>(std::uint32_t{level} * pct, 65535);
  return static_cast<std::uint16_t>(std::max<std::uint32_t>(product / 100, 5));
}

// Counts rows the character cannot attack as well, since rarity is meant over the whole pool.
// Items no longer needed are left out.
void rebuild_counts(ScrapbookCache& c, const AlbumSet& owned) {
  c.ident_counts.clear();
  for (const auto& [name, row] : c.rows)
    for (const auto& id : row.idents)
      if (scrapbook_cache::still_needed(c, owned, id)) ++c.ident_counts[id];
}

}  // namespace

std::string_view source_text(CandidateSource source) {
  switch (source) {
    case CandidateSource::Arena:
      return "Arena";
    case CandidateSource::Pool:
      return "Pool";
    case CandidateSource::HallOfFame:
      return "Hall of Fame";
    case CandidateSource::Counterattack:
      return "counterattack";
  }
  return "";
}

LevelWindow level_window(const config::BotConfig& settings, std::uint16_t level) {
  LevelWindow w;
  w.max_attribute_pct = settings.scrapbook_max_attribute_pct;
  w.level = level;
  // At level 200 a setting of 90 is cut to 40 and a setting of 0 is raised to 5.
  w.up = std::min(std::max<std::uint16_t>(settings.scrapbook_max_level_diff, 5), share_of_level(level, 20));
  std::uint16_t f = share_of_level(level, 50);
  // 0 stands for no setting and takes the full half of the level. Other values are taken as they
  // are up to that half: at level 200, 20 stays 20 and 150 becomes 100.
  w.down = settings.scrapbook_min_level_diff == 0 ? f : std::min(settings.scrapbook_min_level_diff, f);
  return w;
}

std::vector<TargetCandidate> album_candidates(const AlbumRequest& request, const config::BotConfig& settings,
                                              const clock::Clock& clk) {
  if (!request.album_active) return {};
  const bool band_on = settings.scrapbook_search_band_enabled;
  // A stored band of 0 means not started, so the start must be at least 1. A step of 0 would leave
  // the band where it is and never reach the sweep.
  const std::uint16_t start = std::max<std::uint16_t>(settings.scrapbook_search_band_start, 1);
  const std::uint16_t step = std::max<std::uint16_t>(settings.scrapbook_search_band_step, 1);
  const std::uint16_t band_max = std::max(start, settings.scrapbook_search_band_max);

  auto picks = scrapbook_cache::access(
      request.character_key,
      [&](ScrapbookCache& c) {
        auto now = now_of(clk);
        if (c.ident_counts_at == 0 || now - c.ident_counts_at >= kCountsInterval) {
          c.ident_counts_at = now;
          rebuild_counts(c, request.owned);
        }
        if (band_on && c.band == 0) c.band = start;
        LevelWindow w = level_window(settings, request.level);
        w.band_on = band_on;
        w.band = c.band;
        w.our_total = request.attribute_total;
        std::uint32_t cap = 0xFFFFFFFFu;
        // With 1000 and 120 % the cap is 1200. An unknown own total keeps the largest value, which
        // is no limit. The minimum is taken before the cast because converting a double beyond the
        // 32-bit range is undefined.
        if (request.attribute_total != 0)
          cap = static_cast<std::uint32_t>(std::min(
              std::trunc(double(request.attribute_total) * settings.scrapbook_max_attribute_pct / 100.0),
              4294967295.0));
        auto out = scrapbook_cache::next_candidate(c, request.owned, w, cap);
        // The name decides last, so equal targets come out in the same order each time.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
          if (a.wanted != b.wanted) return a.wanted > b.wanted;
          if (a.weight != b.weight) return a.weight > b.weight;
          return a.name < b.name;
        });
        return out;
      },
      clk);

  if (picks.empty() && band_on) {
    std::uint16_t next = 0;
    bool swept = scrapbook_cache::access(
        request.character_key,
        [&](ScrapbookCache& c) {
          std::uint32_t current = c.band == 0 ? start : c.band;
          next = static_cast<std::uint16_t>(std::min<std::uint32_t>(current + step, 65535));
          // With start 40, step 10 and maximum 50 the band goes 40, 50 and then back to 40. A step
          // that overshoots is not cut to the maximum: with a maximum of 45 it restarts straight
          // from 40.
          if (next <= band_max) {
            c.band = next;
            return false;
          }
          c.band = start;
          return true;
        },
        clk);
    if (!swept) {
      kLog.debug("Scrapbook: nothing left inside the band: widening to ±{} levels", next);
    } else {
      std::uint64_t max_age = std::uint64_t{settings.scrapbook_cache_max_age_hours} * 3600;
      auto dropped = scrapbook_cache::access(
          request.character_key,
          [&](ScrapbookCache& c) { return scrapbook_cache::drop_stale(c, max_age, now_of(clk)); }, clk);
      kLog.info(
          "Scrapbook: swept out to ±{} levels with nothing left to take. back to ±{} and dropped {} stale player(s) to re-crawl",
          settings.scrapbook_search_band_max, start, dropped);
    }
  }

  std::vector<TargetCandidate> out;
  out.reserve(picks.size());
  for (auto& p : picks) {
    TargetCandidate t;
    t.name = std::move(p.name);
    t.missing = p.wanted;
    t.album_weight = p.weight;
    t.arena_term = 1.0;
    t.source = CandidateSource::Pool;
    out.push_back(std::move(t));
  }
  return out;
}

void mark_gone(std::string_view character_key, std::string_view name) {
  scrapbook_memory(character_key).gone.access([&](auto& set) {
    // A full set is emptied before the insert, so the new name is always kept while the older ones
    // are forgotten.
    if (set.size() >= kMaxGone) set.clear();
    set.insert(ascii_lower(name));
  });
}

// extra_lower has to be in ASCII lower case already; its entries are compared as they stand with
// the folded name.
bool is_gone(std::string_view character_key, const std::set<std::string>& extra_lower,
             std::string_view name) {
  auto lower = ascii_lower(name);
  if (extra_lower.contains(lower)) return true;
  return scrapbook_memory(character_key).gone.read([&](const auto& names) { return names.contains(lower); });
}

bool name_listed(const std::vector<std::string>& names, std::string_view name) {
  auto want = korva_sf_core::misc::trim_ws(name);
  return std::any_of(names.begin(), names.end(), [&](const std::string& entry) {
    auto e = korva_sf_core::misc::trim_ws(entry);
    // Folding keeps the length, so names of different size cannot match and are ruled out before
    // any copy is made.
    return e.size() == want.size() && ascii_lower(e) == ascii_lower(want);
  });
}

}  // namespace korva_sf_lib::bot::scrapbook
