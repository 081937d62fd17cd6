#include "app/bot/services/habits.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/records/journal.h"
#include "app/records/record_thread.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/json/forms.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::habits {
namespace {

namespace json = korva_sf_core::json;
constexpr std::string_view kFields[] = {"busy_after", "idle_after", "streak", "skipped", "requests"};

// Each record keeps its member of the file encoded, so a save encodes only the records changed since the
// last one and copies the others as they are.
struct Entry {
  Habit habit;
  std::string text;  // `"<key>":{...}` as the file holds it
  bool changed = false;
};
using Entries = std::map<std::string, Entry>;
using Record = Entries::value_type;  // its place in the map never moves

struct Store {
  std::mutex mu;
  Entries entries;
  // The records updates have found, by hash: the keys share long prefixes, which makes every step of the
  // map's search a long compare. Filled on first use; entries are never removed but all at once.
  std::unordered_map<std::string_view, Record*> found;
  std::vector<Record*> changed;
  // A record: the file and the journal of changed records beside it. Content that could not be read is
  // kept and not written over; read again before each save, its records joining those of memory (which
  // are newer). A file that did not read goes aside before the first fold.
  std::optional<store::Journal> journal;
  // Since the load or the last save; none before the first update.
  std::optional<korva_sf_core::clock::Instant> saved_at;
  bool unsaved = false;
  // The next save folds: the file's content could not be used and goes aside.
  bool fold_due = false;
  // Changes when the entries are all dropped, so that a `Place` of the old table is not used.
  std::uint64_t table = 1;
  // The saves' turn, taken before `mu`: each takes what changed and writes it before the next one takes
  // its own, so the journal holds a record's changes in the order they were made.
  std::mutex save_turn;
};
Store& store_() {
  static Store s;
  return s;
}

void mark_changed(Store& s, Record& r) {
  if (std::exchange(r.second.changed, true)) return;
  s.changed.push_back(&r);
}

void encode_member(std::string& out, const std::string& key, const Habit& h);

// A record as the file and the journal hold it: `"<key>":{...}`. Its record of the journal reads as the
// members of one object.
std::optional<Habits> parse_member(std::string_view member) {
  std::string object;
  object.reserve(member.size() + 2);
  object.append("{").append(member).append("}");
  return parse_habits(object);
}

// What the file and the journal hold, the journal's records after the file's. `unusable` when the file's
// content cannot be used: its records are left out (the journal's still count).
Habits stored_in(const store::Journal::Read& read, bool& unusable) {
  Habits out;
  unusable = false;
  if (read.file.status == store::ReadStatus::Ok) {
    if (auto file = parse_habits(read.file.bytes))
      out = std::move(*file);
    else
      unusable = true;
  }
  for (const auto& record : read.records)
    if (auto h = parse_member(record))
      for (auto& [key, habit] : *h)
        out[key] = std::move(habit);
  return out;
}

// Takes up the owner's read: a record memory does not hold yet joins it as it is stored (nothing to save);
// a file whose content cannot be used goes aside at the next save, which folds.
void join_stored(Store& s, const store::Journal::Read& read) {
  bool unusable = false;
  Habits stored = stored_in(read, unusable);
  if (unusable) {
    s.journal->keep_file_aside();
    s.fold_due = true;
  }
  for (auto& [key, h] : stored)
    if (auto [it, fresh] = s.entries.try_emplace(key, Entry{std::move(h), {}, false}); fresh)
      encode_member(it->second.text, it->first, it->second.habit);
}

void load(Store& s) {
  auto path = file_path();
  if (!path) return;
  s.journal.emplace(store::Kind::Record, std::move(*path));
  auto read = s.journal->read();
  if (read.not_now) return;
  join_stored(s, read);
}

json::Parsed<void> read_counters(const json::BufferedValue& v, std::vector<std::uint32_t>& into) {
  if (!v.is_array()) return json::fail_with(json::invalid_type(json::unexpected(v), "a sequence"));
  into.clear();
  for (const auto& x : v.as_array()) {
    auto n = json::read_unsigned(x, json::kU32);
    if (!n) return json::fail_with(n.error());
    into.push_back(static_cast<std::uint32_t>(*n));
  }
  return {};
}

json::Parsed<Habit> read_habit(const json::BufferedValue& v) {
  Habit h;
  auto read = json::read_record(v, "struct Habit", kFields, json::Missing::Refuse,
                                [&](std::size_t field, const json::BufferedValue& x) -> json::Parsed<void> {
                                  if (field == 0) return read_counters(x, h.busy_after);
                                  if (field == 1) return read_counters(x, h.idle_after);
                                  auto n = json::read_unsigned(x, field == 4 ? json::kU64 : json::kU16);
                                  if (!n) return json::fail_with(n.error());
                                  if (field == 2) h.streak = static_cast<std::uint16_t>(*n);
                                  if (field == 3) h.skipped = static_cast<std::uint16_t>(*n);
                                  if (field == 4) h.requests = *n;
                                  return {};
                                });
  if (!read) return json::fail_with(read.error());
  return h;
}

void write_counters(json::Writer& w, const std::vector<std::uint32_t>& counters) {
  w.begin_array();
  for (auto c : counters)
    w.unsigned_int(c);
  w.end_array();
}

// A record's object, `{"busy_after":[...],...}`.
void write_record(json::Writer& w, const Habit& h) {
  w.begin_object().key("busy_after");
  write_counters(w, h.busy_after);
  w.key("idle_after");
  write_counters(w, h.idle_after);
  w.key("streak").unsigned_int(h.streak).key("skipped").unsigned_int(h.skipped);
  w.key("requests").unsigned_int(h.requests).end_object();
}

// One member as the whole file's writer puts it (`"<key>":{...}`), into the record's own text, whose
// room is reused.
void encode_member(std::string& out, const std::string& key, const Habit& h) {
  out.clear();
  json::write_escaped(out, key);
  out += ':';
  json::Writer w(out);
  write_record(w, h);
}

// Under the store's lock: the file's text from the members, the changed ones encoded afresh.
std::string document_locked(Store& s) {
  for (Record* r : s.changed) {
    encode_member(r->second.text, r->first, r->second.habit);
    r->second.changed = false;
  }
  s.changed.clear();
  std::size_t size = 2;
  for (const auto& [key, e] : s.entries)
    size += e.text.size() + 1;
  std::string out;
  out.reserve(size);
  out += '{';
  for (const auto& [key, e] : s.entries) {
    if (out.size() > 1) out += ',';
    out += e.text;
  }
  out += '}';
  return out;
}

std::uint32_t plus_one(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

}  // namespace

std::optional<std::filesystem::path> file_path() {
  return store::data_path("module-habits.json");
}

std::optional<Habits> parse_habits(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  Habits out;
  for (const auto& m : value->as_object()) {
    auto h = read_habit(m.value);
    if (!h) return std::nullopt;
    out[m.key] = std::move(*h);
  }
  return out;
}

std::string encode_habits(const Habits& habits) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  for (const auto& [key, h] : habits)
    write_record(w.key(key), h);
  w.end_object();
  return out;
}

