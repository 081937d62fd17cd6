#include "app/bot/arena/arena_odds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/bot/arena/arena_odds_memory.h"
#include "app/config/bot_config.h"
#include "app/records/journal.h"
#include "app/records/record_thread.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/unicode.h"
#include "core/json/reader.h"
#include "core/json/writer.h"

namespace korva_sf_lib::bot::arena_odds {
namespace {

namespace json = korva_sf_core::json;
using korva_sf_core::unicode::lower_unicode;

constexpr std::size_t kFitSteps = 600;
constexpr double kStepFactor = 0.5;
constexpr double kShiftWeight = 1;
constexpr double kClassWeight = 4;
constexpr double kBound = 3;
constexpr std::size_t kRefitDistance = 10;
constexpr std::size_t kMinPoints = 20;
constexpr double kPriorFights = 8;

double logistic(double x) {
  return 1 / (1 + std::exp(-x));
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  std::uint32_t s;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint32_t>::max() : s;
}

// A table entry and the file it came from, with the file's journal, held for as long as the table keeps the
// entry: its state is what the entry knows of the file. A change is appended to the journal as one record
// (a fight of the book, a sample of the calibration); once the journal has grown to the file's size the
// value is folded into the file in its own form. A record: while the file cannot be read, the entry works
// from memory, nothing is written over the file and it is read again before each write, what the entry
// gathered meanwhile merged into what it holds; content that cannot be used goes aside at the next write,
// which is a fold. `version` counts the changes. A change is made in memory first, its record kept in
// `unwritten`; the write after it is made in the file's write turn, which takes every unwritten record at
// once: the records land in the order of their changes, none twice, and no lock is held across the write.
template <class T>
struct Entry {
  T value;
  std::optional<store::Journal> journal;  // none without a data directory
  std::uint64_t version = 0;
  // The next write folds: the file went aside unusable, memory joined a file read again, a change came
  // without a record, or a write did not land.
  bool fold_due = false;
  // The records of the changes no write has taken yet, in their order; the version of the last change
  // without a record.
  std::vector<std::string> unwritten;
  std::uint64_t whole_at = 0;
};

template <class T>
struct Table {
  std::mutex mu;
  std::unordered_map<std::string, Entry<T>> entries;
  // Each file's writers take turns, before `mu` and never inside it.
  store::WriteTurns turns;
};

// What a table's file holds and how a record changes it.
struct BookForm {
  using Value = Buch;
  static std::optional<Buch> decode(std::string_view text) { return decode_book(text); }
  static std::string encode(const Buch& book) { return encode_book(book); }
  static bool apply(Buch& book, std::string_view record);
  static Buch merge(Buch file, const Buch& run);
};

struct SamplesForm {
  using Value = std::vector<Sample>;
  static std::optional<Value> decode(std::string_view text) { return decode_samples(text); }
  static std::string encode(const Value& samples) { return encode_samples(samples); }
  static bool apply(Value& samples, std::string_view record);
  static Value merge(Value file, const Value& run);
};

Table<Buch>& books() {
  static Table<Buch> t;
  return t;
}

Table<std::vector<Sample>>& calibrations() {
  static Table<std::vector<Sample>> t;
  return t;
}

std::optional<std::filesystem::path> path_in(std::string_view dir, std::string_view character_key) {
  auto data = store::data_dir();
  if (!data) return std::nullopt;
  return *data / dir / (account_file_name(character_key) + ".json");
}

// The value a read of the file and its journal holds; `unusable` when the file's content cannot be used.
template <class Form>
typename Form::Value value_of(const store::Journal::Read& read, bool& unusable) {
  typename Form::Value value{};
  unusable = read.file.status == store::ReadStatus::Unreadable;
  if (read.file.status == store::ReadStatus::Ok) {
    if (auto found = Form::decode(read.file.bytes))
      value = std::move(*found);
    else
      unusable = true;
  }
  for (const auto& record : read.records)
    Form::apply(value, record);
  return value;
}

// The owner's read of an entry's file, taken up: its value, and the file marked to go aside when unusable.
template <class Form>
std::optional<typename Form::Value> read_entry(store::Journal& journal, bool& unusable) {
  auto read = journal.read();
  if (read.not_now) return std::nullopt;
  auto value = value_of<Form>(read, unusable);
  if (unusable) journal.keep_file_aside();
  return value;
}

// A look of its own at the file and its journal, as a new process reads them.
template <class Form>
typename Form::Value peeked(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  auto read = store::Journal(store::Kind::Record, *path).peek();
  if (read.not_now) return {};
  bool unusable = false;
  return value_of<Form>(read, unusable);
}

// "could not read <file>: <reason>" of a read that found the file or its journal not readable now.
store::FileError read_error(const store::Journal& journal, const store::Journal::Read& read) {
  for (const auto& path : {journal.file_path(), journal.journal_path()}) {
    const std::string named = path.string() + ": ";
    if (read.reason.starts_with(named)) return {"read", path, read.reason.substr(named.size())};
  }
  return {"read", journal.file_path(), read.reason};
}

// The entry of the account, loaded from its file and journal on first use. Under the table's lock.
template <class Form>
Entry<typename Form::Value>& entry_locked(Table<typename Form::Value>& table, const std::string& key,
                                          const std::optional<std::filesystem::path>& path) {
  auto [it, fresh] = table.entries.try_emplace(key);
  auto& e = it->second;
  if (fresh && path) {
    e.journal.emplace(store::Kind::Record, *path);
    bool unusable = false;
    if (auto value = read_entry<Form>(*e.journal, unusable)) e.value = std::move(*value);
    e.fold_due = unusable;
  }
  return e;
}

// The entry's journal at `path`: the one its load read, else one made now (for an entry a reset made
// without a load, or after the data directory moved). None without a path. Under the table's lock.
template <class T>
store::Journal* journal_at(Entry<T>& e, const std::optional<std::filesystem::path>& path) {
  if (!path) return nullptr;
  if (!e.journal || e.journal->file_path() != *path) e.journal.emplace(store::Kind::Record, *path);
  return &*e.journal;
}

// Runs `fn` on the account's value under the table's lock, loading it on first use: a reader that needs
// no copy.
template <class Form, class Fn>
auto with_entry(Table<typename Form::Value>& table, std::string_view character_key,
                const std::optional<std::filesystem::path>& path, Fn&& fn) {
  std::lock_guard lock(table.mu);
  return fn(std::as_const(entry_locked<Form>(table, std::string(character_key), path).value));
}

// Writes what the account's value took and its file does not hold yet, in the file's write turn: the
// unwritten records appended to the journal, or the whole value folded into the file when the journal
// would reach its fold with them (a fold holds them too and costs no more) or a fold is due. The result
// only tells the caller who asked for it (the bot's own writes stay silent). A file that could not be read
// is read again first, without the lock: while it still cannot be read, the value stays in memory only;
// once it reads, what it holds is merged with what memory gathered meanwhile and folded into the file.
template <class Form>
store::Written write_entry(Table<typename Form::Value>& table, const std::string& key,
                           const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  const auto turn = table.turns.take(key);
  std::optional<store::Journal> journal;
  {
    std::lock_guard lock(table.mu);
    auto it = table.entries.find(key);
    if (it == table.entries.end() || (it->second.unwritten.empty() && !it->second.fold_due)) return {};
    journal = *journal_at(it->second, path);
  }
  std::optional<typename Form::Value> stored;
  if (!journal->readable_now()) {
    auto read = journal->read();
    if (read.not_now) {
      // Still not readable: the file is kept as it is; the entry goes on in memory, and its fold once the
      // file reads holds what the records say.
      std::lock_guard lock(table.mu);
      table.entries[key].unwritten.clear();
      return tl::unexpected(read_error(*journal, read));
    }
    bool unusable = false;
    stored = value_of<Form>(read, unusable);
    if (unusable) journal->keep_file_aside();
  }
  std::optional<std::string> whole;
  std::vector<std::string> records;
  {
    std::lock_guard lock(table.mu);
    auto& e = table.entries[key];
    if (stored) {
      e.value = Form::merge(std::move(*stored), e.value);
      e.fold_due = true;
    }
    records.swap(e.unwritten);
    std::uint64_t bytes = 0;
    for (const auto& record : records)
      bytes += record.size() + 10;  // with the journal's check and line end
    if (e.fold_due ||
        journal->journal_bytes() + bytes >= std::max(journal->file_bytes(), store::Journal::kMinFold))
      // On the record thread: a fold's whole copy stays out of the bot's heap.
      whole = store::on_record_thread([&] { return Form::encode(e.value); });
  }
  store::Written written = whole ? journal->fold(*whole) : journal->append(records);
  std::lock_guard lock(table.mu);
  auto& e = table.entries[key];
  // What did not land is in the value: the next write folds it.
  if (!written)
    e.fold_due = true;
  else if (whole)
    e.fold_due = false;
  return written;
}

// Changes the account's value and writes the change after the lock is let go: `record` appended to the
// journal, or, without a record, the whole value folded into the file (see `write_entry`).
template <class Form, class Change>
store::Written write_change(Table<typename Form::Value>& table, std::string_view character_key,
                            const std::optional<std::filesystem::path>& path, Change&& change,
                            const std::string* record) {
  const std::string key(character_key);
  {
    std::lock_guard lock(table.mu);
    auto& e = entry_locked<Form>(table, key, path);
    change(e.value);
    ++e.version;
    if (record) {
      e.unwritten.push_back(*record);
    } else {
      e.fold_due = true;
      e.whole_at = e.version;
    }
  }
  return write_entry<Form>(table, key, path);
}

// Adds one record to the account's value: appended to the journal, as `write_change` writes it.
template <class Form>
store::Written add_record(Table<typename Form::Value>& table, std::string_view character_key,
                          const std::optional<std::filesystem::path>& path, const std::string& record) {
  return write_change<Form>(
      table, character_key, path, [&](typename Form::Value& value) { Form::apply(value, record); }, &record);
}

// The controller's reset: the file is written first and the table takes the empty value only once it was,
// so that a reset that failed did not happen. Records appended before it are dropped with the journal; a
// change made while the file was written stays, after the reset.
template <class Form>
store::Written clear_entry(Table<typename Form::Value>& table, std::string_view character_key,
                           const std::optional<std::filesystem::path>& path) {
  const std::string key(character_key);
  const auto turn = table.turns.take(key);
  std::optional<store::Journal> journal;
  std::uint64_t began = 0;
  std::size_t before = 0;
  {
    std::lock_guard lock(table.mu);
    auto& e = table.entries[key];
    if (auto* j = journal_at(e, path)) journal = *j;
    began = e.version;
    before = e.unwritten.size();
  }
  if (journal)
    if (auto written = journal->replace(Form::encode({})); !written) return written;
  std::lock_guard lock(table.mu);
  auto& e = table.entries[key];
  e.unwritten.erase(e.unwritten.begin(), e.unwritten.begin() + static_cast<std::ptrdiff_t>(before));
  if (e.whole_at > began) {
    // A whole value came meanwhile: it takes the reset's place, folded at the next write.
    e.fold_due = true;
  } else {
    e.value = typename Form::Value{};
    for (const auto& record : e.unwritten)
      Form::apply(e.value, record);
    e.fold_due = false;
  }
  ++e.version;
  return {};
}

// Every account's value that holds what its file does not (a write that did not land, a change whose
// write is still to come) written now.
template <class Form>
void write_all_pending(Table<typename Form::Value>& table,
                       std::optional<std::filesystem::path> (*path_of)(std::string_view)) {
  std::vector<std::string> due;
  {
    std::lock_guard lock(table.mu);
    for (const auto& [key, e] : table.entries)
      if (e.fold_due || !e.unwritten.empty()) due.push_back(key);
  }
  for (const auto& key : due)
    write_entry<Form>(table, key, path_of(key));
}

std::optional<std::uint32_t> u32_member(const json::BufferedValue& obj, std::string_view key) {
  const auto* v = obj.find(key);
  if (!v || !v->is_unsigned() || v->as_unsigned() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(v->as_unsigned());
}

std::optional<std::int64_t> i64_member(const json::BufferedValue& obj, std::string_view key) {
  const auto* v = obj.find(key);
  if (!v) return std::nullopt;
  if (v->is_signed()) return v->as_signed();
  if (v->is_unsigned() &&
      v->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_unsigned());
  return std::nullopt;
}

// ---- the samples' reader and writer, driven by the one feature table

constexpr json::IntForm kI8{"i8", -128, 127};
constexpr std::string_view kExpectSamples = "struct Calibration";
constexpr std::string_view kExpectSample = "struct Sample";
constexpr std::string_view kExpectFeatures = "struct Features";

void write_feature(json::Writer& w, std::int32_t v) {
  w.signed_int(v);
}
void write_feature(json::Writer& w, std::int8_t v) {
  w.signed_int(v);
}
void write_feature(json::Writer& w, std::uint8_t v) {
  w.unsigned_int(v);
}
void write_feature(json::Writer& w, float v) {
  w.floating32(v);
}

bool read_feature(json::Reader& r, std::int32_t& out) {
  auto v = r.read_signed(json::kI32);
  if (!v) return false;
  out = static_cast<std::int32_t>(*v);
  return true;
}
bool read_feature(json::Reader& r, std::int8_t& out) {
  auto v = r.read_signed(kI8);
  if (!v) return false;
  out = static_cast<std::int8_t>(*v);
  return true;
}
bool read_feature(json::Reader& r, std::uint8_t& out) {
  auto v = r.read_unsigned(json::kU8);
  if (!v) return false;
  out = static_cast<std::uint8_t>(*v);
  return true;
}
bool read_feature(json::Reader& r, float& out) {
  auto v = r.read_float32();
  if (!v) return false;
  out = *v;
  return true;
}

constexpr std::size_t kFeatureCount = 0
#define KORVA_COUNT_FEATURE(name, kind) +1
    KORVA_CALIBRATION_FEATURES(KORVA_COUNT_FEATURE)
#undef KORVA_COUNT_FEATURE
    ;

bool read_features(json::Reader& r, Features& f) {
  if (!r.begin_object(kExpectFeatures)) return false;
  std::size_t seen = 0;
  while (true) {
    auto key = r.next_key();
    if (!key) return false;
    if (!*key) break;
    std::string k(**key);
    if (!r.colon()) return false;
    bool known = false;
#define KORVA_READ_FEATURE(name, kind)          \
  if (!known && k == #name) {                   \
    known = true;                               \
    if (!read_feature(r, f.name)) return false; \
    ++seen;                                     \
  }
    KORVA_CALIBRATION_FEATURES(KORVA_READ_FEATURE)
#undef KORVA_READ_FEATURE
    if (!known && !r.skip_value()) return false;
  }
  return r.end_object() && seen >= kFeatureCount;
}

bool read_sample(json::Reader& r, Sample& s) {
  if (!r.begin_object(kExpectSample)) return false;
  bool has_predicted = false, has_won = false;
  while (true) {
    auto key = r.next_key();
    if (!key) return false;
    if (!*key) break;
    std::string k(**key);
    if (!r.colon()) return false;
    if (k == "predicted") {
      auto v = r.read_float();
      if (!v) return false;
      s.predicted = *v;
      has_predicted = true;
    } else if (k == "won") {
      auto v = r.read_bool();
      if (!v) return false;
      s.won = *v;
      has_won = true;
    } else if (k == "features") {
      Features f;
      if (!read_features(r, f)) return false;
      s.features = f;
    } else if (k == "sim") {
      auto v = r.read_unsigned(json::kU8);
      if (!v) return false;
      s.sim = static_cast<std::uint8_t>(*v);
    } else if (!r.skip_value()) {
      return false;
    }
  }
  return r.end_object() && has_predicted && has_won;
}

bool finite(const Features& f) {
  bool ok = true;
#define KORVA_FINITE_FEATURE(name, kind) ok = ok && std::isfinite(static_cast<double>(f.name));
  KORVA_CALIBRATION_FEATURES(KORVA_FINITE_FEATURE)
#undef KORVA_FINITE_FEATURE
  return ok;
}

}  // namespace

std::optional<std::filesystem::path> book_path(std::string_view character_key) {
  return path_in("arena-odds", character_key);
}

std::string encode_book(const Buch& book) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("gegner").begin_object();
  for (const auto& [name, b] : book.gegner)
    w.key(name)
        .begin_object()
        .key("siege")
        .unsigned_int(b.siege)
        .key("kaempfe")
        .unsigned_int(b.kaempfe)
        .end_object();
  w.end_object().key("ehre").begin_array();
  for (const auto& e : book.ehre)
    w.begin_object()
        .key("siege")
        .unsigned_int(e.siege)
        .key("ehre_siege")
        .signed_int(e.ehre_siege)
        .key("niederlagen")
        .unsigned_int(e.niederlagen)
        .key("ehre_niederlagen")
        .signed_int(e.ehre_niederlagen)
        .end_object();
  w.end_array().end_object();
  return out;
}

std::optional<Buch> decode_book(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* gegner = doc->find("gegner");
  const auto* ehre = doc->find("ehre");
  if (!gegner || !gegner->is_object() || !ehre || !ehre->is_array() || ehre->as_array().size() != 2)
    return std::nullopt;
  Buch book;
  for (const auto& m : gegner->as_object()) {
    if (!m.value.is_object()) return std::nullopt;
    auto siege = u32_member(m.value, "siege");
    auto kaempfe = u32_member(m.value, "kaempfe");
    if (!siege || !kaempfe) return std::nullopt;
    // Older files kept names as given; names that fold alike are one opponent.
    Bilanz& b = book.gegner[lower_unicode(m.key)];
    b.siege = saturating_add(b.siege, *siege);
    b.kaempfe = saturating_add(b.kaempfe, *kaempfe);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& e = ehre->as_array()[i];
    if (!e.is_object()) return std::nullopt;
    auto siege = u32_member(e, "siege");
    auto ehre_siege = i64_member(e, "ehre_siege");
    auto niederlagen = u32_member(e, "niederlagen");
    auto ehre_niederlagen = i64_member(e, "ehre_niederlagen");
    if (!siege || !ehre_siege || !niederlagen || !ehre_niederlagen) return std::nullopt;
    book.ehre[i] = {*siege, *ehre_siege, *niederlagen, *ehre_niederlagen};
  }
  return book;
}

namespace {

// The fights a run counted while the book's file could not be read, added to the file's book.
Buch merge_books(Buch file, const Buch& run) {
  for (const auto& [name, b] : run.gegner) {
    Bilanz& f = file.gegner[name];
    f.siege = saturating_add(f.siege, b.siege);
    f.kaempfe = saturating_add(f.kaempfe, b.kaempfe);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    file.ehre[i].siege = saturating_add(file.ehre[i].siege, run.ehre[i].siege);
    file.ehre[i].ehre_siege += run.ehre[i].ehre_siege;
    file.ehre[i].niederlagen = saturating_add(file.ehre[i].niederlagen, run.ehre[i].niederlagen);
    file.ehre[i].ehre_niederlagen += run.ehre[i].ehre_niederlagen;
  }
  return file;
}

// One fight counted into the book.
void count_fight(Buch& book, const std::string& opponent, bool ranked_above, bool won,
                 std::int64_t honour_change) {
  Bilanz& b = book.gegner[opponent];
  b.kaempfe = saturating_add(b.kaempfe, 1);
  if (won) b.siege = saturating_add(b.siege, 1);
  if (book.gegner.size() > kMaxOpponents)
    std::erase_if(book.gegner, [](const auto& g) { return g.second.kaempfe < 2; });
  EhreLage& e = book.ehre[ranked_above ? 0 : 1];
  if (won) {
    e.siege = saturating_add(e.siege, 1);
    e.ehre_siege += honour_change;
  } else {
    e.niederlagen = saturating_add(e.niederlagen, 1);
    e.ehre_niederlagen += honour_change;
  }
}

// A fight as the book's journal holds it: {"gegner":<lower-cased name>,"oben":<ranked above>,"sieg":<won>,
// "ehre":<honour change>}; counted again in its order, it gives the book the fight gave.
std::string fight_record(const std::string& opponent, bool ranked_above, bool won,
                         std::int64_t honour_change) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("gegner").string(opponent).key("oben").boolean(ranked_above).key("sieg").boolean(won);
  w.key("ehre").signed_int(honour_change).end_object();
  return out;
}

bool BookForm::apply(Buch& book, std::string_view record) {
  auto doc = json::parse(record);
  if (!doc || !doc->is_object()) return false;
  const auto* gegner = doc->find("gegner");
  const auto* oben = doc->find("oben");
  const auto* sieg = doc->find("sieg");
  auto ehre = i64_member(*doc, "ehre");
  if (!gegner || !gegner->is_string() || !oben || !oben->is_bool() || !sieg || !sieg->is_bool() || !ehre)
    return false;
  count_fight(book, gegner->as_string(), oben->as_bool(), sieg->as_bool(), *ehre);
  return true;
}

Buch BookForm::merge(Buch file, const Buch& run) {
  return merge_books(std::move(file), run);
}

}  // namespace

