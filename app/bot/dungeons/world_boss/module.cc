/*
 * Plays one cycle of the event for one character: run() builds a Run, whose go() passes the start
 * checks, the join or poll and the loot chest, then calls step() in a bounded loop. Each step()
 * reads the game state afresh under the session's lock, takes the first action that applies and
 * tells go() how to wait before the next. That order is a priority, so an action that stays
 * possible without effect must be marked as such or the later ones get no turn. Stamps that must
 * outlast the cycle live in memories under the character's key; Run keeps what counts for this
 * cycle only.
 */
#include "app/bot/dungeons/world_boss/module.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "app/bot/dungeons/world_boss/gates.h"
#include "app/bot/dungeons/world_boss/shop.h"
#include "app/bot/dungeons/world_boss/world_boss_gate.h"
#include "app/bot/dungeons/world_boss/world_boss_memory.h"
#include "app/bot/services/event_windows.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/refusal_holds.h"
#include "app/bot/services/unmoved.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::world_boss {
namespace {

namespace core = korva_sf_core;
namespace cmd = korva_sf_core::command;
using std::chrono::seconds;

constexpr core::log::Target kLog("korva_sf_lib::bot::world_boss");
constexpr std::uint16_t kUnlockLevel = 5;
// Counts every turn of the loop, with or without a pause, and so bounds a run whose steps keep
// finding something to do.
constexpr std::uint32_t kMaxSteps = 12;
constexpr std::chrono::milliseconds kPause(120);
// The comparison is strict: with 5 loaded the module still buys, with 6 it does not.
constexpr std::uint32_t kLoadedEnough = 5;

// Returns a reference into the character's memory, so the two functions below work on the same
// stamp and a later cycle still finds it.
module::Slot<std::optional<clk::Instant>>& daily_chests_refused(std::string_view key) {
  return world_boss_memory(key).daily_chests_refused;
}

void skip_daily_chests(std::string_view key, const clk::Clock& clock) {
  daily_chests_refused(key).set(clock.monotonic());
}

bool daily_chests_skipped(std::string_view key, const clk::Clock& clock) {
  const auto stamp = daily_chests_refused(key).get();
  if (!stamp) return false;
  const clk::Instant now = clock.monotonic();
  // A stamp ahead of the clock counts as fresh too. The half hour ends exclusively: 1799 s after
  // the refusal the chests are skipped, at 1800 s they are asked for again.
  return now < *stamp || now - *stamp < seconds(1800);
}

// The character name behind the key's server URL.
std::string_view name_of(std::string_view key) {
  // The result is a view into the key, which must outlive it. A key without a bar comes back
  // whole.
  const auto bar = key.find('|');
  return bar == std::string_view::npos ? key : key.substr(bar + 1);
}

struct AmmoPick {
  // Index into ammo_offers, counted from 0.
  std::size_t offer = 0;
  gs::ProjectileAmount amount = gs::ProjectileAmount::Large;
};

// The best value per catalyst among the affordable options, Large before Small within an offer; a
// later option wins only by a strictly better ratio, or the same ratio and a greater amount. Values and
// their cross products are kept in 128 bits: effect x amount x price can pass 64 bits.
std::optional<AmmoPick> pick_ammunition(const gs::WorldBoss& boss, std::uint32_t budget) {
  using U128 = unsigned __int128;
  // Value and price stay apart so that two ratios can be compared by cross multiplication, without
  // the rounding of a division.
  struct Best {
    AmmoPick pick;
    U128 value;
    std::uint32_t price;
    std::uint32_t amount;
  };
  std::optional<Best> best;
  for (std::size_t i = 0; i < boss.ammo_offers.size(); ++i) {
    const auto& o = boss.ammo_offers[i];
    // A negative effect would become a huge number in the unsigned type. As 0 it loses to any
    // affordable option with a positive effect, but can still be picked when there is none.
    const U128 effect = o.value3 > 0 ? static_cast<U128>(o.value3) : 0;
    const struct {
      gs::ProjectileAmount amount;
      std::uint32_t count;
      std::uint32_t price;
    } options[] = {{gs::ProjectileAmount::Large, o.value4, o.value5},
                   {gs::ProjectileAmount::Small, o.value1, o.value2}};
    for (const auto& opt : options) {
      // A price of 0 must not become the best: it would turn every later product on the
      // challenger's side into 0, and nothing could replace it. A budget of 0 drops out here as
      // well.
      if (opt.count == 0 || opt.price == 0 || opt.price > budget) continue;
      const U128 value = effect * opt.count;
      if (!best) {
        best = Best{{i, opt.amount}, value, opt.price, opt.count};
        continue;
      }
      // At effect 10, 2 pieces for 4 are worth 20 and 4 pieces for 8 are worth 40: 40 x 4 equals
      // 20 x 8, a tie, and the 4 pieces win by amount. The largest product stays below 2^63 x 2^32
      // x 2^32 = 2^127, so it fits.
      const U128 mine = value * best->price, theirs = best->value * opt.price;
      if (mine > theirs || (mine == theirs && opt.count > best->amount))
        best = Best{{i, opt.amount}, value, opt.price, opt.count};
    }
  }
  if (!best) return std::nullopt;
  return best->pick;
}

bool any_daily_chest(const gs::WorldBoss& boss) {
  for (std::uint32_t n : boss.daily_chests)
    if (n != 0) return true;
  return false;
}

// One run of the module; `shared` is the character's session.
class Run {
 public:
  // Keeps references into ctx, which must outlive the Run. The members are initialised in
  // declaration order, and at_ is built from clock_, so clock_ has to stay declared before it.
  Run(const module::ModuleContext& ctx)
      : ctx_(ctx),
        shared_(*ctx.session),
        clock_(*ctx.env.clock),
        at_{ctx.character_key, name_of(ctx.character_key), clock_} {}

