#include "app/records/analytics.h"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "app/records/journal.h"
#include "app/records/record_thread.h"
#include "app/records/store.h"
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
// moved starts over from the empty record instead of appending to the cleared one. Writes are made after the
// lock is let go; the order stamp taken under it keeps a late append of the old record from landing after a
// clear (the journal does not write it).
std::mutex g_mu;
std::map<std::string, std::uint64_t> g_generation;
// Files whose content a look could not use: they go aside before the next write.
std::set<std::string> g_bad_files;
// The characters whose clear is being written: their running bots do not save meanwhile, so that what the
// clear answers is what the file holds (their next save comes after it, from the empty record once the
// clear landed).
std::map<std::string, int> g_clearing;
// The running bots' records by character; a recorder's own data lock is taken inside g_mu.
std::map<std::string, std::shared_ptr<LiveRecord>> g_live;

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

// ---- sampling

// Steps of one sample before it is stored: levels, the gains against the base (the last sample, else the
// newest stored one) and the last sample. True when the sample is to be stored (60 whole seconds after the
// newest stored one, or the first).
bool fold_gains(AnalyticsData& d, const StatSnapshot& s) {
  if (s.level > d.last_level && d.last_level != 0) d.levels_gained += s.level - d.last_level;
  d.last_level = s.level;
  const StatSnapshot* newest = d.snapshots.empty() ? nullptr : &d.snapshots.back();
  const StatSnapshot* base = d.last_sample ? &*d.last_sample : newest;
  if (base != nullptr) {
    if (s.level > base->level) {
      std::uint64_t rest =
          base->next_level_xp > base->experience ? base->next_level_xp - base->experience : 0;
      d.total_xp_gained += s.experience + rest;
    } else if (s.level == base->level && s.experience > base->experience) {
      d.total_xp_gained += s.experience - base->experience;
    }
    auto silver = static_cast<std::int64_t>(s.silver - base->silver);
    if (silver > 0) d.total_silver_gained += silver;
    if (s.mushrooms > base->mushrooms) d.total_mushrooms_gained += s.mushrooms - base->mushrooms;
  }
  d.last_sample = s;
  return newest == nullptr || whole_seconds(s.timestamp, newest->timestamp) >= 60;
}

std::int64_t hour_of(const StatSnapshot& s) {
  return floor_div(unix_seconds(s.timestamp), 3600);
}

// The sample series while samples are stored one by one: the entries before the last thinning's cut-off
// (already one per hour) apart from the younger ones, so that storing a sample costs what crosses the
// cut-off, not a walk over every entry. A series out of time order (a file edited by hand) is walked whole
// at each sample instead, as it always was.
class Series {
 public:
  explicit Series(std::vector<StatSnapshot> list) {
    ordered_ = std::is_sorted(list.begin(), list.end(), [](const StatSnapshot& a, const StatSnapshot& b) {
      return a.timestamp < b.timestamp;
    });
    if (ordered_)
      young_.assign(list.begin(), list.end());
    else
      plain_ = std::move(list);
  }

  const StatSnapshot* newest() const {
    if (!ordered_) return plain_.empty() ? nullptr : &plain_.back();
    if (!young_.empty()) return &young_.back();
    return old_.empty() ? nullptr : &old_.back();
  }

  // Appends a sample that is due, thins what lies more than a day before `now` to one per clock hour (each
  // hour keeping its newest) and caps the series.
  void store(const StatSnapshot& s, UtcTime now) {
    if (!ordered_) return store_plain(s, now);
    const bool had_entries = newest() != nullptr;
    if (had_entries && s.timestamp < newest()->timestamp) {  // a clock set back: the plain walk from here
      plain_ = take();
      ordered_ = false;
      return store_plain(s, now);
    }
    young_.push_back(s);
    if (had_entries) {
      const UtcTime cut_off = now - std::chrono::seconds(86400);
      while (!young_.empty() && young_.front().timestamp < cut_off) {
        if (!old_.empty() && hour_of(old_.back()) == hour_of(young_.front()))
          old_.back() = young_.front();
        else
          old_.push_back(young_.front());
        young_.pop_front();
      }
    }
    while (old_.size() + young_.size() > kMaxSamples)
      (old_.empty() ? young_ : old_).pop_front();
  }

