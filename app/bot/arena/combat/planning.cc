/*
 * Holds the rules that order goals and candidates, the conversions of local times, and the memo
 * that blocks a repeated search. Settings and the XP count become goal flags, the flags become
 * ranks, and the same ranks drive both the goal list and the tier of each candidate, so the list
 * shown and the sort cannot disagree. The memo lives in the character's combat memory: the
 * remember functions write it, search_blocked reads it against the monotonic clock, and
 * forget_search_memo drops it.
 */
#include "app/bot/arena/combat/planning.h"

#include <algorithm>
#include <chrono>

#include "app/bot/arena/combat/combat_memory.h"
#include "app/config/bot_config.h"

namespace korva_sf_lib::bot::combat {

namespace clk = korva_sf_core::clock;
using config::ArenaMode;
using config::ArenaTarget;
using scrapbook::CandidateSource;
using scrapbook::TargetCandidate;

bool xp_fights_remain(const config::BotConfig& settings, bool auto_arena, std::uint32_t xp_fights_done) {
  return auto_arena && settings.arena_mode != ArenaMode::None && xp_fights_done < kDailyXpFights;
}

// album_first and rank_before_album need opposite values of scrapbook_after_xp_wins, so they are
// never both set here. That leaves three possible goal orders.
GoalFlags goal_flags(const config::BotConfig& settings, bool xp_fights_remain) {
  GoalFlags flags;
  flags.xp_goal_active = settings.auto_arena_xp_first && xp_fights_remain;
  flags.album_first = !settings.scrapbook_after_xp_wins;
  flags.rank_before_album =
      settings.arena_target == ArenaTarget::HighestRank && settings.scrapbook_after_xp_wins;
  return flags;
}

std::uint32_t xp_fights_left(std::uint32_t xp_fights_done) {
  // Compared before subtracting because the type is unsigned: 11 fights done would otherwise wrap
  // to a huge number.
  return xp_fights_done >= kDailyXpFights ? 0 : kDailyXpFights - xp_fights_done;
}

// For flags from goal_flags the three ranks are always 0, 1 and 2 without a tie. Album first gives
// scrapbook 0, xp 1, hof 2; rank before album gives xp 0, hof 1, scrapbook 2; neither gives xp 0,
// scrapbook 1, hof 2.
std::uint8_t rank_xp(const GoalFlags& flags) {
  return flags.album_first ? 1 : 0;
}
std::uint8_t rank_scrapbook(const GoalFlags& flags) {
  if (flags.album_first) return 0;
  return flags.rank_before_album ? 2 : 1;
}
std::uint8_t rank_hof(const GoalFlags& flags) {
  return flags.rank_before_album ? 1 : 2;
}

std::vector<std::string> priority_order(const GoalFlags& flags) {
  std::vector<std::pair<std::uint8_t, std::string>> goals = {{rank_scrapbook(flags), "scrapbook"},
                                                             {rank_hof(flags), "hof"}};
  // Without the XP goal its rank is simply missing from the list; the gap does not change how the
  // other two sort.
  if (flags.xp_goal_active) goals.emplace_back(rank_xp(flags), "xp");
  std::stable_sort(goals.begin(), goals.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(goals.size());
  for (auto& g : goals)
    out.push_back(std::move(g.second));
  return out;
}

// While the XP goal is active an arena row counts for XP even if it has missing items. With album
// first, an arena row with 3 missing gets tier 0 and one with none gets 1. Otherwise only missing
// being zero or not decides, not its size.
std::uint8_t candidate_tier(const TargetCandidate& row, const GoalFlags& flags) {
  if (flags.xp_goal_active && row.source == CandidateSource::Arena) {
    return flags.album_first && row.missing > 0 ? 0 : rank_xp(flags);
  }
  return row.missing > 0 ? rank_scrapbook(flags) : rank_hof(flags);
}

namespace {

// A strict order: rows equal in all four keys give false both ways, which keeps the sort below
// stable.
bool comes_before(const TargetCandidate& a, const TargetCandidate& b, const GoalFlags& flags) {
  if (a.favourite != b.favourite) return a.favourite;
  const auto ta = candidate_tier(a, flags);
  const auto tb = candidate_tier(b, flags);
  if (ta != tb) return ta < tb;
  if (a.first_value != b.first_value) return a.first_value > b.first_value;
  return a.name < b.name;  // std::string compares bytes as unsigned chars; a prefix is smaller
}

}  // namespace

void sort_candidates(std::vector<TargetCandidate>& rows, const GoalFlags& flags) {
  // An insertion sort: the lists are short and ties must keep their order.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    TargetCandidate row = std::move(rows[i]);
    std::size_t j = i;
    // Larger rows shift one slot right into the gap left by the moved-out row; the first row that
    // is equal or better stops the shift.
    while (j > 0 && comes_before(row, rows[j - 1], flags)) {
      rows[j] = std::move(rows[j - 1]);
      --j;
    }
    rows[j] = std::move(row);
  }
}

std::optional<clk::LocalTime> ahead_only(std::optional<clk::LocalTime> t, const clk::Clock& clock) {
  // Compared at full clock resolution, so a time later within the current second still counts as
  // ahead.
  if (t && *t > clock.local()) return t;
  return std::nullopt;
}

std::optional<std::int64_t> local_epoch_secs(std::optional<clk::LocalTime> t) {
  if (!t) return std::nullopt;
  // Floor, not a cast, so that times before the epoch round down too: -500 ms gives -1, not 0.
  return std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
}

std::optional<std::int64_t> seconds_until(std::optional<clk::LocalTime> t, const clk::Clock& clock) {
  if (!t) return std::nullopt;
  // A result of 0 covers just under a second on either side of now, so it does not tell whether
  // the time has passed.
  return std::chrono::duration_cast<std::chrono::seconds>(*t - clock.local()).count();
}

// ---- search memo

namespace {

bool holds(const SearchMemo& memo, clk::Instant now) {
  // Strictly less: a 90 s memo no longer holds at exactly 90 s, and one of 0 s never holds.
  return now - memo.stamp < memo.duration;
}

void write_memo(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                std::chrono::seconds duration, const clk::Clock& clock) {
  combat_memory(character_key).search.set(SearchMemo{clock.monotonic(), duration, rank, level});
}

}  // namespace

bool search_blocked(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                    const clk::Clock& clock) {
  const auto memo = combat_memory(character_key).search.get();
  // The memo counts only for the rank and level it was written with; a change of either opens the
  // search at once, without erasing it.
  return memo && memo->rank == rank && memo->level == level && holds(*memo, clock.monotonic());
}

void remember_found_nobody(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                           const clk::Clock& clock) {
  write_memo(character_key, rank, level, std::chrono::seconds(90), clock);
}

void remember_nothing_worth_it(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                               const clk::Clock& clock) {
  write_memo(character_key, rank, level, std::chrono::seconds(600), clock);
}

void remember_waiting_for_free_fight(std::string_view character_key, std::uint32_t rank, std::uint16_t level,
                                     std::optional<std::int64_t> seconds_until_free,
                                     const clk::Clock& clock) {
  std::int64_t secs = 600;
  // 45 gives 45 s and 900 is cut to 600 s. 0 writes a memo that blocks nothing, while a negative
  // value keeps the full 600 s.
  if (seconds_until_free && *seconds_until_free >= 0) secs = std::min<std::int64_t>(*seconds_until_free, 600);
  write_memo(character_key, rank, level, std::chrono::seconds(secs), clock);
}

void forget_search_memo(std::string_view character_key) {
  combat_memory(character_key).search.reset();
}

}  // namespace korva_sf_lib::bot::combat
