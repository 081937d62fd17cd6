#include "app/bot/arena/scrapbook_cache.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/config/bot_config.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"

namespace korva_sf_lib::bot::scrapbook_cache {
namespace {

namespace clock = korva_sf_core::clock;
namespace log = korva_sf_core::log;
using korva_sf_core::gamestate::Class;
using korva_sf_core::gamestate::EquipmentSlot;

constexpr log::Target kLog("korva_sf_lib::bot::scrapbook_cache");
constexpr log::Target kScrapbookLog("korva_sf_lib::bot::scrapbook");

constexpr std::uint64_t kMagic = 0x024c4f4f5052564bULL;  // "KVRPOOL" then format version 2
constexpr std::size_t kHeaderSize = 25;
constexpr std::size_t kMaxTextBytes = 60;
constexpr std::size_t kMaxItems = 255;
constexpr std::int64_t kDay = 86400;
constexpr std::uint16_t kLastAlbumModel = 89;

// The game's item type numbers of the ten equipment slots, in the slots' declaration order.
constexpr std::array<std::pair<EquipmentSlot, std::uint8_t>, 10> kSlotCodes = {{
    {EquipmentSlot::Hat, 6},
    {EquipmentSlot::BreastPlate, 3},
    {EquipmentSlot::Gloves, 5},
    {EquipmentSlot::FootWear, 4},
    {EquipmentSlot::Amulet, 8},
    {EquipmentSlot::Belt, 7},
    {EquipmentSlot::Ring, 9},
    {EquipmentSlot::Talisman, 10},
    {EquipmentSlot::Weapon, 1},
    {EquipmentSlot::Shield, 2},
}};

std::uint8_t slot_code(EquipmentSlot s) {
  for (auto [slot, code] : kSlotCodes)
    if (slot == s) return code;
  return 0;
}

std::optional<EquipmentSlot> slot_of_code(std::uint8_t code) {
  for (auto [slot, c] : kSlotCodes)
    if (c == code) return slot;
  return std::nullopt;
}

std::int64_t now_of(const clock::Clock& clk) {
  return std::chrono::duration_cast<std::chrono::seconds>(clk.utc().time_since_epoch()).count();
}

bool utf8_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The longest prefix of at most 60 bytes that ends at a character boundary.
std::string_view cut_text(std::string_view s) {
  if (s.size() <= kMaxTextBytes) return s;
  std::size_t n = kMaxTextBytes;
  while (n > 0 && utf8_continuation(static_cast<unsigned char>(s[n])))
    --n;
  return s.substr(0, n);
}

template <class T>
void put(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

void put_text(std::string& out, std::string_view s) {
  s = cut_text(s);
  out += static_cast<char>(s.size());
  out += s;
}

// A little-endian reader over the image that refuses to step past its end.
struct Cursor {
  std::string_view data;
  std::size_t pos = 0;
  bool has(std::size_t n) const { return n <= data.size() - pos; }
  template <class T>
  T take() {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[pos + i])) << (8 * i);
    pos += sizeof(T);
    return static_cast<T>(v);
  }
  std::string_view bytes(std::size_t n) {
    auto s = data.substr(pos, n);
    pos += n;
    return s;
  }
};

// One row from the image; none when it does not lie whole within the data. An empty name is a row that
// carries nothing.
bool read_row(Cursor& c, std::int64_t save_time, std::int64_t now,
              std::optional<std::pair<std::string, PoolRow>>& out) {
  out.reset();
  if (!c.has(1)) return false;
  auto name_len = c.take<std::uint8_t>();
  if (name_len == 0) return true;
  if (!c.has(name_len)) return false;
  auto name = c.bytes(name_len);
  if (store::invalid_utf8_at(name)) return false;
  if (!c.has(2 + 4 * 5 + 1)) return false;
  PoolRow row;
  row.level = c.take<std::uint16_t>();
  auto age = c.take<std::uint32_t>();
  row.losses = c.take<std::uint32_t>();
  row.player_id = c.take<std::uint32_t>();
  row.attribute_total = c.take<std::uint32_t>();
  row.our_total_at_loss = c.take<std::uint32_t>();
  auto items = c.take<std::uint8_t>();
  if (!c.has(std::size_t{items} * 5 + 1)) return false;
  row.idents.reserve(items);
  for (unsigned i = 0; i < items; ++i) {
    auto class_code = c.take<std::uint8_t>();
    auto slot = slot_of_code(c.take<std::uint8_t>());
    auto model = c.take<std::uint16_t>();
    auto color = c.take<std::uint8_t>();
    if (!slot) continue;
    EquipmentIdent id;
    if (class_code >= 1 && class_code <= 13) id.class_ = static_cast<Class>(class_code - 1);
    id.typ = *slot;
    id.model_id = model;
    id.color = color;
    row.idents.push_back(id);
  }
  auto guild_len = c.take<std::uint8_t>();
  if (!c.has(guild_len)) return false;
  auto guild = c.bytes(guild_len);
  if (guild_len != 0 && !store::invalid_utf8_at(guild)) row.guild = std::string(guild);
  std::int64_t seen;
  if (__builtin_sub_overflow(save_time, static_cast<std::int64_t>(age), &seen))
    seen = std::numeric_limits<std::int64_t>::min();
  row.seen_at = std::min(seen, now);
  row.lost_twice = row.losses > 1;
  out.emplace(std::string(name), std::move(row));
  return true;
}

}  // namespace