  std::vector<StatSnapshot> take() {
    if (!ordered_) return std::move(plain_);
    std::vector<StatSnapshot> out;
    out.reserve(old_.size() + young_.size());
    out.insert(out.end(), old_.begin(), old_.end());
    out.insert(out.end(), young_.begin(), young_.end());
    old_.clear();
    young_.clear();
    return out;
  }

 private:
  void store_plain(const StatSnapshot& s, UtcTime now) {
    auto& snapshots = plain_;
    const bool had_entries = !snapshots.empty();
    snapshots.push_back(s);
    if (had_entries) {
      UtcTime cut_off = now - std::chrono::seconds(86400);
      if (snapshots.front().timestamp < cut_off) {
        std::vector<StatSnapshot> out;
        // The hour of the last kept old sample; a plain pair keeps g++ -O2 from a false uninitialised
        // warning.
        bool has_bucket = false;
        std::int64_t bucket = 0;
        for (auto& e : snapshots) {
          if (e.timestamp >= cut_off) {
            out.push_back(e);
            has_bucket = false;
            continue;
          }
          std::int64_t hour = hour_of(e);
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

  bool ordered_ = true;
  std::deque<StatSnapshot> old_, young_;
  std::vector<StatSnapshot> plain_;
};

// ---- the journal's records: what a save appends
//
// "S <timestamp> <the other fifteen fields> <now>": a stored sample and the clock its thinning counted back
// from (times as Unix nanoseconds).
// "T <eleven increases> <two signed increases> <last_level> <bot_start_time>": what a save moved of the
// totals (`kUnsignedTotals`, then `kSignedTotals`), then the two values it set: "-" where unchanged, the
// start time "null" where it was cleared.

using UnsignedTotal = std::uint64_t AnalyticsData::*;
constexpr std::array<UnsignedTotal, 11> kUnsignedTotals = {&AnalyticsData::arena_wins,
                                                           &AnalyticsData::arena_losses,
                                                           &AnalyticsData::dungeon_wins,
                                                           &AnalyticsData::dungeon_losses,
                                                           &AnalyticsData::quests_completed,
                                                           &AnalyticsData::total_xp_gained,
                                                           &AnalyticsData::levels_gained,
                                                           &AnalyticsData::total_runtime_secs,
                                                           &AnalyticsData::total_scrapbook_wins,
                                                           &AnalyticsData::total_scrapbook_losses,
                                                           &AnalyticsData::total_scrapbook_items_gained};
using SignedTotal = std::int64_t AnalyticsData::*;
constexpr std::array<SignedTotal, 2> kSignedTotals = {&AnalyticsData::total_silver_gained,
                                                      &AnalyticsData::total_mushrooms_gained};

std::int64_t unix_nanos(UtcTime t) {
  return t.time_since_epoch().count();
}

std::string sample_line(const StatSnapshot& s, UtcTime now) {
  return fmt::format("S {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {} {}", unix_nanos(s.timestamp), s.level,
                     s.experience, s.next_level_xp, s.silver, s.mushrooms, s.honor, s.rank, s.armor,
                     s.arena_fights_today, s.dungeon_fights_today, s.strength, s.dexterity, s.intelligence,
                     s.constitution, s.luck, unix_nanos(now));
}

// What moved from `saved` to `now`; none when nothing did.
std::optional<std::string> tally_line(const AnalyticsData& now, const AnalyticsData& saved) {
  bool moved = now.last_level != saved.last_level || now.bot_start_time != saved.bot_start_time;
  std::string line = "T";
  for (auto total : kUnsignedTotals) {
    const std::uint64_t up = now.*total - saved.*total;  // wraps back to the same sum when added
    moved = moved || up != 0;
    fmt::format_to(std::back_inserter(line), " {}", up);
  }
  for (auto total : kSignedTotals) {
    const auto up = static_cast<std::int64_t>(static_cast<std::uint64_t>(now.*total) -
                                              static_cast<std::uint64_t>(saved.*total));
    moved = moved || up != 0;
    fmt::format_to(std::back_inserter(line), " {}", up);
  }
  if (!moved) return std::nullopt;
  if (now.last_level != saved.last_level)
    fmt::format_to(std::back_inserter(line), " {}", now.last_level);
  else
    line += " -";
  if (now.bot_start_time == saved.bot_start_time)
    line += " -";
  else if (now.bot_start_time)
    fmt::format_to(std::back_inserter(line), " {}", unix_nanos(*now.bot_start_time));
  else
    line += " null";
  return line;
}

// The words of a record line; none when a number does not read.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line) {}
  std::string_view next() {
    while (!rest_.empty() && rest_.front() == ' ')
      rest_.remove_prefix(1);
    auto end = std::min(rest_.find(' '), rest_.size());
    auto word = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return word;
  }
  template <class T>
  bool number(T& out) {
    auto w = next();
    auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    return !w.empty() && ec == std::errc{} && ptr == w.data() + w.size();
  }
  bool done() { return next().empty(); }

 private:
  std::string_view rest_;
};

struct SampleRecord {
  StatSnapshot sample;
  UtcTime now;
};

std::optional<SampleRecord> read_sample_line(Words& w) {
  SampleRecord r;
  StatSnapshot& s = r.sample;
  std::int64_t ts = 0, now = 0;
  if (!(w.number(ts) && w.number(s.level) && w.number(s.experience) && w.number(s.next_level_xp) &&
        w.number(s.silver) && w.number(s.mushrooms) && w.number(s.honor) && w.number(s.rank) &&
        w.number(s.armor) && w.number(s.arena_fights_today) && w.number(s.dungeon_fights_today) &&
        w.number(s.strength) && w.number(s.dexterity) && w.number(s.intelligence) &&
        w.number(s.constitution) && w.number(s.luck) && w.number(now) && w.done()))
    return std::nullopt;
  s.timestamp = UtcTime(korva_sf_core::clock::Nanos(ts));
  r.now = UtcTime(korva_sf_core::clock::Nanos(now));
  return r;
}

// Adds a tally line to the record; false when it does not read (nothing is added then).
bool apply_tally_line(Words& w, AnalyticsData& d) {
  std::array<std::uint64_t, kUnsignedTotals.size()> up{};
  std::array<std::int64_t, kSignedTotals.size()> signed_up{};
  for (auto& u : up)
    if (!w.number(u)) return false;
  for (auto& u : signed_up)
    if (!w.number(u)) return false;
  std::optional<std::uint16_t> level;
  if (auto word = w.next(); word != "-") {
    std::uint16_t l = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), l);
    if (word.empty() || ec != std::errc{} || ptr != word.data() + word.size()) return false;
    level = l;
  }
  std::optional<std::optional<UtcTime>> start;
  if (auto word = w.next(); word == "null") {
    start.emplace();
  } else if (word != "-") {
    std::int64_t ns = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), ns);
    if (word.empty() || ec != std::errc{} || ptr != word.data() + word.size()) return false;
    start.emplace(UtcTime(korva_sf_core::clock::Nanos(ns)));
  }
  if (!w.done()) return false;
  for (std::size_t i = 0; i < up.size(); ++i)
    d.*kUnsignedTotals[i] += up[i];
  for (std::size_t i = 0; i < signed_up.size(); ++i)
    d.*kSignedTotals[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(d.*kSignedTotals[i]) +
                                                    static_cast<std::uint64_t>(signed_up[i]));
  if (level) d.last_level = *level;
  if (start) d.bot_start_time = *start;
  return true;
}

