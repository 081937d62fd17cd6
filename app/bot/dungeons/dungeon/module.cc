/*
 * A run goes from `run` through `run_with` to `fight`, which holds the session lock from its first
 * look at the game state to the last answer. `pre_check` judges the state already in memory, and
 * only when it finds a reason is the dungeon list refreshed, the portal tried and a target chosen
 * from the fresh list. `settle` turns that choice into one target or a stored hold-back, and the
 * answer to the fight ends in `record_result`, a parked dungeon, a hold on paid fights or an error
 * for the loop. Sending can drop the session's game state, so later steps fetch it again and check
 * it for null.
 */
#include "app/bot/dungeons/dungeon/module.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusal_holds.h"
#include "app/bot/services/refusals.h"
#include "app/bot/upkeep/tavern/beer.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::dungeon {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;

constexpr core::log::Target kLog("korva_sf_lib::bot::dungeon");
constexpr std::string_view kModule = "dungeon";
// Highest floor number sent for the Tower; the computed floor is capped here.
constexpr std::uint16_t kTopFloor = 100;
// Searched for in lowercased error text, so it has to stay lowercase.
constexpr std::string_view kWantsMushrooms = "need more mushrooms";
// Compared with the error text as it stands, without lowercasing, so the case must match exactly.
constexpr std::string_view kMushroomHold = "held back: this command charged mushrooms without being asked";
// Matched as lowercase substrings of a portal refusal. A hit stores the level with the day, so a
// level-up reopens the portal the same day.
constexpr std::string_view kPortalLevelTexts[] = {"level too low", "too low", "locked", "not unlocked"};

