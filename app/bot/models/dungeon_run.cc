#include "app/bot/models/dungeon_run.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "app/records/journal.h"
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
  // The ledger's file and the journal of changes beside it ("<file>.journal"), a record: a save appends
  // what changed (the last row closed, a row added) and folds the rows into the file once the journal has
  // grown to its size. While either cannot be read, the rows go on in memory and nothing is written over
  // them; they are read again before each save, and the rows of this run go after theirs (a fold). One
  // that did not read goes aside before the first fold. None without a configuration directory.
  std::optional<store::Journal> journal;
  // The next save folds: the entry was made by a save without a look (which writes over the file as it
  // is), the file went aside or was joined, or a write did not land.
  bool fold_due = false;
};

struct Cache {
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> entries;
  // Each character's saves take turns, taken before `mu`: a change is taken and written before the next
  // one is taken, so the journal holds them in their order.
  store::KeyedMutex turns;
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

// Makes room for one more row: the oldest go so that kMaxRows - 1 remain.
void make_room(std::vector<Choice>& rows) {
  if (rows.size() >= kMaxRows)
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - (kMaxRows - 1)));
}

// A change as the journal holds it: {"last":<row>} replaces the last row (its outcome came), {"add":<row>}
// adds a row, the newest kMaxRows kept.
std::string change_record(std::string_view what, const Choice& row) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key(what);
  write_choice(w, row);
  w.end_object();
  return out;
}

// Applies one change record; one that does not read is passed over.
void apply_change(std::vector<Choice>& rows, std::string_view record) {
  Reader r(record);
  if (!r.begin_object("a change")) return;
  auto key = r.next_key();
  if (!key || !*key) return;
  const bool last = **key == "last";
  if (!last && **key != "add") return;
  if (!r.colon()) return;
  auto row = read_choice(r);
  if (!row || !r.end_object() || !r.finish()) return;
  if (last) {
    if (!rows.empty()) rows.back() = std::move(*row);
    return;
  }
  make_room(rows);
  rows.push_back(std::move(*row));
}

// The records that turn `old` into `rows`: the last row replaced, then rows added (each keeping the newest
// kMaxRows), as a door pick and a run's end change the ledger; none when `rows` is not such a change.
std::optional<std::vector<std::string>> changes(const std::vector<Choice>& old,
                                                const std::vector<Choice>& rows) {
  const std::size_t n = old.size(), m = rows.size();
  for (std::size_t k = 0; k <= std::min<std::size_t>(m, 2); ++k) {
    if (m != (k == 0 ? n : std::min(n + k, kMaxRows))) continue;
    const std::size_t kept = m - k;  // old's newest rows, the last of them maybe replaced
    if (kept > n) continue;
    if (!std::equal(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept == 0 ? 0 : kept - 1),
                    old.end() - static_cast<std::ptrdiff_t>(kept)))
      continue;
    std::vector<std::string> out;
    if (kept > 0 && rows[kept - 1] != old.back()) out.push_back(change_record("last", rows[kept - 1]));
    for (std::size_t i = kept; i < m; ++i)
      out.push_back(change_record("add", rows[i]));
    return out;
  }
  return std::nullopt;
}

// The rows a read of the file and its journal holds; `unusable` when the file's content cannot be used
// (its rows are left out; the journal's changes still apply).
std::vector<Choice> rows_of(const store::Journal::Read& read, bool& unusable) {
  std::vector<Choice> rows;
  unusable = read.file.status == store::ReadStatus::Unreadable;
  if (read.file.status == store::ReadStatus::Ok) {
    if (auto found = decode_ledger(read.file.bytes))
      rows = std::move(*found);
    else
      unusable = true;
  }
  for (const auto& record : read.records)
    apply_change(rows, record);
  return rows;
}