Buch load_book(std::string_view character_key) {
  return with_entry<BookForm>(books(), character_key, book_path(character_key),
                              [](const Buch& b) { return b; });
}

Buch stored_book(std::string_view character_key) {
  return peeked<BookForm>(book_path(character_key));
}

void record_fight(std::string_view character_key, std::string_view opponent, bool ranked_above, bool won,
                  std::int64_t honour_change) {
  add_record<BookForm>(books(), character_key, book_path(character_key),
                       fight_record(lower_unicode(opponent), ranked_above, won, honour_change));
}

Bilanz bilanz_of(const std::map<std::string, Bilanz>& gegner, std::string_view name) {
  auto it = gegner.find(lower_unicode(name));
  return it == gegner.end() ? Bilanz{} : it->second;
}

std::optional<std::filesystem::path> calibration_path(std::string_view character_key) {
  return path_in("fight-calibration", character_key);
}

namespace {

// One sample object, as the file's list and the journal hold it.
void write_sample(json::Writer& w, const Sample& s) {
  w.begin_object().key("predicted").floating(s.predicted).key("won").boolean(s.won);
  if (s.features) {
    w.key("features").begin_object();
#define KORVA_WRITE_FEATURE(name, kind) write_feature(w.key(#name), s.features->name);
    KORVA_CALIBRATION_FEATURES(KORVA_WRITE_FEATURE)
#undef KORVA_WRITE_FEATURE
    w.end_object();
  }
  if (s.sim != 0) w.key("sim").unsigned_int(s.sim);
  w.end_object();
}

}  // namespace

