/*
 * Expeditions are driven as a loop of single commands: look at the recorded state, derive one
 * command, send it, then look again. The two choosers are plain functions that only rank what is
 * offered and return positions in the offered list. `expedition_step` feeds them from the
 * session's game state and stops once the current action is no longer an expedition, a wait is
 * left alone or an answer changes nothing. Its commands go through the mushroom gate, while
 * `start_expedition` sends directly and relies on its caller to have decided that expeditions are
 * wanted. The session's `gamestate` is the shared state, and both functions fail when it is
 * absent.
 */
#include "app/bot/upkeep/tavern/expedition.h"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "app/bot/services/mushroom_budget.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using Stage = gs::ExpeditionStage::Kind;

constexpr core::log::Target kExpeditionLog("korva_sf_lib::bot::quest");
// Diagnostic lines have their own target, so they can be told apart from the normal expedition
// log.
constexpr core::log::Target kDiagLog("korva_sf_lib::bot::diag");

// Each pass sends at most one command, so this also bounds the commands of a run.
constexpr int kMaxPasses = 12;

// The greatest heroism among the encounters that pass `keep`; a later one wins a tie.
template <class Keep>
std::optional<std::size_t> most_heroic(const std::vector<gs::Encounter>& encounters, Keep keep) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < encounters.size(); ++i) {
    if (!keep(encounters[i])) continue;
    // `!best` comes first so that an empty `best` is never dereferenced. No starting score is
    // assumed, so encounters of negative heroism can be chosen too.
    if (!best || encounters[i].heroism >= encounters[*best].heroism) best = i;
  }
  return best;
}

}  // namespace

// The order of precedence is fit, egg, daily task, then cost. The result indexes `available`
// itself, since that is the position the start command carries.
std::optional<std::size_t> choose_expedition(const std::vector<gs::AvailableExpedition>& available,
                                             const config::BotConfig& settings, std::uint32_t thirst) {
  // Only an expedition the thirst left covers is one the game starts.
  std::vector<std::size_t> fits;
  // `fits` keeps indexes in offer order, which the tie rules below rely on. With thirst 1000 and
  // costs 900, 1200, 600 it holds 0 and 2.
  for (std::size_t i = 0; i < available.size(); ++i)
    if (available[i].thirst_for_adventure_sec <= thirst) fits.push_back(i);
  // This return must stay ahead of `fits.front()`, which needs a non-empty vector.
  if (fits.empty()) return std::nullopt;
  // The search covers `fits` only, so an egg costing 1200 is passed over at thirst 1000. An offer
  // without a special compares unequal.
  auto first_with = [&](gs::ExpeditionSpecial special) -> std::optional<std::size_t> {
    for (std::size_t i : fits)
      if (available[i].special == special) return i;
    return std::nullopt;
  };
  if (settings.expedition_prefer_egg)
    if (auto i = first_with(gs::ExpeditionSpecial::Egg)) return *i;
  if (settings.expedition_prefer_daily_task)
    if (auto i = first_with(gs::ExpeditionSpecial::DailyTask)) return *i;
  // The first fitting offer is the starting point for both cost rules and the final answer for
  // `Type`.
  std::size_t best = fits.front();
  const auto cost = [&](std::size_t i) { return available[i].thirst_for_adventure_sec; };
  switch (settings.expedition_preference) {
    case config::ExpeditionPreference::Short:
      // The strict comparison keeps the earliest of equal costs: 900, 600, 600 gives position 1.
      for (std::size_t i : fits)
        if (cost(i) < cost(best)) best = i;
      break;
    case config::ExpeditionPreference::Long:
      // Here equality moves on to the later offer: 900, 600, 900 gives position 2.
      for (std::size_t i : fits)
        if (cost(i) >= cost(best)) best = i;
      break;
    case config::ExpeditionPreference::Type:
      break;
  }
  return best;
}