// Folds the journal's records into the record read from the file. With a series, every stored sample
// goes into it; without one, the record keeps only its newest stored sample (all a running bot needs).
// A line that does not read is passed over.
void apply_records(AnalyticsData& d, Series* series, const std::vector<std::string>& records) {
  for (const auto& record : records) {
    Words w(record);
    const auto kind = w.next();
    if (kind == "T") {
      apply_tally_line(w, d);
    } else if (kind == "S") {
      auto r = read_sample_line(w);
      if (!r) continue;
      const StatSnapshot* newest = series != nullptr     ? series->newest()
                                   : d.snapshots.empty() ? nullptr
                                                         : &d.snapshots.back();
      // Stored when due, as the sample was when it was taken (a file read again meanwhile may hold newer).
      if (newest != nullptr && whole_seconds(r->sample.timestamp, newest->timestamp) < 60) continue;
      if (series != nullptr)
        series->store(r->sample, r->now);
      else
        d.snapshots.assign(1, r->sample);
    }
  }
}

// The record a start needs of the file: every total and the newest sample, not every sample (the others are
// checked for their JSON shape only). None when it does not decode.
std::optional<AnalyticsData> decode_tail_checked(std::string_view text) {
  json::Reader r(text);
  AnalyticsData d;
  auto read_field = [&](std::size_t i) -> bool {
    if (i != 0) {
      auto v = r.parse_value();
      return v && read_data_field(*v, i, d);
    }
    if (!r.begin_array("a sequence")) return false;
    std::optional<std::size_t> last;
    std::size_t last_end = 0;
    for (;;) {
      auto more = r.next_element();
      if (!more) return false;
      if (!*more) break;
      const std::size_t at = r.offset();
      if (!r.skip_value()) return false;
      last = at;
      last_end = r.offset();
    }
    if (!r.end_array()) return false;
    d.snapshots.clear();
    if (last) {
      auto v = json::parse(text.substr(*last, last_end - *last));
      if (!v) return false;
      auto s = read_snapshot(*v);
      if (!s) return false;
      d.snapshots.push_back(*s);
    }
    return true;
  };
  auto kind = r.begin_record("struct AnalyticsData");
  if (!kind) return std::nullopt;
  if (*kind == json::Reader::Container::Array) {
    for (std::size_t i = 0; i < kDataFields.size(); ++i) {
      auto more = r.next_element();
      if (!more || !*more || !read_field(i)) return std::nullopt;
    }
    if (!r.end_array()) return std::nullopt;
  } else {
    std::array<bool, kDataFields.size()> seen{};
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::nullopt;
      if (!*key) break;
      auto it = std::find(kDataFields.begin(), kDataFields.end(), **key);
      if (!r.colon()) return std::nullopt;
      if (it == kDataFields.end()) {
        if (!r.skip_value()) return std::nullopt;
        continue;
      }
      auto i = static_cast<std::size_t>(it - kDataFields.begin());
      if (seen[i]) return std::nullopt;
      seen[i] = true;
      if (!read_field(i)) return std::nullopt;
    }
    if (!r.end_object()) return std::nullopt;
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (!seen[i] && i != kBotStartTime) return std::nullopt;
  }
  if (!r.finish()) return std::nullopt;
  return d;
}