std::string encode_samples(const std::vector<Sample>& samples) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("samples").begin_array();
  for (const auto& s : samples)
    write_sample(w, s);
  w.end_array().end_object();
  return out;
}

std::optional<std::vector<Sample>> decode_samples(std::string_view text) {
  json::Reader r(text);
  std::vector<Sample> out;
  bool has_samples = false;
  if (!r.begin_object(kExpectSamples)) return std::nullopt;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    bool is_samples = **key == "samples";
    if (!r.colon()) return std::nullopt;
    if (!is_samples) {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    if (!r.begin_array("a sequence")) return std::nullopt;
    out.clear();
    while (true) {
      auto more = r.next_element();
      if (!more) return std::nullopt;
      if (!*more) break;
      Sample s;
      if (!read_sample(r, s)) return std::nullopt;
      out.push_back(std::move(s));
    }
    if (!r.end_array()) return std::nullopt;
    has_samples = true;
  }
  if (!r.end_object() || !r.finish() || !has_samples) return std::nullopt;
  return out;
}

namespace {

// The samples a run took while the file could not be read, after the file's own.
std::vector<Sample> merge_samples(std::vector<Sample> file, const std::vector<Sample>& run) {
  file.insert(file.end(), run.begin(), run.end());
  if (file.size() > kMaxSamples) file.erase(file.begin(), file.end() - kMaxSamples);
  return file;
}

std::string sample_record(const Sample& s) {
  std::string out;
  json::Writer w(out);
  write_sample(w, s);
  return out;
}

bool SamplesForm::apply(Value& samples, std::string_view record) {
  json::Reader r(record);
  Sample s;
  if (!read_sample(r, s) || !r.finish()) return false;
  samples.push_back(std::move(s));
  if (samples.size() > kMaxSamples) samples.erase(samples.begin(), samples.end() - kMaxSamples);
  return true;
}

SamplesForm::Value SamplesForm::merge(Value file, const Value& run) {
  return merge_samples(std::move(file), run);
}

}  // namespace

