#include "app/bot/models/dungeon_run.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::models::dungeon_run {
namespace {

namespace json = korva_sf_core::json;
using json::Parsed;
using json::Reader;

constexpr std::string_view kDir = "dungeon-runs";
constexpr std::string_view kChoice = "struct Choice";

// The fields in declaration order; the first eight are required.
constexpr std::string_view kFields[] = {"floor",         "hp_share",    "keys",    "blessings", "curses",
                                        "offered",       "taken",       "trapped", "hp_change", "keys_change",
                                        "floors_gained", "items_found", "died"};
constexpr std::size_t kFieldCount = std::size(kFields);
constexpr std::size_t kRequired = 8;

struct Entry {
  std::vector<Choice> rows;
  // The ledger's file, a record: while it cannot be read, the rows go on in memory and the file is kept and
  // not written over; it is read again before each save, and the rows of this run go after the file's. One
  // that did not read goes aside before the first save. Shared with a save made after the cache's lock is
  // let go. None without a configuration directory.
  std::shared_ptr<store::StoreFile> file;
};

struct Cache {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

Parsed<void> fail(Reader& r) {
  return json::fail_with(r.error_here("invalid ledger"));
}

template <class T>
Parsed<void> read_unsigned(Reader& r, const json::IntForm& form, T& out) {
  auto v = r.read_unsigned(form);
  if (!v) return json::fail_with(std::move(v).error());
  out = static_cast<T>(*v);
  return {};
}

template <class T>
Parsed<void> read_optional(Reader& r, std::optional<T>& out, auto read) {
  auto null = r.take_null();
  if (!null) return json::fail_with(std::move(null).error());
  if (*null) {
    out.reset();
    return {};
  }
  T value{};
  if (auto v = read(value); !v) return v;
  out = value;
  return {};
}

Parsed<void> read_i32(Reader& r, std::int32_t& out) {
  auto v = r.read_signed(json::kI32);
  if (!v) return json::fail_with(std::move(v).error());
  out = static_cast<std::int32_t>(*v);
  return {};
}

Parsed<void> read_bool(Reader& r, bool& out) {
  auto v = r.read_bool();
  if (!v) return json::fail_with(std::move(v).error());
  out = *v;
  return {};
}

Parsed<void> read_offered(Reader& r, std::array<std::string, 2>& out) {
  if (auto b = r.begin_array("an array of length 2"); !b) return b;
  for (auto& text : out) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    if (!*more) return fail(r);
    auto s = r.read_string();
    if (!s) return json::fail_with(std::move(s).error());
    text = std::move(*s);
  }
  return r.end_array();
}

Parsed<void> read_field(Reader& r, std::size_t field, Choice& c) {
  switch (field) {
    case 0:
      return read_unsigned(r, json::kU32, c.floor);
    case 1:
      return read_unsigned(r, json::kU32, c.hp_share);
    case 2:
      return read_unsigned(r, json::kU32, c.keys);
    case 3:
      return read_unsigned(r, json::kU8, c.blessings);
    case 4:
      return read_unsigned(r, json::kU8, c.curses);
    case 5:
      return read_offered(r, c.offered);
    case 6:
      return read_unsigned(r, json::kU64, c.taken);
    case 7:
      return read_bool(r, c.trapped);
    case 8:
      return read_optional(r, c.hp_change, [&](std::int32_t& v) { return read_i32(r, v); });
    case 9:
      return read_optional(r, c.keys_change, [&](std::int32_t& v) { return read_i32(r, v); });
    case 10:
      return read_optional(r, c.floors_gained, [&](std::int32_t& v) { return read_i32(r, v); });
    case 11:
      return read_optional(r, c.items_found,
                           [&](std::uint32_t& v) { return read_unsigned(r, json::kU32, v); });
    default:
      return read_optional(r, c.died, [&](bool& v) { return read_bool(r, v); });
  }
}

Parsed<Choice> read_choice(Reader& r) {
  auto form = r.begin_record(kChoice);
  if (!form) return json::fail_with(std::move(form).error());
  Choice c;
  if (*form == Reader::Container::Array) {
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      auto more = r.next_element();
      if (!more) return json::fail_with(std::move(more).error());
      if (!*more) return json::fail_with(r.error_here("invalid ledger"));
      if (auto v = read_field(r, f, c); !v) return json::fail_with(std::move(v).error());
    }
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    return c;
  }
  bool seen[kFieldCount] = {};
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    const auto* at = std::find(std::begin(kFields), std::end(kFields), **key);
    const auto field = static_cast<std::size_t>(at - std::begin(kFields));
    if (field < kFieldCount && seen[field]) return json::fail_with(r.error_here("duplicate field"));
    if (auto colon = r.colon(); !colon) return json::fail_with(std::move(colon).error());
    if (field == kFieldCount) {
      if (auto s = r.skip_value(); !s) return json::fail_with(std::move(s).error());
      continue;
    }
    seen[field] = true;
    if (auto v = read_field(r, field, c); !v) return json::fail_with(std::move(v).error());
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  for (std::size_t f = 0; f < kRequired; ++f)
    if (!seen[f]) return json::fail_with(r.error_here("missing field"));
  return c;
}