// The same from a file in the form the node writes (the series first, the totals after it), reading only its
// totals and its newest sample, so that a start costs little more than reading the bytes; the samples
// before the newest are read when the journal is folded (a file that does not decode then goes aside). A
// file in any other form is read as above.
std::optional<AnalyticsData> decode_tail(std::string_view text) {
  constexpr std::string_view kHead = R"({"snapshots":[)";
  constexpr std::string_view kAfter = R"(],"arena_wins":)";
  const std::size_t close = text.rfind(kAfter);
  if (!text.starts_with(kHead) || close == std::string_view::npos || close < kHead.size())
    return decode_tail_checked(text);
  std::string totals = R"({"snapshots":[)";
  totals.append(text.substr(close));
  auto d = decode(totals);
  if (!d) return decode_tail_checked(text);
  if (close > kHead.size()) {
    const std::size_t open = text.rfind('{', close);
    if (open == std::string_view::npos || open < kHead.size()) return decode_tail_checked(text);
    auto v = json::parse(text.substr(open, close - open));
    if (!v) return decode_tail_checked(text);
    auto last = read_snapshot(*v);
    if (!last) return decode_tail_checked(text);
    d->snapshots.push_back(*last);
  }
  return std::move(*d);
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
  if (!fold_gains(*this, s)) return;
  Series series(std::move(snapshots));
  series.store(s, now);
  snapshots = series.take();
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

// What a large record's read or fold freed goes back to the system.
void give_back_memory(std::size_t bytes) {
  if (bytes >= 256 * 1024) ::malloc_trim(0);
}

// The whole record the file and its journal hold, with `extra` records after them: what a fold writes and
// what a view shows. A file that does not decode counts as the empty record and goes aside before its next
// write.
AnalyticsData whole_record(const store::Journal::Read& read, const std::vector<std::string>& extra,
                           const std::string& key) {
  AnalyticsData d;
  if (read.file.status == store::ReadStatus::Ok) {
    if (auto decoded = decode_file(read.file.bytes)) {
      d = std::move(*decoded);
    } else {
      std::lock_guard lock(g_mu);
      g_bad_files.insert(key);
    }
  }
  collapse_minutes(d.snapshots);
  Series series(std::move(d.snapshots));
  apply_records(d, &series, read.records);
  apply_records(d, &series, extra);
  d.snapshots = series.take();
  return d;
}

// What a running bot goes on from: the file's totals and its newest sample, with the journal's records.
// None when the file does not decode (it goes aside before the fold writes it again).
std::optional<AnalyticsData> tail_record(const store::Journal::Read& read) {
  AnalyticsData d;
  if (read.file.status == store::ReadStatus::Ok) {
    auto tail = decode_tail(read.file.bytes);
    if (!tail) return std::nullopt;
    d = std::move(*tail);
  }
  apply_records(d, nullptr, read.records);
  return d;
}

}  // namespace