// Position 0 is also returned when nothing is offered, so a caller must check it against the size
// before indexing.
EncounterChoice choose_encounter(const gs::Expedition& expedition, const config::BotConfig& settings) {
  const auto& encounters = expedition.encounters;
  // The target matters only while it is short: at 3 of 5 a matching thing wins over any heroism,
  // at 5 of 5 it gets no preference.
  if (expedition.target_current < expedition.target_amount) {
    if (auto i =
            most_heroic(encounters, [&](const gs::Encounter& e) { return e.typ == expedition.target_thing; }))
      return {*i, "matches_expedition_target"};
  }
  if (encounters.size() <= 1) return {0, "strategy"};
  auto any = [](const gs::Encounter&) { return true; };
  // Gold narrows the choice to thing numbers up to 999 and falls back to all encounters when none
  // qualifies. Thing 1000 with heroism 90 loses to thing 999 with 30.
  if (settings.expedition_strategy == config::ExpeditionStrategy::Gold) {
    if (auto i = most_heroic(encounters, [](const gs::Encounter& e) { return gs::number(e.typ) <= 999; }))
      return {*i, "strategy"};
  }
  return {most_heroic(encounters, any).value_or(0), "strategy"};
}

namespace {

// Where the expedition stands, as far as its commands move it.
std::string progress_mark(const gs::Tavern& tavern, core::clock::LocalTime now) {
  const auto& active = tavern.expeditions.active;
  // Without an active expedition the mark starts with "none", so an accepted start that records
  // one changes it.
  if (!active)
    return fmt::format("none|{}|{}", static_cast<int>(tavern.current_action.kind),
                       tavern.thirst_for_adventure_sec);
  const gs::ExpeditionStage stage = active->stage(now);
  // The end of the wait is part of the mark, so a skip that only shortens the wait still counts as
  // movement.
  return fmt::format(
      "{}|{}|{}|{}|{}|{}|{}|{}", static_cast<int>(stage.kind), active->target_current,
      active->encounters.size(), active->rewards.size(), active->current_floor, active->floor_stage,
      active->heroism,
      std::chrono::duration_cast<std::chrono::seconds>(stage.busy_until.time_since_epoch()).count());
}

}  // namespace

