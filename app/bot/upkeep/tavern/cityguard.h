// The City Guard module (module 21) and the town-watch and tavern memos it shares with the Quest module:
// collecting the wage of a finished shift, shifts the controlling application asks for by hand, a town
// watch the game refused as not yet open, a refused beer, the shift length inside the configured hours,
// and the rate-limited reasons for not starting a watch.
//
// What it remembers about a character is in cityguard_memory.h, the refused beer in the tavern's shared
// memory (upkeep/tavern_memory.h); ages come from the clock's monotonic reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_lib::bot::module {
class CharacterMemory;
struct ModuleContext;
}  // namespace korva_sf_lib::bot::module

namespace korva_sf_lib::bot::cityguard {

using korva_sf_core::clock::Clock;

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// Sends FinishWork once a shift is over and gives true; false while no shift is over.
korva_sf_core::Result<bool> collect_reward(korva_sf_core::Session& session, const Clock& clock);

// A shift's length in hours: 0 becomes 1, more than 10 become 10.
std::uint8_t clamp_hours(std::uint8_t hours);
// Sends StartWork for a shift of the clamped hours; a refusal as "not unlocked" is remembered.
korva_sf_core::Result<void> start_work(korva_sf_core::Session& session, std::string_view character_key,
                                       std::uint8_t hours, const Clock& clock);

// A shift asked for by hand (0 hours becomes 1, more than 10 become 10); it replaces an older request and
// is served within 7200 s once the tavern is free.
void request_shift(std::string_view character_key, std::uint8_t hours, const Clock& clock);
// Drops the account's shift request, if any.
void pending_shift_request(std::string_view character_key);
// The hours of the account's request while it is younger than 7200 s.
std::optional<std::uint8_t> fresh_shift_request(std::string_view character_key, const Clock& clock);

// Remembers for 21600 s a shift the game refused as "not unlocked" (in any letter case).
void note_not_unlocked(std::string_view character_key, const korva_sf_core::CoreError& error,
                       const Clock& clock);
bool locked_recently(std::string_view character_key, const Clock& clock);

// A refused beer counts for 600 s.
void note_beer_refused(std::string_view character_key, const Clock& clock);
bool beer_refused_recently(std::string_view character_key, const Clock& clock);

// The hours of the shift to start at this minute of the local day; 0 when none: outside the
// from/until window, or less than a whole hour before the window's end or the quest start.
std::uint8_t shift_hours(std::uint32_t minute_of_day, std::uint8_t cityguard_hours, std::uint8_t from_hour,
                         std::uint8_t until_hour, std::uint32_t tavern_quest_start);

// Whether the arena should be waited for: the rule applies, the arena is on, fewer than ten experience
// fights are done and the next free fight is unknown or at most an hour away.
bool arena_fight_soon(bool rule_applies, bool auto_arena, std::uint8_t fights_for_xp,
                      std::optional<korva_sf_core::clock::LocalTime> next_free_fight,
                      korva_sf_core::clock::LocalTime now);

// "CityGuard: not starting a watch: {message}", at most once per 30 minutes per account and tag.
void log_why_not(module::CharacterMemory& memory, std::string_view tag, std::string_view message,
                 const Clock& clock);

}  // namespace korva_sf_lib::bot::cityguard
