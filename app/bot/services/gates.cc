#include "app/bot/services/gates.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/records/keyed_table.h"

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;

// Bounded by emptying: a map past this size is cleared before the next insert.
constexpr std::size_t kLevelGateLimit = 4999;

KeyedTable<std::string, clk::Instant>& cooldowns() {
  static KeyedTable<std::string, clk::Instant> c;
  return c;
}

KeyedTable<std::string, std::uint16_t>& levels() {
  static KeyedTable<std::string, std::uint16_t> g;
  return g;
}

}  // namespace

void reset_gates_for_tests() {
  cooldowns().clear();
  levels().clear();
}

bool cooldown_elapsed(std::string_view key, std::uint32_t minutes, const clk::Clock& clock) {
  if (minutes == 0) return true;
  return cooldowns().access_all([&](auto& stamps) {
    const clk::Instant now = clock.monotonic();
    auto it = stamps.find(key);
    if (it != stamps.end()) {
      // A stamp in the future counts as no time elapsed.
      const auto elapsed = now > it->second
                               ? std::chrono::duration_cast<std::chrono::seconds>(now - it->second)
                               : std::chrono::seconds(0);
      if (static_cast<std::uint64_t>(elapsed.count()) < std::uint64_t{minutes} * 60) return false;
      it->second = now;
      return true;
    }
    stamps.emplace(std::string(key), now);
    return true;
  });
}

namespace level_gate {

void record(std::string_view key, std::uint16_t level) {
  levels().access_all([&](auto& map) {
    if (map.size() > kLevelGateLimit) map.clear();
    auto it = map.find(key);
    if (it == map.end())
      map.emplace(std::string(key), level);
    else if (level > it->second)
      it->second = level;
  });
}

bool still_below(std::string_view key, std::uint16_t level) {
  return levels().access_all([&](auto& map) {
    auto it = map.find(key);
    if (it == map.end()) return false;
    if (it->second >= level) return true;
    map.erase(it);
    return false;
  });
}

}  // namespace level_gate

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
KeyedTable<std::string, V>& keyed() {
  static KeyedTable<std::string, V> k;
  return k;
}

KeyedSet<std::string>& flags() {
  static KeyedSet<std::string> s;
  return s;
}
KeyedSet<std::string>& unlock_stops() {
  static KeyedSet<std::string> s;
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
  keyed<clk::Instant, Memo::Marks>().access_all([&](auto& map) {
    const clk::Instant now = clock.monotonic();
    std::erase_if(map, [&](const auto& e) { return whole_secs(now, e.second) >= kMarkMaxAgeSecs; });
    if (map.size() > kMemoLimit) map.clear();
    map.insert_or_assign(std::string(key), now);
  });
}

bool marked_within(std::string_view key, std::chrono::nanoseconds within, const clk::Clock& clock) {
  const auto at = keyed<clk::Instant, Memo::Marks>().get(key);
  return at && since(clock.monotonic(), *at) < within;
}

void mark_flag(std::string_view a, std::string_view b) {
  flags().put(flag_key(a, b));
}

bool has_flag(std::string_view a, std::string_view b) {
  return flags().contains(flag_key(a, b));
}

bool once_per_ten_minutes(std::string_view key, std::string_view detail, const clk::Clock& clock) {
  return keyed<Detail, Memo::Details>().access_all([&](auto& map) {
    const clk::Instant now = clock.monotonic();
    auto it = map.find(key);
    if (it != map.end() && it->second.text == detail && whole_secs(now, it->second.at) < kDetailSecs)
      return false;
    map.insert_or_assign(std::string(key), Detail{std::string(detail), now});
    return true;
  });
}

bool rate_limit_allow(std::string_view key, std::uint32_t per_minute, const clk::Clock& clock) {
  if (per_minute == 0) return true;
  return keyed<Bucket, Memo::Buckets>().access_all([&](auto& map) {
    const clk::Instant now = clock.monotonic();
    const double rate = per_minute;
    auto [it, added] = map.try_emplace(std::string(key), Bucket{now, rate});
    Bucket& b = it->second;
    const double elapsed = std::chrono::duration<double>(since(now, b.last)).count();
    b.tokens = std::min(b.tokens + elapsed * rate / 60.0, rate);
    b.last = now;
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
  });
}

namespace recent_attempts {

bool watch(std::string_view key, std::uint8_t value, const clk::Clock& clock) {
  return keyed<Watch, Memo::Watches>().access_all([&](auto& map) {
    const clk::Instant now = clock.monotonic();
    auto it = map.find(key);
    if (it != map.end() && it->second.value == value)
      return whole_secs(now, it->second.first_seen) < kWatchSecs;
    map.insert_or_assign(std::string(key), Watch{value, now});
    return true;
  });
}

void clear(std::string_view key) {
  keyed<Watch, Memo::Watches>().erase(key);
}

}  // namespace recent_attempts

void mark_message_tried(std::string_view prefix, std::int64_t message_id, const clk::Clock& clock) {
  keyed<clk::Instant, Memo::Messages>().put(message_key(prefix, message_id), clock.monotonic());
}

bool message_tried(std::string_view prefix, std::int64_t message_id, const clk::Clock& clock) {
  const auto at = keyed<clk::Instant, Memo::Messages>().get(message_key(prefix, message_id));
  return at && whole_secs(clock.monotonic(), *at) < kMessageSecs;
}

