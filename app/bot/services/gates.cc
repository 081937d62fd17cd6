#include "app/bot/services/gates.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;

// Bounded by emptying: a map past this size is cleared before the next insert.
constexpr std::size_t kLevelGateLimit = 4999;

struct Cooldowns {
  std::mutex mu;
  std::map<std::string, clk::Instant, std::less<>> stamps;
};
Cooldowns& cooldowns() {
  static Cooldowns c;
  return c;
}

struct LevelGate {
  std::mutex mu;
  std::map<std::string, std::uint16_t, std::less<>> levels;
};
LevelGate& levels() {
  static LevelGate g;
  return g;
}

}  // namespace

bool cooldown_elapsed(std::string_view key, std::uint32_t minutes, const clk::Clock& clock) {
  if (minutes == 0) return true;
  auto& c = cooldowns();
  std::lock_guard lock(c.mu);
  const clk::Instant now = clock.monotonic();
  auto it = c.stamps.find(key);
  if (it != c.stamps.end()) {
    // A stamp in the future counts as no time elapsed.
    const auto elapsed = now > it->second ? std::chrono::duration_cast<std::chrono::seconds>(now - it->second)
                                          : std::chrono::seconds(0);
    if (static_cast<std::uint64_t>(elapsed.count()) < std::uint64_t{minutes} * 60) return false;
    it->second = now;
    return true;
  }
  c.stamps.emplace(std::string(key), now);
  return true;
}

namespace level_gate {

void record(std::string_view key, std::uint16_t level) {
  auto& g = levels();
  std::lock_guard lock(g.mu);
  if (g.levels.size() > kLevelGateLimit) g.levels.clear();
  auto it = g.levels.find(key);
  if (it == g.levels.end())
    g.levels.emplace(std::string(key), level);
  else if (level > it->second)
    it->second = level;
}

bool still_below(std::string_view key, std::uint16_t level) {
  auto& g = levels();
  std::lock_guard lock(g.mu);
  auto it = g.levels.find(key);
  if (it == g.levels.end()) return false;
  if (it->second >= level) return true;
  g.levels.erase(it);
  return false;
}

}  // namespace level_gate

void reset_gates_for_tests() {
  {
    std::lock_guard lock(cooldowns().mu);
    cooldowns().stamps.clear();
  }
  std::lock_guard lock(levels().mu);
  levels().levels.clear();
}

// ---- keyed memos

namespace {

// One process-wide keyed store; `Tag` keeps stores of the same value type apart.
enum class Memo : std::uint8_t {
  Marks,
  Details,
  Buckets,
  Watches,
  Messages,
  Hellevator,
  Holds,
  FreeTurns,
  Allowances,
  RefusalHolds,
};
template <class V, Memo Tag>
struct Keyed {
  std::mutex mu;
  std::map<std::string, V, std::less<>> map;
};
template <class V, Memo Tag>
Keyed<V, Tag>& keyed() {
  static Keyed<V, Tag> k;
  return k;
}
template <class V, Memo Tag>
void clear_keyed() {
  auto& k = keyed<V, Tag>();
  std::lock_guard lock(k.mu);
  k.map.clear();
}

struct KeySet {
  std::mutex mu;
  std::set<std::string, std::less<>> set;
};
KeySet& flags() {
  static KeySet s;
  return s;
}
KeySet& unlock_stops() {
  static KeySet s;
  return s;
}

// Stores past this size are emptied before the next insert.
constexpr std::size_t kMemoLimit = 4999;
constexpr std::int64_t kMarkMaxAgeSecs = 21600;
constexpr std::int64_t kDetailSecs = 600;
constexpr std::int64_t kWatchSecs = 180;
constexpr std::int64_t kMessageSecs = 3600;
constexpr std::uint32_t kHellevatorUses = 20;
constexpr std::uint32_t kAllowanceStart = 10;
constexpr std::uint32_t kAllowanceFloor = 4;

// Time since a stamp, never negative: a stamp in the future counts as just made.
clk::Nanos since(clk::Instant now, clk::Instant then) {
  return now > then ? now - then : clk::Nanos(0);
}
std::int64_t whole_secs(clk::Instant now, clk::Instant then) {
  return std::chrono::duration_cast<std::chrono::seconds>(since(now, then)).count();
}

struct Detail {
  std::string text;
  clk::Instant at;
};
struct Bucket {
  clk::Instant last;
  double tokens = 0;
};
struct Watch {
  std::uint8_t value = 0;
  clk::Instant first_seen;
};
struct HellevatorEntry {
  std::int32_t value = 0;
  std::uint32_t uses = 0;
};
struct Hold {
  std::uint8_t slot_kind = 0;
  clk::LocalTime until;
};
struct RefusalHold {
  clk::Instant until;
  std::string refusal;
  std::uint32_t repeats = 0;  // refusals with the same text in a row before this one
};
// A refusal is remembered this long past its hold, so that the same words soon after count as a repeat.
constexpr std::chrono::seconds kRefusalMemory{3600};

std::string message_key(std::string_view prefix, std::int64_t id) {
  return fmt::format("{}|{}", prefix, id);
}
std::string flag_key(std::string_view a, std::string_view b) {
  return fmt::format("{}|{}", a, b);
}

}  // namespace