std::string pool_file_name(std::string_view character_key) {
  std::string out;
  out.reserve(character_key.size() + 8);
  for (std::size_t i = 0; i < character_key.size(); ++i) {
    auto c = static_cast<unsigned char>(character_key[i]);
    if (utf8_continuation(c)) continue;  // one '_' per character, not per byte
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
      out += static_cast<char>(c);
    else
      out += '_';
  }
  out += '-';
  out += std::to_string(character_key.size());
  out += ".bin";
  return out;
}

std::optional<std::filesystem::path> pool_path(std::string_view character_key) {
  auto dir = store::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "scrapbook-pool" / pool_file_name(character_key);
}

namespace {

// One row in the file's form, its age counted from `save_time`. A nameless row can only be the one-byte row
// that carries nothing.
void put_row(std::string& out, const std::string& name, const PoolRow& row, std::int64_t save_time) {
  if (name.empty()) {
    out += '\0';
    return;
  }
  put_text(out, name);
  put<std::uint16_t>(out, row.level);
  std::int64_t age;
  if (__builtin_sub_overflow(save_time, row.seen_at, &age)) age = std::numeric_limits<std::int64_t>::max();
  put<std::uint32_t>(out, static_cast<std::uint32_t>(std::clamp<std::int64_t>(age, 0, 0xFFFFFFFFLL)));
  put<std::uint32_t>(out, row.losses);
  put<std::uint32_t>(out, row.player_id);
  put<std::uint32_t>(out, row.attribute_total);
  put<std::uint32_t>(out, row.our_total_at_loss);
  std::size_t items = std::min(row.idents.size(), kMaxItems);
  out += static_cast<char>(items);
  for (std::size_t i = 0; i < items; ++i) {
    const auto& id = row.idents[i];
    out += static_cast<char>(id.class_ ? static_cast<int>(*id.class_) + 1 : 0);
    out += static_cast<char>(slot_code(id.typ));
    put<std::uint16_t>(out, id.model_id);
    out += static_cast<char>(id.color);
  }
  put_text(out, row.guild.value_or(""));
}

std::uint32_t stored_cursor(const ScrapbookCache& cache) {
  return cache.cursor <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(cache.cursor) : 0;
}

}  // namespace

std::string encode_pool(const ScrapbookCache& cache, std::int64_t now) {
  std::vector<const std::pair<const std::string, PoolRow>*> kept;
  kept.reserve(cache.rows.size());
  for (const auto& r : cache.rows)
    kept.push_back(&r);
  // Ties in name order: the rows a save keeps are the ones its journal records follow.
  std::stable_sort(kept.begin(), kept.end(),
                   [](auto* a, auto* b) { return a->second.seen_at > b->second.seen_at; });
  if (kept.size() > kMaxRows) kept.resize(kMaxRows);

  std::string out;
  out.reserve(kHeaderSize + kept.size() * 48 + 4 + cache.losses_by_id.size() * 8);
  put<std::uint64_t>(out, kMagic);
  put<std::int64_t>(out, now);
  put<std::uint32_t>(out, stored_cursor(cache));
  out += static_cast<char>(cache.cursor_set ? 1 : 0);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(kept.size()));
  for (const auto* entry : kept)
    put_row(out, entry->first, entry->second, now);
  put<std::uint32_t>(out, cache.losses_by_id.size() <= 0xFFFFFFFFu
                              ? static_cast<std::uint32_t>(cache.losses_by_id.size())
                              : 0);
  if (cache.losses_by_id.size() <= 0xFFFFFFFFu)
    for (auto [id, losses] : cache.losses_by_id) {
      put<std::uint32_t>(out, id);
      put<std::uint32_t>(out, losses);
    }
  return out;
}

