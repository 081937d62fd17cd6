// The crawled pool of every account: what the bot learned about Hall-of-Fame players who may carry album
// items it still needs, the process-wide registry of one pool per character key, and the pool file that keeps
// it across runs. Every user takes the one registry lock through `access`, which loads an account's pool on
// first use; the row, page and candidate operations below run on a cache the caller holds that way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/records/store.h"
#include "core/base/clock.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::scrapbook_cache {

using korva_sf_core::gamestate::EquipmentIdent;
using AlbumSet = std::set<EquipmentIdent>;

// What the pool knows of one player; the name is the row's key.
struct PoolRow {
  std::vector<EquipmentIdent> idents;  // album items worn when last looked at
  std::optional<std::string> guild;
  std::int64_t seen_at = 0;  // UTC seconds of the last look-up; 0 = never
  std::uint32_t losses = 0;  // lost since the last win
  std::uint32_t player_id = 0;
  std::uint32_t attribute_total = 0;
  std::uint32_t our_total_at_loss = 0;  // own attribute total at the last loss; 0 = none
  std::uint16_t level = 0;
  bool lost_twice = false;  // not stored: losses > 1
  friend bool operator==(const PoolRow&, const PoolRow&) = default;
};

struct ScrapbookCache {
  std::map<std::string, PoolRow> rows;  // name byte order
  AlbumSet won_idents;
  std::map<std::uint32_t, std::uint32_t> losses_by_id;
  std::map<std::uint64_t, std::int64_t> crawled_pages;
  std::map<EquipmentIdent, std::uint32_t> ident_counts;
  std::uint64_t cursor = 0;
  bool cursor_set = false;
  std::int64_t ident_counts_at = 0;
  std::int64_t crawled_at = 0;
  std::int64_t saved_at = 0;
  std::int64_t index_pulled_at = 0;
  std::int64_t token_checked_at = 0;
  std::int64_t swept_at = 0;
  std::uint16_t band = 0;
  // The image this pool was decoded from could not be used whole (a foreign header, rows cut short): the
  // pool's file then goes aside before the next save. Only `decode_pool` sets it.
  bool file_damaged = false;
  friend bool operator==(const ScrapbookCache&, const ScrapbookCache&) = default;
};

inline constexpr std::size_t kMaxRows = 40000;
inline constexpr std::int64_t kSaveInterval = 600;

// ---- the file

// The file name of an account's pool: "srv-1.a_bob_ray-15.bin" for "Srv-1.A|Bob Ray".
std::string pool_file_name(std::string_view character_key);
// In "scrapbook-pool" of the data directory; none without a configuration directory.
std::optional<std::filesystem::path> pool_path(std::string_view character_key);

// The file image of a pool saved at `now`: the newest 40000 rows, names and guilds cut to 60 bytes at a
// character boundary, at most 255 items a row.
std::string encode_pool(const ScrapbookCache& cache, std::int64_t now);

struct DecodedPool {
  ScrapbookCache cache;
  bool header_ok = false;  // long enough and the right magic
};
// Reads a file image; never fails. Rows stop at the first one that does not lie whole within the data.
DecodedPool decode_pool(std::string_view bytes, std::int64_t now);

// The pool as a restarted node reads it: the file with the journal of changes beside it ("<file>.journal",
// where each save appends what changed since the last one, until it has grown to the file's size and the
// file is written whole again). None without a path, when neither holds a pool, or while either cannot be
// read now.
std::optional<ScrapbookCache> stored_pool(std::string_view character_key, std::int64_t now);

// ---- the registry

// Runs `fn` on the account's cache under the registry lock, loading the cache first when the registry has
// none for the key: from its pool file, an empty one when there is none, when it is foreign, or while it
// cannot be read now (the file is kept, read again before each save, and its rows join the pool's once it
// reads, the newer look at a player winning). Never call it again from inside `fn`.
void access_with(std::string_view character_key, const std::function<void(ScrapbookCache&)>& fn,
                 const korva_sf_core::clock::Clock& clock);