namespace {

// What a save writes: the changed records for the journal, or the whole file when the journal would reach
// its fold with them (a fold holds them too, and costs no more than appending them and folding).
struct Due {
  std::vector<std::string> records;
  std::optional<std::string> fold;
  std::vector<Record*> taken;  // marked changed again when the write fails
  std::uint64_t table = 0;
};

// Under the store's lock: what changed since the last save, taken for the journal.
Due take_due_locked(Store& s) {
  Due due;
  due.table = s.table;
  due.taken = s.changed;
  std::uint64_t bytes = 0;
  for (Record* r : s.changed) {
    encode_member(r->second.text, r->first, r->second.habit);
    r->second.changed = false;
    due.records.push_back(r->second.text);
    bytes += r->second.text.size() + 10;  // with the journal's check and line end
  }
  s.changed.clear();
  const std::uint64_t fold_at = std::max(s.journal->file_bytes(), store::Journal::kMinFold);
  if (s.fold_due || (!due.records.empty() && s.journal->journal_bytes() + bytes >= fold_at)) {
    due.records.clear();
    // On the record thread: the whole document stays out of the heap of the bot that saves.
    due.fold = store::on_record_thread([&] { return document_locked(s); });
  }
  return due;
}

// Writes what changed since the last save, when anything did. A file that could not be read is read again
// first; while it still cannot be read nothing is written and the changes wait.
void save_now(Store& s) {
  std::lock_guard turn(s.save_turn);
  std::unique_lock lock(s.mu);
  if (!s.unsaved) return;
  if (!s.journal) {
    auto path = file_path();
    if (!path) return;
    s.journal.emplace(store::Kind::Record, std::move(*path));
  }
  store::Journal& journal = *s.journal;
  if (!journal.readable_now()) {
    lock.unlock();
    auto read = journal.read();
    lock.lock();
    if (read.not_now) return;
    join_stored(s, read);
  }
  s.unsaved = false;
  Due due = take_due_locked(s);
  lock.unlock();
  const bool written = due.fold ? bool(journal.fold(*due.fold)) : bool(journal.append(due.records));
  lock.lock();
  if (due.table != s.table) return;
  if (written) {
    if (due.fold) s.fold_due = false;
    return;
  }
  // Not written: the records go with the next save.
  for (Record* r : due.taken)
    mark_changed(s, *r);
  s.unsaved = true;
}

}  // namespace