DecodedPool decode_pool(std::string_view bytes, std::int64_t now) {
  DecodedPool out;
  if (bytes.size() < kHeaderSize) {
    out.cache.file_damaged = true;
    return out;
  }
  Cursor c{bytes};
  if (c.take<std::uint64_t>() != kMagic) {
    out.cache.file_damaged = true;
    return out;
  }
  out.header_ok = true;
  auto save_time = c.take<std::int64_t>();
  out.cache.cursor = c.take<std::uint32_t>();
  out.cache.cursor_set = c.take<std::uint8_t>() != 0;
  auto count = c.take<std::uint32_t>();

  // Rows are gathered first and put into the map in name order, which makes the map build linear.
  std::vector<std::pair<std::string, PoolRow>> rows;
  rows.reserve(std::min<std::size_t>(count, kMaxRows));
  bool whole = true;
  std::optional<std::pair<std::string, PoolRow>> row;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read_row(c, save_time, now, row)) {
      whole = false;
      break;
    }
    if (row) rows.push_back(std::move(*row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto& map = out.cache.rows;
  for (auto& r : rows) {
    // A name read twice keeps the later row: within equal names the stable sort kept file order.
    if (!map.empty() && std::prev(map.end())->first == r.first)
      std::prev(map.end())->second = std::move(r.second);
    else
      map.emplace_hint(map.end(), std::move(r.first), std::move(r.second));
  }

  if (c.has(4)) {
    auto pairs = c.take<std::uint32_t>();
    for (std::uint32_t i = 0; i < pairs; ++i) {
      if (!c.has(8)) {
        whole = false;
        break;
      }
      auto id = c.take<std::uint32_t>();
      out.cache.losses_by_id[id] = c.take<std::uint32_t>();
    }
  }
  out.cache.file_damaged = !whole;
  return out;
}

namespace {

// ---- the journal of changes beside the file
//
// A save writes what changed since the last one as records of the file's journal, one a line:
//   "p <seen_at> <hex>"  a row as the file holds it, its age counted from its own `seen_at`, so that the
//                        record carries the time and an unchanged row reads the same at every save
//   "s <seen_at> <hex>"  the row of that name was looked at again and found as it was
//   "x <hex>"            the row of that name is gone (swept, or no longer among the newest 40000)
//   "h <cursor> <0|1>"   the cursor and whether it was placed
//   "l <id> <losses>"    the losses of a player id; "d <id>": forgotten
// Once the journal has grown to the file's size, a save writes the file whole in its own form instead
// (the fold), so that an outside reader of the file finds the pool as a whole save left it.

constexpr char kHexDigits[] = "0123456789abcdef";

void put_hex(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
}

std::optional<std::string> unhex(std::string_view text) {
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

template <class T>
std::optional<T> number(std::string_view text) {
  T v{};
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc{} || at != end) return std::nullopt;
  return v;
}

// What the file and its journal hold, as far as a save needs it: the stored rows' names in name order (one
// after the other, `ends` marking where each ends) with a hash of each one's row without its time and the
// time, the cursor and the losses by id. Far smaller than the pool.
struct Saved {
  std::string names;
  std::vector<std::uint32_t> ends;
  std::vector<std::size_t> hashes;
  std::vector<std::int64_t> seen_at;
  std::uint32_t cursor = 0;
  bool cursor_set = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> losses;

  std::size_t size() const { return ends.size(); }
  std::string_view name(std::size_t i) const {
    const std::uint32_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(names).substr(from, ends[i] - from);
  }
};

// Which rows a save keeps: all of them, or the newest 40000 with ties in name order, as the file has them.
struct KeptRows {
  bool all = true;
  std::int64_t seen_at = 0;  // of the last one kept
  const std::string* name = nullptr;
  bool operator()(const std::string& n, const PoolRow& r) const {
    return all || r.seen_at > seen_at || (r.seen_at == seen_at && n <= *name);
  }
};

KeptRows kept_rows(const ScrapbookCache& cache) {
  KeptRows kept;
  if (cache.rows.size() <= kMaxRows) return kept;
  std::vector<const std::pair<const std::string, PoolRow>*> rows;
  rows.reserve(cache.rows.size());
  for (const auto& r : cache.rows)
    rows.push_back(&r);
  auto newer = [](auto* a, auto* b) {
    return a->second.seen_at != b->second.seen_at ? a->second.seen_at > b->second.seen_at
                                                  : a->first < b->first;
  };
  std::nth_element(rows.begin(), rows.begin() + (kMaxRows - 1), rows.end(), newer);
  kept.all = false;
  kept.seen_at = rows[kMaxRows - 1]->second.seen_at;
  kept.name = &rows[kMaxRows - 1]->first;
  return kept;
}

void removal_record(std::vector<std::string>& records, std::string_view name) {
  std::string r = "x ";
  put_hex(r, cut_text(name));
  records.push_back(std::move(r));
}

// Compares the pool as a save keeps it with what is stored (`saved`): `fresh` becomes what is stored after
// the records that bring it there, which go to `records` when given.
void changes(const ScrapbookCache& cache, const Saved& saved, Saved& fresh,
             std::vector<std::string>* records) {
  const KeptRows kept = kept_rows(cache);
  fresh.ends.reserve(std::min(cache.rows.size(), kMaxRows));
  fresh.hashes.reserve(fresh.ends.capacity());
  fresh.seen_at.reserve(fresh.ends.capacity());
  std::string bytes;
  std::size_t j = 0;
  for (const auto& [name, row] : cache.rows) {
    if (name.empty() || !kept(name, row)) continue;  // not in the file either
    for (; j < saved.size() && saved.name(j) < name; ++j)
      if (records) removal_record(*records, saved.name(j));
    bytes.clear();
    put_row(bytes, name, row, row.seen_at);  // age 0: the row without its time
    const std::size_t hash = std::hash<std::string_view>{}(bytes);
    const bool known = j < saved.size() && saved.name(j) == name;
    const bool same_row = known && saved.hashes[j] == hash;
    const bool same_time = known && saved.seen_at[j] == row.seen_at;
    if (known) ++j;
    fresh.names += name;
    fresh.ends.push_back(static_cast<std::uint32_t>(fresh.names.size()));
    fresh.hashes.push_back(hash);
    fresh.seen_at.push_back(row.seen_at);
    if ((same_row && same_time) || !records) continue;
    std::string r = (same_row ? "s " : "p ") + std::to_string(row.seen_at) + " ";
    put_hex(r, same_row ? std::string_view(cut_text(name)) : std::string_view(bytes));
    records->push_back(std::move(r));
  }
  for (; j < saved.size(); ++j)
    if (records) removal_record(*records, saved.name(j));

  fresh.cursor = stored_cursor(cache);
  fresh.cursor_set = cache.cursor_set;
  if (records && (fresh.cursor != saved.cursor || fresh.cursor_set != saved.cursor_set))
    records->push_back("h " + std::to_string(fresh.cursor) + (fresh.cursor_set ? " 1" : " 0"));

  fresh.losses.assign(cache.losses_by_id.begin(), cache.losses_by_id.end());
  if (!records) return;
  auto old = saved.losses.begin();
  for (auto [id, losses] : cache.losses_by_id) {
    for (; old != saved.losses.end() && old->first < id; ++old)
      records->push_back("d " + std::to_string(old->first));
    const bool same = old != saved.losses.end() && old->first == id && old->second == losses;
    if (old != saved.losses.end() && old->first == id) ++old;
    if (!same) records->push_back("l " + std::to_string(id) + " " + std::to_string(losses));
  }
  for (; old != saved.losses.end(); ++old)
    records->push_back("d " + std::to_string(old->first));
}

// Applies one record of the journal; false for one that does not read (it is left out).
bool apply_record(ScrapbookCache& cache, std::string_view record, std::int64_t now) {
  if (record.size() < 3 || record[1] != ' ') return false;
  const std::string_view rest = record.substr(2);
  const std::size_t space = rest.find(' ');
  const std::string_view first = rest.substr(0, space);
  const std::string_view second =
      space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  const bool two = space != std::string_view::npos;
  switch (record[0]) {
    case 'p': {
      auto seen_at = number<std::int64_t>(first);
      auto bytes = two ? unhex(second) : std::nullopt;
      if (!seen_at || !bytes) return false;
      Cursor c{*bytes};
      std::optional<std::pair<std::string, PoolRow>> row;
      if (!read_row(c, *seen_at, now, row) || !row || c.pos != bytes->size()) return false;
      cache.rows.insert_or_assign(std::move(row->first), std::move(row->second));
      return true;
    }
    case 's': {
      auto seen_at = number<std::int64_t>(first);
      auto name = two ? unhex(second) : std::nullopt;
      if (!seen_at || !name) return false;
      auto it = cache.rows.find(*name);
      if (it == cache.rows.end()) return false;
      it->second.seen_at = std::min(*seen_at, now);
      return true;
    }
    case 'x': {
      auto name = two ? std::nullopt : unhex(first);
      if (!name) return false;
      cache.rows.erase(*name);
      return true;
    }
    case 'h': {
      auto cursor = number<std::uint32_t>(first);
      auto set = number<std::uint32_t>(second);
      if (!two || !cursor || !set) return false;
      cache.cursor = *cursor;
      cache.cursor_set = *set != 0;
      return true;
    }
    case 'l': {
      auto id = number<std::uint32_t>(first);
      auto losses = number<std::uint32_t>(second);
      if (!two || !id || !losses) return false;
      cache.losses_by_id[*id] = *losses;
      return true;
    }
    case 'd': {
      auto id = two ? std::nullopt : number<std::uint32_t>(first);
      if (!id) return false;
      cache.losses_by_id.erase(*id);
      return true;
    }
    default:
      return false;
  }
}

// The pool a look at the file and its journal finds.
struct Stored {
  ScrapbookCache cache;
  bool found = false;          // the file's header was accepted, or the journal holds records
  bool file_unusable = false;  // the file's bytes are not a pool, or not a whole one: they go aside
  bool unclean = false;        // that, or a record that does not read: the next save writes the file whole
};

Stored stored_in(const store::Journal::Read& read, std::int64_t now) {
  Stored out;
  if (read.file.status == store::ReadStatus::Ok) {
    auto decoded = decode_pool(read.file.bytes, now);
    out.found = decoded.header_ok;
    out.file_unusable = decoded.cache.file_damaged;
    out.cache = std::move(decoded.cache);
    out.cache.file_damaged = false;
  }
  out.unclean = out.file_unusable || read.file.status == store::ReadStatus::Unreadable;
  for (const auto& record : read.records) {
    out.found = true;
    if (!apply_record(out.cache, record, now)) out.unclean = true;
  }
  return out;
}

struct Pool {
  // The pool's file and the journal of changes beside it, a cache the hunt rebuilds: while either cannot
  // be read the pool starts empty, and both are kept and not written over. None without a configuration
  // directory.
  std::optional<store::Journal> journal;
  // None until the first access loads it; a reset may reach the file before that.
  std::optional<ScrapbookCache> cache;
  // What the file and the journal hold once the writes asked for so far have landed.
  Saved saved;
  // The next save writes the file whole: what is stored could not be used whole, or a write did not land.
  bool fold_next = false;
  // A save's write is on its way: a save meanwhile leaves what changed to the next one, so that the
  // journal's records land in the order they were taken.
  bool saving = false;
  // Counted up by each reset: a save or a read begun before it leaves the pool as the reset left it.
  std::uint64_t generation = 0;
};

struct Registry {
  std::mutex mu;
  std::unordered_map<std::string, Pool> pools;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Memory takes up what a read of the file and the journal found: content not usable whole goes aside and
// the next save folds; `saved` follows what is stored.
ScrapbookCache take_up(Pool& pool, Stored stored) {
  if (stored.file_unusable) pool.journal->keep_file_aside();
  if (stored.unclean) pool.fold_next = true;
  pool.saved = {};
  changes(stored.cache, Saved{}, pool.saved, nullptr);
  return std::move(stored.cache);
}

ScrapbookCache load_pool(Pool& pool, const clock::Clock& clk) {
  if (!pool.journal) return {};
  const auto read = pool.journal->read();
  if (read.not_now) return {};
  Stored stored = stored_in(read, now_of(clk));
  if (stored.found)
    kLog.info(
        "Scrapbook: picked up {} player(s) crawled by an earlier run,              so the hunt starts with a pool instead of building one",
        stored.cache.rows.size());
  return take_up(pool, std::move(stored));
}

// The account's pool with its file, made on first use without a look at the file. Under the registry lock.
Pool& pool_locked(Registry& reg, std::string_view character_key) {
  std::string key(character_key);
  auto it = reg.pools.find(key);
  if (it != reg.pools.end()) return it->second;
  Pool pool;
  if (auto path = pool_path(character_key)) pool.journal.emplace(store::Kind::Cache, std::move(*path));
  return reg.pools.emplace(std::move(key), std::move(pool)).first->second;
}

// Runs `fn(pool, cache)` under the registry lock, the cache loaded first when it was not yet.
template <class F>
decltype(auto) with_pool(std::string_view character_key, const clock::Clock& clk, F&& fn) {
  auto& reg = registry();
  // A plain lock_guard: a holder that threw leaves the mutex free and the table as it was, and it is used on.
  std::lock_guard lock(reg.mu);
  Pool& pool = pool_locked(reg, character_key);
  if (!pool.cache) pool.cache = load_pool(pool, clk);
  return std::forward<F>(fn)(pool, *pool.cache);
}

}  // namespace

void access_with(std::string_view character_key, const std::function<void(ScrapbookCache&)>& fn,
                 const clock::Clock& clk) {
  with_pool(character_key, clk, [&](Pool&, ScrapbookCache& cache) { fn(cache); });
}

std::optional<ScrapbookCache> stored_pool(std::string_view character_key, std::int64_t now) {
  auto path = pool_path(character_key);
  if (!path) return std::nullopt;
  const auto read = store::Journal(store::Kind::Cache, *path).peek();
  if (read.not_now) return std::nullopt;
  Stored stored = stored_in(read, now);
  if (!stored.found) return std::nullopt;
  return std::move(stored.cache);
}

namespace {

// What the file held, joined into a pool built while it could not be read: the newer look at a player wins.
void merge_file(ScrapbookCache& cache, ScrapbookCache file) {
  for (auto& [name, row] : file.rows) {
    auto [it, fresh] = cache.rows.try_emplace(name, row);
    if (!fresh && row.seen_at > it->second.seen_at) it->second = std::move(row);
  }
  cache.won_idents.merge(file.won_idents);
  cache.losses_by_id.merge(file.losses_by_id);
  for (const auto& [page, at] : file.crawled_pages)
    cache.crawled_pages[page] = std::max(cache.crawled_pages[page], at);
  if (cache.ident_counts.empty()) cache.ident_counts = std::move(file.ident_counts);
}

// What one save writes: the records of what changed, or the whole file.
struct Due {
  bool write = false;
  std::vector<std::string> records;
  std::optional<std::string> image;
  std::uint64_t order = 0;
  std::uint64_t generation = 0;
};

}  // namespace

void save_pool(std::string_view character_key, const clock::Clock& clk) {
  std::optional<store::Journal> journal;
  std::uint64_t generation = 0;
  with_pool(character_key, clk, [&](Pool& pool, ScrapbookCache&) {
    journal = pool.journal;
    generation = pool.generation;
  });
  // Read again outside the lock; still not readable: the file and the journal stay as they are.
  std::optional<store::Journal::Read> again;
  if (journal && !journal->readable_now()) {
    again = journal->read();
    if (again->not_now) return;
  }
  Due due;
  with_pool(character_key, clk, [&](Pool& pool, ScrapbookCache& cache) {
    if (again && pool.generation == generation) {
      merge_file(cache, take_up(pool, stored_in(*again, now_of(clk))));
      pool.fold_next = true;  // what memory gathered meanwhile is not in the journal's terms
    }
    auto now = now_of(clk);
    if (now - cache.saved_at < kSaveInterval) return;
    cache.saved_at = now;
    if (cache.rows.empty()) return;
    if (!pool.journal) {
      due.write = true;
      return;
    }
    if (pool.saving) return;
    Saved fresh;
    changes(cache, pool.saved, fresh, &due.records);
    const bool fold = pool.fold_next || pool.journal->file_bytes() == 0 ||
                      (!due.records.empty() && pool.journal->fold_due_with(due.records));
    // Nothing changed since the last save: nothing is written.
    if (!fold && due.records.empty()) return;
    if (fold) {
      due.records.clear();
      due.image = encode_pool(cache, now);
    }
    pool.saved = std::move(fresh);
    pool.fold_next = false;
    pool.saving = true;
    due.order = store::next_write_order();
    due.generation = pool.generation;
    due.write = true;
  });
  if (!due.write) return;
  if (!journal) {
    kScrapbookLog.debug("Scrapbook: wrote the crawled pool ({} KB)", 0);
    return;
  }
  std::size_t bytes = 0;
  store::Written written;
  if (due.image) {
    bytes = due.image->size();
    written = journal->fold(*due.image, due.order);
  } else {
    for (const auto& r : due.records)
      bytes += r.size() + 10;  // with the line's check and end
    written = journal->append(due.records, due.order);
  }
  with_pool(character_key, clk, [&](Pool& pool, ScrapbookCache&) {
    pool.saving = false;
    // What is stored is not known for sure: the next save writes it whole.
    if (!written && pool.generation == due.generation) pool.fold_next = true;
  });
  if (!written) {
    kLog.warn("Scrapbook: could not write the crawled pool: {}", written.error().reason);
    return;
  }
  kScrapbookLog.debug("Scrapbook: wrote the crawled pool ({} KB)", bytes / 1024);
}

store::Written reset(std::string_view character_key, const clock::Clock& clk) {
  std::optional<store::Journal> journal;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mu);
    journal = pool_locked(reg, character_key).journal;
  }
  // The file goes first: a reset that could not remove it leaves the pool as it was.
  if (journal)
    if (auto removed = journal->remove(store::next_write_order()); !removed) return removed;
  with_pool(character_key, clk, [&](Pool& pool, ScrapbookCache& c) {
    c.rows.clear();
    c.won_idents.clear();
    c.crawled_pages.clear();
    c.ident_counts.clear();
    c.cursor = 0;
    c.cursor_set = false;
    c.band = 0;
    c.ident_counts_at = 0;
    c.saved_at = now_of(clk);
    pool.saved = {};
    pool.fold_next = false;
    ++pool.generation;
  });
  // Once more after the pool is empty, so that a save of the old pool that came in between is gone too.
  if (!journal) return {};
  auto again = journal->remove(store::next_write_order());
  // Failed, but no such save came: the file is gone and the pool is empty, so the reset is done.
  std::error_code ec;
  auto gone = [&](const std::filesystem::path& p) {
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found;
  };
  if (!again && gone(journal->file_path()) && gone(journal->journal_path())) return {};
  return again;
}