namespace hellevator_memo {

void put(std::string_view key, std::int32_t value) {
  keyed<HellevatorEntry, Memo::Hellevator>().access_all([&](auto& map) {
    if (map.size() > kMemoLimit) map.clear();
    map.insert_or_assign(std::string(key), HellevatorEntry{value, 0});
  });
}

bool matches(std::string_view key, std::int32_t value) {
  return keyed<HellevatorEntry, Memo::Hellevator>().access_all([&](auto& map) {
    auto it = map.find(key);
    if (it == map.end()) return false;
    if (it->second.value != value || it->second.uses >= kHellevatorUses) {
      map.erase(it);
      return false;
    }
    ++it->second.uses;
    return true;
  });
}

bool holds(std::string_view key) {
  return keyed<HellevatorEntry, Memo::Hellevator>().contains(key);
}

std::optional<Entry> peek(std::string_view key) {
  const auto e = keyed<HellevatorEntry, Memo::Hellevator>().get(key);
  if (!e) return std::nullopt;
  return Entry{e->value, e->uses};
}

void forget(std::string_view key) {
  keyed<HellevatorEntry, Memo::Hellevator>().erase(key);
}

}  // namespace hellevator_memo

void block_until(std::string_view character_key, std::uint8_t slot_kind, clk::LocalTime until) {
  keyed<Hold, Memo::Holds>().access_all([&](auto& map) {
    auto it = map.find(character_key);
    if (it != map.end() && it->second.until >= until) return;
    map.insert_or_assign(std::string(character_key), Hold{slot_kind, until});
  });
}

bool blocked_until(std::string_view character_key, std::uint8_t slot_kind, const clk::Clock& clock) {
  const auto hold = keyed<Hold, Memo::Holds>().get(character_key);
  if (!hold || clock.local() >= hold->until) return false;
  return hold->slot_kind == 0 || hold->slot_kind == slot_kind;
}

void disable_feature_unlock(std::string_view character_key) {
  unlock_stops().put(character_key);
}

bool feature_unlock_disabled(std::string_view character_key) {
  return unlock_stops().contains(character_key);
}

bool free_turn_due(std::optional<clk::LocalTime> next_free, std::string_view character_key,
                   const clk::Clock& clock) {
  const clk::LocalTime now = clock.local();
  const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(now));
  if (keyed<std::chrono::year_month_day, Memo::FreeTurns>().get(character_key) == today) return false;
  return !next_free || now >= *next_free;
}

void note_no_free_turns_today(std::string_view character_key, const clk::Clock& clock) {
  keyed<std::chrono::year_month_day, Memo::FreeTurns>().put(character_key, local_today(clock));
}

std::uint32_t world_boss_retry_allowance(std::string_view character_key) {
  return keyed<std::uint32_t, Memo::Allowances>().access_all([&](auto& map) {
    auto [it, added] = map.try_emplace(std::string(character_key), kAllowanceStart);
    std::uint32_t a = it->second > 0 ? it->second - 1 : 0;
    if (a < kAllowanceFloor + 1) a = kAllowanceFloor;
    it->second = a;
    return a;
  });
}

std::uint32_t world_boss_current_allowance(std::string_view character_key) {
  return keyed<std::uint32_t, Memo::Allowances>().access_all(
      [&](auto& map) { return map.try_emplace(std::string(character_key), kAllowanceStart).first->second; });
}

void hold_refused(std::string_view key, std::string_view refusal, std::chrono::seconds backoff,
                  const clk::Clock& clock) {
  keyed<RefusalHold, Memo::RefusalHolds>().access_all([&](auto& map) {
    const clk::Instant now = clock.monotonic();
    std::erase_if(map, [&](const auto& e) { return e.second.until + kRefusalMemory <= now; });
    if (map.size() > kMemoLimit) map.clear();
    const clk::Instant until = now + backoff;
    auto [it, fresh] = map.try_emplace(std::string(key), RefusalHold{until, std::string(refusal)});
    if (fresh) return;
    RefusalHold& hold = it->second;
    const bool same = hold.refusal == refusal;
    if (same && hold.until > now) return;  // still held: this refusal is the one already counted
    hold.repeats = same ? (hold.repeats == UINT32_MAX ? hold.repeats : hold.repeats + 1) : 0;
    hold.refusal = std::string(refusal);
    hold.until = std::max(hold.until, until);
  });
}

std::uint32_t refusal_repeats(std::string_view key, std::string_view refusal, const clk::Clock& clock) {
  const auto hold = keyed<RefusalHold, Memo::RefusalHolds>().get(key);
  if (!hold || hold->refusal != refusal || hold->until + kRefusalMemory <= clock.monotonic()) return 0;
  return hold->repeats + 1;
}

void forget_refusal(std::string_view key) {
  keyed<RefusalHold, Memo::RefusalHolds>().erase(key);
}

std::optional<std::string> refusal_held(std::string_view key, const clk::Clock& clock) {
  const auto hold = keyed<RefusalHold, Memo::RefusalHolds>().get(key);
  if (!hold || clock.monotonic() >= hold->until) return std::nullopt;
  return hold->refusal;
}

}  // namespace korva_sf_lib::bot
