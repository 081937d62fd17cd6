/*
 * Each run holds the session lock from the first look at the state to the last command. Outside
 * the climb it sends at most one command; during the climb it goes through the claims, the raid
 * signup, a treat purchase and a single fight, in that order. Errors take two paths: entering, the
 * final claim and the fight return theirs as the run's result, while the guarded sends log theirs
 * and let the next step go ahead. A floor lost without a treat links purchase and fight through
 * the memo: the fight writes it, a purchase clears it, and both consult it.
 */
#include "app/bot/dungeons/hellevator/module.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "app/bot/dungeons/hellevator/choice.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/event_windows.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/refusals.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::hellevator {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using std::chrono::seconds;

constexpr core::log::Target kLog("korva_sf_lib::bot::hellevator");
// Searched for in ctx.order, so it has to equal the number this module has there.
constexpr std::uint8_t kModuleId = 23;
// Refused treat purchases wait this long too, not only claims.
constexpr seconds kClaimHold{3600};
constexpr seconds kRaidHold{21600};

// Chests alone decide: a reward of 500 silver and no chest counts as nothing to claim, just like
// an absent one.
bool has_chest(const std::optional<gs::HellevatorDailyReward>& reward) {
  return reward &&
         (reward->gold_chests != 0 || reward->fortress_chests != 0 || reward->blacksmith_chests != 0);
}

// Callers dereference hellevator.active as soon as this is true, so the test of active must stay
// here beside the status.
bool climbing(const gs::GameState* state, const core::clock::Clock& clock) {
  return state != nullptr && state->hellevator.active &&
         state->hellevator.status(clock) == gs::HellevatorStatus::Climbing;
}

// Why the run has nothing to do, in the order the reasons are tested; none when it may go on.
std::optional<std::string_view> idle_reason(const gs::GameState& state, const module::ModuleContext& ctx) {
  // The chain is tested before the character, so a module left off it gives this reason even at
  // level 9 without a guild.
  if (std::find(ctx.order.begin(), ctx.order.end(), kModuleId) == ctx.order.end())
    return "Not on the whiteboard chain, so the cycle never reaches it";
  if (state.character.level < 10) return "The Hellevator opens at level 10";
  if (!state.guild) return "The Hellevator needs a guild";
  if (!hellevator_open(state, *ctx.env.clock)) return "Waiting for the event";
  return std::nullopt;
}

// Drops the state that comes with the answer; the caller only passes on success or the error.
core::Result<void> send_or_fail(core::Session& session, const cmd::Command& command) {
  if (auto sent = core::session::send_command(session, command); !sent) return core::fail(sent.error());
  return {};
}

// Both claims may go out in one run. Their results are ignored, so a refused claim does not hold
// up the steps that follow.
void claim_rewards(core::Session& session, const module::ModuleContext& ctx) {
  const auto& clock = *ctx.env.clock;
  if (yesterday_claimable(session.gamestate.get(), clock).value_or(false))
    send_guarded(session, {ctx.memory, Mark::HellevatorClaimYesterday}, kClaimHold,
                 cmd::HellevatorClaimDailyYesterday{}, "yesterday's reward", clock);
  // Read after the first claim because its answer updates the state; the climb is tested again for
  // the same reason.
  const gs::GameState* state = session.gamestate.get();
  if (climbing(state, clock) && has_chest(state->hellevator.active->rewards_today))
    send_guarded(session, {ctx.memory, Mark::HellevatorClaimToday}, kClaimHold, cmd::HellevatorClaimDaily{},
                 "today's reward", clock);
}

void join_raid(core::Session& session, const module::ModuleContext& ctx, std::string_view name) {
  const auto& clock = *ctx.env.clock;
  const gs::GameState* state = session.gamestate.get();
  if (!ctx.settings.hellevator_guild_raid || !climbing(state, clock)) return;
  const gs::HellevatorActive& active = *state->hellevator.active;
  const core::clock::LocalTime now = clock.local();
  // The window is half open: a run at exactly guild_raid_start is already too late.
  const bool signup_open = active.guild_raid_signup_start <= now && now < active.guild_raid_start;
  std::vector<RaidFloorEntry> floors;
  for (const gs::HellevatorRaidFloor& floor : active.guild_raid_floors) {
    RaidFloorEntry e;
    e.assigned = floor.today_assigned.size();
    e.silver_reward = floor.silver_reward;
    e.point_reward = floor.point_reward;
    // Compared with same_name because the list may spell the character's name in another letter
    // case, and a missed match would lead to a second signup.
    e.includes_me = std::any_of(floor.today_assigned.begin(), floor.today_assigned.end(),
                                [&](const std::string& n) { return same_name(n, name); });
    floors.push_back(e);
  }
  const auto index = pick_raid_floor(signup_open, floors);
  if (!index) return;
  // The floor is part of the key, so a refusal for index 1 holds back that floor only and another
  // pick can be tried at once.
  const MarkKey key{ctx.memory, Mark::HellevatorRaid, std::to_string(*index)};
  // send_guarded makes this test as well, but only after the line below is logged; testing here
  // keeps a held floor from announcing a signup on each run.
  if (marked_within(key, kRaidHold, clock)) return;
  kLog.info("Hellevator: signing up for guild raid floor {}", *index + 1);
  send_guarded(session, key, kRaidHold, cmd::HellevatorJoinHellAttack{.use_mushroom = false, .plain = *index},
               "guild raid signup", clock);
}