std::size_t pool_size(std::string_view character_key, const clock::Clock& clk) {
  return access(
      character_key, [](ScrapbookCache& c) { return c.rows.size(); }, clk);
}

void clear_registry_for_tests() {
  auto& reg = registry();
  std::lock_guard lock(reg.mu);
  reg.pools.clear();
}

// ---- pool players

void upsert_player(ScrapbookCache& cache, const std::string& name, std::uint16_t level,
                   std::vector<EquipmentIdent> idents, std::uint32_t player_id, std::uint32_t attribute_total,
                   std::optional<std::string> guild, std::int64_t now) {
  if (player_id != 0)
    std::erase_if(cache.rows,
                  [&](const auto& r) { return r.second.player_id == player_id && r.first != name; });
  auto [it, fresh] = cache.rows.try_emplace(name);
  PoolRow& row = it->second;
  if (fresh) {
    row.player_id = player_id;
    row.attribute_total = attribute_total;
    row.level = level;
  }
  if (!row.idents.empty() && row.idents != idents) row.our_total_at_loss = 0;
  row.level = level;
  row.idents = std::move(idents);
  row.seen_at = now;
  if (player_id != 0) row.player_id = player_id;
  if (attribute_total != 0) row.attribute_total = attribute_total;
  if (guild) row.guild = std::move(guild);
}

