// The combat decision: what the latest combat run or preview of an account decided and why, kept for the
// app's arena views, plus the watch stamp that tells the run whether the app is looking (both in the
// character's combat memory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/arena/scrapbook/candidate.h"
#include "core/base/clock.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::bot::combat {

struct CombatCandidate {
  std::string name;
  std::uint16_t level = 0;
  std::string source;  // "Arena", "Pool", "Hall of Fame", "counterattack"
  std::string band;    // "xp", "scrapbook", "hof"
  std::uint64_t missing = 0;
  std::uint32_t rank_gain = 0;
  bool favourite = false;
  double win_chance = 0;
  double sim_chance = 0;
  double expected_honour = 0;
  std::optional<std::string> class_;
  std::uint32_t record_fights = 0;
  std::uint32_t record_wins = 0;
  double item_score = 0;
  double xp_score = 0;
  double rank_score = 0;
  double base = 0;
  double value = 0;
  bool chosen = false;
  std::optional<std::string> rejected;
  std::vector<korva_sf_core::gamestate::EquipmentIdent> missing_items;
  friend bool operator==(const CombatCandidate&, const CombatCandidate&) = default;
};

struct CombatDecision {
  std::int64_t at = 0;
  std::string outcome;  // "fight", "planned", "waiting", "blocked", "empty"
  std::string reason;
  std::vector<CombatCandidate> candidates;
  std::uint64_t considered = 0;
  bool paying_mushroom = false;
  std::uint32_t floor_pct = 0;
  std::uint32_t soft_floor_pct = 0;
  double weight_item = 0;
  double weight_xp = 0;
  double weight_rank = 0;
  std::uint32_t xp_fights_left = 0;
  std::vector<std::string> order;
  std::uint64_t pool_size = 0;
  std::uint64_t revived = 0;
  std::optional<std::int64_t> cooldown_until;
  std::optional<std::string> last_target;
  std::optional<bool> last_won;
  friend bool operator==(const CombatDecision&, const CombatDecision&) = default;
};

// ---- the texts a decision carries

// The sentence for a chosen candidate, ending in "NN% to win.".
std::string reason_text(const scrapbook::TargetCandidate& chosen, bool xp_fights_remain, double win_chance);
// "On {}. ..." with the action text of a character away on a one-thing-at-a-time server.
std::string away_reason(std::string_view action_text);
// "{} of the 10 daily XP fights are still free. ..."
std::string xp_first_reason(std::uint32_t fights_left);
// "None of the {} candidates clears the {}% minimum, ..." with the calibration sentence when it is on.
std::string nobody_worth_mushroom_reason(std::uint64_t considered, std::uint32_t min_pct,
                                         bool calibration_on);

inline constexpr std::string_view kReasonCityGuard =
    "Working city guard: arena fighting is paused, as configured.";
inline constexpr std::string_view kReasonNoTargets =
    "Arena targets are set to none and the album is not being filled, so there is nobody to fight.";
inline constexpr std::string_view kReasonTenDone =
    "All 10 daily XP fights are done and \"stop after 10 fights\" is on.";
inline constexpr std::string_view kReasonReserveReached =
    "The free fight is spent and the mushroom reserve has been reached.";
inline constexpr std::string_view kReasonFreeSpent = "The free fight is spent. Waiting for the next one.";
inline constexpr std::string_view kReasonNothingWorthIt =
    "Nobody on the list is worth a fight right now: each of them is expected to cost more honour than a win would bring. Looking again in ten minutes.";
inline constexpr std::string_view kReasonRunFoundNobody =
    "Nobody to fight: the arena offered no opponent, the pool holds no reachable target and our Hall of Fame page is empty.";
inline constexpr std::string_view kReasonPreviewFoundNobody =
    "Nobody to fight yet: the crawler is still filling the target pool.";

// ---- the latest decision and the preview watch, per character

void store_decision(std::string_view character_key, CombatDecision decision);
// Weights 100, 60 and 25, the account's pool size, everything else empty; `at` is the clock's UTC second.
void record_simple_decision(std::string_view character_key, std::string_view outcome, std::string_view reason,
                            std::optional<std::int64_t> cooldown_until,
                            const korva_sf_core::clock::Clock& clock);
// Stamps the account as watched, then copies out its latest decision.
std::optional<CombatDecision> decision_for_view(std::string_view character_key,
                                                const korva_sf_core::clock::Clock& clock);
// Watched for 180 s after the last read.
bool preview_watched(std::string_view character_key, const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::combat