// The character's entry, made with its journal on first use; `look` reads the file and its journal then
// (a save before any load writes over them as they are).
Entry& entry_locked(Cache& c, std::string_view key, bool look) {
  if (auto it = c.entries.find(key); it != c.entries.end()) return it->second;
  Entry e;
  if (auto path = ledger_path(key)) {
    e.journal.emplace(store::Kind::Record, std::move(*path));
    e.fold_due = !look;
    if (look)
      if (auto read = e.journal->read(); !read.not_now) {
        bool unusable = false;
        e.rows = rows_of(read, unusable);
        if (unusable) {
          e.journal->keep_file_aside();
          e.fold_due = true;
        }
      }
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
  std::optional<store::Journal> journal;
  {
    Cache& c = cache();
    std::lock_guard lock(c.mu);
    const Entry& e = entry_locked(c, character_key, true);
    rows = e.rows;
    journal = e.journal;
  }
  if (!journal || journal->readable_now()) return rows;
  // A look only: the save that reads the file again takes it up.
  auto read = journal->peek();
  // "<file> cannot be read now: <reason>", of the one of the two that could not be read.
  if (read.not_now) {
    for (const auto& path : {journal->file_path(), journal->journal_path()})
      if (const std::string named = path.string() + ": "; read.reason.starts_with(named))
        return tl::unexpected(path.string() + " cannot be read now: " + read.reason.substr(named.size()));
    return tl::unexpected(journal->cannot_read_now(journal->file_path().string()));
  }
  // It reads again: the file's rows and the run's, as the next save joins them.
  bool unusable = false;
  return joined(rows_of(read, unusable), rows);
}

std::vector<Choice> stored(std::string_view character_key) {
  auto path = ledger_path(character_key);
  if (!path) return {};
  auto read = store::Journal(store::Kind::Record, *path).peek();
  if (read.not_now) return {};
  bool unusable = false;
  return rows_of(read, unusable);
}

void append(std::string_view character_key, const std::vector<Choice>& given) {
  Cache& c = cache();
  const std::string key(character_key);
  auto turn = c.turns.lock(key);
  std::optional<store::Journal> journal;
  {
    std::lock_guard lock(c.mu);
    journal = entry_locked(c, key, false).journal;
  }
  std::optional<std::vector<Choice>> file_rows;
  if (journal && !journal->readable_now()) {
    auto read = journal->read();
    if (read.not_now) {
      // Still not readable: both files are kept as they are; the rows go on in memory.
      std::lock_guard lock(c.mu);
      entry_locked(c, key, false).rows = given;
      return;
    }
    bool unusable = false;
    file_rows = rows_of(read, unusable);
    if (unusable) journal->keep_file_aside();
  }
  // What is written is taken under the lock with its order stamp and written after it is let go.
  std::optional<std::vector<std::string>> records;
  std::optional<std::string> whole;
  std::uint64_t order = 0;
  {
    std::lock_guard lock(c.mu);
    Entry& e = entry_locked(c, key, false);
    std::vector<Choice> rows = file_rows ? joined(std::move(*file_rows), given) : given;
    if (file_rows) e.fold_due = true;
    if (!e.fold_due) records = changes(e.rows, rows);
    e.rows = std::move(rows);
    if (!journal) return;
    // The first rows of a character without a file make its file.
    if (!records || journal->file_bytes() == 0 || journal->fold_due_with(*records))
      whole = encode_ledger(e.rows);
    else if (records->empty())
      return;
    order = store::next_write_order();
  }
  const store::Written written = whole ? journal->fold(*whole, order) : journal->append(*records, order);
  std::lock_guard lock(c.mu);
  entry_locked(c, key, false).fold_due = !written;
}

void record_pick(std::vector<Choice>& rows, Choice next) {
  if (!rows.empty() && !rows.back().closed()) {
    Choice& last = rows.back();
    last.died = false;
    last.hp_change = non_negative(next.hp_share) - non_negative(last.hp_share);
    last.keys_change = non_negative(next.keys) - non_negative(last.keys);
    last.floors_gained = non_negative(next.floor) - non_negative(last.floor);
  }
  make_room(rows);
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
