#include "app/records/analytics.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/gamestate/game_state.h"
#include "core/json/errors.h"
#include "core/json/forms.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::analytics {
namespace {

namespace json = korva_sf_core::json;
using json::BufferedValue;
using json::Parsed;
using korva_sf_core::clock::UtcTime;

constexpr std::size_t kMaxSamples = 20000;

// The clear generation of each character: a clear moves the generation on, and a running bot that sees it
// moved starts over from the empty record instead of writing the old one back. Writes are made after the
// lock is let go; the order stamp taken with the snapshot keeps a late old one from landing over a clear.
std::mutex g_mu;
std::map<std::string, std::uint64_t> g_generation;
std::set<std::string> g_bad_files;
// The characters whose clear is being written: their running bots do not save meanwhile, so that what the
// clear answers is what the file holds (their next save comes after it, from the empty record once the
// clear landed).
std::map<std::string, int> g_clearing;
// The running bots' records by character; a recorder's own data lock is taken inside g_mu.
std::map<std::string, const RunRecorder*> g_live;

std::string key_of(std::string_view url, std::string_view name) {
  return std::string(url) + "|" + std::string(name);
}

std::int64_t unix_seconds(UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}
// Whole seconds from b to a, truncated toward zero; computed wide, as stored times may lie centuries apart.
std::int64_t whole_seconds(UtcTime a, UtcTime b) {
  __int128 ns = static_cast<__int128>(a.time_since_epoch().count()) - b.time_since_epoch().count();
  return static_cast<std::int64_t>(ns / 1'000'000'000);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// ---- field tables: one row per field, in declaration order

template <class R>
struct Field {
  std::string_view name;
  json::IntForm form;
  std::uint64_t R::*u = nullptr;
  std::int64_t R::*i = nullptr;
};

void write_time(json::Writer& w, UtcTime t) {
  w.string(store::format_rfc3339(t));
}

Parsed<UtcTime> read_time(const BufferedValue& v) {
  auto s = json::read_string(v, "an RFC 3339 date-time");
  if (!s) return json::fail_with(s.error());
  auto t = store::parse_rfc3339(*s);
  if (!t) return json::fail_with(json::invalid_value(json::Unexpected::str(*s), "an RFC 3339 date-time"));
  return *t;
}

template <class T>
Parsed<void> read_u(const BufferedValue& v, const json::IntForm& form, T& out) {
  auto u = json::read_unsigned(v, form);
  if (!u) return json::fail_with(u.error());
  out = static_cast<T>(*u);
  return {};
}

constexpr std::array<std::string_view, 16> kSnapshotFields = {"timestamp",
                                                              "level",
                                                              "experience",
                                                              "next_level_xp",
                                                              "silver",
                                                              "mushrooms",
                                                              "honor",
                                                              "rank",
                                                              "armor",
                                                              "arena_fights_today",
                                                              "dungeon_fights_today",
                                                              "strength",
                                                              "dexterity",
                                                              "intelligence",
                                                              "constitution",
                                                              "luck"};

Parsed<void> read_snapshot_field(const BufferedValue& v, std::size_t i, StatSnapshot& s) {
  switch (i) {
    case 0: {
      auto t = read_time(v);
      if (!t) return json::fail_with(t.error());
      s.timestamp = *t;
      return {};
    }
    case 1:
      return read_u(v, json::kU16, s.level);
    case 2:
      return read_u(v, json::kU64, s.experience);
    case 3:
      return read_u(v, json::kU64, s.next_level_xp);
    case 4:
      return read_u(v, json::kU64, s.silver);
    case 5:
      return read_u(v, json::kU32, s.mushrooms);
    case 6:
      return read_u(v, json::kU32, s.honor);
    case 7:
      return read_u(v, json::kU32, s.rank);
    case 8:
      return read_u(v, json::kU64, s.armor);
    case 9:
      return read_u(v, json::kU8, s.arena_fights_today);
    case 10:
      return read_u(v, json::kU8, s.dungeon_fights_today);
    case 11:
      return read_u(v, json::kU32, s.strength);
    case 12:
      return read_u(v, json::kU32, s.dexterity);
    case 13:
      return read_u(v, json::kU32, s.intelligence);
    case 14:
      return read_u(v, json::kU32, s.constitution);
    default:
      return read_u(v, json::kU32, s.luck);
  }
}

constexpr std::array<std::string_view, 16> kDataFields = {"snapshots",
                                                          "arena_wins",
                                                          "arena_losses",
                                                          "dungeon_wins",
                                                          "dungeon_losses",
                                                          "quests_completed",
                                                          "total_xp_gained",
                                                          "total_silver_gained",
                                                          "total_mushrooms_gained",
                                                          "last_level",
                                                          "levels_gained",
                                                          "bot_start_time",
                                                          "total_runtime_secs",
                                                          "total_scrapbook_wins",
                                                          "total_scrapbook_losses",
                                                          "total_scrapbook_items_gained"};
constexpr std::size_t kBotStartTime = 11;

Parsed<StatSnapshot> read_snapshot(const BufferedValue& v);

Parsed<void> read_data_field(const BufferedValue& v, std::size_t i, AnalyticsData& d) {
  auto read_i64 = [&v](std::int64_t& out) -> Parsed<void> {
    auto s = json::read_signed(v, json::kI64);
    if (!s) return json::fail_with(s.error());
    out = *s;
    return {};
  };
  switch (i) {
    case 0: {
      if (!v.is_array()) return json::fail_with(json::invalid_type(json::unexpected(v), "a sequence"));
      d.snapshots.clear();
      for (const auto& e : v.as_array()) {
        auto s = read_snapshot(e);
        if (!s) return json::fail_with(s.error());
        d.snapshots.push_back(*s);
      }
      return {};
    }
    case 1:
      return read_u(v, json::kU64, d.arena_wins);
    case 2:
      return read_u(v, json::kU64, d.arena_losses);
    case 3:
      return read_u(v, json::kU64, d.dungeon_wins);
    case 4:
      return read_u(v, json::kU64, d.dungeon_losses);
    case 5:
      return read_u(v, json::kU64, d.quests_completed);
    case 6:
      return read_u(v, json::kU64, d.total_xp_gained);
    case 7:
      return read_i64(d.total_silver_gained);
    case 8:
      return read_i64(d.total_mushrooms_gained);
    case 9:
      return read_u(v, json::kU16, d.last_level);
    case 10:
      return read_u(v, json::kU64, d.levels_gained);
    case 11: {
      if (v.is_null()) {
        d.bot_start_time.reset();
        return {};
      }
      auto t = read_time(v);
      if (!t) return json::fail_with(t.error());
      d.bot_start_time = *t;
      return {};
    }
    case 12:
      return read_u(v, json::kU64, d.total_runtime_secs);
    case 13:
      return read_u(v, json::kU64, d.total_scrapbook_wins);
    case 14:
      return read_u(v, json::kU64, d.total_scrapbook_losses);
    default:
      return read_u(v, json::kU64, d.total_scrapbook_items_gained);
  }
}

// A record of sixteen fields as an object (every key required but `optional_field`) or an array of
// exactly sixteen values.
template <class R, class ReadField>
Parsed<R> read_record(const BufferedValue& v, std::string_view what,
                      const std::array<std::string_view, 16>& fields,
                      std::optional<std::size_t> optional_field, ReadField read_field) {
  R r{};
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() != 16) return json::fail_with(json::invalid_length(a.size(), json::with_elements(what, 16)));
    for (std::size_t i = 0; i < 16; ++i)
      if (auto e = read_field(a[i], i, r); !e) return json::fail_with(e.error());
    return r;
  }
  if (!v.is_object()) return json::fail_with(json::invalid_type(json::unexpected(v), what));
  std::array<bool, 16> seen{};
  for (const auto& m : v.as_object()) {
    auto it = std::find(fields.begin(), fields.end(), m.key);
    if (it == fields.end()) continue;
    auto i = static_cast<std::size_t>(it - fields.begin());
    if (seen[i]) return json::fail_with(json::duplicate_field(m.key));
    seen[i] = true;
    if (auto e = read_field(m.value, i, r); !e) return json::fail_with(e.error());
  }
  for (std::size_t i = 0; i < 16; ++i)
    if (!seen[i] && optional_field != i) return json::fail_with(json::missing_field(fields[i]));
  return r;
}

Parsed<StatSnapshot> read_snapshot(const BufferedValue& v) {
  return read_record<StatSnapshot>(v, "struct StatSnapshot", kSnapshotFields, std::nullopt,
                                   &read_snapshot_field);
}

void write_snapshot(json::Writer& w, const StatSnapshot& s) {
  w.begin_object();
  w.key("timestamp");
  write_time(w, s.timestamp);
  w.key("level").unsigned_int(s.level);
  w.key("experience").unsigned_int(s.experience);
  w.key("next_level_xp").unsigned_int(s.next_level_xp);
  w.key("silver").unsigned_int(s.silver);
  w.key("mushrooms").unsigned_int(s.mushrooms);
  w.key("honor").unsigned_int(s.honor);
  w.key("rank").unsigned_int(s.rank);
  w.key("armor").unsigned_int(s.armor);
  w.key("arena_fights_today").unsigned_int(s.arena_fights_today);
  w.key("dungeon_fights_today").unsigned_int(s.dungeon_fights_today);
  w.key("strength").unsigned_int(s.strength);
  w.key("dexterity").unsigned_int(s.dexterity);
  w.key("intelligence").unsigned_int(s.intelligence);
  w.key("constitution").unsigned_int(s.constitution);
  w.key("luck").unsigned_int(s.luck);
  w.end_object();
}

// Each UTC minute keeps its newest sample.
void collapse_minutes(std::vector<StatSnapshot>& list) {
  if (list.size() < 2) return;
  std::vector<StatSnapshot> out;
  std::int64_t bucket = 0;
  for (auto& s : list) {
    std::int64_t minute = floor_div(unix_seconds(s.timestamp), 60);
    if (!out.empty() && minute == bucket)
      out.back() = s;
    else
      out.push_back(s);
    bucket = minute;
  }
  list = std::move(out);
}

// Under g_mu, when the record to write is settled: its order stamp, and in `aside` whether an unusable file
// is to be moved aside first (after the lock; `write_record`). The record itself is the caller's own, so it
// is encoded after the lock is let go.
std::uint64_t order_locked(const std::string& key, bool& aside) {
  aside = g_bad_files.erase(key) > 0;
  return store::next_write_order();
}

store::Written write_record(const std::filesystem::path& path, const AnalyticsData& data, std::uint64_t order,
                            bool aside) {
  if (aside) store::move_aside(path);
  return store::write_atomic(path, encode(data), order);
}

// What of the record reaches its file and a cycle may change: the newest stored sample (the thinning and the
// cap act only when one is stored) and every tally.
auto file_marks(const AnalyticsData& d) {
  return std::tuple(d.snapshots.size(), d.snapshots.empty() ? UtcTime{} : d.snapshots.back().timestamp,
                    d.arena_wins, d.arena_losses, d.dungeon_wins, d.dungeon_losses, d.quests_completed,
                    d.total_xp_gained, d.total_silver_gained, d.total_mushrooms_gained, d.last_level,
                    d.levels_gained, d.total_scrapbook_wins, d.total_scrapbook_losses,
                    d.total_scrapbook_items_gained);
}

}  // namespace