void tally(std::string_view outcome) {
  diag::tally(kModule, outcome);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view on_off(bool on) {
  return on ? "on" : "off";
}

// Looked at twice: in `pre_check`, so a waiting portal is no reason to ask the server, and in
// `fight_portal`, which also runs when a dungeon fight was the reason.
bool portal_waiting_for_quests(const gs::GameState& state, const module::ModuleContext& ctx) {
  return ctx.settings.portal_after_quests &&
         !quest::questing_done_for_today(state, ctx.settings, ctx.character_key, *ctx.env.clock);
}

// The target the run fights, with what the choice knew of it.
struct Chosen {
  gs::Dungeon target;
  // False for a blind attempt; `win_ratio` and `features` are then only defaults and must not be
  // read as a prediction.
  bool simulated = false;
  double win_ratio = 0;
  arena_odds::Features features;
};

// Only the light variant can be the Tower; for another kind of dungeon `get_if` gives null and the
// answer is false.
bool is_tower(const gs::Dungeon& d) {
  const auto* light = std::get_if<gs::LightDungeon>(&d.value);
  return light != nullptr && *light == gs::LightDungeon::Tower;
}

// Steps 6 and the pre-check tallies: false when nothing is worth asking the server about.
bool pre_check(const gs::GameState& state, const module::ModuleContext& ctx, std::int32_t today) {
  // Everything here reads the state left by earlier commands; nothing is sent. The findings are
  // gathered first, then weighed together by `worth_asking`.
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  const auto& timer = state.dungeons.next_free_fight;
  const bool timer_ready = free_fight_ready(timer, clock);
  const bool waiting = portal_waiting_for_quests(state, ctx);
  // A portal refused at level 120 is due again the same day once the character is 121, which is
  // why the level goes in beside the day.
  const bool portal_due =
      s.auto_dungeon_portal && !waiting && !portal_blocked_today(key, today, state.character.level);
  if (waiting) tally("portal_waiting_for_quests");
  const bool all_parked = all_open_parked(key, state, clock);
  const bool held = dungeon::held_back(key, state.character.level, open_dungeon_count(state), clock);
  if (held) tally("held_back_nothing_would_pass");
  // A paid fight follows only a mushroom the gate would grant; asked without spending it.
  const bool may_pay = !timer_ready && (s.use_mushrooms_dungeon || s.use_mushrooms_tower) &&
                       !paid_fights_held(key, clock) && mushroom_budget::may_spend(state, s, key, 1, clock);
  // Parked dungeons, a hold-back or a pending timer do not stop the cycle by themselves: a due
  // portal is enough to go on.
  if (!worth_asking(s, timer_ready, all_parked, held, portal_due, may_pay)) {
    tally("held_back");
    kLog.debug(
        "Dungeon: nothing to ask the server about -- either the daily                  fight is not back yet or every dungeon that is open has                  already been refused, and the portal is done");
    return false;
  }
  // One tally per passed cycle, the first match winning: with a mushroom switch on, a cycle counts
  // as `passed_mushrooms_on` even if the free fight or the portal was the real reason.
  if (s.use_mushrooms_dungeon || s.use_mushrooms_tower)
    tally("passed_mushrooms_on");
  else if (portal_due)
    tally("passed_portal_due");
  else if (timer_ready && !all_parked)
    tally("passed_fight_ready");
  else
    tally("passed_unclassified");
  if (!timer)
    tally("timer_absent");
  else if (*timer < clock.local())
    tally("timer_elapsed");
  else
    tally("timer_pending");
  return true;
}

// Step 8: the personal portal. Only a failed second dungeon update fails the run.
core::Result<void> fight_portal(core::Session& session, const module::ModuleContext& ctx,
                                std::int32_t today) {
  // A missing state is logged but not failed here; `fight_dungeons` checks again and reports it if
  // a dungeon switch is on.
  const gs::GameState* state = session.gamestate.get();
  if (state == nullptr) {
    kLog.debug("Dungeon: personal portal: {}", core::CoreError::empty_response());
    return {};
  }
  const std::string& key = ctx.character_key;
  // Copied before the send: a lost connection can drop the game state, and `state` must not be
  // read after that, while the refusal branches still need the level.
  const std::uint16_t level = state->character.level;
  // Needed although `pre_check` asked the same: the cycle may have passed for a dungeon fight
  // alone, with the portal already done or refused today.
  if (portal_blocked_today(key, today, level)) return {};
  if (portal_waiting_for_quests(*state, ctx)) {
    kLog.debug(
        "Dungeon: holding the personal portal until questing is done for the day (\"after quests\" is on)");
    return {};
  }
  auto fought = core::session::send_command(session, cmd::FightPortal{});
  if (fought) {
    kLog.info("Dungeon: fought the personal portal (free, once per day)");
    record_notice(key, "Fought the daily Demon Portal", "success", {}, *ctx.env.clock);
    // Stored without a level, which blocks the portal for the whole day. It comes before the
    // update, so a failed update cannot make the next cycle ask for the portal again.
    note_portal_day(key, today, std::nullopt);
    if (auto updated = send_unless_refused(session, cmd::UpdateDungeons{}, key, *ctx.env.clock); !updated)
      return core::fail(updated.error());
    return {};
  }
  const core::CoreError& error = fought.error();
  const std::string text = error.to_string();
  const std::string lower = core::unicode::lower_unicode(error.whole_text());
  // The order of these tests matters. A portal already fought blocks the day at any level, a level
  // text or another server refusal blocks it at this level only, and a failure that is no server
  // answer, such as a lost connection, stores nothing and is tried again.
  if (contains(lower, "once per day")) {
    kLog.debug("Dungeon: personal portal already fought today");
    note_portal_day(key, today, std::nullopt);
  } else if (std::any_of(std::begin(kPortalLevelTexts), std::end(kPortalLevelTexts),
                         [&](std::string_view t) { return contains(lower, t); })) {
    kLog.debug(
        "Dungeon: personal portal not available yet at level {} ({}): will retry after the next level-up",
        level, text);
    note_portal_day(key, today, level);
  } else if (error.is(core::CoreError::Kind::ServerError)) {
    kLog.debug(
        "Dungeon: the server refused the personal portal at level                      {} ({}): holding it until the level changes",
        level, text);
    note_portal_day(key, today, level);
  } else {
    kLog.debug("Dungeon: personal portal: {}", text);
  }
  return {};
}

// Step 9.2 to 9.4: the choice turned into one target, or none (the hold-back is then stored).
std::optional<Chosen> settle(const TargetChoice& choice, const gs::GameState& state,
                             const module::ModuleContext& ctx) {
  std::optional<Chosen> chosen;
  if (choice.best) {
    const DungeonCandidate& best = *choice.best;
    const std::string text = gs::to_string(best.target);
    // The floor itself passes, as the comparison is strict. Below it nothing is chosen, and
    // `choice.first` is not tried instead because that branch runs only without a simulated best.
    // A free fight has no floor here.
    if (choice.mushroom_needed && best.win_ratio < kPaidFightFloor) {
      kLog.info("Dungeon: best option {} only wins {:.0f}%: not spending a mushroom on it", text,
                best.win_ratio * 100);
    } else {
      kLog.info("Dungeon: fighting {} (simulated win {:.0f}%)", text, best.win_ratio * 100);
      tally("fought_with_simulation");
      chosen = Chosen{best.target, true, best.win_ratio, best.features};
    }
  } else if (choice.first) {
    kLog.info("Dungeon: fighting {} (no simulation data: attempting)", gs::to_string(*choice.first));
    tally("fought_blind");
    // The zero ratio is a filler; `simulated` being false keeps it out of the calibration samples.
    chosen = Chosen{*choice.first, false, 0, {}};
  }
  const std::string& key = ctx.character_key;
  if (chosen) {
    tally("chose_a_target");
    // A target was found, so an older hold-back no longer applies, even if a later check in
    // `fight_dungeons` stops the fight.
    clear_hold(key);
    return chosen;
  }
  tally("chose_nothing");
  // Stored with the level and the number of open dungeons, so that a newly opened dungeon ends it
  // early. Until then `pre_check` can skip the look at the server.
  hold_back(key, state.character.level, open_dungeon_count(state), *ctx.env.clock);
  // The line is logged at most once in five minutes; the hold-back above is stored regardless.
  if (cooldown_elapsed(ctx.memory, Cooldown::DungeonIdle, 5, *ctx.env.clock))
    kLog.info(
        "Dungeon: a fight is available but nothing was chosen. No open dungeon                          passed the level-difference filter, or none has enemy data. Dungeons:                          {}, Tower: {}.",
        on_off(ctx.settings.auto_dungeon), on_off(ctx.settings.auto_tower));
  return std::nullopt;
}

// Step 11: what a fought battle leaves behind.
void record_result(const gs::GameState& state, const Chosen& chosen, const module::ModuleContext& ctx) {
  // An accepted command may come back without a fight in it; then no record, notice or tally is
  // made.
  if (!state.last_fight || !state.last_fight->has_result) return;
  const gs::LastFight& fight = *state.last_fight;
  const auto& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  const bool won = fight.has_player_won;
  // Only simulated choices are sampled, since a blind one would count as a prediction of 0%. The
  // key's suffix keeps these samples apart from others of the same character.
  if (chosen.simulated)
    arena_odds::record_calibration_sample(key + "|dungeon", won, chosen.features, chosen.win_ratio);

  const bool tower = is_tower(chosen.target);
  const std::string name = dungeon_label(chosen.target);
  battle_history::BattleRecord r;
  r.id = battle_history::next_record_id(clock);
  r.timestamp = clock.utc();
  r.kind = tower ? battle_history::BattleKind::Tower : battle_history::BattleKind::Dungeon;
  r.source = tower ? "Tower" : "Dungeon";
  r.enemy_name = name;
  r.won = won;
  // Capped before the cast, as an unsigned value above INT64_MAX would turn negative. Kept in a
  // local, like `gold` and `name`, because the notice needs it after `r` has been moved away.
  const auto xp = static_cast<std::int64_t>(std::min<std::uint64_t>(fight.xp_change, INT64_MAX));
  // A hundred silver make one gold, rounded toward zero, and a loss shows as 0: 1299 silver gives
  // 12, -50 gives 0, and -250 gives -2, raised to 0. The record's `silver` keeps the signed
  // amount.
  const std::int64_t gold = std::max<std::int64_t>(0, fight.silver_change / 100);
  r.xp = xp;
  r.silver = fight.silver_change;
  r.gold = gold;
  if (fight.item_won)
    r.items.push_back(battle_history::variant_name(gs::kind_name(fight.item_won->typ.kind)));
  battle_history::push_pending(key, std::move(r));

  session_tally::push(key, won ? SessionTallyKind::DungeonWon : SessionTallyKind::DungeonLost);
  if (won)
    record_notice(key, "Won a Dungeon fight in {dungeon} (+{xp} XP, +{gold} gold)", "success",
                  {{"dungeon", name}, {"xp", std::to_string(xp)}, {"gold", std::to_string(gold)}}, clock);
  else
    record_notice(key, "Lost a Dungeon fight in {dungeon}", "error", {{"dungeon", name}}, clock);
}

// Steps 9 to 11: the dungeons and the Tower.
core::Result<void> fight_dungeons(core::Session& session, const module::ModuleContext& ctx,
                                  const BatchSimulation& simulate) {
  const auto& s = ctx.settings;
  // With only the portal switched on, the run ends here in success.
  if (!s.auto_dungeon && !s.auto_tower) return {};
  // Checked again because a portal attempt that lost the connection may have dropped the state
  // since `fight` looked.
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const std::string& key = ctx.character_key;
  const TargetChoice choice = choose_target(*session.gamestate, s, key, *ctx.env.clock, simulate);
  if (!choice.simulated) return {};
  const std::optional<Chosen> chosen = settle(choice, *session.gamestate, ctx);
  if (!chosen) return {};

  const bool tower = is_tower(chosen->target);
  const std::string text = gs::to_string(chosen->target);
  const bool needed = choice.mushroom_needed;
  // The choice spans dungeons and Tower, but each has its own switch. With only the Tower's on,
  // Hell at 70% can still be the best target, and it is then left unfought.
  if (needed && !(tower ? s.use_mushrooms_tower : s.use_mushrooms_dungeon)) {
    kLog.debug("Dungeon: {} would need a mushroom and its toggle is off", text);
    return {};
  }

  // `pre_check` counts this hold only against the paid fight, so a cycle that passed for a due
  // portal can still arrive here with a target that costs a mushroom.
  if (needed && paid_fights_held(key, *ctx.env.clock)) {
    kLog.debug("Dungeon: {} would need a mushroom, and the game said there are too few: waiting", text);
    return {};
  }

  const std::string name = dungeon_label(chosen->target);
  // The amount asked of the budget and the mushroom flag in the command both come from `needed`,
  // so they must change together.
  const auto send = [&](const cmd::Command& fight) {
    return mushroom_budget::send_granted(session, fight, key, needed ? 1 : 0, s, *ctx.env.clock);
  };
  core::Result<gs::GameState*> sent = nullptr;
  std::uint8_t current_level = 0;
  if (!tower) {
    sent = send(cmd::FightDungeon{.dungeon = chosen->target, .use_mushroom = needed});
  } else {
    const gs::GameState* state = session.gamestate.get();
    if (state == nullptr) return core::fail(core::CoreError::empty_response());
    const auto it = state->dungeons.light.find(gs::LightDungeon::Tower);
    if (it == state->dungeons.light.end() || it->second.kind != gs::DungeonProgress::Kind::Open)
      return core::fail(core::CoreError::empty_response());
    // The server is told the floor being entered, one above those finished: 20 finished gives 21,
    // 99 gives 100, and 100 stays at 100. The cap also makes the value fit eight bits.
    current_level = static_cast<std::uint8_t>(std::min<std::uint32_t>(it->second.finished + 1u, kTopFloor));
    kLog.info("Dungeon: fighting Tower (entering floor {})", current_level);
    tally("fought_tower");
    sent = send(cmd::FightTower{.current_level = current_level, .use_mush = needed});
  }

  if (!sent) {
    const std::string error = sent.error().to_string();
    // The session dropped its state to log in again, or a stop cancelled the fight: nothing refused it, and
    // the next cycle fights the same target.
    if (!session.gamestate || sent.error().was_cancelled()) return core::fail(sent.error());
    // Too few mushrooms is so for every dungeon's paid fight, and for none of the free ones.
    if (needed && contains(core::unicode::lower_unicode(sent.error().whole_text()), kWantsMushrooms)) {
      // The dungeon itself is not parked here: its free fight may come back within the hour and
      // must stay available.
      hold_paid_fights(key, *ctx.env.clock);
      kLog.info(
          "Dungeon: the server refused a paid fight in {} for want of mushrooms ({}): no paid fight in any dungeon for an hour, the free ones go on",
          name, error);
      return {};
    }
    // Parked by label, so a light and a shadow dungeon of the same name, such as the two Hells,
    // are left out together. The branches below differ only in what they log.
    park(key, name, *ctx.env.clock);
    if (tower)
      kLog.warn(
          "Dungeon: the server refused the Tower at floor {} ({}): leaving it out for an hour so the dungeons get the fight",
          current_level, error);
    else if (contains(sent.error().whole_text(), kMushroomHold))
      kLog.info(
          "Dungeon: not asking for {} yet: the last free fight was                              charged a mushroom, so the daily one is not back",
          name);
    else
      kLog.warn("Dungeon: the server refused {} ({}): leaving it out for an hour so the others get the fight",
                name, error);
    // Success, because the refusal is dealt with by parking; an error would make the loop hold
    // back the whole module, other dungeons included.
    return {};
  }
  record_result(**sent, *chosen, ctx);
  return {};
}

}  // namespace