void record_win(ScrapbookCache& cache, std::string_view name) {
  auto it = cache.rows.find(std::string(name));
  if (it == cache.rows.end()) return;
  PoolRow& row = it->second;
  for (const auto& id : row.idents)
    if (id.model_id <= kLastAlbumModel) cache.won_idents.insert(id);
  row.losses = 0;
  row.lost_twice = false;
  row.our_total_at_loss = 0;
  if (row.player_id != 0) cache.losses_by_id.erase(row.player_id);
}

void record_loss(ScrapbookCache& cache, std::string_view name) {
  auto it = cache.rows.find(std::string(name));
  if (it == cache.rows.end()) return;
  PoolRow& row = it->second;
  if (row.losses != std::numeric_limits<std::uint32_t>::max()) ++row.losses;
  row.lost_twice = row.losses > 1;
  if (row.player_id != 0) {
    auto& n = cache.losses_by_id[row.player_id];
    if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
  }
}

bool seen_within_day(const ScrapbookCache& cache, std::string_view name, std::int64_t now) {
  auto it = cache.rows.find(std::string(name));
  return it != cache.rows.end() && now - it->second.seen_at < kDay;
}

bool out_of_reach(const ScrapbookCache& cache, const PoolRow& row) {
  std::uint32_t by_id = 0;
  if (row.player_id != 0)
    if (auto it = cache.losses_by_id.find(row.player_id); it != cache.losses_by_id.end()) by_id = it->second;
  return std::max(row.losses, by_id) >= 2;
}