StatSnapshot StatSnapshot::from_game_state(const korva_sf_core::gamestate::GameState& state,
                                           const korva_sf_core::clock::Clock& clock) {
  const auto& c = state.character;
  StatSnapshot s;
  s.timestamp = clock.utc();
  s.level = c.level;
  s.experience = c.experience;
  s.next_level_xp = c.next_level_xp;
  s.silver = c.silver;
  s.mushrooms = c.mushrooms;
  s.honor = c.honor;
  s.rank = c.rank;
  s.armor = c.armor;
  s.arena_fights_today = state.arena.fights_for_xp;
  s.dungeon_fights_today = 0;
  std::uint32_t* out[] = {&s.strength, &s.dexterity, &s.intelligence, &s.constitution, &s.luck};
  for (std::size_t i = 0; i < 5; ++i)
    *out[i] = c.attribute_basis.values[i] + c.attribute_additions.values[i];
  return s;
}

void AnalyticsData::record_snapshot(const StatSnapshot& s, UtcTime now) {
  if (s.level > last_level && last_level != 0) levels_gained += s.level - last_level;
  last_level = s.level;
  const StatSnapshot* base = last_sample ? &*last_sample : snapshots.empty() ? nullptr : &snapshots.back();
  if (base != nullptr) {
    if (s.level > base->level) {
      std::uint64_t rest =
          base->next_level_xp > base->experience ? base->next_level_xp - base->experience : 0;
      total_xp_gained += s.experience + rest;
    } else if (s.level == base->level && s.experience > base->experience) {
      total_xp_gained += s.experience - base->experience;
    }
    auto silver = static_cast<std::int64_t>(s.silver - base->silver);
    if (silver > 0) total_silver_gained += silver;
    if (s.mushrooms > base->mushrooms) total_mushrooms_gained += s.mushrooms - base->mushrooms;
  }
  last_sample = s;
  if (!snapshots.empty()) {
    if (whole_seconds(s.timestamp, snapshots.back().timestamp) < 60) return;
  }
  bool had_entries = !snapshots.empty();
  snapshots.push_back(s);
  if (had_entries) {
    UtcTime cut_off = now - std::chrono::seconds(86400);
    if (snapshots.front().timestamp < cut_off) {
      std::vector<StatSnapshot> out;
      // The hour of the last kept old sample; a plain pair keeps g++ -O2 from a false uninitialised warning.
      bool has_bucket = false;
      std::int64_t bucket = 0;
      for (auto& e : snapshots) {
        if (e.timestamp >= cut_off) {
          out.push_back(e);
          has_bucket = false;
          continue;
        }
        std::int64_t hour = floor_div(unix_seconds(e.timestamp), 3600);
        if (has_bucket && bucket == hour)
          out.back() = e;
        else
          out.push_back(e);
        bucket = hour;
        has_bucket = true;
      }
      snapshots = std::move(out);
    }
  }
  if (snapshots.size() > kMaxSamples)
    snapshots.erase(snapshots.begin(), snapshots.end() - static_cast<std::ptrdiff_t>(kMaxSamples));
}

