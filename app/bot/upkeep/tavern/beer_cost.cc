#include "app/bot/upkeep/tavern/beer_cost.h"

#include <charconv>
#include <mutex>

#include "app/bot/services/gates.h"
#include "app/bot/services/text_lines.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;
using std::chrono::year_month_day;

constexpr korva_sf_core::log::Target kBeerCostLog("korva_sf_lib::bot");

constexpr std::string_view kBeerFile = "beer_cost.txt";
constexpr std::string_view kBeltFile = "belt_beer_costs.txt";

// "YYYY-MM-DD" (month and day may have one digit); none for anything else or a date that does not exist.
std::optional<year_month_day> parse_date(std::string_view text) {
  int parts[3] = {0, 0, 0};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '-') return std::nullopt;
      ++p;
    }
    const char* start = p;
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || *start == '-' || *start == '+') return std::nullopt;
    const auto digits = next - start;
    if (i == 0 ? digits != 4 : (digits < 1 || digits > 2)) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  const year_month_day date{std::chrono::year(parts[0]), std::chrono::month(static_cast<unsigned>(parts[1])),
                            std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!date.ok()) return std::nullopt;
  return date;
}

// Both memos are guards: while a file cannot be read, or its last write did not land, every beer costs a
// mushroom; a file that cannot be read is not written over (the other characters' lines are in it) and it
// is read again at the next look, and what memory learnt meanwhile is written then. Each holds its file
// from the first look on (none without a data directory); after that look its "cannot be read now" state
// changes under `mu`, together with what memory takes up from it.
struct BeerMemo {
  std::mutex load_mu;
  bool looked = false;  // under load_mu
  std::optional<store::StoreFile> file;
  std::mutex mu;
  std::map<std::string, std::pair<year_month_day, bool>, std::less<>> entries;
  void clear_data() { entries.clear(); }
};
BeerMemo& beer() {
  static BeerMemo m;
  return m;
}

struct BeltMemo {
  std::mutex load_mu;
  bool looked = false;  // under load_mu
  std::optional<store::StoreFile> file;
  std::mutex mu;
  std::set<std::string, std::less<>> keys;
  void clear_data() { keys.clear(); }
};
BeltMemo& belt() {
  static BeltMemo m;
  return m;
}

// Under the memo's lock, after a load.
template <class Memo>
bool refuses(const Memo& m) {
  return m.file && m.file->refuses();
}

// Reads the file once per process, and again at each look while it cannot be read now; what memory learnt
// meanwhile is newer than the file's lines, and is written once the file reads (`text` gives memory's
// file under the memo's lock).
template <class Memo, class Fill, class Text>
void load_once(Memo& m, const std::optional<std::filesystem::path>& path, Fill fill, Text text) {
  std::optional<store::Snapshot> learnt;
  {
    std::lock_guard mark(m.load_mu);
    if (!m.looked) {
      m.looked = true;
      if (!path) return;
      m.file.emplace(store::Kind::Guard, *path);
      // Every look at memory waits for this one: none sees the file's state before its lines are in.
      store::ReadResult read = m.file->look_bytes();
      std::lock_guard lock(m.mu);
      if (read.status == store::ReadStatus::Ok) fill(read.bytes);
      return;
    }
    if (!m.file || m.file->readable_now()) return;
    store::ReadResult read = m.file->read_again_bytes();
    std::lock_guard lock(m.mu);
    if (!m.file->take_up(read)) return;
    if (read.status == store::ReadStatus::Ok) fill(read.bytes);
    std::string joined = text();
    if (joined != read.bytes) learnt = store::Snapshot(m.file->path(), std::move(joined));
  }
  if (learnt) m.file->write(*learnt);
}

// The beer memo's file: today's entries.
std::string beer_text(const std::map<std::string, std::pair<year_month_day, bool>, std::less<>>& entries,
                      year_month_day today) {
  const std::string day = date_text(today);
  std::string text;
  for (const auto& [key, entry] : entries) {
    if (entry.first != today) continue;
    text += day + '|' + key + '|' + (entry.second ? "free" : "cost") + '\n';
  }
  return text;
}

// The belt memo's file: one key a line, in ascending byte order (the set's).
std::string belt_text(const std::set<std::string, std::less<>>& keys) {
  std::string text;
  for (const auto& key : keys)
    text += key + '\n';
  return text;
}

template <class Memo>
void forget(Memo& m) {
  std::lock_guard mark(m.load_mu);
  std::lock_guard lock(m.mu);
  m.looked = false;
  m.file.reset();
  m.clear_data();
}

}  // namespace

