/*
 * Decides whether an action may go ahead now, from remembered attempts, levels, refusals and
 * notes. Forms that take only a text key either use the process-wide tables here or reach a
 * character's entry through services_of; forms that take a memory use that character's own. A
 * decision that reads and then writes does both inside one access call. Spans are measured on the
 * monotonic clock, while dates, equipment holds and free turns use local time. Several questions
 * also record their answer, such as cooldown_elapsed and rate_limit_allow, so they must be asked
 * once per decision.
 */
#include "app/bot/services/gates.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/bot/services/memory.h"
#include "app/records/keyed_table.h"

namespace korva_sf_lib::bot {
namespace {

namespace clk = korva_sf_core::clock;
using services_memory::Bucket;
using services_memory::Detail;
using services_memory::HellevatorEntry;
using services_memory::Hold;
using services_memory::RefusalHold;
using services_memory::Stamp;
using services_memory::Watch;

// Bounded by emptying: a map past this size is cleared before the next insert.
constexpr std::size_t kLevelGateLimit = 4999;

// The forms keyed by text keep process-wide tables; a character's entries are in its memory.
KeyedTable<std::string, Stamp>& cooldowns() {
  // A static inside a function is built on first use, so code that runs during start-up cannot
  // meet an unbuilt table; the tables below do the same.
  static KeyedTable<std::string, Stamp> c;
  return c;
}

KeyedTable<std::string, std::uint16_t>& levels() {
  static KeyedTable<std::string, std::uint16_t> g;
  return g;
}

KeyedTable<std::string, clk::Instant>& marks() {
  static KeyedTable<std::string, clk::Instant> m;
  return m;
}

KeyedTable<std::string, Detail>& details() {
  static KeyedTable<std::string, Detail> d;
  return d;
}

// The flags' set holds the two texts joined, as the callers name them (a character key and a topic).
KeyedSet<std::string>& flags() {
  static KeyedSet<std::string> s;
  return s;
}

// Stores past this size are emptied before the next insert.
constexpr std::size_t kMemoLimit = 4999;
// Marks older than this go when another mark is stamped, so marked_within can only be relied on
// for windows up to this length.
constexpr std::int64_t kMarkMaxAgeSecs = 21600;
constexpr std::int64_t kDetailSecs = 600;
constexpr std::int64_t kWatchSecs = 180;
constexpr std::int64_t kMessageSecs = 3600;
constexpr std::uint32_t kHellevatorUses = 20;
constexpr std::uint32_t kAllowanceStart = 10;
constexpr std::uint32_t kAllowanceFloor = 4;
// A refusal is remembered this long past its hold, so that the same words soon after count as a repeat.
constexpr std::chrono::seconds kRefusalMemory{3600};

// Time since a stamp, never negative: a stamp in the future counts as just made.
clk::Nanos since(clk::Instant now, clk::Instant then) {
  // Comparing before subtracting keeps a stamp later than `now` from giving a negative span.
  return now > then ? now - then : clk::Nanos(0);
}
// Cuts off the fraction: 59.9 s counts as 59, so a limit of 60 s is reached only after the full
// time.
std::int64_t whole_secs(clk::Instant now, clk::Instant then) {
  return std::chrono::duration_cast<std::chrono::seconds>(since(now, then)).count();
}

// The minutes are widened to 64 bits before they are multiplied, as a large value times 60 would
// not fit in 32.
bool ran_out(clk::Instant now, clk::Instant at, std::uint32_t minutes) {
  return static_cast<std::uint64_t>(whole_secs(now, at)) >= std::uint64_t{minutes} * 60;
}

// A new key first drops the stamps whose cooldown has run out: keys named by events (a guild fight's time)
// would otherwise stay for the character's whole life.
template <class Map, class Key>
bool pass_cooldown(Map& stamps, Key&& key, std::uint32_t minutes, clk::Instant now) {
  auto it = stamps.find(key);
  if (it != stamps.end()) {
    // An existing stamp is judged by the minutes of this call, not by those stored with it. A
    // refusal leaves the stamp alone, so asking often does not prolong the wait: for 10 minutes,
    // 599 s is refused, and 600 s passes and starts anew.
    if (!ran_out(now, it->second.at, minutes)) return false;
    it->second = Stamp{now, minutes};
    return true;
  }
  // The other stamps are judged by their own stored minutes, since keys with different cooldowns
  // share the map.
  std::erase_if(stamps, [&](const auto& e) { return ran_out(now, e.second.at, e.second.minutes); });
  stamps.emplace(std::forward<Key>(key), Stamp{now, minutes});
  return true;
}

// Old marks go first, and the map is emptied only if more than kMemoLimit are still left. The
// insert comes last, so the new mark always survives.
template <class Map, class Key>
void stamp(Map& stamps, Key&& key, clk::Instant now) {
  std::erase_if(stamps, [&](const auto& e) { return whole_secs(now, e.second) >= kMarkMaxAgeSecs; });
  if (stamps.size() > kMemoLimit) stamps.clear();
  stamps.insert_or_assign(std::forward<Key>(key), now);
}

// True when the detail is new for the key or was last let through 600 s ago or more. A repeat that
// is held back does not renew the time, so a steady repeat passes once per period. Only the latest
// detail is kept: A, B, A in quick succession passes three times.
template <class Map, class Key>
bool pass_once(Map& seen, Key&& key, std::string_view detail, clk::Instant now) {
  auto it = seen.find(key);
  if (it != seen.end() && it->second.text == detail && whole_secs(now, it->second.at) < kDetailSecs)
    return false;
  seen.insert_or_assign(std::forward<Key>(key), Detail{std::string(detail), now});
  return true;
}

// The gate only rises here; a lower level than the one held changes nothing.
void raise_level(std::optional<std::uint16_t>& gate, std::uint16_t level) {
  if (!gate || level > *gate) gate = level;
}

// True while the gate holds `level` or more; a gate the character has passed is dropped.
bool below(std::optional<std::uint16_t>& gate, std::uint16_t level) {
  if (!gate) return false;
  // The gate's own level still counts as below: a gate at 50 holds at 50 and is dropped at 51.
  if (*gate >= level) return true;
  gate.reset();
  return false;
}

std::pair<Cooldown, std::string> cooldown_key(Cooldown entry, std::string_view part) {
  return {entry, std::string(part)};
}

}  // namespace

// The enum value is the index into the names, so the enumerators must stand in the order of the
// .def entries. The same holds for the two overloads below.
std::string_view entry_name(Cooldown entry) {
  static constexpr std::string_view kNames[] = {
#define KORVA_COOLDOWN(name, text) text,
#include "app/bot/services/cooldowns.def"
  };
  return kNames[static_cast<std::size_t>(entry)];
}

std::string_view entry_name(Mark entry) {
  static constexpr std::string_view kNames[] = {
#define KORVA_MARK(name, text) text,
#include "app/bot/services/cooldowns.def"
  };
  return kNames[static_cast<std::size_t>(entry)];
}

std::string_view entry_name(Once entry) {
  static constexpr std::string_view kNames[] = {
#define KORVA_ONCE(name, text) text,
#include "app/bot/services/cooldowns.def"
  };
  return kNames[static_cast<std::size_t>(entry)];
}

bool cooldown_elapsed(std::string_view key, std::uint32_t minutes, const clk::Clock& clock) {
  // Zero minutes means no cooldown: the call passes without writing, so an earlier stamp stays as
  // it was.
  if (minutes == 0) return true;
  return cooldowns().access_all(
      [&](auto& stamps) { return pass_cooldown(stamps, std::string(key), minutes, clock.monotonic()); });
}

bool cooldown_elapsed(module::CharacterMemory& memory, Cooldown entry, std::uint32_t minutes,
                      const clk::Clock& clock) {
  return cooldown_elapsed(memory, entry, {}, minutes, clock);
}

// The part splits one entry into separate cooldowns, and the form without a part uses the empty
// text as its part. A true answer has already started the next cooldown, even if the caller then
// does nothing.
bool cooldown_elapsed(module::CharacterMemory& memory, Cooldown entry, std::string_view part,
                      std::uint32_t minutes, const clk::Clock& clock) {
  if (minutes == 0) return true;
  return services_of(memory).cooldowns.access([&](auto& stamps) {
    return pass_cooldown(stamps, cooldown_key(entry, part), minutes, clock.monotonic());
  });
}

namespace level_gate {

void record(std::string_view key, std::uint16_t level) {
  levels().access_all([&](auto& map) {
    // Emptied before the lookup, because clearing afterwards would leave `it` pointing at nothing.
    if (map.size() > kLevelGateLimit) map.clear();
    auto it = map.find(key);
    if (it == map.end())
      map.emplace(std::string(key), level);
    else if (level > it->second)
      it->second = level;
  });
}

void record(module::CharacterMemory& memory, std::size_t gate, std::uint16_t level) {
  services_of(memory).levels.access([&](auto& gates) { raise_level(gates.at(gate), level); });
}

// Asking can change the table: a level above the recorded one erases the entry, and the key then
// counts as free until the next record.
bool still_below(std::string_view key, std::uint16_t level) {
  return levels().access_all([&](auto& map) {
    auto it = map.find(key);
    if (it == map.end()) return false;
    if (it->second >= level) return true;
    map.erase(it);
    return false;
  });
}

bool still_below(module::CharacterMemory& memory, std::size_t gate, std::uint16_t level) {
  return services_of(memory).levels.access([&](auto& gates) { return below(gates.at(gate), level); });
}

}  // namespace level_gate

// ---- keyed memos

std::chrono::year_month_day local_today(const clk::Clock& clock) {
  // The local time is floored to its day, so the date changes at local midnight.
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(clock.local()));
}