// What a view adds to the file and the journal while a bot of the character runs: the lines its next save
// would append. Its lock is the recorder's data lock.
struct LiveRecord {
  std::mutex mu;
  std::condition_variable landed;
  bool saving = false;
  std::uint64_t saves = 0;  // moves when a save begins and when it ends
  std::uint64_t generation = 0;
  std::vector<std::string> pending;
};

namespace {

// The whole record as a view shows it: the file, its journal and what a running bot has not saved yet, or
// "<file> cannot be read now: <reason>".
tl::expected<AnalyticsData, std::string> read_whole(std::string_view server_url, std::string_view name,
                                                    bool with_live) {
  auto path = file_path(server_url, name);
  if (!path) return AnalyticsData{};
  const std::string key = key_of(server_url, name);
  store::Journal journal(store::Kind::Record, *path);
  for (;;) {
    std::shared_ptr<LiveRecord> live;
    std::uint64_t generation = 0;
    if (with_live) {
      std::lock_guard lock(g_mu);
      if (auto it = g_live.find(key); it != g_live.end()) live = it->second;
      generation = g_generation[key];
    }
    std::vector<std::string> extra;
    std::uint64_t saves = 0;
    if (live) {
      std::unique_lock lock(live->mu);
      live->landed.wait(lock, [&] { return !live->saving; });
      // Cleared and not taken up yet: the file holds what the bot goes on from.
      if (live->generation == generation) extra = live->pending;
      saves = live->saves;
    }
    auto read = journal.peek();
    if (read.not_now)
      return tl::unexpected(std::string(read.reason).insert(read.reason.find(": "), " cannot be read now"));
    if (live) {
      std::lock_guard lock(live->mu);
      // A save began or ended meanwhile: what was read may or may not hold its lines.
      if (live->saving || live->saves != saves) continue;
    }
    const std::size_t size = read.file.bytes.size();
    AnalyticsData d = whole_record(read, extra, key);
    read = {};
    give_back_memory(size);
    return d;
  }
}

// Under g_mu: whether an unusable file is to go aside before the next write, and the write's order stamp.
std::uint64_t order_locked(const std::string& key, store::Journal& journal) {
  if (g_bad_files.erase(key) > 0) journal.keep_file_aside();
  return store::next_write_order();
}

// Replaces the file's record whole, dropping its journal.
store::Written replace_record(const std::filesystem::path& path, const std::string& key,
                              const AnalyticsData& data, bool clearing) {
  store::Journal journal(store::Kind::Record, path);
  journal.read();
  std::uint64_t order = 0;
  {
    std::lock_guard lock(g_mu);
    order = order_locked(key, journal);
    if (clearing) ++g_clearing[key];
  }
  return journal.replace(encode(data), order);
}

}  // namespace