std::vector<Sample> load_calibration(std::string_view character_key) {
  return with_entry<SamplesForm>(calibrations(), character_key, calibration_path(character_key),
                                 [](const std::vector<Sample>& s) { return s; });
}

std::vector<Sample> stored_calibration(std::string_view character_key) {
  return peeked<SamplesForm>(calibration_path(character_key));
}

tl::expected<std::vector<Sample>, std::string> calibration_for_view(std::string_view character_key) {
  auto samples = load_calibration(character_key);
  auto& table = calibrations();
  store::Journal* journal = nullptr;
  {
    std::lock_guard lock(table.mu);
    if (auto it = table.entries.find(std::string(character_key));
        it != table.entries.end() && it->second.journal)
      journal = &*it->second.journal;
  }
  if (!journal || journal->readable_now()) return samples;
  // A look only: the store that reads the file again takes it up.
  auto read = journal->peek();
  if (read.not_now) {
    const store::FileError why = read_error(*journal, read);
    return tl::unexpected(why.file.string() + " cannot be read now: " + why.reason);
  }
  // It reads again: the file's samples and the run's, as the next store joins them.
  bool unusable = false;
  return merge_samples(value_of<SamplesForm>(read, unusable), samples);
}

store::Written store_calibration(std::string_view character_key, const std::vector<Sample>& samples) {
  return write_change<SamplesForm>(
      calibrations(), character_key, calibration_path(character_key),
      [&](std::vector<Sample>& value) { value = samples; }, nullptr);
}

