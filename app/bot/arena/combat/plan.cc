/*
 * Works out the next fight without fighting it: the settings and the XP fights done become weights
 * and a request, the target choice runs once on them, and the result is stored as a decision under
 * the character key. Whether XP fights remain is computed once and then feeds the weights, the
 * request, the reason text and the goal order, so these agree with one another. A failed choice
 * returns its error before a decision is built, which leaves the stored one as it was.
 */
#include "app/bot/arena/combat/plan.h"

#include <fmt/format.h>

#include <chrono>

#include "app/bot/arena/combat/decision.h"
#include "app/bot/arena/combat/planning.h"
#include "app/config/bot_config.h"

namespace korva_sf_lib::bot::combat {

using config::ArenaTarget;

scrapbook::Weights fight_weights(const config::BotConfig& settings, bool xp_fights_remain) {
  // Both conditions are needed for the smaller rank weight, a fifth of the usual one: 5 for 25,
  // 2.5 for 12.5, 30 for 150.
  const bool xp_first = xp_fights_remain && settings.auto_arena_xp_first;
  switch (settings.arena_target) {
    case ArenaTarget::All:
      return {100, 60, xp_first ? 5.0 : 25.0};
    case ArenaTarget::BestWinChance:
      return {50, 60, xp_first ? 2.5 : 12.5};
    case ArenaTarget::HighestRank:
      return {100, 60, xp_first ? 30.0 : 150.0};
  }
  // Catches a value that no case names; it gets the usual All weights, whatever xp_first says.
  return {100, 60, 25};
}

scrapbook::ChoiceRequest choice_request(const PlanInput& input, bool xp_fights_remain,
                                        double mushroom_floor) {
  scrapbook::ChoiceRequest request;
  request.character_key = input.character_key;
  request.weights = fight_weights(*input.settings, xp_fights_remain);
  request.mushroom_floor = mushroom_floor;
  request.settings = input.settings;
  request.owned = input.owned;
  request.album_known = input.album_known;
  request.rank = input.rank;
  request.attribute_total = input.attribute_total;
  request.level = input.level;
  request.album_active = input.album_active;
  request.auto_arena = input.auto_arena;
  request.xp_fights_remain = xp_fights_remain;
  request.hall_of_fame = input.hall_of_fame;
  return request;
}

korva_sf_core::Result<void> plan_fight(korva_sf_core::Session& session, const PlanInput& input,
                                       const korva_sf_core::clock::Clock& clock) {
  // The caller must have set input.settings, whose default is null.
  const config::BotConfig& settings = *input.settings;
  const bool remain = xp_fights_remain(settings, input.auto_arena, input.xp_fights_done);
  const scrapbook::ChoiceRequest request = choice_request(input, remain, 0);
  auto choice = scrapbook::choose_target(session, request, clock);
  if (!choice) return tl::unexpected(choice.error());

  CombatDecision d;
  // Whole UTC seconds, whereas cooldown_until below is in local-clock seconds; the two differ by
  // the zone offset.
  d.at = std::chrono::floor<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
  if (choice->chosen) {
    d.outcome = "planned";
    d.reason = fmt::format("Next: {}", reason_text(choice->chosen->candidate, remain, choice->chosen->p));
  } else if (!choice->candidates.empty()) {
    // Candidates were found but none was chosen. The list has to be tested before it is moved into
    // the decision below.
    d.outcome = "waiting";
    d.reason = std::string(kReasonNothingWorthIt);
  } else {
    d.outcome = "empty";
    d.reason = std::string(kReasonPreviewFoundNobody);
  }
  d.candidates = std::move(choice->candidates);
  d.considered = choice->considered;
  d.paying_mushroom = false;
  d.floor_pct = 0;
  d.soft_floor_pct = settings.arena_min_win_free_pct;
  d.weight_item = request.weights.item;
  d.weight_xp = request.weights.xp;
  d.weight_rank = request.weights.rank;
  d.xp_fights_left = xp_fights_left(input.xp_fights_done);
  d.order = priority_order(goal_flags(settings, remain));
  d.pool_size = choice->pool_size;
  d.revived = 0;
  d.cooldown_until = input.next_free_fight;
  d.last_target = input.last_target;
  d.last_won = input.last_won;
  store_decision(input.character_key, std::move(d));
  return {};
}

}  // namespace korva_sf_lib::bot::combat