std::chrono::year_month_day local_today(const clk::Clock& clock) {
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(clock.local()));
}

std::string date_text(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

void stamp_mark(std::string_view key, const clk::Clock& clock) {
  auto& k = keyed<clk::Instant, Memo::Marks>();
  std::lock_guard lock(k.mu);
  const clk::Instant now = clock.monotonic();
  std::erase_if(k.map, [&](const auto& e) { return whole_secs(now, e.second) >= kMarkMaxAgeSecs; });
  if (k.map.size() > kMemoLimit) k.map.clear();
  k.map.insert_or_assign(std::string(key), now);
}

bool marked_within(std::string_view key, std::chrono::nanoseconds within, const clk::Clock& clock) {
  auto& k = keyed<clk::Instant, Memo::Marks>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(key);
  return it != k.map.end() && since(clock.monotonic(), it->second) < within;
}

void mark_flag(std::string_view a, std::string_view b) {
  std::lock_guard lock(flags().mu);
  flags().set.insert(flag_key(a, b));
}

bool has_flag(std::string_view a, std::string_view b) {
  std::lock_guard lock(flags().mu);
  return flags().set.contains(flag_key(a, b));
}

bool once_per_ten_minutes(std::string_view key, std::string_view detail, const clk::Clock& clock) {
  auto& k = keyed<Detail, Memo::Details>();
  std::lock_guard lock(k.mu);
  const clk::Instant now = clock.monotonic();
  auto it = k.map.find(key);
  if (it != k.map.end() && it->second.text == detail && whole_secs(now, it->second.at) < kDetailSecs)
    return false;
  k.map.insert_or_assign(std::string(key), Detail{std::string(detail), now});
  return true;
}

bool rate_limit_allow(std::string_view key, std::uint32_t per_minute, const clk::Clock& clock) {
  if (per_minute == 0) return true;
  auto& k = keyed<Bucket, Memo::Buckets>();
  std::lock_guard lock(k.mu);
  const clk::Instant now = clock.monotonic();
  const double rate = per_minute;
  auto [it, added] = k.map.try_emplace(std::string(key), Bucket{now, rate});
  Bucket& b = it->second;
  const double elapsed = std::chrono::duration<double>(since(now, b.last)).count();
  b.tokens = std::min(b.tokens + elapsed * rate / 60.0, rate);
  b.last = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

namespace recent_attempts {

bool watch(std::string_view key, std::uint8_t value, const clk::Clock& clock) {
  auto& k = keyed<Watch, Memo::Watches>();
  std::lock_guard lock(k.mu);
  const clk::Instant now = clock.monotonic();
  auto it = k.map.find(key);
  if (it != k.map.end() && it->second.value == value)
    return whole_secs(now, it->second.first_seen) < kWatchSecs;
  k.map.insert_or_assign(std::string(key), Watch{value, now});
  return true;
}

void clear(std::string_view key) {
  auto& k = keyed<Watch, Memo::Watches>();
  std::lock_guard lock(k.mu);
  if (auto it = k.map.find(key); it != k.map.end()) k.map.erase(it);
}

}  // namespace recent_attempts

void mark_message_tried(std::string_view prefix, std::int64_t message_id, const clk::Clock& clock) {
  auto& k = keyed<clk::Instant, Memo::Messages>();
  std::lock_guard lock(k.mu);
  k.map.insert_or_assign(message_key(prefix, message_id), clock.monotonic());
}

bool message_tried(std::string_view prefix, std::int64_t message_id, const clk::Clock& clock) {
  auto& k = keyed<clk::Instant, Memo::Messages>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(message_key(prefix, message_id));
  return it != k.map.end() && whole_secs(clock.monotonic(), it->second) < kMessageSecs;
}

namespace hellevator_memo {

void put(std::string_view key, std::int32_t value) {
  auto& k = keyed<HellevatorEntry, Memo::Hellevator>();
  std::lock_guard lock(k.mu);
  if (k.map.size() > kMemoLimit) k.map.clear();
  k.map.insert_or_assign(std::string(key), HellevatorEntry{value, 0});
}

bool matches(std::string_view key, std::int32_t value) {
  auto& k = keyed<HellevatorEntry, Memo::Hellevator>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(key);
  if (it == k.map.end()) return false;
  if (it->second.value != value || it->second.uses >= kHellevatorUses) {
    k.map.erase(it);
    return false;
  }
  ++it->second.uses;
  return true;
}

bool holds(std::string_view key) {
  auto& k = keyed<HellevatorEntry, Memo::Hellevator>();
  std::lock_guard lock(k.mu);
  return k.map.find(key) != k.map.end();
}

std::optional<Entry> peek(std::string_view key) {
  auto& k = keyed<HellevatorEntry, Memo::Hellevator>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(key);
  if (it == k.map.end()) return std::nullopt;
  return Entry{it->second.value, it->second.uses};
}

void forget(std::string_view key) {
  auto& k = keyed<HellevatorEntry, Memo::Hellevator>();
  std::lock_guard lock(k.mu);
  if (auto it = k.map.find(key); it != k.map.end()) k.map.erase(it);
}

}  // namespace hellevator_memo

void block_until(std::string_view character_key, std::uint8_t slot_kind, clk::LocalTime until) {
  auto& k = keyed<Hold, Memo::Holds>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(character_key);
  if (it != k.map.end() && it->second.until >= until) return;
  k.map.insert_or_assign(std::string(character_key), Hold{slot_kind, until});
}

bool blocked_until(std::string_view character_key, std::uint8_t slot_kind, const clk::Clock& clock) {
  auto& k = keyed<Hold, Memo::Holds>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(character_key);
  if (it == k.map.end() || clock.local() >= it->second.until) return false;
  return it->second.slot_kind == 0 || it->second.slot_kind == slot_kind;
}

void disable_feature_unlock(std::string_view character_key) {
  std::lock_guard lock(unlock_stops().mu);
  unlock_stops().set.insert(std::string(character_key));
}

bool feature_unlock_disabled(std::string_view character_key) {
  std::lock_guard lock(unlock_stops().mu);
  return unlock_stops().set.contains(character_key);
}

bool free_turn_due(std::optional<clk::LocalTime> next_free, std::string_view character_key,
                   const clk::Clock& clock) {
  const clk::LocalTime now = clock.local();
  const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(now));
  {
    auto& k = keyed<std::chrono::year_month_day, Memo::FreeTurns>();
    std::lock_guard lock(k.mu);
    auto it = k.map.find(character_key);
    if (it != k.map.end() && it->second == today) return false;
  }
  return !next_free || now >= *next_free;
}

void note_no_free_turns_today(std::string_view character_key, const clk::Clock& clock) {
  auto& k = keyed<std::chrono::year_month_day, Memo::FreeTurns>();
  const auto today = local_today(clock);
  std::lock_guard lock(k.mu);
  k.map.insert_or_assign(std::string(character_key), today);
}

std::uint32_t world_boss_retry_allowance(std::string_view character_key) {
  auto& k = keyed<std::uint32_t, Memo::Allowances>();
  std::lock_guard lock(k.mu);
  auto [it, added] = k.map.try_emplace(std::string(character_key), kAllowanceStart);
  std::uint32_t a = it->second > 0 ? it->second - 1 : 0;
  if (a < kAllowanceFloor + 1) a = kAllowanceFloor;
  it->second = a;
  return a;
}

std::uint32_t world_boss_current_allowance(std::string_view character_key) {
  auto& k = keyed<std::uint32_t, Memo::Allowances>();
  std::lock_guard lock(k.mu);
  return k.map.try_emplace(std::string(character_key), kAllowanceStart).first->second;
}

void hold_refused(std::string_view key, std::string_view refusal, std::chrono::seconds backoff,
                  const clk::Clock& clock) {
  auto& k = keyed<RefusalHold, Memo::RefusalHolds>();
  std::lock_guard lock(k.mu);
  const clk::Instant now = clock.monotonic();
  std::erase_if(k.map, [&](const auto& e) { return e.second.until + kRefusalMemory <= now; });
  if (k.map.size() > kMemoLimit) k.map.clear();
  const clk::Instant until = now + backoff;
  auto [it, fresh] = k.map.try_emplace(std::string(key), RefusalHold{until, std::string(refusal)});
  if (fresh) return;
  RefusalHold& hold = it->second;
  const bool same = hold.refusal == refusal;
  if (same && hold.until > now) return;  // still held: this refusal is the one already counted
  hold.repeats = same ? (hold.repeats == UINT32_MAX ? hold.repeats : hold.repeats + 1) : 0;
  hold.refusal = std::string(refusal);
  hold.until = std::max(hold.until, until);
}

std::uint32_t refusal_repeats(std::string_view key, std::string_view refusal, const clk::Clock& clock) {
  auto& k = keyed<RefusalHold, Memo::RefusalHolds>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(key);
  if (it == k.map.end() || it->second.refusal != refusal ||
      it->second.until + kRefusalMemory <= clock.monotonic())
    return 0;
  return it->second.repeats + 1;
}

void forget_refusal(std::string_view key) {
  auto& k = keyed<RefusalHold, Memo::RefusalHolds>();
  std::lock_guard lock(k.mu);
  if (auto it = k.map.find(key); it != k.map.end()) k.map.erase(it);
}

std::optional<std::string> refusal_held(std::string_view key, const clk::Clock& clock) {
  auto& k = keyed<RefusalHold, Memo::RefusalHolds>();
  std::lock_guard lock(k.mu);
  auto it = k.map.find(key);
  if (it == k.map.end() || clock.monotonic() >= it->second.until) return std::nullopt;
  return it->second.refusal;
}

void reset_keyed_memos_for_tests() {
  clear_keyed<clk::Instant, Memo::Marks>();
  clear_keyed<Detail, Memo::Details>();
  clear_keyed<Bucket, Memo::Buckets>();
  clear_keyed<Watch, Memo::Watches>();
  clear_keyed<clk::Instant, Memo::Messages>();
  clear_keyed<HellevatorEntry, Memo::Hellevator>();
  clear_keyed<Hold, Memo::Holds>();
  clear_keyed<std::chrono::year_month_day, Memo::FreeTurns>();
  clear_keyed<std::uint32_t, Memo::Allowances>();
  clear_keyed<RefusalHold, Memo::RefusalHolds>();
  for (KeySet* s : {&flags(), &unlock_stops()}) {
    std::lock_guard lock(s->mu);
    s->set.clear();
  }
}

}  // namespace korva_sf_lib::bot
