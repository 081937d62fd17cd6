// Fight planning: the goal order and the candidate sort of the target choice, the local-time reading of
// the arena's next free fight, and the search memo that lets a run skip its whole search for a while.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/arena/scrapbook/candidate.h"
#include "core/base/clock.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::combat {

// What the run is after, from the settings and today's XP fights.
struct GoalFlags {
  bool xp_goal_active = false;     // `auto_arena_xp_first` on and XP fights remain
  bool album_first = false;        // `scrapbook_after_xp_wins` off
  bool rank_before_album = false;  // `arena_target` HighestRank and `scrapbook_after_xp_wins` on
};

inline constexpr std::uint32_t kDailyXpFights = 10;

// `auto_arena` on, `arena_mode` not None and fewer than 10 XP fights done.
bool xp_fights_remain(const config::BotConfig& settings, bool auto_arena, std::uint32_t xp_fights_done);
GoalFlags goal_flags(const config::BotConfig& settings, bool xp_fights_remain);
// 10 minus the fights done, never below 0.
std::uint32_t xp_fights_left(std::uint32_t xp_fights_done);

// Goal ranks: smaller comes first.
std::uint8_t rank_xp(const GoalFlags& flags);
std::uint8_t rank_scrapbook(const GoalFlags& flags);
std::uint8_t rank_hof(const GoalFlags& flags);

// Two or three of "xp", "scrapbook", "hof", most wanted first.
std::vector<std::string> priority_order(const GoalFlags& flags);

// The band rank of one first-stage row.
std::uint8_t candidate_tier(const scrapbook::TargetCandidate& row, const GoalFlags& flags);
// Stable: favourites first, then the smaller tier, the larger first value, the smaller name in byte order.
void sort_candidates(std::vector<scrapbook::TargetCandidate>& rows, const GoalFlags& flags);

// The next free fight only when it lies strictly after the local clock's now.
std::optional<korva_sf_core::clock::LocalTime> ahead_only(std::optional<korva_sf_core::clock::LocalTime> t,
                                                          const korva_sf_core::clock::Clock& clock);
// Whole seconds since 1970-01-01 00:00 of the same naive clock (no zone shift).
std::optional<std::int64_t> local_epoch_secs(std::optional<korva_sf_core::clock::LocalTime> t);
// `t` minus the local now in whole seconds, truncated toward zero; negative once passed.
std::optional<std::int64_t> seconds_until(std::optional<korva_sf_core::clock::LocalTime> t,
                                          const korva_sf_core::clock::Clock& clock);

// ---- the search memo (the character's combat memory; stamps on the monotonic clock)

bool search_blocked(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                    const korva_sf_core::clock::Clock& clock);
// 90 s.
void remember_found_nobody(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                           const korva_sf_core::clock::Clock& clock);
// 600 s.
void remember_nothing_worth_it(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                               const korva_sf_core::clock::Clock& clock);
// Until the free fight when known and not negative, at most 600 s; else 600 s.
void remember_waiting_for_free_fight(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                                     std::optional<std::int64_t> seconds_until_free,
                                     const korva_sf_core::clock::Clock& clock);
// After each fight.
void forget_search_memo(std::string_view character_key);

}  // namespace korva_sf_lib::bot::combat