void update(std::string_view server_url, std::string_view name, std::string_view module,
            std::uint64_t commands_sent, const korva_sf_core::clock::Clock& clock) {
  Place place;
  update(place, server_url, name, module, commands_sent, clock);
}

void update(Place& place, std::string_view server_url, std::string_view name, std::string_view module,
            std::uint64_t commands_sent, const korva_sf_core::clock::Clock& clock) {
  Store& s = store_();
  {
    std::lock_guard lock(s.mu);
    const auto now = clock.monotonic();
    if (!s.saved_at) {
      if (s.entries.empty()) load(s);
      s.saved_at = now;
    }
    Record* record = place.table == s.table ? static_cast<Record*>(place.entry) : nullptr;
    if (record == nullptr) {
      // Built in a buffer of the thread's own: an update of a known record allocates nothing.
      thread_local std::string key;
      key.clear();
      key.append(server_url).append("|").append(name).append("|").append(module);
      if (auto f = s.found.find(key); f != s.found.end()) {
        record = f->second;
      } else {
        record = &*s.entries.try_emplace(key).first;
        s.found.emplace(record->first, record);
      }
      place = Place{record, s.table};
    }
    mark_changed(s, *record);
    s.unsaved = true;
    Habit& h = record->second.habit;
    if (h.busy_after.size() < kSlots) h.busy_after.resize(kSlots, 0);
    if (h.idle_after.size() < kSlots) h.idle_after.resize(kSlots, 0);
    const std::size_t k = std::min<std::size_t>(h.streak, kSlots - 1);
    h.skipped = 0;
    const std::uint64_t sent =
        std::min<std::uint64_t>(commands_sent, std::numeric_limits<std::uint32_t>::max());
    h.requests = sent > std::numeric_limits<std::uint64_t>::max() - h.requests
                     ? std::numeric_limits<std::uint64_t>::max()
                     : h.requests + sent;
    if (sent > 0) {
      h.busy_after[k] = plus_one(h.busy_after[k]);
      h.streak = 0;
    } else {
      h.idle_after[k] = plus_one(h.idle_after[k]);
      if (h.streak < std::numeric_limits<std::uint16_t>::max()) ++h.streak;
    }
    if (now - *s.saved_at < kSavePeriod) return;
    s.saved_at = now;
  }
  save_now(s);
}

void save_changes(const korva_sf_core::clock::Clock& clock) {
  Store& s = store_();
  {
    std::lock_guard lock(s.mu);
    s.saved_at = clock.monotonic();
  }
  save_now(s);
}

Habits stored() {
  auto path = file_path();
  if (!path) return {};
  auto read = store::Journal(store::Kind::Record, *path).peek();
  if (read.not_now) return {};
  bool unusable = false;
  return stored_in(read, unusable);
}

Habits snapshot_for_tests() {
  Store& s = store_();
  std::lock_guard lock(s.mu);
  Habits out;
  for (const auto& [key, e] : s.entries)
    out.emplace(key, e.habit);
  return out;
}

void reset_for_tests() {
  Store& s = store_();
  std::lock_guard lock(s.mu);
  s.found.clear();
  s.entries.clear();
  ++s.table;
  s.changed.clear();
  s.journal.reset();
  s.saved_at.reset();
  s.unsaved = false;
  s.fold_due = false;
}

}  // namespace korva_sf_lib::bot::habits