void AnalyticsData::apply_outcome(Outcome kind, std::uint32_t amount) {
  switch (kind) {
    case Outcome::ArenaWon:
      ++arena_wins, ++run_tally.arena_wins;
      break;
    case Outcome::ArenaLost:
      ++arena_losses, ++run_tally.arena_losses;
      break;
    case Outcome::DungeonWon:
      ++dungeon_wins, ++run_tally.dungeon_wins;
      break;
    case Outcome::DungeonLost:
      ++dungeon_losses, ++run_tally.dungeon_losses;
      break;
    case Outcome::QuestFinished:
      ++quests_completed, ++run_tally.quests_completed;
      break;
    case Outcome::ScrapbookWon:
      ++total_scrapbook_wins, ++run_tally.scrapbook_wins;
      break;
    case Outcome::ScrapbookLost:
      ++total_scrapbook_losses, ++run_tally.scrapbook_losses;
      break;
    case Outcome::ScrapbookItems:
      total_scrapbook_items_gained += amount;
      run_tally.scrapbook_items_gained += amount;
      break;
  }
}

std::string encode(const AnalyticsData& d) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("snapshots").begin_array();
  for (const auto& s : d.snapshots)
    write_snapshot(w, s);
  w.end_array();
  w.key("arena_wins").unsigned_int(d.arena_wins);
  w.key("arena_losses").unsigned_int(d.arena_losses);
  w.key("dungeon_wins").unsigned_int(d.dungeon_wins);
  w.key("dungeon_losses").unsigned_int(d.dungeon_losses);
  w.key("quests_completed").unsigned_int(d.quests_completed);
  w.key("total_xp_gained").unsigned_int(d.total_xp_gained);
  w.key("total_silver_gained").signed_int(d.total_silver_gained);
  w.key("total_mushrooms_gained").signed_int(d.total_mushrooms_gained);
  w.key("last_level").unsigned_int(d.last_level);
  w.key("levels_gained").unsigned_int(d.levels_gained);
  w.key("bot_start_time");
  if (d.bot_start_time)
    write_time(w, *d.bot_start_time);
  else
    w.null();
  w.key("total_runtime_secs").unsigned_int(d.total_runtime_secs);
  w.key("total_scrapbook_wins").unsigned_int(d.total_scrapbook_wins);
  w.key("total_scrapbook_losses").unsigned_int(d.total_scrapbook_losses);
  w.key("total_scrapbook_items_gained").unsigned_int(d.total_scrapbook_items_gained);
  w.end_object();
  return out;
}