std::string date_text(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

void stamp_mark(std::string_view key, const clk::Clock& clock) {
  marks().access_all([&](auto& map) { stamp(map, std::string(key), clock.monotonic()); });
}

// A plain question that changes nothing. An age equal to `within` is already outside it, and a key
// without a mark is outside too.
bool marked_within(std::string_view key, std::chrono::nanoseconds within, const clk::Clock& clock) {
  const auto at = marks().get(key);
  return at && since(clock.monotonic(), *at) < within;
}

void stamp_mark(const MarkKey& key, const clk::Clock& clock) {
  services_of(key.memory).marks.access([&](auto& map) {
    stamp(map, std::pair(key.mark, key.part), clock.monotonic());
  });
}

bool marked_within(const MarkKey& key, std::chrono::nanoseconds within, const clk::Clock& clock) {
  // The instant is copied out, as an iterator into the map must not be used after the read call
  // ends.
  const auto at = services_of(key.memory).marks.read([&](const auto& map) -> std::optional<clk::Instant> {
    auto it = map.find(std::pair(key.mark, key.part));
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  return at && since(clock.monotonic(), *at) < within;
}

void mark_flag(std::string_view a, std::string_view b) {
  // has_flag has to build its key in exactly the same way, or it would not find the flag.
  flags().put(fmt::format("{}|{}", a, b));
}

bool has_flag(std::string_view a, std::string_view b) {
  return flags().contains(fmt::format("{}|{}", a, b));
}

bool once_per_ten_minutes(std::string_view key, std::string_view detail, const clk::Clock& clock) {
  return details().access_all(
      [&](auto& map) { return pass_once(map, std::string(key), detail, clock.monotonic()); });
}

bool once_per_ten_minutes(module::CharacterMemory& memory, Once entry, std::string_view detail,
                          const clk::Clock& clock) {
  return once_per_ten_minutes(memory, entry, {}, detail, clock);
}

bool once_per_ten_minutes(module::CharacterMemory& memory, Once entry, std::string_view part,
                          std::string_view detail, const clk::Clock& clock) {
  return services_of(memory).notes.access([&](auto& map) {
    return pass_once(map, std::pair(entry, std::string(part)), detail, clock.monotonic());
  });
}

// A token bucket that starts full and holds at most one minute's worth. With 6 per minute, six
// calls pass at once, and after that one more token comes every 10 s. Zero means no limit.
bool rate_limit_allow(std::string_view key, std::uint32_t per_minute, const clk::Clock& clock) {
  if (per_minute == 0) return true;
  return services_of(key).rate_bucket.access([&](std::optional<Bucket>& bucket) {
    const clk::Instant now = clock.monotonic();
    const double rate = per_minute;
    if (!bucket) bucket = Bucket{now, rate};
    Bucket& b = *bucket;
    const double elapsed = std::chrono::duration<double>(since(now, b.last)).count();
    // The cap keeps a long pause from saving up more than `per_minute` tokens, and also cuts the
    // stock down when the limit is lowered.
    b.tokens = std::min(b.tokens + elapsed * rate / 60.0, rate);
    // The time moves on even when the call is refused; the part of a token earned so far stays in
    // `tokens`, so nothing is counted twice or lost.
    b.last = now;
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
  });
}

namespace recent_attempts {

// True while the value is new or has stood for less than 180 s, then false until it changes or
// clear is called.
bool watch(std::string_view key, std::uint8_t value, const clk::Clock& clock) {
  return services_of(key).attempt_watch.access([&](std::optional<Watch>& w) {
    const clk::Instant now = clock.monotonic();
    // first_seen is not renewed by a repeat, so asking often cannot stretch the period.
    if (w && w->value == value) return whole_secs(now, w->first_seen) < kWatchSecs;
    w = Watch{value, now};
    return true;
  });
}

void clear(std::string_view key) {
  services_of(key).attempt_watch.reset();
}

}  // namespace recent_attempts

void mark_message_tried(std::string_view prefix, std::int64_t message_id, const clk::Clock& clock) {
  services_of(prefix).tried_messages.access([&](auto& tried) {
    // A message id is new with every message: the ones past their hour go first.
    const clk::Instant now = clock.monotonic();
    std::erase_if(tried, [&](const auto& e) { return whole_secs(now, e.second) >= kMessageSecs; });
    // Trying the same message again starts its hour anew.
    tried.insert_or_assign(message_id, now);
  });
}

bool message_tried(std::string_view prefix, std::int64_t message_id, const clk::Clock& clock) {
  const auto at =
      services_of(prefix).tried_messages.read([&](const auto& tried) -> std::optional<clk::Instant> {
        auto it = tried.find(message_id);
        if (it == tried.end()) return std::nullopt;
        return it->second;
      });
  // The age is tested here as well, because old entries leave the map only when another message is
  // marked.
  return at && whole_secs(clock.monotonic(), *at) < kMessageSecs;
}

namespace hellevator_memo {

// Replaces any earlier entry and sets its uses back to zero, even when the value is the same.
void put(std::string_view key, std::int32_t value) {
  services_of(key).hellevator.set(HellevatorEntry{value, 0});
}

// A match uses up one of the 20 uses of the entry.
bool matches(std::string_view key, std::int32_t value) {
  return services_of(key).hellevator.access([&](std::optional<HellevatorEntry>& e) {
    if (!e) return false;
    // With uses from 0 to 19 a match passes; the 21st question finds 20, drops the entry and is
    // refused. Another value drops it at once.
    if (e->value != value || e->uses >= kHellevatorUses) {
      e.reset();
      return false;
    }
    ++e->uses;
    return true;
  });
}

// Does not count as a use, so an entry with all its uses spent is still reported until matches
// drops it.
bool holds(std::string_view key) {
  return services_of(key).hellevator.get().has_value();
}

std::optional<Entry> peek(std::string_view key) {
  const auto e = services_of(key).hellevator.get();
  if (!e) return std::nullopt;
  return Entry{e->value, e->uses};
}

void forget(std::string_view key) {
  services_of(key).hellevator.reset();
}

}  // namespace hellevator_memo

// A character has one hold at a time, and the one that ends latest is kept, whatever its slot
// kind.
void block_until(std::string_view character_key, std::uint8_t slot_kind, clk::LocalTime until) {
  services_of(character_key).equipment_hold.access([&](std::optional<Hold>& hold) {
    // A hold that ends at the same time or later stays, with its own slot kind.
    if (hold && hold->until >= until) return;
    hold = Hold{slot_kind, until};
  });
}

bool blocked_until(std::string_view character_key, std::uint8_t slot_kind, const clk::Clock& clock) {
  const auto hold = services_of(character_key).equipment_hold.get();
  if (!hold || clock.local() >= hold->until) return false;
  // A hold with slot kind 0 blocks every slot; any other kind blocks only its own.
  return hold->slot_kind == 0 || hold->slot_kind == slot_kind;
}

void disable_feature_unlock(std::string_view character_key) {
  services_of(character_key).feature_unlock_disabled.set(true);
}

bool feature_unlock_disabled(std::string_view character_key) {
  return services_of(character_key).feature_unlock_disabled.get();
}

bool free_turn_due(std::optional<clk::LocalTime> next_free, std::string_view character_key,
                   const clk::Clock& clock) {
  const clk::LocalTime now = clock.local();
  const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(now));
  // The note holds the date on which it was made, so it lapses by itself when the local date
  // changes. It wins over next_free, even if that time has come.
  if (services_of(character_key).no_free_turns_on.get() == today) return false;
  // Without a known time the turn counts as due.
  return !next_free || now >= *next_free;
}

void note_no_free_turns_today(std::string_view character_key, const clk::Clock& clock) {
  services_of(character_key).no_free_turns_on.set(local_today(clock));
}

// Lowers the allowance by one and returns what is left, never below the floor. From the start
// value the calls give 9, 8, 7, 6, 5, 4 and then stay at 4.
std::uint32_t world_boss_retry_allowance(std::string_view character_key) {
  return services_of(character_key).world_boss_allowance.access([&](std::optional<std::uint32_t>& stored) {
    const std::uint32_t held = stored.value_or(kAllowanceStart);
    // Zero is tested first because an unsigned 0 - 1 would wrap round to the largest number.
    std::uint32_t a = held > 0 ? held - 1 : 0;
    if (a < kAllowanceFloor + 1) a = kAllowanceFloor;
    stored = a;
    return a;
  });
}

// Reads the allowance without lowering it; the first question stores the start value.
std::uint32_t world_boss_current_allowance(std::string_view character_key) {
  return services_of(character_key).world_boss_allowance.access([&](std::optional<std::uint32_t>& stored) {
    if (!stored) stored = kAllowanceStart;
    return *stored;
  });
}

// Holds a request back for `backoff` and counts how often the same refusal came again after its
// hold had ended. With 60 s of backoff from 0 s, the same refusal at 30 s changes nothing, and at
// 100 s it adds a repeat and holds until 160 s.
void hold_refused(module::CharacterMemory& memory, std::string_view request, std::string_view refusal,
                  std::chrono::seconds backoff, const clk::Clock& clock) {
  services_of(memory).refusal_holds.access([&](auto& map) {
    const clk::Instant now = clock.monotonic();
    // Entries outlive their hold by kRefusalMemory. Dropping them at its end would lose the count
    // before a repeat could come.
    std::erase_if(map, [&](const auto& e) { return e.second.until + kRefusalMemory <= now; });
    if (map.size() > kMemoLimit) map.clear();
    const clk::Instant until = now + backoff;
    // try_emplace leaves an existing entry untouched, so its old words and end can still be
    // compared below.
    auto [it, fresh] = map.try_emplace(std::string(request), RefusalHold{until, std::string(refusal)});
    if (fresh) return;
    RefusalHold& hold = it->second;
    const bool same = hold.refusal == refusal;
    if (same && hold.until > now) return;  // still held: this refusal is the one already counted
    // Other words start the count again, even while the old hold runs. The count stops at its
    // maximum instead of wrapping to zero.
    hold.repeats = same ? (hold.repeats == UINT32_MAX ? hold.repeats : hold.repeats + 1) : 0;
    hold.refusal = std::string(refusal);
    // The end never moves back: a short backoff for new words cannot cut a longer hold that is
    // still running.
    hold.until = std::max(hold.until, until);
  });
}

namespace {

// Returns a copy, so the callers can compare it after the read call has ended.
std::optional<RefusalHold> refusal_hold(module::CharacterMemory& memory, std::string_view request) {
  return services_of(memory).refusal_holds.read([&](const auto& map) -> std::optional<RefusalHold> {
    auto it = map.find(request);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace

std::uint32_t refusal_repeats(module::CharacterMemory& memory, std::string_view request,
                              std::string_view refusal, const clk::Clock& clock) {
  const auto hold = refusal_hold(memory, request);
  // An entry past its memory stays in the map until the next hold_refused, so its age is tested
  // here too.
  if (!hold || hold->refusal != refusal || hold->until + kRefusalMemory <= clock.monotonic()) return 0;
  // The stored count leaves out the first refusal, hence the one added: 0 repeats means it was
  // refused once.
  return hold->repeats + 1;
}

// Drops both the hold and the count, so the next refusal of this request starts afresh.
void forget_refusal(module::CharacterMemory& memory, std::string_view request) {
  services_of(memory).refusal_holds.access([&](auto& map) {
    if (auto it = map.find(request); it != map.end()) map.erase(it);
  });
}

// Returns the words of the refusal while the hold runs. At exactly `until` the request is free
// again, though refusal_repeats still knows it.
std::optional<std::string> refusal_held(module::CharacterMemory& memory, std::string_view request,
                                        const clk::Clock& clock) {
  const auto hold = refusal_hold(memory, request);
  if (!hold || clock.monotonic() >= hold->until) return std::nullopt;
  return hold->refusal;
}

}  // namespace korva_sf_lib::bot