Parsed<std::vector<Choice>> read_rows(Reader& r) {
  if (auto b = r.begin_array("a sequence"); !b) return json::fail_with(std::move(b).error());
  std::vector<Choice> rows;
  while (true) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    if (!*more) break;
    auto c = read_choice(r);
    if (!c) return json::fail_with(std::move(c).error());
    rows.push_back(std::move(*c));
  }
  if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
  return rows;
}

Parsed<std::vector<Choice>> read_ledger(Reader& r) {
  auto form = r.begin_record("struct RunLedger");
  if (!form) return json::fail_with(std::move(form).error());
  std::vector<Choice> rows;
  if (*form == Reader::Container::Array) {
    auto more = r.next_element();
    if (!more) return json::fail_with(std::move(more).error());
    if (*more) {
      auto read = read_rows(r);
      if (!read) return read;
      rows = std::move(*read);
    }
    if (auto e = r.end_array(); !e) return json::fail_with(std::move(e).error());
    return rows;
  }
  bool seen = false;
  while (true) {
    auto key = r.next_key();
    if (!key) return json::fail_with(std::move(key).error());
    if (!*key) break;
    const bool choices = **key == "choices";
    if (choices && seen) return json::fail_with(r.error_here("duplicate field"));
    if (auto colon = r.colon(); !colon) return json::fail_with(std::move(colon).error());
    if (!choices) {
      if (auto s = r.skip_value(); !s) return json::fail_with(std::move(s).error());
      continue;
    }
    seen = true;
    auto read = read_rows(r);
    if (!read) return read;
    rows = std::move(*read);
  }
  if (auto e = r.end_object(); !e) return json::fail_with(std::move(e).error());
  return rows;
}

void write_choice(json::Writer& w, const Choice& c) {
  w.begin_object();
  w.key("floor").unsigned_int(c.floor);
  w.key("hp_share").unsigned_int(c.hp_share);
  w.key("keys").unsigned_int(c.keys);
  w.key("blessings").unsigned_int(c.blessings);
  w.key("curses").unsigned_int(c.curses);
  w.key("offered").begin_array().string(c.offered[0]).string(c.offered[1]).end_array();
  w.key("taken").unsigned_int(c.taken);
  w.key("trapped").boolean(c.trapped);
  if (c.hp_change) w.key("hp_change").signed_int(*c.hp_change);
  if (c.keys_change) w.key("keys_change").signed_int(*c.keys_change);
  if (c.floors_gained) w.key("floors_gained").signed_int(*c.floors_gained);
  if (c.items_found) w.key("items_found").unsigned_int(*c.items_found);
  if (c.died) w.key("died").boolean(*c.died);
  w.end_object();
}

std::string safe_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool in_char = false;  // inside a multi-byte character, whose bytes give one '_'
  for (char ch : key) {
    const auto b = static_cast<unsigned char>(ch);
    const bool continuation = (b & 0xc0) == 0x80;
    if (continuation && in_char) continue;
    in_char = b >= 0x80;
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    out.push_back(alnum ? ch : '_');
  }
  return out;
}