std::optional<std::filesystem::path> beer_cost_path() {
  return store::data_path(kBeerFile);
}

namespace beer_cost {

std::map<std::string, bool, std::less<>> parse(std::string_view text, year_month_day today) {
  std::map<std::string, bool, std::less<>> out;
  for (std::string_view line : split_lines(text)) {
    const auto last = line.rfind('|');
    if (last == std::string_view::npos) continue;
    const std::string_view word = line.substr(last + 1);
    const std::string_view rest = line.substr(0, last);
    const auto first = rest.find('|');
    if (first == std::string_view::npos) continue;
    const auto date = parse_date(rest.substr(0, first));
    if (!date || *date != today) continue;
    out.insert_or_assign(std::string(rest.substr(first + 1)), word == "free");
  }
  return out;
}

void load(const clk::Clock& clock) {
  auto& m = beer();
  const year_month_day today = local_today(clock);
  load_once(
      m, beer_cost_path(),
      [&](std::string_view text) {
        for (auto& [key, free] : parse(text, today))
          m.entries.try_emplace(key, std::pair{today, free});
      },
      [&] { return beer_text(m.entries, today); });
}

bool free_today(std::string_view character_key, const clk::Clock& clock) {
  load(clock);
  const year_month_day today = local_today(clock);
  auto& m = beer();
  std::lock_guard lock(m.mu);
  if (refuses(m)) return false;
  auto it = m.entries.find(character_key);
  return it != m.entries.end() && it->second.first == today && it->second.second;
}

bool known_today(std::string_view character_key, const clk::Clock& clock) {
  load(clock);
  const year_month_day today = local_today(clock);
  auto& m = beer();
  std::lock_guard lock(m.mu);
  auto it = m.entries.find(character_key);
  return it != m.entries.end() && it->second.first == today;
}

void record(std::string_view character_key, bool free, const clk::Clock& clock) {
  const year_month_day today = local_today(clock);
  load(clock);
  auto& m = beer();
  std::optional<store::Snapshot> snapshot;
  {
    std::lock_guard lock(m.mu);
    // What the memo holds already is not written again (a write that did not land is made again by its
    // store file).
    const auto known = m.entries.find(character_key);
    const bool changed = known == m.entries.end() || known->second != std::pair{today, free};
    m.entries.insert_or_assign(std::string(character_key), std::pair{today, free});
    if (changed && m.file && m.file->readable_now())
      snapshot = store::Snapshot(m.file->path(), beer_text(m.entries, today));
  }
  // A write that does not land is the store file's to make again.
  if (snapshot) m.file->write(*snapshot);
  if (free)
    kBeerCostLog.info(
        "Beer is FREE on this account (VIP pass detected). The mushroom reserve will not block beer purchases for the rest of today.");
}

void reset_for_tests() {
  forget(beer());
}

}  // namespace beer_cost

namespace belt_beer {

std::optional<std::filesystem::path> path() {
  return store::data_path(kBeltFile);
}

std::set<std::string, std::less<>> parse(std::string_view text) {
  std::set<std::string, std::less<>> keys;
  for (std::string_view line : split_lines(text)) {
    const std::string_view key = trim_spaces(line);
    if (!key.empty()) keys.emplace(key);
  }
  return keys;
}

void load() {
  auto& m = belt();
  load_once(
      m, path(), [&](std::string_view text) { m.keys.merge(parse(text)); },
      [&] { return belt_text(m.keys); });
}

bool costs_mushroom(std::string_view character_key) {
  load();
  auto& m = belt();
  std::lock_guard lock(m.mu);
  return refuses(m) || m.keys.contains(character_key);
}

void record(std::string_view character_key) {
  load();
  auto& m = belt();
  {
    std::lock_guard lock(m.mu);
    if (!m.keys.emplace(character_key).second) return;
  }
  kBeerCostLog.warn(
      "The belt's beer cost a mushroom on this character, so it is not free here.          It will not be bought past the mushroom reserve again.");
  if (!m.file) return;
  std::optional<store::Snapshot> snapshot;
  {
    std::lock_guard lock(m.mu);
    // Written once the file reads (the next look).
    if (!m.file->readable_now()) return;
    snapshot = store::Snapshot(m.file->path(), belt_text(m.keys));
  }
  m.file->write(*snapshot);
}

void reset_for_tests() {
  forget(belt());
}

}  // namespace belt_beer

}  // namespace korva_sf_lib::bot
