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

// Both memos are guards: while a file cannot be read, every beer costs a mushroom, the file is not written
// over (the other characters' lines are in it) and it is read again at the next look. Each holds its file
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
bool cannot_read_now(const Memo& m) {
  return m.file && !m.file->readable_now();
}

// Reads the file once per process, and again at each look while it cannot be read now; what memory learnt
// meanwhile is newer than the file's lines.
template <class Memo, class Fill>
void load_once(Memo& m, const std::optional<std::filesystem::path>& path, Fill fill) {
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
  if (!cannot_read_now(m)) return;
  store::ReadResult read = m.file->read_again_bytes();
  std::lock_guard lock(m.mu);
  if (m.file->take_up(read) && read.status == store::ReadStatus::Ok) fill(read.bytes);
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
  load_once(m, beer_cost_path(), [&](std::string_view text) {
    const year_month_day today = local_today(clock);
    for (auto& [key, free] : parse(text, today))
      m.entries.try_emplace(key, std::pair{today, free});
  });
}

bool free_today(std::string_view character_key, const clk::Clock& clock) {
  load(clock);
  const year_month_day today = local_today(clock);
  auto& m = beer();
  std::lock_guard lock(m.mu);
  if (cannot_read_now(m)) return false;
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
    m.entries.insert_or_assign(std::string(character_key), std::pair{today, free});
    if (m.file && m.file->readable_now()) {
      const std::string day = date_text(today);
      std::string text;
      for (const auto& [key, entry] : m.entries) {
        if (entry.first != today) continue;
        text += day + '|' + key + '|' + (entry.second ? "free" : "cost") + '\n';
      }
      snapshot = store::Snapshot(m.file->path(), std::move(text));
    }
  }
  if (snapshot) (void)m.file->write(*snapshot);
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
  load_once(m, path(), [&](std::string_view text) { m.keys.merge(parse(text)); });
}

bool costs_mushroom(std::string_view character_key) {
  load();
  auto& m = belt();
  std::lock_guard lock(m.mu);
  return cannot_read_now(m) || m.keys.contains(character_key);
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
    if (!m.file->readable_now()) return;
    // The set keeps its keys in ascending byte order.
    std::string text;
    for (const auto& key : m.keys)
      text += key + '\n';
    snapshot = store::Snapshot(m.file->path(), std::move(text));
  }
  (void)m.file->write(*snapshot);
}

void reset_for_tests() {
  forget(belt());
}

}  // namespace belt_beer

}  // namespace korva_sf_lib::bot
