// The gates the bot loop and the activity modules share: the cooldown gate (a key passes at most once per
// period) and the level gate (a module the server refused for the character's level waits until the
// character is past that level), and the keyed memos. A character's own entries live in its memory
// (`ServicesMemory`, reached through the character's record or its key); the forms that take a key as
// text keep a process-wide table for keys that name no character ("coupon_crawl").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bot/module/memory.h"
#include "app/bot/module/module_count.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot {

// A character's cooldowns, marks and ten-minute notes, by name (cooldowns.def).
enum class Cooldown : std::uint8_t {
#define KORVA_COOLDOWN(name, text) name,
#include "app/bot/services/cooldowns.def"
};
enum class Mark : std::uint8_t {
#define KORVA_MARK(name, text) name,
#include "app/bot/services/cooldowns.def"
};
enum class Once : std::uint8_t {
#define KORVA_ONCE(name, text) name,
#include "app/bot/services/cooldowns.def"
};
// The entry's text ("combat_preview").
std::string_view entry_name(Cooldown entry);
std::string_view entry_name(Mark entry);
std::string_view entry_name(Once entry);

// True at most once per `minutes` for a key (always for 0, which stores nothing); a refused call does
// not push the next pass further out.
bool cooldown_elapsed(std::string_view key, std::uint32_t minutes, const korva_sf_core::clock::Clock& clock);
// The same for one of the character's cooldowns, and for one part of it (a slot, a reason).
bool cooldown_elapsed(module::CharacterMemory& memory, Cooldown entry, std::uint32_t minutes,
                      const korva_sf_core::clock::Clock& clock);
bool cooldown_elapsed(module::CharacterMemory& memory, Cooldown entry, std::string_view part,
                      std::uint32_t minutes, const korva_sf_core::clock::Clock& clock);

namespace level_gate {

// A character's level gates: one per module (by its id) and, after them, the blacksmith's gem extraction.
inline constexpr std::size_t kGemExtract = module::kModuleCount;
inline constexpr std::size_t kGates = kGemExtract + 1;

// Remembers the level the server refused; the stored level only grows.
void record(std::string_view key, std::uint16_t level);
void record(module::CharacterMemory& memory, std::size_t gate, std::uint16_t level);
// True while the character is not past the recorded level; once it is, the entry goes.
bool still_below(std::string_view key, std::uint16_t level);
bool still_below(module::CharacterMemory& memory, std::size_t gate, std::uint16_t level);

}  // namespace level_gate

// ---- The keyed memos: small process-wide stores, each behind its own lock, never written to disk.
// "How long ago" reads the monotonic clock; "until when" and "today" the local wall clock.

// Today's local calendar date.
std::chrono::year_month_day local_today(const korva_sf_core::clock::Clock& clock);
// "YYYY-MM-DD".
std::string date_text(std::chrono::year_month_day date);

// Marks: a stamp per key; every stamp first drops stamps six hours old or older.
void stamp_mark(std::string_view key, const korva_sf_core::clock::Clock& clock);
// True when the key was stamped less than `within` ago.
bool marked_within(std::string_view key, std::chrono::nanoseconds within,
                   const korva_sf_core::clock::Clock& clock);
// One of the character's marks, and the part of it (a unit, a floor) where the entry has parts.
struct MarkKey {
  module::CharacterMemory& memory;
  Mark mark;
  std::string part = {};
};
void stamp_mark(const MarkKey& key, const korva_sf_core::clock::Clock& clock);
bool marked_within(const MarkKey& key, std::chrono::nanoseconds within,
                   const korva_sf_core::clock::Clock& clock);

// A set of the two texts joined by '|' (a character key and a topic), for the life of the process.
void mark_flag(std::string_view a, std::string_view b);
bool has_flag(std::string_view a, std::string_view b);

// True when the detail differs from the key's last one or ten minutes have passed since it passed.
bool once_per_ten_minutes(std::string_view key, std::string_view detail,
                          const korva_sf_core::clock::Clock& clock);
// The same for one of the character's notes, and for one part of it (a resource).
bool once_per_ten_minutes(module::CharacterMemory& memory, Once entry, std::string_view detail,
                          const korva_sf_core::clock::Clock& clock);
bool once_per_ten_minutes(module::CharacterMemory& memory, Once entry, std::string_view part,
                          std::string_view detail, const korva_sf_core::clock::Clock& clock);

// A token bucket per character (by its key) holding at most `per_minute` tokens; 0 is no limit.
bool rate_limit_allow(std::string_view key, std::uint32_t per_minute,
                      const korva_sf_core::clock::Clock& clock);

namespace recent_attempts {
// True while the value is new for the character (by its key) or was first seen less than 180 s ago.
bool watch(std::string_view key, std::uint8_t value, const korva_sf_core::clock::Clock& clock);
void clear(std::string_view key);
}  // namespace recent_attempts

// The messages of a character (`prefix`, its key) tried lately, by id.
void mark_message_tried(std::string_view prefix, std::int64_t message_id,
                        const korva_sf_core::clock::Clock& clock);
// True when the message was marked less than an hour ago.
bool message_tried(std::string_view prefix, std::int64_t message_id,
                   const korva_sf_core::clock::Clock& clock);

// The Hellevator's floor memo of a character (by its key).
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
                   const korva_sf_core::clock::Clock& clock);

void disable_feature_unlock(std::string_view character_key);
bool feature_unlock_disabled(std::string_view character_key);

// Whether a free Wheel of Fortune turn may be taken: never on a day the server said none are left,
// else from `next_free` on (always when there is none).
bool free_turn_due(std::optional<korva_sf_core::clock::LocalTime> next_free, std::string_view character_key,
                   const korva_sf_core::clock::Clock& clock);
// Remembers that the server has no free turn left for the account today.
void note_no_free_turns_today(std::string_view character_key, const korva_sf_core::clock::Clock& clock);

// Lowers the account's World Boss retry allowance by one (10 at first, never below 4) and gives it.
std::uint32_t world_boss_retry_allowance(std::string_view character_key);
// The current allowance without lowering it (10 is stored when there is none).
std::uint32_t world_boss_current_allowance(std::string_view character_key);

// Refusal holds: a request (by its text) the server refused waits out the back-off its words ask for,
// whichever module or step would send it next. A hold never shortens.
void hold_refused(module::CharacterMemory& memory, std::string_view request, std::string_view refusal,
                  std::chrono::seconds backoff, const korva_sf_core::clock::Clock& clock);
// How many refusals with these words in a row the request has had (0 for none, or for other words),
// counting those whose hold ended within the last hour; the caller grows the next hold by it.
std::uint32_t refusal_repeats(module::CharacterMemory& memory, std::string_view request,
                              std::string_view refusal, const korva_sf_core::clock::Clock& clock);
// A request that went through: its next refusal starts again from the table's back-off.
void forget_refusal(module::CharacterMemory& memory, std::string_view request);
// The refusal's text while the request's hold stands.
std::optional<std::string> refusal_held(module::CharacterMemory& memory, std::string_view request,
                                        const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot
