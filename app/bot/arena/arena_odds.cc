#include "app/bot/arena/arena_odds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "app/bot/arena/arena_odds_memory.h"
#include "app/config/bot_config.h"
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

// A table entry and the file it came from, held for as long as the table keeps the entry: its state is what
// the entry knows of the file. A record: while the file cannot be read, the entry works from memory, the file
// is not written over and is read again before each write, what the entry gathered meanwhile merged into
// what it holds; content that cannot be used goes aside before the next write. `version` counts the stores.
template <class T>
struct Entry {
  T value;
  std::optional<store::StoreFile> file;  // none without a data directory
  std::uint64_t version = 0;
};

template <class T>
struct Table {
  std::mutex mu;
  std::unordered_map<std::string, Entry<T>> entries;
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

// The entry's file at `path`: the one its load looked at, else one made now (for an entry a store or a
// reset made without a load, or after the data directory moved). None without a path. Under the table's
// lock.
template <class T>
store::StoreFile* file_at(Entry<T>& e, const std::optional<std::filesystem::path>& path) {
  if (!path) return nullptr;
  if (!e.file || e.file->path() != *path) e.file.emplace(store::Kind::Record, *path);
  return &*e.file;
}

// Looks the account up, loading it from its file on first use; the lock is held throughout.
template <class T, class Decode>
T load_entry(Table<T>& table, std::string_view character_key,
             const std::optional<std::filesystem::path>& path, Decode decode) {
  std::lock_guard lock(table.mu);
  std::string key(character_key);
  if (auto it = table.entries.find(key); it != table.entries.end()) return it->second.value;
  Entry<T> entry;
  if (path) {
    entry.file.emplace(store::Kind::Record, *path);
    if (auto found = entry.file->look(decode); found.value) entry.value = std::move(*found.value);
  }
  return table.entries.emplace(std::move(key), std::move(entry)).first->second.value;
}

// Stores the account's value and then writes its file outside the lock, in the order the values were
// stored; the result only tells the caller who asked for it (the bot's own writes stay silent). A file that
// could not be read is read again first, without the lock: while it still cannot be read, the value stays in
// memory only; once it reads, the first store after that merges the value into the file's.
template <class T, class Decode, class Merge, class Encode>
store::Written store_entry(Table<T>& table, std::string_view character_key, T value,
                           const std::optional<std::filesystem::path>& path, Decode decode, Merge merge,
                           Encode encode) {
  const std::string key(character_key);
  store::StoreFile* file = nullptr;
  {
    std::lock_guard lock(table.mu);
    file = file_at(table.entries[key], path);
  }
  if (file && !file->readable_now()) {
    auto found = file->read_again(decode);
    std::lock_guard lock(table.mu);
    if (found.not_now) {
      // Still not readable: the file is kept as it is; the entry goes on in memory.
      auto& e = table.entries[key];
      e.value = std::move(value);
      ++e.version;
      return tl::unexpected(store::FileError{"read", file->path(), std::move(found.reason)});
    }
    if (file->take_up(found) && found.value) value = merge(std::move(*found.value), value);
  }
  std::uint64_t order = 0;
  std::string text = encode(value);
  {
    std::lock_guard lock(table.mu);
    auto& e = table.entries[key];
    e.value = std::move(value);
    ++e.version;
    order = store::next_write_order();
  }
  if (!file) return {};
  return file->write(text, order);
}

// The controller's reset: the file is written first and the table takes the empty value only once it was,
// so that a reset that failed did not happen. A store of the bot that came in between is cleared too.
template <class T>
store::Written clear_entry(Table<T>& table, std::string_view character_key,
                           const std::optional<std::filesystem::path>& path, const std::string& text) {
  const std::string key(character_key);
  std::uint64_t order = 0, version = 0;
  store::StoreFile* file = nullptr;
  {
    std::lock_guard lock(table.mu);
    auto& e = table.entries[key];
    file = file_at(e, path);
    version = e.version;
    order = store::next_write_order();
  }
  if (file)
    if (auto written = file->write(text, order); !written) return written;
  bool again = false;
  {
    std::lock_guard lock(table.mu);
    auto& e = table.entries[key];
    e.value = T{};
    // The file now holds what the entry holds: one that could not be read before has nothing left to join.
    if (file) file->take_up(store::Found<T>{});
    again = e.version != version;
    ++e.version;
    order = store::next_write_order();
  }
  if (again && file) return file->write(text, order);
  return {};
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

}  // namespace

Buch load_book(std::string_view character_key) {
  return load_entry(books(), character_key, book_path(character_key), decode_book);
}

void record_fight(std::string_view character_key, std::string_view opponent, bool ranked_above, bool won,
                  std::int64_t honour_change) {
  Buch book = load_book(character_key);
  Bilanz& b = book.gegner[lower_unicode(opponent)];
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
  store_entry(books(), character_key, std::move(book), book_path(character_key), decode_book, merge_books,
              encode_book);
}

Bilanz bilanz_of(const std::map<std::string, Bilanz>& gegner, std::string_view name) {
  auto it = gegner.find(lower_unicode(name));
  return it == gegner.end() ? Bilanz{} : it->second;
}

std::optional<std::filesystem::path> calibration_path(std::string_view character_key) {
  return path_in("fight-calibration", character_key);
}

std::string encode_samples(const std::vector<Sample>& samples) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("samples").begin_array();
  for (const auto& s : samples) {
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

}  // namespace

std::vector<Sample> load_calibration(std::string_view character_key) {
  return load_entry(calibrations(), character_key, calibration_path(character_key), decode_samples);
}

tl::expected<std::vector<Sample>, std::string> calibration_for_view(std::string_view character_key) {
  auto samples = load_calibration(character_key);
  auto& table = calibrations();
  store::StoreFile* file = nullptr;
  {
    std::lock_guard lock(table.mu);
    if (auto it = table.entries.find(std::string(character_key));
        it != table.entries.end() && it->second.file)
      file = &*it->second.file;
  }
  if (!file || file->readable_now()) return samples;
  // A look only: the store that reads the file again takes it up.
  auto found = file->read_again(decode_samples);
  if (found.not_now) return tl::unexpected(file->cannot_read_now(file->path().string()));
  // It reads again: the file's samples and the run's, as the next store joins them.
  if (!found.value) return samples;
  return merge_samples(std::move(*found.value), samples);
}

store::Written store_calibration(std::string_view character_key, const std::vector<Sample>& samples) {
  return store_entry(calibrations(), character_key, samples, calibration_path(character_key), decode_samples,
                     merge_samples, encode_samples);
}

store::Written reset_calibration(std::string_view character_key) {
  return clear_entry(calibrations(), character_key, calibration_path(character_key), encode_samples({}));
}

void record_calibration_sample(std::string_view character_key, bool won,
                               const std::optional<Features>& features, double predicted) {
  // The file cannot hold a number that is not finite: one such sample would cost every other on reading.
  if (!std::isfinite(predicted) || (features && !finite(*features))) return;
  auto samples = load_calibration(character_key);
  samples.push_back({std::clamp(predicted, 0.000001, 0.999999), won, features, kSimMarker});
  if (samples.size() > kMaxSamples) samples.erase(samples.begin(), samples.end() - kMaxSamples);
  store_calibration(character_key, samples);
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
  auto samples = load_calibration(character_key);
  const std::size_t count = samples.size();
  auto& fitted = module::memory_of(character_key).of<OddsMemory>().calibration_fit;
  if (auto fit = fitted.get(); fit && fit->first <= count && count < fit->first + kRefitDistance)
    return fit->second;
  CalibrationModel model = fit_model(calibration_points(samples));
  fitted.set(std::pair<std::size_t, CalibrationModel>{count, model});
  return model;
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