bool still_needed(const ScrapbookCache& cache, const AlbumSet& owned, const EquipmentIdent& ident) {
  return ident.model_id <= kLastAlbumModel && !owned.contains(ident) && !cache.won_idents.contains(ident);
}

bool LevelWindow::contains(std::uint16_t l) const {
  auto plus = [&](std::uint16_t d) { return std::min<std::uint32_t>(std::uint32_t{level} + d, 65535); };
  auto minus = [&](std::uint16_t d) { return level > d ? std::uint32_t{level} - d : 0u; };
  if (l > plus(up)) return false;
  if (down != 0 && l < minus(down)) return false;
  if (band_on && (l > plus(band) || l < minus(band))) return false;
  return true;
}

std::vector<std::string> names_due_for_refresh(const ScrapbookCache& cache, const LevelWindow& window,
                                               std::size_t count, std::int64_t now) {
  if (count == 0) return {};
  std::int64_t cutoff = now - kDay;
  std::vector<std::pair<std::int64_t, const std::string*>> due;
  for (const auto& [name, row] : cache.rows)
    if (window.contains(row.level) && !out_of_reach(cache, row) && row.seen_at <= cutoff)
      due.emplace_back(row.seen_at, &name);
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < due.size() && i < count; ++i)
    out.push_back(*due[i].second);
  return out;
}