template <class F>
auto access(std::string_view character_key, F&& fn, const korva_sf_core::clock::Clock& clock) {
  using R = std::invoke_result_t<F&, ScrapbookCache&>;
  if constexpr (std::is_void_v<R>) {
    access_with(character_key, std::ref(fn), clock);
  } else {
    std::optional<R> out;
    access_with(
        character_key, [&](ScrapbookCache& c) { out.emplace(fn(c)); }, clock);
    return std::move(*out);
  }
}

// Writes what changed in the account's pool since the last save, at most every 600 s, and only when it
// holds a player: nothing when nothing changed, the whole file once its journal has grown to its size.
void save_pool(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
// Empties the account's pool (keeping the losses by id and the gates) and deletes its file and journal;
// fails when they could not be deleted, and then the pool in memory stays as it was.
store::Written reset(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
std::size_t pool_size(std::string_view character_key, const korva_sf_core::clock::Clock& clock);

// Forgets every account's cache (tests only).
void clear_registry_for_tests();

// ---- pool players (all take the current UTC second as `now`)

void upsert_player(ScrapbookCache& cache, const std::string& name, std::uint16_t level,
                   std::vector<EquipmentIdent> idents, std::uint32_t player_id, std::uint32_t attribute_total,
                   std::optional<std::string> guild, std::int64_t now);
void record_win(ScrapbookCache& cache, std::string_view name);
void record_loss(ScrapbookCache& cache, std::string_view name);
bool seen_within_day(const ScrapbookCache& cache, std::string_view name, std::int64_t now);
// Two or more losses, counted by name or by player id.
bool out_of_reach(const ScrapbookCache& cache, const PoolRow& row);
// Still needed: model at most 89, not owned, not beaten since the load.
bool still_needed(const ScrapbookCache& cache, const AlbumSet& owned, const EquipmentIdent& ident);

// The level range of album candidates.
struct LevelWindow {
  bool band_on = false;
  std::uint16_t band = 0;
  std::uint32_t our_total = 0;
  std::uint32_t max_attribute_pct = 0;
  std::uint16_t level = 0;
  std::uint16_t up = 0;
  std::uint16_t down = 0;  // 0 = no lower bound
  bool contains(std::uint16_t player_level) const;
};

std::vector<std::string> names_due_for_refresh(const ScrapbookCache& cache, const LevelWindow& window,
                                               std::size_t count, std::int64_t now);

struct Candidate {
  std::string name;
  std::size_t wanted = 0;
  double weight = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};
// Every album fight candidate the pool yields, in the pool's order.
std::vector<Candidate> next_candidate(const ScrapbookCache& cache, const AlbumSet& owned,
                                      const LevelWindow& window, std::uint32_t attribute_cap);

// Album gain of a list of items: how many are still needed and their weight, 1/sqrt(n) each for an item n
// pool players carry.
std::pair<std::size_t, double> album_gain(const ScrapbookCache& cache, const AlbumSet& owned,
                                          const std::vector<EquipmentIdent>& idents);

// ---- Hall-of-Fame pages and upkeep

// Places the cursor once at the page of the character's own rank.
void place_cursor(ScrapbookCache& cache, std::uint32_t own_rank, std::uint64_t page_count);
std::uint64_t next_page(ScrapbookCache& cache, std::uint64_t page_count, std::int64_t now);
void mark_page_crawled(ScrapbookCache& cache, std::uint64_t page, std::int64_t now);
bool index_pull_due(ScrapbookCache& cache, std::int64_t now);
std::size_t drop_stale(ScrapbookCache& cache, std::uint64_t max_age_seconds, std::int64_t now);
// Players with items whose every album item is owned or beaten: their gear can be forgotten.
std::vector<std::string> nothing_left_players(const ScrapbookCache& cache, const AlbumSet& owned);

// The hourly upkeep of the Combat module: drops players not seen for `scrapbook_cache_max_age_hours` and
// forgets the gear of those with nothing left to take; logs what it did after releasing the lock.
void hourly_upkeep(std::string_view character_key, const config::BotConfig& settings, const AlbumSet& owned,
                   const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::scrapbook_cache