tl::expected<AnalyticsData, std::string> decode(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return tl::unexpected(value.error().to_string());
  auto d = read_record<AnalyticsData>(*value, "struct AnalyticsData", kDataFields, kBotStartTime,
                                      &read_data_field);
  if (!d) return tl::unexpected(d.error().to_string());
  return std::move(*d);
}

std::optional<std::filesystem::path> file_path(std::string_view server_url, std::string_view name) {
  return store::character_path("analytics", server_url, name);
}

namespace {

std::optional<AnalyticsData> decode_file(std::string_view bytes) {
  if (store::invalid_utf8_at(bytes)) return std::nullopt;
  auto d = decode(bytes);
  if (!d) return std::nullopt;
  return std::move(*d);
}

// The record a look at the file found: the empty one when there is no file or it cannot be read now; an
// unusable file is moved aside before its next write.
AnalyticsData record_of(store::Found<AnalyticsData>& found, std::string_view server_url,
                        std::string_view name) {
  if (found.missing || found.not_now) return {};
  if (!found.value) {
    std::lock_guard lock(g_mu);
    g_bad_files.insert(key_of(server_url, name));
    return {};
  }
  collapse_minutes(found.value->snapshots);
  return std::move(*found.value);
}

// The file's record; `failed` tells a file that could not be read now (kept, read again before a write)
// and why.
AnalyticsData load_file(std::string_view server_url, std::string_view name, std::string* failed) {
  auto path = file_path(server_url, name);
  if (!path) return {};
  store::StoreFile file(store::Kind::Record, std::move(*path));
  auto found = file.look(decode_file);
  if (found.not_now && failed != nullptr) *failed = file.cannot_read_now(file.path().string());
  return record_of(found, server_url, name);
}

// What a run gathered from the empty record while its file could not be read, added to the file's record.
AnalyticsData merged(AnalyticsData file, const AnalyticsData& run) {
  file.snapshots.insert(file.snapshots.end(), run.snapshots.begin(), run.snapshots.end());
  std::stable_sort(file.snapshots.begin(), file.snapshots.end(),
                   [](const StatSnapshot& a, const StatSnapshot& b) { return a.timestamp < b.timestamp; });
  collapse_minutes(file.snapshots);
  if (file.snapshots.size() > kMaxSamples)
    file.snapshots.erase(file.snapshots.begin(),
                         file.snapshots.end() - static_cast<std::ptrdiff_t>(kMaxSamples));
  file.arena_wins += run.arena_wins;
  file.arena_losses += run.arena_losses;
  file.dungeon_wins += run.dungeon_wins;
  file.dungeon_losses += run.dungeon_losses;
  file.quests_completed += run.quests_completed;
  file.total_xp_gained += run.total_xp_gained;
  file.total_silver_gained += run.total_silver_gained;
  file.total_mushrooms_gained += run.total_mushrooms_gained;
  if (run.last_level != 0) file.last_level = run.last_level;
  file.levels_gained += run.levels_gained;
  file.bot_start_time = run.bot_start_time;
  file.total_runtime_secs += run.total_runtime_secs;
  file.total_scrapbook_wins += run.total_scrapbook_wins;
  file.total_scrapbook_losses += run.total_scrapbook_losses;
  file.total_scrapbook_items_gained += run.total_scrapbook_items_gained;
  file.run_start = run.run_start;
  file.run_tally = run.run_tally;
  file.last_sample = run.last_sample;
  return file;
}

}  // namespace