// A treat with zero floors left counts as none, even while its entry is still in the state.
bool treat_running(const gs::HellevatorActive& active) {
  return active.current_treat && active.current_treat->duration != 0;
}

void buy_treat(core::Session& session, const module::ModuleContext& ctx) {
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  const gs::GameState* state = session.gamestate.get();
  if (!climbing(state, clock) || !s.hellevator_buy_treats) return;
  // Any lost floor in the memo opens the purchase here; only the fight compares which floor it
  // was.
  const bool saving = hellevator_memo::holds(ctx.character_key);
  if (s.hellevator_treats_after_loss && !saving) return;
  const gs::HellevatorActive& active = *state->hellevator.active;
  // With a refresh setting of 2, a treat with 3 floors left blocks the purchase and one with 2
  // lets it through.
  if (treat_running(active) && active.current_treat->duration > s.hellevator_treat_refresh_floors) return;
  // The comparison guards the unsigned subtraction: 2 cards with 3 to keep would wrap to a huge
  // budget instead of giving 0.
  const std::uint32_t budget =
      active.key_cards > s.hellevator_keep_keycards ? active.key_cards - s.hellevator_keep_keycards : 0;
  // A maximum price of 0 means no cap. With a budget of 10 and a maximum of 4, offers above 4 are
  // out.
  const std::uint32_t cap =
      s.hellevator_max_treat_price == 0 ? budget : std::min(budget, s.hellevator_max_treat_price);
  const auto pick = pick_treat(active.shop_items, cap);
  if (!pick) return;
  const gs::HellevatorTreat offer = *pick->offer;  // the state changes with the answer
  kLog.info("Hellevator: buying treat {} ({} key cards, {} floors)", gs::variant_name(offer.typ), offer.price,
            offer.duration);
  // A refusal is remembered for this exact offer: when the price in the same place goes from 3 to
  // 4, the key differs and the purchase is tried at once.
  const MarkKey key{ctx.memory, Mark::HellevatorBuy,
                    fmt::format("{}|{}|{}", pick->index, gs::variant_name(offer.typ), offer.price)};
  const cmd::Command buy = cmd::HellevatorBuy{
      .position = pick->index, .typ = offer.typ, .price = offer.price, .use_mushroom = false};
  // Only a purchase that went through ends the saving. After a held or failed one the memo stays,
  // and the fight goes on waiting while a treat is within reach.
  if (send_guarded(session, key, kClaimHold, buy, "treat purchase", clock))
    hellevator_memo::forget(ctx.character_key);
}

// Saving key cards for a treat only makes sense while one could be bought: buying is on and some offer
// stays within the price cap, whatever the cards in hand now. Otherwise the lost floor is fought again.
bool treat_within_reach(const gs::HellevatorActive& active, const config::BotConfig& s) {
  if (!s.hellevator_buy_treats) return false;
  // With a maximum of 4 and offers at 5, 6 and 9 nothing qualifies, so waiting would be pointless.
  const std::uint32_t cap = s.hellevator_max_treat_price == 0 ? std::numeric_limits<std::uint32_t>::max()
                                                              : s.hellevator_max_treat_price;
  return pick_treat(active.shop_items, cap).has_value();
}

// Clamps instead of wrapping to a negative number. Writing and comparing the memo both go through
// here, so the same floor gives the same value.
std::int32_t memo_floor(std::uint32_t floor) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(floor, std::numeric_limits<std::int32_t>::max()));
}