std::pair<std::size_t, double> album_gain(const ScrapbookCache& cache, const AlbumSet& owned,
                                          const std::vector<EquipmentIdent>& idents) {
  std::size_t missing = 0;
  double weight = 0;
  for (const auto& id : idents) {
    if (!still_needed(cache, owned, id)) continue;
    ++missing;
    auto it = cache.ident_counts.find(id);
    std::uint32_t n = it == cache.ident_counts.end() || it->second == 0 ? 1 : it->second;
    weight += 1.0 / std::sqrt(static_cast<double>(n));
  }
  return {missing, weight};
}

std::vector<Candidate> next_candidate(const ScrapbookCache& cache, const AlbumSet& owned,
                                      const LevelWindow& window, std::uint32_t attribute_cap) {
  std::vector<Candidate> out;
  for (const auto& [name, row] : cache.rows) {
    if (out_of_reach(cache, row)) continue;
    if (row.our_total_at_loss != 0 &&
        (window.our_total == 0 || std::uint64_t{row.our_total_at_loss} * 105 / 100 > window.our_total))
      continue;
    if (!window.contains(row.level)) continue;
    if (row.attribute_total != 0 && row.attribute_total > attribute_cap) continue;
    auto [wanted, weight] = album_gain(cache, owned, row.idents);
    if (wanted == 0) continue;
    out.push_back({name, wanted, weight});
  }
  return out;
}