bool free_fight_ready(const std::optional<core::clock::LocalTime>& next_free_fight,
                      const core::clock::Clock& clock) {
  return !next_free_fight || *next_free_fight < clock.local();
}

bool worth_asking(const config::BotConfig& s, bool timer_ready, bool all_parked, bool held_back,
                  bool portal_due, bool may_pay) {
  // The free fight counts only if something unparked is left to use it on.
  const bool fight_back = timer_ready && !all_parked && !held_back;
  // Parking is left out of this one: with a mushroom switch on, a cycle is worth asking about even
  // when all open dungeons are parked.
  const bool paid_or_free = timer_ready || may_pay;
  // Shared by both cases in which the Tower decides. With the timer pending, `may_pay` true and
  // the Tower's mushroom switch on it gives true; with that switch off the same cycle needs the
  // portal or a free fight.
  auto rule_t = [&] {
    return portal_due || (s.use_mushrooms_tower && !held_back && paid_or_free) || fight_back;
  };
  if (s.auto_dungeon) {
    // Tested before the Tower: once dungeons may use mushrooms, the Tower's switches change
    // nothing in the answer.
    if (s.use_mushrooms_dungeon) return portal_due || (!held_back && paid_or_free);
    if (s.auto_tower) return rule_t();
    return portal_due || fight_back;
  }
  if (s.auto_tower) return rule_t();
  return portal_due;
}