AnalyticsData load(std::string_view server_url, std::string_view name) {
  auto d = read_whole(server_url, name, false);
  return d ? std::move(*d) : AnalyticsData{};
}

tl::expected<AnalyticsData, std::string> load_for_view(std::string_view server_url, std::string_view name) {
  return read_whole(server_url, name, true);
}

void save(const AnalyticsData& data, std::string_view server_url, std::string_view name) {
  auto path = file_path(server_url, name);
  if (!path) return;
  (void)replace_record(*path, key_of(server_url, name), data, false);
}

store::Written clear(std::string_view server_url, std::string_view name) {
  std::string key = key_of(server_url, name);
  auto path = file_path(server_url, name);
  if (!path) {
    std::lock_guard lock(g_mu);
    ++g_generation[key];
    return {};
  }
  store::Written written = replace_record(*path, key, AnalyticsData{}, true);
  std::lock_guard lock(g_mu);
  if (auto it = g_clearing.find(key); it != g_clearing.end() && --it->second == 0) g_clearing.erase(it);
  // A running bot starts over only from a clear that reached the file.
  if (written) ++g_generation[key];
  return written;
}

RunRecorder::RunRecorder(std::string server_url, std::string name, const korva_sf_core::clock::Clock& clock)
    : url_(std::move(server_url)),
      name_(std::move(name)),
      clock_(clock),
      live_(std::make_shared<LiveRecord>()) {}

RunRecorder::~RunRecorder() {
  leave_live();
}

void RunRecorder::leave_live() {
  std::lock_guard lock(g_mu);
  if (auto it = g_live.find(key_of(url_, name_)); it != g_live.end() && it->second == live_) g_live.erase(it);
}

void RunRecorder::start() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(g_mu);
    generation = g_generation[key_of(url_, name_)];
  }
  std::optional<store::Journal> journal;
  AnalyticsData loaded;
  if (auto path = file_path(url_, name_)) {
    journal.emplace(store::Kind::Record, std::move(*path));
    store::on_record_reader([&] {
      auto read = journal->read();
      if (!read.not_now) {
        if (auto tail = tail_record(read))
          loaded = std::move(*tail);
        else
          journal->keep_file_aside();
      }
      const std::size_t size = read.file.bytes.size();
      read = {};
      give_back_memory(size);
    });
  }
  // The start time is this run's first change; the start itself writes nothing.
  AnalyticsData saved = loaded;
  loaded.bot_start_time = clock_.utc();
  loaded.run_tally = {};
  {
    std::lock_guard hand(hand_mu_);
    // A stop took the record over before the run had read it: the file stays as it is.
    if (stage_ == Stage::HandedOff) return;
    stage_ = Stage::Running;
    std::lock_guard data(live_->mu);
    journal_ = std::move(journal);
    generation_ = generation;
    live_->generation = generation;
    data_ = std::move(loaded);
    saved_ = std::move(saved);
    samples_.clear();
    refresh_pending_locked();
  }
  last_save_ = clock_.monotonic();
  std::lock_guard lock(g_mu);
  g_live[key_of(url_, name_)] = live_;
}

