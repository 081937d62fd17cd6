/*
 * Adds newer keyed sections to a server answer that carries the old numeric save. translate keeps
 * the caller's save vector current: a full save replaces it, a change list patches it, and build
 * then appends sections the answer lacks, reading the numbers by index. A rate-limited summary
 * goes to the log, and an optional map log records keys, full saves and changes at unread indexes.
 * The map log path and the summary times are shared by all callers, each under its own mutex.
 */
#include "core/protocol/legacy_save.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/base/append_file.h"
#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/base/text.h"
#include "core/base/wire.h"

namespace korva_sf_core::protocol::legacy_save {
namespace {

constexpr log::Target kLog("korva_sf_core::protocol::legacy_save");

constexpr std::uint64_t kRollSize = 20971520;
constexpr std::int64_t kTimerWindow = 2678400;  // 31 days

// Guards map_log and is also held while a line is written, so rolling the file and appending to it
// can't interleave between threads.
std::mutex map_log_mu;
std::optional<std::filesystem::path> map_log;

std::mutex stamps_mu;
std::map<std::int64_t, clock::Instant>* stamps = nullptr;

struct Range {
  std::uint16_t lo, hi;
};
// Both ends of a range count. The table decides what is reported as unread; a change at an index
// outside it is still applied to the save.
constexpr Range kReadIndexes[] = {
    {1, 1},     {7, 11},    {13, 14},   {17, 27},   {29, 227},  {229, 279}, {286, 286},
    {288, 359}, {361, 432}, {447, 449}, {451, 451}, {456, 457}, {459, 460}, {493, 498},
    {524, 535}, {544, 545}, {547, 549}, {553, 555}, {562, 569}, {571, 577}, {579, 580},
    {586, 587}, {594, 596}, {599, 601}, {651, 651},
};

std::optional<std::int64_t> read_i64(std::string_view s) {
  return misc::parse_int<std::int64_t>(misc::trim_ws(s));
}

std::optional<std::uint64_t> read_u64(std::string_view s) {
  return misc::parse_int<std::uint64_t>(misc::trim_ws(s));
}

template <class F>
void for_each_piece(std::string_view text, char sep, F&& f) {
  // f runs at least once, even for empty text, and gets empty pieces too: "a//b" gives "a", "" and
  // "b".
  while (true) {
    auto at = text.find(sep);
    f(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

// Reading past the end gives 0, so short saves need no check at each use. The vector is held by
// reference and must outlive this object.
class Save {
 public:
  explicit Save(const std::vector<std::int64_t>& s) : s_(s) {}
  std::int64_t operator[](std::size_t i) const { return i < s_.size() ? s_[i] : 0; }
  std::size_t size() const { return s_.size(); }

 private:
  const std::vector<std::int64_t>& s_;
};

// "-" or the hours from the save's own clock (s[2]) to the time at s[i].
std::string hours(const Save& s, std::size_t i) {
  if (s.size() <= i || s[i] < 1) return "-";
  // An end 5400 seconds after the save's clock gives "+1.5h"; one already past has a minus sign.
  return fmt::format("{:+.1f}h", static_cast<double>(s[i] - s[2]) / 3600.0);
}

std::vector<std::int64_t> item_numbers(const Save& s, std::size_t first, std::size_t count) {
  std::vector<std::int64_t> out;
  out.reserve(count * 19);
  for (std::size_t k = 0; k < count; ++k) {
    std::int64_t item[19] = {};
    std::size_t base = first + 12 * k;
    // Each item takes 12 numbers in the old save and 19 in the section; one that is not wholly
    // inside the save stays zero except for slot 14.
    if (base + 11 < s.size()) {
      // Old number j goes to slot kTo[j]: the second lands in slot 3, and slots 1, 2 and 4 stay
      // zero. The twelfth is not copied.
      static constexpr std::size_t kTo[11] = {0, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13};
      for (std::size_t j = 0; j < 11; ++j)
        item[kTo[j]] = s[base + j];
    }
    item[14] = 4294967295;
    out.insert(out.end(), item, item + 19);
  }
  return out;
}

// The colon keeps "fortress" from matching "fortressstorage:".
bool has_key(const std::string& out, std::string_view key) {
  std::string needle(key);
  needle.push_back(':');
  return out.find(needle) != std::string::npos;
}

// Sections already in the answer win over derived ones; the first needs no has_key test because
// translate returns early when it is there. The length tests before the later sections cover the
// highest index read in them, while the first three rely on Save giving 0.
void build(std::string& out, const Save& s) {
  const std::size_t n = s.size();
  {
    std::vector<std::int64_t> c(45, 0);
    c[1] = s[1];
    for (std::size_t p = 3; p <= 7; ++p)
      c[p] = s[p + 4];
    for (std::size_t p = 8; p <= 17; ++p)
      c[p] = s[p + 9];
    c[18] = s[27] & 0xff;
    c[20] = s[29];
    c[21] = s[286] & 0xff;
    c[23] = s[447];
    c[24] = s[448];
    c[25] = s[449];
    c[29] = s[451];
    for (std::size_t p = 30; p <= 44; ++p)
      c[p] = s[p];
    append_key(out, "ownplayersavecharacter", c);
  }
  if (!has_key(out, "resources")) {
    std::vector<std::int64_t> r(17, 0);
    r[1] = s[14];
    r[2] = s[13];
    r[5] = s[544];
    r[7] = s[545];
    append_key(out, "resources", r);
  }
  if (!has_key(out, "characterstatus")) {
    std::vector<std::int64_t> c(23, 0);
    std::int64_t a = s[45];
    // Code 2 is the quest state of the summary. Without an end time it is written as state 0 with
    // its number unchanged; with one, the number drops by one, so 2, 3, T becomes 2, 2, T.
    if (a != 2) {
      c[1] = a;
      c[2] = s[46];
      c[3] = s[47];
    } else if (n < 48) {
      c[2] = s[46];
    } else {
      if (s[47] < 1) {
        c[2] = s[46];
      } else {
        c[1] = 2;
        c[2] = s[46] - 1;
      }
      c[3] = s[47];
    }
    c[5] = 10;
    c[6] = s[456];
    c[7] = s[457];
    c[8] = 245;
    c[21] = s[459];
    append_key(out, "characterstatus", c);
  }
  if (n >= 244 && !has_key(out, "adventure")) {
    // Three groups, seven slots apart (4, 11, 18), each gathered from three separate runs of the
    // old save: the first takes 235, 232 and 241.
    std::vector<std::int64_t> a(23, 0);
    a[4] = s[235];
    a[5] = s[232];
    a[6] = s[241];
    a[11] = s[236];
    a[12] = s[233];
    a[13] = s[242];
    a[18] = s[237];
    a[19] = s[234];
    a[20] = s[243];
    append_key(out, "adventure", a);
  }
  if (n >= 581 && !has_key(out, "wheel")) append_key(out, "wheel", {0, s[579], s[580]});
  if (n >= 652 && !has_key(out, "arena")) append_key(out, "arena", {s[460], s[651], s[599], s[600], s[601]});
  if (n >= 499 && !has_key(out, "ownplayersavepotions")) {
    std::vector<std::int64_t> p(10, 0);
    for (std::size_t i = 1; i <= 6; ++i)
      p[i] = s[492 + i];
    append_key(out, "ownplayersavepotions", p);
  }
  if (n >= 597) {
    if (!has_key(out, "fortress")) {
      std::vector<std::int64_t> f(26, 0);
      for (std::size_t i = 0; i <= 11; ++i)
        f[i] = s[524 + i];
      f[12] = s[571];
      f[13] = s[572];
      f[14] = s[573];
      f[15] = s[524];
      f[18] = s[586];
      f[19] = s[587];
      f[22] = s[594];
      f[23] = s[595];
      f[24] = s[596];
      append_key(out, "fortress", f);
    }
    if (!has_key(out, "fortressstorage")) {
      std::vector<std::int64_t> f(17, 0);
      for (std::size_t i = 0; i <= 7; ++i)
        f[i] = std::max<std::int64_t>(s[562 + i], 0);
      for (std::size_t i = 0; i <= 2; ++i)
        f[8 + i] = std::max<std::int64_t>(s[574 + i], 0);
      f[11] = s[577];
      append_key(out, "fortressstorage", f);
    }
    if (!has_key(out, "fortressunits")) {
      std::vector<std::int64_t> f(12, 0);
      for (std::size_t i = 0; i < 3; ++i) {
        // Each old number packs two 16-bit values: 327690 is 5 * 65536 + 10 and gives 10, then 5.
        // The unsigned cast makes the shift fill with zeros for a negative number.
        auto v = static_cast<std::uint64_t>(s[547 + i]);
        f[2 * i] = static_cast<std::int64_t>(v & 65535);
        f[2 * i + 1] = static_cast<std::int64_t>((v >> 16) & 65535);
      }
      f[9] = s[553];
      f[10] = s[554];
      f[11] = s[555];
      append_key(out, "fortressunits", f);
    }
  }
  if (n >= 434) {
    struct Group {
      std::string_view key;
      std::size_t first, count;
    };
    // The last item of the last group ends at 361 + 5 * 12 + 11 = 432, inside the 434 numbers
    // required above.
    static constexpr Group kGroups[] = {{"ownplayersaveequipment", 48, 10},
                                        {"backpack", 168, 5},
                                        {"questofferitems", 244, 3},
                                        {"storeitemsshakes", 288, 6},
                                        {"storeitemsfidget", 361, 6}};
    for (const auto& g : kGroups)
      if (!has_key(out, g.key)) append_key(out, g.key, item_numbers(s, g.first, g.count));
  }
  if (n >= 630 && !has_key(out, "charactergroup") && out.find("owngroupsave") != std::string::npos) {
    std::vector<std::int64_t> g(7, 0);
    g[0] = s[623];
    g[1] = s[624];
    g[4] = s[629];
    append_key(out, "charactergroup", g);
  }
}

void log_summaries(const Save& s) {
  std::string_view action = s[45] == 0 ? "idle" : s[45] == 1 ? "town watch" : s[45] == 2 ? "quest" : "?";
  std::string potions;
  for (std::size_t i = 0; i < 3; ++i) {
    // The number at 493 + i pairs with the end time at 496 + i; a slot at zero or less is left
    // out.
    if (s[493 + i] <= 0) continue;
    if (!potions.empty()) potions.push_back(' ');
    fmt::format_to(std::back_inserter(potions), "{}({})", s[493 + i], hours(s, 496 + i));
  }
  if (potions.empty()) potions = "none";
  kLog.info(
      "[old save #{}] level {} | {} silver, {} mushrooms | thirst {}s, {} beers          | {} until {} | arena {}/10 free {} | dungeon free {}          | mount {} until {} | album {} | potions {}",
      s[1], s[7] & 65535, s[13], s[14], s[456], s[457], action, hours(s, 47), s[651], hours(s, 460),
      hours(s, 459), s[286] & 0xff, hours(s, 451), std::max<std::int64_t>(s[438] - 10000, 0), potions);
  std::string buildings = "[";
  for (std::size_t i = 525; i <= 535; ++i) {
    if (i > 525) buildings += ", ";
    buildings += std::to_string(s[i]);
  }
  buildings += "]";
  kLog.info(
      "[old save #{}] fortress: keep {} | buildings {} | {} wood, {} stone          (limit {}/{}) | building #{} until {} | gem mine {} until {}          | opponent {}",
      s[1], s[524], buildings, s[544], s[545], s[568], s[569], s[571], hours(s, 572), s[594], hours(s, 595),
      s[587]);
}

bool summary_due(std::int64_t player, clock::Instant now) {
  std::lock_guard lock(stamps_mu);
  if (stamps == nullptr) stamps = new std::map<std::int64_t, clock::Instant>();
  auto it = stamps->find(player);
  // A refusal leaves the stamp alone: calls at 0, 60 and 130 seconds give yes, no, yes. A time
  // before the stamp counts as due, so a clock that starts over can't silence the summary.
  if (it != stamps->end() && now - it->second < std::chrono::seconds(120) && now >= it->second) return false;
  (*stamps)[player] = now;
  return true;
}

}  // namespace

bool is_read_index(std::uint64_t index) {
  for (const auto& r : kReadIndexes)
    if (index >= r.lo && index <= r.hi) return true;
  return false;
}

// The name is cut at the first '.' and '(', so "abc.x(3):1/2" answers to "abc" with "1/2". The
// first match wins. The result points into answer and is invalid once that text changes or goes
// away.
std::optional<std::string_view> find_value(std::string_view answer, std::string_view key) {
  std::optional<std::string_view> found;
  for_each_piece(answer, '&', [&](std::string_view piece) {
    if (found) return;
    auto colon = piece.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view k = piece.substr(0, colon);
    k = k.substr(0, k.find('.'));
    k = k.substr(0, k.find('('));
    if (k == key) found = piece.substr(colon + 1);
  });
  return found;
}

void append_key(std::string& out, std::string_view key, const std::vector<std::int64_t>& numbers) {
  out.push_back('&');
  out.append(key);
  out.push_back(':');
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out.push_back('/');
    fmt::format_to(std::back_inserter(out), "{}", numbers[i]);
  }
}

void set_map_log_path(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(map_log_mu);
  map_log = std::move(path);
}

std::optional<std::filesystem::path> map_log_path() {
  std::lock_guard lock(map_log_mu);
  return map_log;
}

void init_map_log_from_env() {
  const char* dir = std::getenv("KORVA_NODE_STATE_DIR");
  if (dir == nullptr) {
    set_map_log_path(std::nullopt);
    return;
  }
  set_map_log_path(std::filesystem::path(dir) / "old-server-map.log");
}

void append_map_log(std::string_view text, const clock::Clock& clock) {
  std::lock_guard lock(map_log_mu);
  if (!map_log) return;
  const std::filesystem::path& path = *map_log;
  wire::create_private_dirs(path.parent_path());
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A missing file sets ec, so nothing is rolled. Past 20 MiB the file is renamed to .1, replacing
  // an earlier one, so at most two are kept; if that fails, the line is dropped rather than let
  // the file grow.
  if (!ec && size > kRollSize) {
    std::filesystem::path rolled = path;
    rolled += ".1";
    std::filesystem::rename(path, rolled, ec);
    if (ec) return;
  }
  auto local = std::chrono::floor<std::chrono::seconds>(clock.local());
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{local - day};
  std::string line = fmt::format("[{:04}-{:02}-{:02} {:02}:{:02}:{:02}] ", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  line.append(text);
  line.push_back('\n');
  (void)append_file::append_to(path, line);
}

void reset_summary_stamps() {
  std::lock_guard lock(stamps_mu);
  if (stamps != nullptr) stamps->clear();
}

std::string translate(std::string answer, std::vector<std::int64_t>& save, const clock::Clock& clock) {
  // append_map_log checks the path again under its lock, so a path cleared after this line just
  // means the text is not written.
  const bool mapping = map_log_path().has_value();
  if (mapping) {
    std::string keys;
    for_each_piece(answer, '&', [&](std::string_view piece) {
      auto colon = piece.find(':');
      if (colon == std::string_view::npos) return;
      if (!keys.empty()) keys.push_back(' ');
      // The number in brackets is the length of the value: "abc:12/3" is listed as abc(4).
      fmt::format_to(std::back_inserter(keys), "{}({})", piece.substr(0, colon), piece.size() - colon - 1);
    });
    if (!keys.empty()) append_map_log("keys: " + keys, clock);
  }
  if (answer.find("ownplayersavecharacter") != std::string::npos) return answer;

  if (auto full = find_value(answer, "ownplayersave")) {
    std::vector<std::int64_t> numbers;
    misc::Pieces fields(*full, '/');
    while (auto v = gamestate::next_i64_field(fields))
      numbers.push_back(*v);
    // build copies indexes up to 44 into the first section; a shorter save is refused and the
    // earlier one kept.
    if (numbers.size() <= 44) return answer;
    if (mapping) {
      std::string line = fmt::format("full save ({} numbers): ", numbers.size());
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) line.push_back(' ');
        fmt::format_to(std::back_inserter(line), "{}={}", i, numbers[i]);
      }
      append_map_log(line, clock);
    }
    save = std::move(numbers);
  } else if (auto changes = find_value(answer, "#ownplayersave"); changes && save.size() > 44) {
    // The list holds index/value pairs: 13/500/14/7 sets number 13 to 500 and 14 to 7. It makes
    // sense only on top of a save already held.
    std::vector<std::string_view> fields;
    for_each_piece(*changes, '/', [&](std::string_view f) { fields.push_back(f); });
    bool applied = false;
    std::string timers;
    std::string unread;
    // A last field without a partner is ignored, and a pair that does not parse is skipped without
    // losing those after it.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
      auto index = read_u64(fields[i]);
      auto value = read_i64(fields[i + 1]);
      if (!index || !value) continue;
      const bool read = is_read_index(*index);
      if (!read) {
        if (!unread.empty()) unread.push_back(' ');
        fmt::format_to(std::back_inserter(unread), "{}={}", *index, *value);
      }
      // Changes don't lengthen the save: an index past its end can still be noted as unread above
      // but is not stored.
      if (*index >= save.size()) continue;
      // Must come before the store below, since it compares with the old number. A new value
      // within the next 31 days looks like a timer: at 1700000000, 1700086400 (one day on) is
      // reported, 1702678400 (31 days) is not.
      if (!read && save[*index] != *value) {
        auto now = std::chrono::floor<std::chrono::seconds>(clock.utc()).time_since_epoch().count();
        if (now >= 0 && now < *value && *value < now + kTimerWindow) {
          if (!timers.empty()) timers.push_back(' ');
          fmt::format_to(std::back_inserter(timers), "{}={}", *index, *value);
        }
      }
      save[*index] = *value;
      applied = true;
    }
    if (mapping && !unread.empty()) append_map_log("moved (unread): " + unread, clock);
    if (!timers.empty()) kLog.info("[old save] a timer nothing reads yet was just set: {}", timers);
    if (!applied) return answer;
  } else {
    return answer;
  }

  const std::vector<std::int64_t> copy = save;
  Save s(copy);
  build(answer, s);
  // summary_due comes first, so the player's stamp is renewed even when Info is off.
  if (summary_due(s[1], clock.monotonic()) && kLog.enabled(log::Level::Info)) log_summaries(s);
  return answer;
}

}  // namespace korva_sf_core::protocol::legacy_save