AnalyticsData load(std::string_view server_url, std::string_view name) {
  return load_file(server_url, name, nullptr);
}

tl::expected<AnalyticsData, std::string> load_for_view(std::string_view server_url, std::string_view name) {
  std::string failed;
  AnalyticsData data = load_file(server_url, name, &failed);
  if (!failed.empty()) return tl::unexpected(std::move(failed));
  return data;
}

void save(const AnalyticsData& data, std::string_view server_url, std::string_view name) {
  auto path = file_path(server_url, name);
  if (!path) return;
  std::uint64_t order = 0;
  bool aside = false;
  {
    std::lock_guard lock(g_mu);
    order = order_locked(key_of(server_url, name), aside);
  }
  write_record(*path, data, order, aside);
}

store::Written clear(std::string_view server_url, std::string_view name) {
  std::string key = key_of(server_url, name);
  auto path = file_path(server_url, name);
  std::uint64_t order = 0;
  bool aside = false;
  {
    std::lock_guard lock(g_mu);
    if (!path) {
      ++g_generation[key];
      return {};
    }
    order = order_locked(key, aside);
    ++g_clearing[key];
  }
  store::Written written = write_record(*path, AnalyticsData{}, order, aside);
  std::lock_guard lock(g_mu);
  if (auto it = g_clearing.find(key); it != g_clearing.end() && --it->second == 0) g_clearing.erase(it);
  // A running bot starts over only from a clear that reached the file.
  if (written) ++g_generation[key];
  return written;
}