  core::Result<void> go();

 private:
  // False when a stop was requested during the wait; go() then ends the run without an error.
  bool pause() { return ctx_.env.waiter->wait_for(ctx_.stop, kPause); }
  // Whether the last answer to `command` moved nothing within the hour: then it is not sent again, on a
  // later step or cycle, and the step goes on to the next action.
  bool showed_none(const cmd::Command& command) const {
    return unmoved::showed_none(ctx_.memory, command, clock_);
  }
  // An enter (the probe or the join) whose last answer moved nothing is not asked again within the hour:
  // the game showed that it has nothing new for it.
  bool enter_showed_none() const {
    if (!showed_none(cmd::WorldBossEnter{})) return false;
    kLog.debug("World Boss: the last enter moved nothing. Asking again within the hour");
    return true;
  }

  // What go() does after a step: wait kPause, go on at once, wait out the spacing between
  // purchases, or end the run well. Errors travel beside it in the Result.
  enum class Step : std::uint8_t { Pause, NoPause, WaitForPurchase, Done };
  core::Result<Step> step(shop::ShopRun& shop, bool& daily_skipped);
  core::Result<Step> build_catapult(core::Session& session);

  const module::ModuleContext& ctx_;
  node::SharedSession& shared_;
  const clk::Clock& clock_;
  shop::Where at_;
  // The reward chests stayed after a collection (refused, or an answer that left their count): not asked
  // again this run, so the steps after them get their turn.
  bool chests_stay_ = false;
};

core::Result<void> Run::go() {
  const std::string& key = ctx_.character_key;
  // Both are copied out under the shared lock because the checks further down run without it, when
  // the state may already be changing.
  bool open = false;
  std::uint16_t level = 0;
  {
    std::shared_lock lock(shared_.lock);
    const auto& state = shared_.session.gamestate;
    if (!state) return tl::unexpected(core::CoreError::empty_response());
    open = world_boss_open(*state, clock_);
    // Only the server's own word that no event runs stands the module down while the event looks
    // open; a missing record in an open window is joined below.
    if (open && latch_is_fresh(key, clock_)) {
      kLog.debug("World Boss: the event is not running. Skipping");
      return {};
    }
    level = state->character.level;
  }

  if (!open) {
    if (level < kUnlockLevel) {
      kLog.debug("World Boss: level {} is below the unlock level, skipping", level);
      return {};
    }
    if (latch_is_fresh(key, clock_)) {
      kLog.debug("World Boss: the server said the event is not running. Skipping");
      return {};
    }
    // This hour outweighs the shorter cooldown of the gate below: while the probe's answers move
    // nothing, it goes out once an hour and not every ten minutes.
    if (enter_showed_none()) return {};
    if (!world_boss_enter_gate(key, clock_)) {
      kLog.debug("World Boss: unlock probe on cooldown, skipping");
      return {};
    }
    kLog.info(
        "World Boss: not detected yet but level {} >= {}: probing with an enter (the server only reveals the event once you have joined)",
        level, kUnlockLevel);
    std::unique_lock lock(shared_.lock);
    auto sent = core::session::send_command(shared_.session, cmd::WorldBossEnter{});
    if (!sent) {
      const std::string error = sent.error().to_string();
      // Only an answer that names the missing event stamps the memo. After any other refusal the
      // probe's own cooldown decides when to ask again. Either way the run ends without an error,
      // as a refused probe is an expected answer.
      if (is_no_event_error(sent.error().whole_text())) note_not_running(key, clock_);
      kLog.debug("World Boss: unlock probe refused ({}): will retry later", error);
      return {};
    }
    const auto& state = shared_.session.gamestate;
    const bool detected = state && world_boss_open(*state, clock_);
    kLog.info("World Boss: unlock probe accepted (event now {})",
              detected ? "DETECTED" : "still not visible");
    // The probe was the join: with no event to be seen, there is nothing to join, collect or buy.
    if (!detected) return {};
  }

  {
    std::unique_lock lock(shared_.lock);
    core::Session& session = shared_.session;
    // Read again here because a successful probe also comes this way. If its answer already
    // brought the battle, a poll follows; if it brought only the record, a second enter goes out
    // to join.
    const bool battle =
        session.gamestate && session.gamestate->world_boss && session.gamestate->world_boss->battle;
    if (battle) {
      if (auto sent = core::session::send_command(session, cmd::WorldBossUpdate{}); !sent)
        return tl::unexpected(sent.error());
    } else {
      // The gate is five minutes. Returning here also leaves out the loot chest and the whole step
      // loop, so a record without a battle costs no requests between two joins.
      if (enter_showed_none() || !cooldown_elapsed(ctx_.memory, Cooldown::WbEnter, 5, clock_)) return {};
      kLog.info("World Boss: entering/joining event");
      if (auto sent = core::session::send_command(session, cmd::WorldBossEnter{}); !sent) {
        if (is_no_event_error(sent.error().whole_text())) note_not_running(key, clock_);
        return tl::unexpected(sent.error());
      }
    }
  }

  {
    std::unique_lock lock(shared_.lock);
    // The reward chests in step() use this same command, so an answer that moved nothing here
    // holds them back for the hour too. A refusal is only logged, since having no loot is normal.
    if (!showed_none(cmd::WorldBossCollectBattleRewards{}) &&
        cooldown_elapsed(ctx_.memory, Cooldown::WbLoot, 30, clock_)) {
      kLog.info("World Boss: collecting battle loot chest");
      if (auto sent = core::session::send_command(shared_.session, cmd::WorldBossCollectBattleRewards{});
          !sent)
        kLog.debug("World Boss: no battle loot to collect ({})", sent.error().to_string());
    }
  }

  bool daily_skipped = false;
  {
    std::shared_lock lock(shared_.lock);
    // Read once for the whole run; from then on step() keeps the flag up to date itself.
    daily_skipped = daily_chests_skipped(key, clock_);
  }

  shop::ShopRun shop(ctx_.settings);
  shop::prepare(shop, shared_, at_);

  // The limit is tested before the call, so step() runs at most twelve times and the thirteenth
  // turn only logs and leaves.
  for (std::uint32_t steps = 0;; ++steps) {
    if (steps == kMaxSteps) {
      kLog.debug("World Boss: reached max iterations, continuing next cycle");
      return {};
    }
    auto next = step(shop, daily_skipped);
    if (!next) return tl::unexpected(next.error());
    switch (*next) {
      case Step::Done:
        return {};
      case Step::Pause:
        if (!pause()) return {};
        break;
      case Step::NoPause:
        break;
      case Step::WaitForPurchase:
        // No lock is held here, so others can use the session during the wait. The time is worked
        // out now and not when the purchase was made, and 0 means that the next step may start at
        // once.
        if (const std::uint64_t wait = buy_wait_secs(key, clock_); wait > 0)
          if (!ctx_.env.waiter->wait_for(ctx_.stop, seconds(wait))) return {};
        break;
    }
  }
}

// Holds the exclusive lock from the reading of the state to the answer of its request, and
// releases it on return, before go() waits. The state may change between two steps, so nothing
// read in one is carried into the next.
core::Result<Run::Step> Run::step(shop::ShopRun& shop, bool& daily_skipped) {
  std::unique_lock lock(shared_.lock);
  core::Session& session = shared_.session;
  if (!session.gamestate) return tl::unexpected(core::CoreError::empty_response());
  const shop::Permissions allowed = shop::permissions(shop, *session.gamestate, at_);
  if (!session.gamestate->world_boss) return Step::Done;
  if (!shop.report_printed && shop.settings().world_boss_auto_upgrade)
    shop::report(shop, *session.gamestate, allowed, at_);
  // A reference into the live state, which an answer changes: what is needed after a request has
  // to be copied before it.
  const gs::WorldBoss& boss = *session.gamestate->world_boss;

  if (!boss.battle) {
    shop::close(shop, at_);
    return Step::Done;
  }
  if (!catapult_built(boss)) return build_catapult(session);

  if (boss.battle_reward_chests > 0 && !chests_stay_ && !showed_none(cmd::WorldBossCollectBattleRewards{})) {
    kLog.info("World Boss: collecting battle reward chests");
    // Copied for the comparison below. If 3 chests are still 3 afterwards, the flag stops further
    // attempts in this run; if they fall to 2, it stays off and the next step may collect again.
    const std::uint32_t before = boss.battle_reward_chests;
    // A refusal holds the collection for the back-off of its words.
    auto sent =
        send_unless_refused(session, cmd::WorldBossCollectBattleRewards{}, ctx_.character_key, clock_);
    if (!sent) {
      kLog.debug("World Boss: no battle loot to collect ({})", sent.error().to_string());
      chests_stay_ = true;
    } else if (const gs::WorldBoss* after = (*sent)->world_boss ? &*(*sent)->world_boss : nullptr;
               after && after->battle_reward_chests >= before) {
      kLog.debug("World Boss: the {} reward chest(s) are still there after collecting; next cycle again",
                 after->battle_reward_chests);
      chests_stay_ = true;
    }
    return Step::Pause;
  }

  if (any_daily_chest(boss) && !daily_skipped && !showed_none(cmd::WorldBossCollectDailyChests{})) {
    kLog.info("World Boss: collecting daily chests");
    auto sent = core::session::send_command(session, cmd::WorldBossCollectDailyChests{});
    if (sent) return Step::Pause;
    skip_daily_chests(ctx_.character_key, clock_);
    // The stamp alone would not be seen in this run, which read it before the loop; the flag alone
    // would be lost with the run. Without the flag the next step would send the same request
    // again.
    daily_skipped = true;
    kLog.info("World Boss: daily chests not collectable ({}): skipping them for 30m",
              sent.error().to_string());
    return Step::NoPause;
  }

  const std::uint8_t weak = boss.battle->weak_point;
  const auto target = static_cast<gs::WorldBossTarget>(weak);
  // Nothing is sent for a weak point of 0 or for one that is already the aim.
  if (weak != 0 && weak != gs::number(boss.current_segment) &&
      !showed_none(cmd::WorldBossChangeTarget{.target = target})) {
    kLog.info("World Boss: targeting weak-point segment {}", segment_name(weak));
    if (auto sent = core::session::send_command(session, cmd::WorldBossChangeTarget{.target = target});
        !sent) {
      kLog.debug("World Boss: could not re-aim ({})", sent.error().to_string());
      // A refused aim ends the run, so ammunition and upgrades wait for the next cycle.
      return Step::Done;
    }
    return Step::Pause;
  }

  const std::uint32_t limit = ctx_.settings.world_boss_max_catalysts_spend;
  // A limit of 0 leaves all catalysts available. Otherwise the smaller number counts: limit 4 with
  // 100 catalysts gives 4, and an option for 5 is out. The budget is worked out anew in each step.
  const std::uint32_t budget = limit == 0 ? boss.catalysts : std::min(limit, boss.catalysts);
  const bool loaded_enough = boss.ammo.amount != 0 && boss.ammo.amount > kLoadedEnough;
  if (!loaded_enough) {
    auto pick = pick_ammunition(boss, budget);
    // Asks about exactly this offer and amount. If it is held back, no second best is tried and
    // the step goes on to the upgrades.
    if (pick && showed_none(cmd::WorldBossProjectileBuy{.offer_idx = pick->offer, .amount = pick->amount}))
      pick.reset();
    if (pick) {
      kLog.info("World Boss: buying ammunition (offer {}, {})", pick->offer, gs::variant_name(pick->amount));
      auto sent = core::session::send_command(
          session, cmd::WorldBossProjectileBuy{.offer_idx = pick->offer, .amount = pick->amount});
      if (!sent) {
        kLog.debug("World Boss: ammunition purchase refused ({})", sent.error().to_string());
        return Step::Done;
      }
      return Step::Pause;
    }
  }

  // LoopEnds closes the shop before the run ends, while RunEnds leaves without closing it. After a
  // purchase the spacing replaces the short pause.
  switch (shop::upgrade(shop, session, allowed, at_)) {
    case shop::Outcome::LoopEnds:
      shop::close(shop, at_);
      return Step::Done;
    case shop::Outcome::RunEnds:
      return Step::Done;
    case shop::Outcome::NextStep:
      return Step::NoPause;
    case shop::Outcome::AfterPurchase:
      return Step::WaitForPurchase;
  }
  return Step::Done;
}

// Called by step() with the lock held. The length comes from the character's allowance, which
// starts at 10 hours and falls by one with each refusal down to 4, so successive cycles try
// shorter builds.
core::Result<Run::Step> Run::build_catapult(core::Session& session) {
  const std::string& key = ctx_.character_key;
  const std::uint32_t hours = world_boss_current_allowance(key);
  // Without a catapult the battle's steps wait for one; a build that moved nothing is not asked again.
  if (showed_none(cmd::WorldBossBuyCatapult{.length = hours})) {
    kLog.debug("World Boss: the last catapult build moved nothing. Asking again within the hour");
    return Step::Done;
  }
  kLog.info("World Boss: building catapult ({}h)", hours);
  auto sent = core::session::send_command(session, cmd::WorldBossBuyCatapult{.length = hours});
  if (sent) return Step::Pause;
  const std::string error = sent.error().to_string();
  // Tested before the allowance is touched: a missing event says nothing about the length, so the
  // hours stay as they are and the run ends without an error.
  if (is_no_event_error(sent.error().whole_text())) {
    note_not_running(key, clock_);
    kLog.debug("World Boss: the event is not running. Standing down");
    return Step::Done;
  }
  // Lowers the allowance for the next cycle. At the floor of 4 hours the value stays the same, so
  // the warning stops while the refusal is still returned as the run's error.
  const std::uint32_t next = world_boss_retry_allowance(key);
  if (next < hours)
    kLog.warn("World Boss: catapult at {}h refused ({}): trying {}h next", hours, error, next);
  return tl::unexpected(sent.error());
}

}  // namespace

// The switch is tested before a Run exists, so a disabled module neither takes the session's lock
// nor sends anything.
core::Result<void> run(const module::ModuleContext& ctx) {
  if (!ctx.settings.auto_world_boss) return {};
  return Run(ctx).go();
}

}  // namespace korva_sf_lib::bot::world_boss