// `FallThrough` is returned only when no expedition is active, and `RunOver` covers every other
// successful end, including the exhausted command limit.
core::Result<StepEnd> expedition_step(core::Session& session, const config::BotConfig& settings,
                                      const std::string& character_key, const core::clock::Clock& clock) {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Checked on every pass, because the previous pass sent a command and the state is read anew.
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    const gs::GameState& state = *session.gamestate;
    const gs::Tavern& tavern = state.tavern;
    if (tavern.current_action.kind != gs::CurrentAction::Kind::Expedition) return StepEnd::RunOver;
    const core::clock::LocalTime now = clock.local();

    std::optional<cmd::Command> next;
    // Marks the one command whose answer is recorded as a fight.
    bool encounter = false;
    std::uint32_t mushrooms = 0;  // what the gate granted `next`
    if (!tavern.expeditions.active) {
      // The setting and the opening window apply only to starting; an expedition already active is
      // driven on regardless.
      if (!settings.auto_expedition || !tavern.expeditions.is_open(now)) return StepEnd::FallThrough;
      const std::optional<std::size_t> pos =
          choose_expedition(tavern.expeditions.available, settings, tavern.thirst_for_adventure_sec);
      if (!pos) return StepEnd::FallThrough;
      next = cmd::ExpeditionStart{.pos = *pos};
    } else {
      const gs::Expedition& running = *tavern.expeditions.active;
      const gs::ExpeditionStage stage = running.stage(now);
      switch (stage.kind) {
        // Sends the same command as the boss stage and is kept apart for its log line.
        case Stage::Finished:
          kExpeditionLog.info("Quest: Collecting finished expedition");
          next = cmd::ExpeditionContinue{};
          break;
        case Stage::Rewards:
          next = cmd::ExpeditionPickReward{.pos = 0};
          break;
        case Stage::Boss:
        // An unknown stage is tried with a plain continue; if that moves nothing, the mark
        // comparison below ends the run.
        case Stage::Unknown:
          next = cmd::ExpeditionContinue{};
          break;
        case Stage::Encounters: {
          const EncounterChoice choice = choose_encounter(running, settings);
          const std::size_t n = running.encounters.size();
          // Guards the empty offer, where the choice is position 0 of 0 and the logs then show
          // heroism 0.
          const gs::Encounter* chosen = choice.pos < n ? &running.encounters[choice.pos] : nullptr;
          const std::int32_t heroism = chosen ? chosen->heroism : 0;
          kExpeditionLog.debug("Expedition: Picking encounter {}/{} (heroism: {}, reason: {})",
                               choice.pos + 1, n, heroism, choice.reason);
          if (settings.diagnostic_logging)
            kDiagLog.info(
                "action=pick_encounter pos={}/{} typ={} heroism={} target={} progress={}/{} reason={}",
                choice.pos + 1, n, chosen ? gs::number(chosen->typ) : -1, heroism,
                gs::number(running.target_thing), running.target_current, running.target_amount,
                choice.reason);
          next = cmd::ExpeditionPickEncounter{.pos = choice.pos};
          encounter = true;
          break;
        }
        case Stage::Waiting: {
          // Handling an elapsed wait first also keeps the difference below positive, which the
          // unsigned cast needs.
          if (now >= stage.busy_until) {
            next = cmd::ExpeditionContinue{};
            break;
          }
          // Whole minutes, rounded down: 29 minutes 59 seconds count as 29 and miss a minimum of
          // 30.
          const auto minutes = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::seconds>(stage.busy_until - now).count() / 60);
          const bool hourglass_on = settings.skip_quests || settings.skip_quests_with_hourglass;
          // The hourglass is tried before the mushroom, and either skip setting enables it.
          if (hourglass_on && minutes >= settings.skip_quests_hourglass_minutes &&
              tavern.quicksand_glasses > 0) {
            kExpeditionLog.info("Expedition: skipping {}m wait with hourglass", minutes);
            next = cmd::ExpeditionSkipWait{.typ = gs::TimeSkip::Glass};
          } else if (settings.use_mushrooms_expedition &&
                     mushroom_budget::may_spend(state, settings, character_key, 1, clock)) {
            next = cmd::ExpeditionSkipWait{.typ = gs::TimeSkip::Mushroom};
            // Must equal the amount asked of `may_spend`, as it is passed on to the send as the
            // granted sum.
            mushrooms = 1;
          } else {
            return StepEnd::RunOver;
          }
          break;
        }
      }
    }
    // Taken before the send, as the answer may alter the state that `tavern` refers to.
    const std::string mark_before = progress_mark(tavern, now);
    auto sent = mushroom_budget::send_granted(session, *next, character_key, mushrooms, settings, clock);
    if (!sent) return core::fail(sent.error());
    // Recorded ahead of the movement check, so a fight is kept even if the run ends there.
    if (encounter)
      battle_history::record_fight(*sent, character_key, battle_history::BattleKind::Expedition, "Expedition",
                                   "Expedition Encounter", clock);
    // An answer that shows the expedition where it was is not asked again in this run.
    if (session.gamestate && progress_mark(session.gamestate->tavern, clock.local()) == mark_before) {
      kExpeditionLog.debug("Expedition: {} did not move the expedition; going on next cycle",
                           next->diagnostic_text());
      return StepEnd::RunOver;
    }
  }
  return StepEnd::RunOver;
}

// Neither `auto_expedition` nor the opening window is checked here.
core::Result<void> start_expedition(core::Session& session, const config::BotConfig& settings,
                                    bool switch_to_expeditions) {
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const auto& available = session.gamestate->tavern.expeditions.available;
  const std::optional<std::size_t> chosen =
      choose_expedition(available, settings, session.gamestate->tavern.thirst_for_adventure_sec);
  // Nothing affordable is a success, and returning here leaves the server's quest setting
  // untouched.
  if (!chosen) return {};
  // Position, cost and count are copied before the switch command, whose answer may change the
  // list they come from.
  const std::size_t pos = *chosen;
  const std::uint32_t cost = available[pos].thirst_for_adventure_sec;
  const std::size_t count = available.size();
  // The switch has to succeed before the start; its failure ends the call with nothing started.
  if (switch_to_expeditions) {
    auto switched = core::session::send_command(
        session, cmd::SetQuestsInsteadOfExpeditions{.value = gs::ExpeditionSetting::PreferExpeditions});
    if (!switched) return core::fail(switched.error());
  }
  kExpeditionLog.info("Quest: starting expedition {}/{} (thirst cost: {}s, pos: {})", pos + 1, count, cost,
                      pos);
  auto started = core::session::send_command(session, cmd::ExpeditionStart{.pos = pos});
  if (!started) return core::fail(started.error());
  return {};
}

}  // namespace korva_sf_lib::bot::quest