void RunRecorder::first_state(const StatSnapshot& first) {
  {
    std::lock_guard data(live_->mu);
    data_.run_start = first;
  }
  sample(first);
}

void RunRecorder::sample(const StatSnapshot& s) {
  std::lock_guard data(live_->mu);
  if (fold_gains(data_, s)) {
    data_.snapshots.assign(1, s);
    samples_.push_back(sample_line(s, clock_.utc()));
  }
  refresh_pending_locked();
}

void RunRecorder::refresh_pending_locked() {
  live_->pending = samples_;
  if (auto tally = tally_line(data_, saved_)) live_->pending.push_back(std::move(*tally));
  unsaved_ = !live_->pending.empty();
}

void RunRecorder::cycle(const korva_sf_core::gamestate::GameState* state,
                        const std::vector<std::pair<Outcome, std::uint32_t>>& outcomes) {
  {
    std::lock_guard lock(g_mu);
    adopt_clear_locked();
  }
  if (state != nullptr) sample(StatSnapshot::from_game_state(*state, clock_));
  if (!outcomes.empty()) {
    std::lock_guard data(live_->mu);
    for (const auto& [kind, amount] : outcomes)
      data_.apply_outcome(kind, amount);
    refresh_pending_locked();
  }
  if (unsaved_ && clock_.monotonic() - last_save_ >= kSavePeriod) save(true);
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
    std::lock_guard data(live_->mu);
    book_run_time(data_, clock_.utc());
    refresh_pending_locked();
  }
  save(false, true);
  leave_live();
}

RunRecorder::HandOff RunRecorder::hand_off(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock hand(hand_mu_);
  // A save under way appends what it took: the hand-off waits for it, so no line is written twice.
  if (!saved_cv_.wait_until(hand, deadline,
                            [this] { return stage_ != Stage::Saving && stage_ != Stage::FinalSave; }))
    return {{}, true};
  const Stage was = stage_;
  if (was == Stage::Ended || was == Stage::HandedOff) return {};
  stage_ = Stage::HandedOff;
  // Not started: the file was not read yet and stays as it is. Unreadable: kept until it reads, as the bot
  // keeps it.
  if (was == Stage::Unstarted || !journal_ || !journal_->readable_now()) return {};
  const std::string key = key_of(url_, name_);
  std::uint64_t order = 0;
  {
    std::lock_guard lock(g_mu);
    auto gen = g_generation.find(key);
    if ((gen == g_generation.end() ? 0 : gen->second) != generation_ || g_clearing.contains(key)) return {};
    order = order_locked(key, *journal_);
  }
  std::vector<std::string> lines;
  {
    std::lock_guard data(live_->mu);
    AnalyticsData record = data_;
    book_run_time(record, clock_.utc());
    lines = samples_;
    if (auto tally = tally_line(record, saved_)) lines.push_back(std::move(*tally));
  }
  hand.unlock();
  // What the bot gathers from here on is nobody's: a view reads the record from its files alone.
  leave_live();
  // The journals of one file share their state: this one appends after what the bot's last save wrote.
  return {[journal = *journal_, lines = std::move(lines), order]() mutable {
            return lines.empty() || journal.append(lines, order).has_value();
          },
          false};
}

void RunRecorder::write_pending() {
  save(false);
}