store::Written reset_calibration(std::string_view character_key) {
  return clear_entry<SamplesForm>(calibrations(), character_key, calibration_path(character_key));
}

void record_calibration_sample(std::string_view character_key, bool won,
                               const std::optional<Features>& features, double predicted) {
  // The file cannot hold a number that is not finite: one such sample would cost every other on reading.
  if (!std::isfinite(predicted) || (features && !finite(*features))) return;
  add_record<SamplesForm>(
      calibrations(), character_key, calibration_path(character_key),
      sample_record({std::clamp(predicted, 0.000001, 0.999999), won, features, kSimMarker}));
}

// ---- the correction and the odds

Odds odds(const CalibrationModel& model, std::uint32_t wins, std::uint32_t fights, bool use_class_bias,
          Class their_class, double prior) {
  double s = 0;
  if (model.samples >= kMinPoints && model.brier_after < model.brier_before) {
    s = model.shift;
    if (use_class_bias && !model.class_bias.empty()) {
      auto it = model.class_bias.find(their_class);
      if (it != model.class_bias.end()) s += it->second;
    }
  }
  double p = std::clamp(prior, 0.0001, 0.9999);
  double q = logistic(std::log(p / (1 - p)) + s);
  double w = double(wins), f = double(fights);
  return {(kPriorFights * q + w) / (f + kPriorFights), f + kPriorFights, w, f};
}