core::Result<void> fight(const module::ModuleContext& ctx, const BatchSimulation& simulate) {
  const auto& s = ctx.settings;
  if (!s.auto_dungeon && !s.auto_tower && !s.auto_dungeon_portal) return {};
  // Held across all sends of the run, so the checks, the choice and the fight are not interleaved
  // with other holders of this lock.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  const auto& clock = *ctx.env.clock;
  const std::int32_t today = local_day_number(clock);

  if (session.gamestate) {
    // Being away is an ordinary wait and returns success, so the loop does not back off.
    if (const auto away = blocking_tavern_action(session.server_url.text(), *session.gamestate, clock)) {
      kLog.debug("Dungeon: the character is away ({}); waiting", *away);
      return {};
    }
  }
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  // Comes before the first send, so a cycle with nothing to gain costs no request. The choice of
  // target is made later, from the progress the update brings.
  if (!pre_check(*session.gamestate, ctx, today)) return {};

  // The underworld refreshes the same list: a refusal of either holds it for both.
  if (auto updated = send_unless_refused(session, cmd::UpdateDungeons{}, ctx.character_key, clock); !updated)
    return core::fail(updated.error());
  // A refused or unanswered portal returns success and the dungeons still get their turn; only the
  // failed update after a won portal stops the run here.
  if (s.auto_dungeon_portal)
    if (auto portal = fight_portal(session, ctx, today); !portal) return portal;
  return fight_dungeons(session, ctx, simulate);
}

core::Result<void> run_with(const module::ModuleContext& ctx, const BatchSimulation& simulate) {
  // The refusals of a fight are settled inside (parked dungeons); what is left, a refused or unanswered
  // look at the dungeons above all, goes to the loop, whose back-off keeps it from being asked every cycle.
  auto done = fight(ctx, simulate);
  if (!done) kLog.debug("Dungeon: {}", done.error());
  return done;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  // The real battle simulation; tests pass a scripted one to `run_with` instead.
  return run_with(ctx, korva_sf_core::simulate::simulate_battles);
}

}  // namespace korva_sf_lib::bot::dungeon