std::optional<std::string> live_text(std::string_view server_url, std::string_view name) {
  const std::string key = key_of(server_url, name);
  std::lock_guard lock(g_mu);
  auto it = g_live.find(key);
  if (it == g_live.end()) return std::nullopt;
  const RunRecorder& run = *it->second;
  if (auto gen = g_generation.find(key); (gen == g_generation.end() ? 0 : gen->second) != run.generation_)
    return std::nullopt;  // cleared: the file holds what the bot takes up at its next cycle
  std::lock_guard data(run.data_mu_);
  return encode(run.data_);
}

RunRecorder::RunRecorder(std::string server_url, std::string name, const korva_sf_core::clock::Clock& clock)
    : url_(std::move(server_url)), name_(std::move(name)), clock_(clock) {}

RunRecorder::~RunRecorder() {
  leave_live();
}

void RunRecorder::leave_live() {
  std::lock_guard lock(g_mu);
  if (auto it = g_live.find(key_of(url_, name_)); it != g_live.end() && it->second == this) g_live.erase(it);
}

void RunRecorder::start() {
  {
    std::lock_guard lock(g_mu);
    generation_ = g_generation[key_of(url_, name_)];
  }
  std::optional<store::StoreFile> file;
  AnalyticsData loaded;
  if (auto path = file_path(url_, name_)) {
    file.emplace(store::Kind::Record, std::move(*path));
    auto found = file->look(decode_file);
    loaded = record_of(found, url_, name_);
  }
  loaded.bot_start_time = clock_.utc();
  loaded.run_tally = {};
  {
    std::lock_guard hand(hand_mu_);
    if (stage_ == Stage::HandedOff) return;
    std::lock_guard data(data_mu_);
    file_ = std::move(file);
    data_ = std::move(loaded);
    stage_ = Stage::Running;
  }
  {
    std::lock_guard lock(g_mu);
    g_live[key_of(url_, name_)] = this;
  }
  save_now();
}

void RunRecorder::first_state(const StatSnapshot& first) {
  {
    std::lock_guard data(data_mu_);
    data_.run_start = first;
  }
  sample(first);
  save_now();
}

void RunRecorder::sample(const StatSnapshot& s) {
  std::lock_guard data(data_mu_);
  const auto before = file_marks(data_);
  data_.record_snapshot(s, clock_.utc());
  if (file_marks(data_) != before) unsaved_ = true;
}

void RunRecorder::cycle(const korva_sf_core::gamestate::GameState* state,
                        const std::vector<std::pair<Outcome, std::uint32_t>>& outcomes) {
  {
    std::lock_guard lock(g_mu);
    adopt_clear_locked();
  }
  if (state != nullptr) sample(StatSnapshot::from_game_state(*state, clock_));
  if (!outcomes.empty()) {
    std::lock_guard data(data_mu_);
    const auto before = file_marks(data_);
    for (const auto& [kind, amount] : outcomes)
      data_.apply_outcome(kind, amount);
    if (file_marks(data_) != before) unsaved_ = true;
  }
  if (unsaved_ && clock_.monotonic() - last_save_ >= kSavePeriod) save_now();
}