double brier_with_shift(std::size_t divisor, const std::vector<CalibrationPoint>& points,
                        const std::map<Class, double>& class_bias, double shift) {
  if (divisor == 0) return 0;
  double sum = 0;
  for (const auto& p : points) {
    double b = 0;
    if (auto it = class_bias.find(p.their_class); it != class_bias.end()) b = it->second;
    double d = logistic(shift + p.logit + b) - p.outcome;
    sum += d * d;
  }
  return sum / double(divisor);
}

std::vector<CalibrationPoint> calibration_points(const std::vector<Sample>& samples) {
  constexpr auto kDemonHunter = static_cast<std::uint8_t>(Class::DemonHunter);
  std::vector<CalibrationPoint> points;
  points.reserve(samples.size());
  for (const auto& s : samples) {
    if (!s.features) continue;
    // Older simulators got the Demon Hunter wrong; their predictions against one teach nothing.
    if (s.sim <= 1 && (s.features->our_class == kDemonHunter || s.features->their_class == kDemonHunter))
      continue;
    double q = std::clamp(s.predicted, 0.0001, 0.9999);
    points.push_back({std::log(q / (1 - q)), static_cast<Class>(s.features->their_class), s.won ? 1.0 : 0.0});
  }
  return points;
}

CalibrationModel fit_model(const std::vector<CalibrationPoint>& points) {
  CalibrationModel m;
  const std::size_t n = points.size();
  m.samples = n;
  m.brier_before = brier_with_shift(n, points, {}, 0);
  if (n < kMinPoints) {
    m.brier_after = m.brier_before;
    return m;
  }
  for (const auto& p : points)
    m.class_bias[p.their_class] = 0;
  std::map<Class, double> grad;
  for (std::size_t step = 0; step < kFitSteps; ++step) {
    double g = kShiftWeight * m.shift;
    for (const auto& [c, b] : m.class_bias)
      grad[c] = kClassWeight * b;
    for (const auto& p : points) {
      double r = logistic(m.shift + p.logit + m.class_bias[p.their_class]) - p.outcome;
      g += r;
      grad[p.their_class] += r;
    }
    for (auto& [c, b] : m.class_bias)
      b = std::clamp(b - kStepFactor * grad[c] / double(n), -kBound, kBound);
    m.shift = std::clamp(m.shift - kStepFactor * g / double(n), -kBound, kBound);
  }
  m.brier_after = brier_with_shift(n, points, m.class_bias, m.shift);
  return m;
}