bool RunRecorder::take_up_file() {
  std::optional<std::optional<AnalyticsData>> found = store::on_record_reader([&] {
    auto read = journal_->read();
    return read.not_now ? std::nullopt : std::optional(tail_record(read));
  });
  if (!found) return false;
  auto tail = std::move(*found);
  if (!tail) journal_->keep_file_aside();
  AnalyticsData on_disk = tail ? std::move(*tail) : AnalyticsData{};
  std::lock_guard data(live_->mu);
  // Nothing was appended yet: all the run gathered (from the empty record) counts on top of the file's.
  for (auto total : kUnsignedTotals)
    data_.*total += on_disk.*total;
  for (auto total : kSignedTotals)
    data_.*total += on_disk.*total;
  if (data_.last_level == 0) data_.last_level = on_disk.last_level;
  if (!on_disk.snapshots.empty() &&
      (data_.snapshots.empty() || data_.snapshots.back().timestamp < on_disk.snapshots.back().timestamp))
    data_.snapshots = on_disk.snapshots;
  saved_ = std::move(on_disk);
  refresh_pending_locked();
  return true;
}

void RunRecorder::save(bool may_fold, bool final) {
  last_save_ = clock_.monotonic();
  {
    std::lock_guard hand(hand_mu_);
    // The stop wrote this record: the bot's saves write nothing more.
    if (stage_ == Stage::HandedOff) return;
    stage_ = final ? Stage::FinalSave : Stage::Saving;
  }
  // However the save ends, a hand-off waiting for it may go on.
  struct Settle {
    RunRecorder& run;
    bool final;
    ~Settle() {
      {
        std::lock_guard hand(run.hand_mu_);
        run.stage_ = final ? Stage::Ended : Stage::Running;
      }
      run.saved_cv_.notify_all();
    }
  } settle{*this, final};
  if (!journal_) return;
  // The file or its journal could not be read: they are kept and not written to until they read.
  if (!journal_->readable_now() && !take_up_file()) return;
  const std::string key = key_of(url_, name_);
  std::uint64_t order = 0;
  {
    std::lock_guard lock(g_mu);
    adopt_clear_locked();
    // A clear is being written: this save waits for the next one, which starts from what the clear left.
    if (g_clearing.contains(key)) return;
    order = order_locked(key, *journal_);
  }
  std::vector<std::string> lines;
  {
    std::lock_guard data(live_->mu);
    lines = live_->pending;
    live_->saving = true;
    ++live_->saves;
  }
  const store::Written appended = journal_->append(lines, order);
  // Folded when the journal has grown to the file's size: a fold costs at most twice what was appended.
  if (appended && may_fold && journal_->fold_due()) fold(order);
  {
    std::lock_guard data(live_->mu);
    if (appended) {
      samples_.clear();
      saved_ = data_;
    }
    refresh_pending_locked();
    live_->saving = false;
    ++live_->saves;
  }
  live_->landed.notify_all();
}

void RunRecorder::fold(std::uint64_t order) {
  const std::string key = key_of(url_, name_);
  std::optional<std::string> folded = store::on_record_reader([&]() -> std::optional<std::string> {
    auto read = journal_->peek();
    if (read.not_now) return std::nullopt;
    std::string bytes = encode(whole_record(read, {}, key));
    const std::size_t size = read.file.bytes.size();
    read = {};
    give_back_memory(size);
    return bytes;
  });
  if (!folded) return;
  std::string bytes = std::move(*folded);
  {
    std::lock_guard lock(g_mu);
    if (g_bad_files.erase(key) > 0) journal_->keep_file_aside();
  }
  (void)journal_->fold(bytes, order);
}

void RunRecorder::adopt_clear_locked() {
  auto it = g_generation.find(key_of(url_, name_));
  const std::uint64_t current = it == g_generation.end() ? 0 : it->second;
  if (current == generation_) return;
  generation_ = current;
  AnalyticsData fresh;
  fresh.bot_start_time = clock_.utc();
  std::lock_guard data(live_->mu);
  fresh.run_start = data_.run_start;
  fresh.run_tally = data_.run_tally;
  data_ = std::move(fresh);
  saved_ = {};
  samples_.clear();
  live_->generation = current;
  refresh_pending_locked();
}

std::string snapshot_to_json(const StatSnapshot& s) {
  std::string out;
  json::Writer w(out);
  write_snapshot(w, s);
  return out;
}

}  // namespace korva_sf_lib::analytics