core::Result<void> fight(core::Session& session, const module::ModuleContext& ctx) {
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  const gs::GameState* state = session.gamestate.get();
  if (!climbing(state, clock)) return {};
  const gs::HellevatorActive& active = *state->hellevator.active;
  // This and the floor are copied before the fight, since its answer may use up the treat or move
  // the character on, and the code after it asks about the moment of the attack.
  const bool treat_active = treat_running(active);
  const std::uint32_t floor = active.current_floor;
  // Kept cards are never spent here: with 3 cards and 3 to keep, the floor costs a mushroom or is
  // not fought.
  const bool with_mushroom = active.key_cards <= s.hellevator_keep_keycards;
  if (!with_mushroom) {
    // Cannot wrap, as this branch has more cards than are kept. 5 cards with 3 kept leave 2: too
    // few for a minimum of 3, enough for 2.
    if (active.key_cards - s.hellevator_keep_keycards < s.hellevator_min_keycards) return {};
  } else if (!s.use_mushrooms_hellevator ||
             !mushroom_budget::may_spend(*state, s, ctx.character_key, 1, clock)) {
    return {};
  }
  // Waits only on the very floor that was lost. On another floor, or with no treat within reach,
  // the fight goes ahead and the memo stays.
  if (!treat_active && treat_within_reach(active, s) &&
      hellevator_memo::matches(ctx.character_key, memo_floor(floor))) {
    diag::skip(s.diagnostic_logging, "hellevator", "saving_for_treat");
    return {};
  }
  auto sent = mushroom_budget::send_granted(session, cmd::HellevatorFight{.use_mushroom = with_mushroom},
                                            ctx.character_key, with_mushroom ? 1 : 0, s, clock);
  if (!sent) return core::fail(sent.error());
  const gs::GameState* after = *sent;
  battle_history::record_fight(after, ctx.character_key, battle_history::BattleKind::Hellevator, "Hellevator",
                               "Hellevator Enemy", clock);
  // An answer without a result is not taken for a loss. A loss with a treat running writes no
  // memo, since saving for a treat would not answer it.
  if (after->last_fight && after->last_fight->has_result && !after->last_fight->has_player_won &&
      !treat_active) {
    kLog.info("Hellevator: lost on floor {} with no treat: saving key cards for one", floor);
    hellevator_memo::put(ctx.character_key, memo_floor(floor));
  }
  return {};
}

}  // namespace

std::optional<bool> yesterday_claimable(const gs::GameState* state, const core::clock::Clock& clock) {
  if (!climbing(state, clock)) return std::nullopt;
  return has_chest(state->hellevator.active->rewards_yesterday);
}

bool send_guarded(core::Session& session, const MarkKey& key, std::chrono::nanoseconds within,
                  const cmd::Command& command, std::string_view label, const core::clock::Clock& clock) {
  // A held key gives the same false as a failed send; callers learn only whether the command went
  // through now.
  if (marked_within(key, within, clock)) return false;
  auto sent = core::session::send_command(session, command);
  // Success sets no mark, so whether the command is sent again depends on the updated state.
  if (sent) return true;
  const std::string text = sent.error().to_string();
  const std::string words = sent.error().whole_text();
  // The searches below are case-sensitive, so "type MISMATCH" is only recognised after lowering.
  const std::string lower = core::unicode::lower_unicode(words);
  if (is_soft_refusal(words) || lower.find("mismatch") != std::string::npos ||
      lower.find("not allowed") != std::string::npos) {
    // The mark notes the time of the refusal and the caller's `within` decides how long it counts:
    // at 3600 seconds a claim goes out again.
    stamp_mark(key, clock);
    kLog.info("Hellevator: {} refused ({}): leaving it alone for now", label, text);
  } else {
    kLog.warn("Hellevator: {} failed: {}", label, text);
  }
  return false;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  if (!ctx.settings.auto_hellevator) return {};
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  // A copy, because join_raid needs the name after the claims may have changed the state.
  const std::string name = session.gamestate->character.name;

  if (const auto reason = idle_reason(*session.gamestate, ctx)) {
    kLog.debug("Hellevator: nothing to do: {}", *reason);
    diag::skip(ctx.settings.diagnostic_logging, "hellevator", *reason);
    return {};
  }

  // Entering and the final claim end the run even on success; the next run reads the status
  // afresh.
  switch (session.gamestate->hellevator.status(*ctx.env.clock)) {
    case gs::HellevatorStatus::NotEntered:
      return send_or_fail(session, cmd::HellevatorEnter{});
    // Reached when the event is open by its general announcement but the Hellevator's own data is
    // not there yet.
    case gs::HellevatorStatus::NotAvailable:
      diag::skip(ctx.settings.diagnostic_logging, "hellevator", "no_event_data");
      return {};
    case gs::HellevatorStatus::RewardClaimable:
      return send_or_fail(session, cmd::HellevatorClaimFinal{});
    case gs::HellevatorStatus::Climbing:
      break;
  }
  claim_rewards(session, ctx);
  join_raid(session, ctx, name);
  // Has to come before the fight: a purchase clears the memo, so the floor held back for it is
  // fought in the same run, and the fight counts the cards that are left.
  buy_treat(session, ctx);
  return fight(session, ctx);
}

}  // namespace korva_sf_lib::bot::hellevator