namespace {

void book_run_time(AnalyticsData& d, UtcTime now) {
  if (!d.bot_start_time) return;
  std::int64_t secs = whole_seconds(now, *d.bot_start_time);
  d.total_runtime_secs += secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
  d.bot_start_time.reset();
}

}  // namespace

void RunRecorder::end() {
  {
    std::lock_guard data(data_mu_);
    book_run_time(data_, clock_.utc());
  }
  save_now(true);
  leave_live();
}

RunRecorder::HandOff RunRecorder::hand_off(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock hand(hand_mu_);
  if (!final_saved_.wait_until(hand, deadline, [this] { return stage_ != Stage::FinalSave; }))
    return {{}, true};
  const Stage was = stage_;
  if (was == Stage::Ended || was == Stage::HandedOff) return {};
  stage_ = Stage::HandedOff;
  // Not started: the file was not read yet and stays as it is. Unreadable: kept until it reads, as the bot
  // keeps it.
  auto path = file_path(url_, name_);
  if (was == Stage::Unstarted || !path || (file_ && !file_->readable_now())) return {};
  const std::string key = key_of(url_, name_);
  std::uint64_t order = 0;
  bool aside = false;
  {
    std::lock_guard lock(g_mu);
    auto gen = g_generation.find(key);
    if ((gen == g_generation.end() ? 0 : gen->second) != generation_ || g_clearing.contains(key)) return {};
    order = order_locked(key, aside);
  }
  AnalyticsData record;
  {
    std::lock_guard data(data_mu_);
    record = data_;
  }
  book_run_time(record, clock_.utc());
  hand.unlock();
  return {[path = std::move(*path), record = std::move(record), order, aside] {
            return write_record(path, record, order, aside).has_value();
          },
          false};
}

bool RunRecorder::read_again() {
  auto found = file_->read_again(decode_file);
  if (found.not_now) return false;
  AnalyticsData on_disk = record_of(found, url_, name_);
  std::lock_guard data(data_mu_);
  if (file_->take_up(found)) data_ = merged(std::move(on_disk), data_);
  return true;
}

void RunRecorder::save_now(bool final) {
  last_save_ = clock_.monotonic();
  std::unique_lock hand(hand_mu_);
  // The stop wrote this record: the bot's saves write nothing more.
  if (stage_ == Stage::HandedOff) return;
  auto path = file_path(url_, name_);
  // A final save that writes nothing has ended when it returns.
  struct Ending {
    RunRecorder& run;
    std::unique_lock<std::mutex>& hand;
    bool final;
    ~Ending() {
      if (!final) return;
      if (!hand.owns_lock()) hand.lock();
      run.stage_ = Stage::Ended;
      hand.unlock();
      run.final_saved_.notify_all();
    }
  } ending{*this, hand, final};
  // The file could not be read: it is kept and not written over until it reads.
  if (file_ && !file_->readable_now() && !read_again()) return;
  std::string key = key_of(url_, name_);
  std::uint64_t order = 0;
  bool aside = false;
  {
    std::lock_guard lock(g_mu);
    adopt_clear_locked();
    if (!path) return;
    // A clear is being written: this save waits for the next one, which starts from what the clear left.
    if (g_clearing.contains(key)) {
      unsaved_ = true;
      return;
    }
    order = order_locked(key, aside);
  }
  if (final) stage_ = Stage::FinalSave;
  hand.unlock();
  unsaved_ = !write_record(*path, data_, order, aside);
}

void RunRecorder::adopt_clear_locked() {
  auto it = g_generation.find(key_of(url_, name_));
  const std::uint64_t current = it == g_generation.end() ? 0 : it->second;
  if (current == generation_) return;
  generation_ = current;
  AnalyticsData fresh;
  fresh.bot_start_time = clock_.utc();
  fresh.run_start = data_.run_start;
  fresh.run_tally = data_.run_tally;
  std::lock_guard data(data_mu_);
  data_ = std::move(fresh);
  unsaved_ = true;
}

std::string snapshot_to_json(const StatSnapshot& s) {
  std::string out;
  json::Writer w(out);
  write_snapshot(w, s);
  return out;
}

}  // namespace korva_sf_lib::analytics
