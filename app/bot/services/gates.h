// Process-wide gates the bot loop and the activity modules share across characters: the cooldown gate
// (a key passes at most once per period) and the level gate (a module the server refused for the
// character's level waits until the character is past that level). Keys start with the character key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_lib::bot {

// True at most once per `minutes` for a key (always for 0, which stores nothing); a refused call does
// not push the next pass further out.
bool cooldown_elapsed(std::string_view key, std::uint32_t minutes,
                      const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

namespace level_gate {

// Remembers the level the server refused; the stored level only grows.
void record(std::string_view key, std::uint16_t level);
// True while the character is not past the recorded level; once it is, the entry goes.
bool still_below(std::string_view key, std::uint16_t level);

}  // namespace level_gate

// Empties the cooldown and level gates only, for a test that starts a cycle afresh while the other tables
// (refusal stamps, holds) keep what the cycles before it left.
void reset_gates_for_tests();

// ---- The keyed memos: small process-wide stores, each behind its own lock, never written to disk.
// "How long ago" reads the monotonic clock; "until when" and "today" the local wall clock.

// Today's local calendar date.
std::chrono::year_month_day local_today(const korva_sf_core::clock::Clock& clock);
// "YYYY-MM-DD".
std::string date_text(std::chrono::year_month_day date);

// Marks: a stamp per key; every stamp first drops stamps six hours old or older.
void stamp_mark(std::string_view key,
                const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// True when the key was stamped less than `within` ago.
bool marked_within(std::string_view key, std::chrono::nanoseconds within,
                   const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

void mark_flag(std::string_view a, std::string_view b);
bool has_flag(std::string_view a, std::string_view b);

// True when the detail differs from the key's last one or ten minutes have passed since it passed.
bool once_per_ten_minutes(std::string_view key, std::string_view detail,
                          const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

// A token bucket per key holding at most `per_minute` tokens; 0 is no limit.
bool rate_limit_allow(std::string_view key, std::uint32_t per_minute,
                      const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

namespace recent_attempts {
// True while the value is new for the key or was first seen less than 180 s ago.
bool watch(std::string_view key, std::uint8_t value,
           const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
void clear(std::string_view key);
}  // namespace recent_attempts

void mark_message_tried(std::string_view prefix, std::int64_t message_id,
                        const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// True when the message was marked less than an hour ago.
bool message_tried(std::string_view prefix, std::int64_t message_id,
                   const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

namespace hellevator_memo {
void put(std::string_view key, std::int32_t value);
// True for the stored value while uses remain (20 per put); a mismatch or the 21st test drops the entry.
bool matches(std::string_view key, std::int32_t value);
// Whether the key has an entry, without using it up.
bool holds(std::string_view key);
// The stored value and the uses spent of it, read without changing the entry.
struct Entry {
  std::int32_t value = 0;
  std::uint32_t uses = 0;
};
std::optional<Entry> peek(std::string_view key);
void forget(std::string_view key);
}  // namespace hellevator_memo

// Equipment holds: slot kind 0 holds every slot, 1 to 10 one equipment slot. A hold never shortens.
void block_until(std::string_view character_key, std::uint8_t slot_kind,
                 korva_sf_core::clock::LocalTime until);
bool blocked_until(std::string_view character_key, std::uint8_t slot_kind,
                   const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

void disable_feature_unlock(std::string_view character_key);
bool feature_unlock_disabled(std::string_view character_key);

// Whether a free Wheel of Fortune turn may be taken: never on a day the server said none are left,
// else from `next_free` on (always when there is none).
bool free_turn_due(std::optional<korva_sf_core::clock::LocalTime> next_free, std::string_view character_key,
                   const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// Remembers that the server has no free turn left for the account today.
void note_no_free_turns_today(std::string_view character_key, const korva_sf_core::clock::Clock& clock =
                                                                  korva_sf_core::clock::system_clock());

// Lowers the account's World Boss retry allowance by one (10 at first, never below 4) and gives it.
std::uint32_t world_boss_retry_allowance(std::string_view character_key);
// The current allowance without lowering it (10 is stored when there is none).
std::uint32_t world_boss_current_allowance(std::string_view character_key);

// Refusal holds: a request the server refused waits out the back-off its words ask for, whichever
// module or step would send it next. A hold never shortens.
void hold_refused(std::string_view key, std::string_view refusal, std::chrono::seconds backoff,
                  const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// How many refusals with these words in a row the key has had (0 for none, or for other words), counting
// those whose hold ended within the last hour; the caller grows the next hold by it.
std::uint32_t refusal_repeats(
    std::string_view key, std::string_view refusal,
    const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
// A request that went through: its next refusal starts again from the table's back-off.
void forget_refusal(std::string_view key);
// The refusal's text while the key's hold stands.
std::optional<std::string> refusal_held(
    std::string_view key, const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

}  // namespace korva_sf_lib::bot
