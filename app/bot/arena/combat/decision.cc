/*
 * Words the sentences that explain a combat decision and keeps the latest decision of each
 * character in its combat memory. Storing replaces the whole decision. Reading through
 * decision_for_view also stamps the character as watched, and preview_watched measures from that
 * stamp. The run's no-fight preview asks preview_watched first, so a view that keeps reading is
 * what keeps those previews coming.
 */
#include "app/bot/arena/combat/decision.h"

#include <fmt/format.h>

#include <chrono>

#include "app/bot/arena/combat/combat_memory.h"
#include "app/bot/arena/scrapbook_cache.h"

namespace korva_sf_lib::bot::combat {

namespace clk = korva_sf_core::clock;
using scrapbook::CandidateSource;

// The first matching case wins, in the order favourite, missing items, rank gain, daily XP,
// fallback, so a favourite who carries two new items is explained as a favourite alone. The
// percentage has no decimals and an exact half goes to the even number: 0.125 reads 12%, while
// 0.999 reads 100%.
std::string reason_text(const scrapbook::TargetCandidate& chosen, bool xp_fights_remain, double win_chance) {
  const std::string w = fmt::format("{:.0f}% to win", win_chance * 100.0);
  if (chosen.favourite) return fmt::format("{} is on the favourites list: {}.", chosen.name, w);
  if (chosen.missing == 1) return fmt::format("{} is carrying one item we do not own. {}.", chosen.name, w);
  if (chosen.missing >= 2) {
    return fmt::format("{} is carrying {} items we do not own: {}.", chosen.name, chosen.missing, w);
  }
  if (chosen.rank_gain != 0) {
    return fmt::format("{} sits {} place(s) above us in the Hall of Fame. {}.", chosen.name, chosen.rank_gain,
                       w);
  }
  if (xp_fights_remain && chosen.source == CandidateSource::Arena) {
    return fmt::format("Nobody is carrying anything new, so this one is for the daily XP. {}.", w);
  }
  return fmt::format("Nothing to collect and no ground to gain, but the cooldown expires either way. {}.", w);
}

std::string away_reason(std::string_view action_text) {
  return fmt::format(
      "On {}. This server allows one thing at a time, so the arena                  has to wait until the character is back.",
      action_text);
}

std::string xp_first_reason(std::uint32_t fights_left) {
  return fmt::format(
      "{} of the 10 daily XP fights are still free. Not spending a mushroom until they are used.",
      fights_left);
}

std::string nobody_worth_mushroom_reason(std::uint64_t considered, std::uint32_t min_pct,
                                         bool calibration_on) {
  return fmt::format(
      "None of the {} candidates clears the {}% minimum, and a mushroom is too expensive to gamble. The next free fight will take the best of them anyway.{}",
      considered, min_pct,
      calibration_on
          ? " The minimum is measured against the corrected win chance, which the fight calibration makes more cautious than the simulator's own figure; lower the minimum or switch the calibration off to compare."
          : "");
}

namespace {

// The bound is exclusive: a stamp exactly 180 s old no longer counts as watched.
constexpr std::chrono::seconds kWatchSpan{180};

}  // namespace

void store_decision(std::string_view character_key, CombatDecision decision) {
  combat_memory(character_key).decision.set(std::move(decision));
}

// Builds a fresh decision and stores it whole, so candidates and order left by an earlier run
// vanish from the view. Flooring drops the fraction of a second: 1,700,000,000.7 is kept as
// 1,700,000,000.
void record_simple_decision(std::string_view character_key, std::string_view outcome, std::string_view reason,
                            std::optional<std::int64_t> cooldown_until, const clk::Clock& clock) {
  CombatDecision d;
  d.at = std::chrono::floor<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
  d.outcome = std::string(outcome);
  d.reason = std::string(reason);
  d.weight_item = 100;
  d.weight_xp = 60;
  d.weight_rank = 25;
  d.pool_size = scrapbook_cache::pool_size(character_key, clock);
  d.cooldown_until = cooldown_until;
  store_decision(character_key, std::move(d));
}

std::optional<CombatDecision> decision_for_view(std::string_view character_key, const clk::Clock& clock) {
  CombatMemory& memory = combat_memory(character_key);
  // Stamped even when no decision is stored yet; otherwise the app's first look could not lead to
  // a preview.
  memory.watched.set(clock.monotonic());
  return memory.decision.get();
}

bool preview_watched(std::string_view character_key, const clk::Clock& clock) {
  const auto stamp = combat_memory(character_key).watched.get();
  // A character that was never read has no stamp and is not watched. Monotonic time keeps the span
  // right when the wall clock is changed.
  return stamp && clock.monotonic() - *stamp < kWatchSpan;
}

}  // namespace korva_sf_lib::bot::combat