CalibrationModel calibration_model(std::string_view character_key, const config::BotConfig& settings) {
  if (!settings.combat_calibration_enabled) return {};
  // The samples are read where the store keeps them, without a copy.
  const auto path = calibration_path(character_key);
  const std::size_t count = with_entry<SamplesForm>(calibrations(), character_key, path,
                                                    [](const std::vector<Sample>& s) { return s.size(); });
  auto& fitted = module::memory_of(character_key).of<OddsMemory>().calibration_fit;
  if (auto fit = fitted.get(); fit && fit->first <= count && count < fit->first + kRefitDistance)
    return fit->second;
  CalibrationModel model = fit_model(with_entry<SamplesForm>(
      calibrations(), character_key, path, [](const auto& s) { return calibration_points(s); }));
  fitted.set(std::pair<std::size_t, CalibrationModel>{count, model});
  return model;
}

void write_pending() {
  write_all_pending<BookForm>(books(), &book_path);
  write_all_pending<SamplesForm>(calibrations(), &calibration_path);
}

void clear_tables_for_tests() {
  {
    std::lock_guard lock(books().mu);
    books().entries.clear();
  }
  {
    std::lock_guard lock(calibrations().mu);
    calibrations().entries.clear();
  }
}

}  // namespace korva_sf_lib::bot::arena_odds