// ---- pages and upkeep

void place_cursor(ScrapbookCache& cache, std::uint32_t own_rank, std::uint64_t page_count) {
  if (cache.cursor_set) return;
  std::uint64_t page = own_rank == 0 ? 0 : (own_rank - 1) / 51;
  cache.cursor = page_count == 0 ? 0 : std::min(page, page_count - 1);
  cache.cursor_set = true;
}

std::uint64_t next_page(ScrapbookCache& cache, std::uint64_t page_count, std::int64_t now) {
  std::uint64_t n = std::max<std::uint64_t>(page_count, 1);
  std::uint64_t start = cache.cursor % n;
  std::uint64_t p = start;
  if (!cache.crawled_pages.empty()) {
    for (std::uint64_t looked = 0; looked < n; ++looked) {
      auto it = cache.crawled_pages.find(p);
      if (it == cache.crawled_pages.end() || now - it->second > 21599) break;
      p = (p + 1) % n;
      if (p == start) break;
    }
  }
  cache.crawled_pages[p] = now;
  cache.cursor = (p + 1) % n;
  if (cache.crawled_pages.size() > 2 * n)
    cache.crawled_pages.erase(cache.crawled_pages.lower_bound(n), cache.crawled_pages.end());
  return p;
}

void mark_page_crawled(ScrapbookCache& cache, std::uint64_t page, std::int64_t now) {
  cache.crawled_pages[page] = now;
}

bool index_pull_due(ScrapbookCache& cache, std::int64_t now) {
  if (now - cache.index_pulled_at < 900) return false;
  cache.index_pulled_at = now;
  return true;
}

std::size_t drop_stale(ScrapbookCache& cache, std::uint64_t max_age, std::int64_t now) {
  if (max_age == 0) return 0;
  std::int64_t age = max_age > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                         ? std::numeric_limits<std::int64_t>::max()
                         : static_cast<std::int64_t>(max_age);
  std::int64_t cutoff;
  if (__builtin_sub_overflow(now, age, &cutoff)) cutoff = std::numeric_limits<std::int64_t>::min();
  auto removed = std::erase_if(cache.rows, [&](const auto& r) { return r.second.seen_at < cutoff; });
  if (removed > 0) cache.cursor = 0;
  return removed;
}

std::vector<std::string> nothing_left_players(const ScrapbookCache& cache, const AlbumSet& owned) {
  std::vector<std::string> out;
  for (const auto& [name, row] : cache.rows) {
    if (row.idents.empty()) continue;
    bool left = std::any_of(row.idents.begin(), row.idents.end(),
                            [&](const EquipmentIdent& id) { return still_needed(cache, owned, id); });
    if (!left) out.push_back(name);
  }
  return out;
}

void hourly_upkeep(std::string_view character_key, const config::BotConfig& settings, const AlbumSet& owned,
                   const clock::Clock& clk) {
  std::uint32_t hours = settings.scrapbook_cache_max_age_hours;
  auto [dropped, forgotten] = access(
      character_key,
      [&](ScrapbookCache& c) -> std::pair<std::size_t, std::size_t> {
        auto now = now_of(clk);
        if (c.swept_at == 0) {
          c.swept_at = now;
          return {0, 0};
        }
        if (now - c.swept_at < 3600) return {0, 0};
        c.swept_at = now;
        std::size_t removed = hours != 0 ? drop_stale(c, std::uint64_t{hours} * 3600, now) : 0;
        auto names = nothing_left_players(c, owned);
        for (const auto& n : names)
          c.rows[n].idents.clear();
        return {removed, names.size()};
      },
      clk);
  if (dropped > 0)
    kScrapbookLog.info(
        "Scrapbook: dropped {} player(s) last seen over {}h ago: the crawler will read them again", dropped,
        hours);
  if (forgotten > 0)
    kScrapbookLog.info(
        "Scrapbook: forgot the gear of {} cached player(s) who have nothing left we need. They stay listed so we do not look them up again",
        forgotten);
}

}  // namespace korva_sf_lib::bot::scrapbook_cache