// A u32 value read as signed 32 bits, raised to 0 when negative.
std::int32_t non_negative(std::uint32_t v) {
  return v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
             ? 0
             : static_cast<std::int32_t>(v);
}

// The character's entry, made with its file on first use; `look` reads the file then (a save before any
// load writes over it as it is).
Entry& entry_locked(Cache& c, std::string_view key, bool look) {
  if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  Entry e;
  if (auto path = ledger_path(key)) {
    e.file = std::make_shared<store::StoreFile>(store::Kind::Record, std::move(*path));
    if (look) e.rows = e.file->look(decode_ledger).value.value_or(std::vector<Choice>{});
  }
  return c.entries.emplace(std::string(key), std::move(e)).first->second;
}

// The file's rows, then the run's, the newest kMaxRows kept.
std::vector<Choice> joined(std::vector<Choice> file, const std::vector<Choice>& run) {
  file.insert(file.end(), run.begin(), run.end());
  if (file.size() > kMaxRows) file.erase(file.begin(), file.end() - static_cast<std::ptrdiff_t>(kMaxRows));
  return file;
}

}  // namespace

std::uint32_t hp_share(std::int64_t hp, std::int64_t max_hp) {
  if (max_hp < 1) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t scaled = 0;
  if (hp > kMax / 100)
    scaled = kMax;
  else if (hp < std::numeric_limits<std::int64_t>::min() / 100)
    scaled = std::numeric_limits<std::int64_t>::min();
  else
    scaled = hp * 100;
  const std::int64_t q = scaled / max_hp;
  if (q < 0 || q > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return 0;
  return static_cast<std::uint32_t>(q);
}

std::string encode_ledger(const std::vector<Choice>& rows) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object().key("choices").begin_array();
  for (const auto& c : rows)
    write_choice(w, c);
  w.end_array().end_object();
  return out;
}

std::optional<std::vector<Choice>> decode_ledger(std::string_view text) {
  Reader r(text);
  auto rows = read_ledger(r);
  if (!rows || !r.finish()) return std::nullopt;
  return std::move(*rows);
}

std::optional<std::filesystem::path> ledger_path(std::string_view character_key) {
  return store::data_path(std::string(kDir) + "/" + safe_key(character_key) + ".json");
}

std::vector<Choice> load(std::string_view character_key) {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  return entry_locked(c, character_key, true).rows;
}

tl::expected<std::vector<Choice>, std::string> load_for_view(std::string_view character_key) {
  std::vector<Choice> rows;
  std::shared_ptr<store::StoreFile> file;
  {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    const Entry& e = entry_locked(c, character_key, true);
    rows = e.rows;
    file = e.file;
  }
  if (!file || file->readable_now()) return rows;
  // A look only: the save that reads the file again takes it up.
  auto found = file->read_again(decode_ledger);
  if (found.not_now) return tl::unexpected(file->cannot_read_now(file->path().string()));
  // It reads again: the file's rows and the run's, as the next save joins them.
  if (!found.value) return rows;
  return joined(std::move(*found.value), rows);
}

void append(std::string_view character_key, const std::vector<Choice>& given) {
  Cache& c = cache();
  std::shared_ptr<store::StoreFile> file;
  {
    std::lock_guard lock(c.mu);
    file = entry_locked(c, character_key, false).file;
  }
  std::vector<Choice> rows = given;
  if (file && !file->readable_now()) {
    auto found = file->read_again(decode_ledger);
    std::lock_guard lock(c.mu);
    Entry& e = entry_locked(c, character_key, false);
    if (found.not_now) {
      // Still not readable: the file is kept as it is; the rows go on in memory.
      e.rows = rows;
      return;
    }
    if (file->take_up(found) && found.value) rows = joined(std::move(*found.value), rows);
  }
  std::uint64_t order = 0;
  {
    std::lock_guard lock(c.mu);
    entry_locked(c, character_key, false).rows = rows;
    order = store::next_write_order();
  }
  if (file) file->write(encode_ledger(rows), order);
}

void record_pick(std::vector<Choice>& rows, Choice next) {
  if (!rows.empty() && !rows.back().closed()) {
    Choice& last = rows.back();
    last.died = false;
    last.hp_change = non_negative(next.hp_share) - non_negative(last.hp_share);
    last.keys_change = non_negative(next.keys) - non_negative(last.keys);
    last.floors_gained = non_negative(next.floor) - non_negative(last.floor);
  }
  if (rows.size() >= kMaxRows)
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - (kMaxRows - 1)));
  rows.push_back(std::move(next));
}

void close_run(std::string_view character_key, bool died) {
  std::vector<Choice> rows = load(character_key);
  if (rows.empty() || rows.back().closed()) return;
  Choice& last = rows.back();
  last.died = died;
  last.hp_change = died ? -non_negative(last.hp_share) : 0;
  last.keys_change = 0;
  last.floors_gained = 0;
  append(character_key, rows);
}

std::vector<DoorTypeSummary> summarise_rows(const std::vector<Choice>& rows) {
  std::map<std::string, DoorTypeSummary, std::less<>> by_type;
  auto entry = [&](const std::string& typ) -> DoorTypeSummary& {
    auto it = by_type.find(typ);
    if (it == by_type.end()) {
      it = by_type.emplace(typ, DoorTypeSummary{}).first;
      it->second.typ = typ;
    }
    return it->second;
  };
  auto running_mean = [](std::optional<float>& mean, std::optional<std::int32_t> value, std::uint32_t n) {
    if (!value) return;
    const auto x = static_cast<float>(*value);
    mean = mean ? *mean + (x - *mean) / static_cast<float>(n) : x;
  };
  for (const Choice& row : rows) {
    if (row.taken > 1) continue;
    const std::string& taken_typ = row.offered[row.taken];
    for (std::size_t i = 0; i < 2; ++i) {
      DoorTypeSummary& s = entry(row.offered[i]);
      ++s.offered;
      if (i == row.taken)
        ++s.taken;
      else if (taken_typ != row.offered[i])
        ++s.passed_over;
    }
    if (!row.closed()) continue;
    DoorTypeSummary& s = entry(taken_typ);
    const std::uint32_t n = ++s.samples;
    running_mean(s.mean_hp_change, row.hp_change, n);
    running_mean(s.mean_keys_change, row.keys_change, n);
    running_mean(s.mean_floors_gained, row.floors_gained, n);
    if (row.died == true) ++s.deaths;
  }
  std::vector<DoorTypeSummary> out;
  out.reserve(by_type.size());
  for (auto& [typ, s] : by_type)
    out.push_back(std::move(s));
  std::sort(out.begin(), out.end(), [](const DoorTypeSummary& a, const DoorTypeSummary& b) {
    if (a.samples != b.samples) return a.samples > b.samples;
    if (a.offered != b.offered) return a.offered > b.offered;
    return a.typ < b.typ;
  });
  return out;
}

LedgerReadiness readiness_of(const std::vector<Choice>& rows) {
  const std::vector<DoorTypeSummary> summary = summarise_rows(rows);
  LedgerReadiness r;
  for (const DoorTypeSummary& s : summary) {
    if (s.samples >= kMinSamples)
      r.ready_types.emplace_back(s.typ, s.samples);
    else if (s.taken >= 1)
      r.under_sampled.emplace_back(s.typ, s.samples);
    else if (s.typ != "Blocked")
      r.never_taken.push_back(s.typ);
  }
  std::sort(r.never_taken.begin(), r.never_taken.end());
  std::sort(r.under_sampled.begin(), r.under_sampled.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::sort(r.ready_types.begin(), r.ready_types.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  for (const Choice& row : rows)
    if (row.closed()) ++r.closed_rows;
  r.open_rows = static_cast<std::uint32_t>(rows.size()) - r.closed_rows;
  r.door_types = static_cast<std::uint32_t>(summary.size());
  r.ready = !r.ready_types.empty();
  return r;
}

std::vector<DoorTypeSummary> summarise(std::string_view character_key) {
  return summarise_rows(load(character_key));
}

LedgerReadiness ledger_view(std::string_view character_key) {
  return readiness_of(load(character_key));
}

void reset_cache_for_tests() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.entries.clear();
}

}  // namespace korva_sf_lib::bot::models::dungeon_run
