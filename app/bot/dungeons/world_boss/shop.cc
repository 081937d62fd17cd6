/*
 * Spends gold on catapult upgrades in the world boss shop and rerolls the shop when no offer can
 * be picked. A run starts with prepare, which sets the reroll budget that permissions reads;
 * permissions turns state, holds and limits into a Permissions value, which report explains in the
 * log and upgrade acts on through purchase or reroll. The Outcome tells the caller whether to take
 * another step or stop, and close starts a hold-off after a run that rerolled. ShopRun carries
 * refusals and budget within a run, while latch, holds and timers are kept per account key. Both
 * paths compare mushrooms before and after and latch on a drop.
 */
#include "app/bot/dungeons/world_boss/shop.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/bot/dungeons/world_boss/gates.h"
#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/bot/dungeons/world_boss/world_boss_memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/silver.h"
#include "app/bot/services/unmoved.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::world_boss::shop {
namespace {

namespace core = korva_sf_core;
namespace cmd = korva_sf_core::command;
using std::chrono::seconds;

constexpr core::log::Target kLog("korva_sf_lib::bot::world_boss");
// Exclusive limit: permissions still allows a reroll at 9 in the last hour and denies it at 10.
constexpr std::uint32_t kRerollsPerHour = 10;
// Only fills in log text. start_shop_hold_off is given no duration, so changing this value alters
// the messages and not the hold itself.
constexpr int kHoldOffMinutes = 10;

// While the mark is on, permissions denies purchases as long as the account has any mushrooms.
void mark_unverified(std::string_view key, bool on) {
  world_boss_memory(key).unverified.set(on);
}

// Whether the engine's watch holds the enter that opens the shop (its answers moved nothing).
bool enter_held(const Where& at) {
  return unmoved::waits(module::memory_of(at.key), cmd::WorldBossEnter{}, at.clock);
}

// Snapshot used for logging and for measuring what a purchase cost. A zero can mean an empty
// balance or a part of the state that is absent, such as no fortress.
struct Balances {
  std::uint64_t gold = 0, wood = 0, stone = 0, metal = 0, arcane = 0;
  std::uint32_t mushrooms = 0, catalysts = 0;
};

Balances balances(const gs::GameState& state) {
  Balances b;
  // Whole gold without the Save Money reserve taken off, so this can be higher than what
  // spendable_gold lets an offer cost.
  b.gold = state.character.silver / 100;
  b.mushrooms = state.character.mushrooms;
  if (state.fortress) {
    const auto& r = state.fortress->resources;
    if (auto it = r.find(gs::FortressResourceType::Wood); it != r.end()) b.wood = it->second.current;
    if (auto it = r.find(gs::FortressResourceType::Stone); it != r.end()) b.stone = it->second.current;
  }
  if (state.blacksmith) {
    b.metal = state.blacksmith->metal;
    b.arcane = state.blacksmith->arcane;
  }
  if (state.world_boss) b.catalysts = state.world_boss->catalysts;
  return b;
}

// The fallback decides how a missing state compares: 0 as the baseline means no drop can be seen,
// and the baseline itself as the later reading means nothing changed.
std::uint32_t mushrooms_or(const core::Session& session, std::uint32_t fallback) {
  return session.gamestate ? session.gamestate->character.mushrooms : fallback;
}

// Borrowed pointer into the session's own game state, null when there is no state or no boss in
// it. Look it up again after sending a command instead of keeping an older pointer, as
// refused_purchase does.
const gs::WorldBoss* boss_of(const core::Session& session) {
  return session.gamestate && session.gamestate->world_boss ? &*session.gamestate->world_boss : nullptr;
}

std::uint8_t kind_code(gs::CatapultUpgradeType kind) {
  return static_cast<std::uint8_t>(kind);
}

std::string_view current_segment(const gs::WorldBoss& boss) {
  return segment_name(gs::number(boss.current_segment));
}

// Gold the character may spend: the silver above the Save Money reserve, 100 silver to the gold.
std::uint64_t spendable_gold(const gs::GameState& state, const config::BotConfig& settings) {
  // Integer division rounds down, so 12,399 spendable silver counts as 123 gold and an offer at
  // 124 stays out of reach.
  return spendable_silver(state.character.silver, settings) / 100;
}

// value3 is the gold price, and an exact match is enough. The mushroom price in value4 plays no
// part because purchase buys with use_mushrooms off.
bool affordable(const gs::WorldBossUpgradeOffer& offer, std::uint64_t gold) {
  return offer.value3 <= gold;
}

// Indices that pick_offer must pass over: those refused earlier in the run, those above the
// spendable gold and those under a retry hold. With 123 gold, offers priced 100, 123 and 150 at
// indices 0 to 2 and no holds, only index 2 is added. The result depends on the current offer
// order, so compute it again whenever the offers may have changed.
std::set<std::size_t> blocked_offers(const std::set<std::size_t>& refused, const gs::WorldBoss& boss,
                                     std::uint64_t gold, const Where& at) {
  std::set<std::size_t> blocked = refused;
  for (std::size_t i = 0; i < boss.upgrade_offers.size(); ++i)
    if (!affordable(boss.upgrade_offers[i], gold) ||
        retry_hold_text(at.key, boss.upgrade_offers[i], at.clock))
      blocked.insert(i);
  return blocked;
}

// Without a game state the answer is 0, which leaves only offers priced at zero affordable.
std::uint64_t gold_of(const core::Session& session, const config::BotConfig& settings) {
  return session.gamestate ? spendable_gold(*session.gamestate, settings) : 0;
}

std::string installed_text(std::optional<std::uint8_t> level) {
  return level ? fmt::format("Some({})", *level) : std::string("None");
}

// Accepts a null boss or an index past the end, because it runs after a refused command, when the
// state may no longer hold that offer.
std::string describe_offer(const gs::WorldBoss* boss, std::size_t index) {
  if (!boss || index >= boss->upgrade_offers.size()) return "<offer gone>";
  const auto& o = boss->upgrade_offers[index];
  return fmt::format(
      "typ={}({}) restriction={} effect={} price_gold={} price_mushrooms={} shop_level={} max_level={} installed={} resulting={} | catalysts={}",
      upgrade_kind_name(kind_code(o.kind)), kind_code(o.kind), o.restriction, o.value2, o.value3, o.value4,
      o.value5, o.value6, installed_text(find_offer(*boss, kind_code(o.kind), o.restriction)),
      level_after_purchase(*boss, o), boss->catalysts);
}

// Writes the offers with the chosen one marked, then the catapult slots. It stops after the offers
// when no catapult is built, since there are no slots worth listing.
void log_shop(const gs::WorldBoss& boss, std::size_t chosen, const Where& at) {
  kLog.info("[WB SHOP] [{}] catalysts={} aiming={} picking offer {} of {}", at.name, boss.catalysts,
            current_segment(boss), chosen, boss.upgrade_offers.size());
  const std::string gap(30, ' ');
  for (std::size_t i = 0; i < boss.upgrade_offers.size(); ++i) {
    const auto& o = boss.upgrade_offers[i];
    kLog.info(
        "[WB SHOP]   [{}]{} typ={}({}) restriction={} effect={}{}gold={} mushroom_price={} target_level={} max_level={}",
        i, i == chosen ? " <- CHOSEN" : "", upgrade_kind_name(kind_code(o.kind)), kind_code(o.kind),
        o.restriction, o.value2, gap, o.value3, o.value4, o.value5, o.value6);
  }
  if (!catapult_built(boss)) {
    kLog.info("[WB SLOT] [{}] NO CATAPULT BUILT", at.name);
    return;
  }
  std::size_t filled = 0;
  for (const auto& s : boss.catapult.slots)
    filled += s.has_value();
  kLog.info("[WB SLOT] [{}] {} of 4 slots filled", at.name, filled);
  for (std::size_t i = 0; i < boss.catapult.slots.size(); ++i) {
    const auto& s = boss.catapult.slots[i];
    if (!s)
      kLog.info("[WB SLOT] [{}]   [{}] EMPTY", at.name, i);
    else
      kLog.info("[WB SLOT] [{}]   [{}] typ={}({}) level={} effect={} restriction={}", at.name, i,
                upgrade_kind_name(kind_code(s->kind)), kind_code(s->kind), s->amount, s->effect,
                s->restriction);
  }
}

// A refused purchase: the record of what was asked, a hold on the offer, and whether anything is left.
Outcome refused_purchase(ShopRun& run, core::Session& session, const Permissions& allowed, std::size_t index,
                         const std::string& wire, const core::CoreError& error, const Where& at) {
  const std::string text = error.to_string();
  // Read from the session after the failed send, so the offer logged and held below is the one now
  // at that index.
  const gs::WorldBoss* boss = boss_of(session);
  const Balances now = session.gamestate ? balances(*session.gamestate) : Balances{};
  kLog.info(
      "[{0}] World Boss: catapult upgrade REFUSED by server: \"{1}\"\n[{0}]   wire: {2}\n[{0}]   offer[{3}]: {4}\n"
      "[{0}]   balances: gold={5} mushrooms={6}",
      at.name, text, wire, index, describe_offer(boss, index), now.gold, now.mushrooms);
  // Must come before the pick further down, which would otherwise be free to choose the same index
  // again.
  run.refused.insert(index);
  if (boss && index < boss->upgrade_offers.size()) {
    // The error text selects the hold: a reply containing "need more resources" holds the offer
    // for 300 seconds and records the current catalysts, while another refusal holds it for 600
    // seconds with catalysts set to 0.
    const bool resources = error.whole_text().find("need more resources") != std::string::npos;
    RetryHold hold;
    hold.deadline = at.clock.monotonic() + seconds(resources ? 300 : 600);
    hold.needed_resources = resources;
    hold.catalysts = resources ? boss->catalysts : 0;
    hold_offer(at.key, boss->upgrade_offers[index], hold, at.clock);
  }
  if (boss) {
    // The index and the hold are already recorded, so this pick can only find a different offer.
    // If there is one, or a permitted reroll could help, the run goes on; otherwise the whole shop
    // is put on hold-off and the run ends.
    const std::uint32_t cap = run.settings().world_boss_max_upgrade_level;
    if (pick_offer(*boss, cap, blocked_offers(run.refused, *boss, gold_of(session, run.settings()), at)))
      return Outcome::NextStep;
    if (allowed.reroll && reroll_could_help(*boss, cap)) return Outcome::NextStep;
  }
  start_shop_hold_off(at.key, at.clock);
  kLog.info("[{}] World Boss: no buyable upgrade offer left ({} refused): leaving the shop alone for {}m",
            at.name, run.refused.size(), kHoldOffMinutes);
  return Outcome::RunEnds;
}

// Samples balances, opens the shop, picks again, buys, then samples once more to see what was
// charged. A failed sample or open before the buy ends the run with nothing bought. A completed
// buy clears the run's refusals and the holds, and returns AfterPurchase.
Outcome purchase(ShopRun& run, core::Session& session, std::size_t picked, const Permissions& allowed,
                 const Where& at) {
  const std::uint32_t cap = run.settings().world_boss_max_upgrade_level;
  if (auto sample = core::session::send_command(session, cmd::Update{}); !sample) {
    kLog.debug(
        "World Boss: could not sample the balance before buying ({}): skipping the purchase rather than measuring against a stale value",
        sample.error().to_string());
    return Outcome::RunEnds;
  }
  // Baseline for the mushroom check after the buy. It is taken right after the Update so that a
  // change from earlier play is not blamed on this purchase.
  const std::uint32_t mushrooms_before = mushrooms_or(session, 0);
  // An open the engine holds (its answers moved nothing) would show the offers as the state has them.
  if (auto opened = enter_held(at) ? core::Result<gs::GameState*>(nullptr)
                                   : core::session::send_command(session, cmd::WorldBossEnter{});
      !opened) {
    kLog.debug("World Boss: could not open the upgrade shop ({})", opened.error().to_string());
    return Outcome::RunEnds;
  }
  const gs::WorldBoss* boss = boss_of(session);
  if (!boss) return Outcome::RunEnds;
  // Opening the shop can reorder or replace the offers, and the buy command names an offer only by
  // position. If index 2 was picked but the best offer now sits at 0, the command must carry 0.
  // With nothing left to pick, the caller gets another step to decide on a reroll.
  const auto again =
      pick_offer(*boss, cap, blocked_offers(run.refused, *boss, gold_of(session, run.settings()), at));
  if (!again) return Outcome::NextStep;
  if (*again != picked)
    kLog.debug("[{}] World Boss: shop reshuffled on open. Buying offer {} instead of the {} picked before it",
               at.name, *again, picked);
  const std::size_t index = *again;
  log_shop(*boss, index, at);
  // Stamped before the send, so an attempt that is refused or cancelled is recorded just like one
  // that completes.
  stamp_buy(at.key, at.clock);

  const cmd::Command buy = cmd::WorldBossBuyUpgrade{.offer_idx = index, .use_mushrooms = false};
  // This text is for the logs only; the send below uses the command itself.
  const std::string wire = buy.request_string().value_or("<unencodable>");
  // Taken after the shop was opened, so the cost listed later leaves out whatever the opening
  // changed. The state is known to exist here because boss points into it.
  const Balances before = balances(*session.gamestate);
  // A reference into the game state, used only up to the send. Code after the send works from
  // index and the copied balances.
  const auto& offer = boss->upgrade_offers[index];
  kLog.info(
      "[WB BUY] [{}] attempting offer {} :: Some({}) -> level {}{}:: gold={} wood={} stone={} catalysts={} mushrooms={} :: wire {}",
      at.name, index, upgrade_kind_name(kind_code(offer.kind)), level_after_purchase(*boss, offer),
      std::string(22, ' '), before.gold, before.wood, before.stone, before.catalysts, before.mushrooms, wire);
  if (auto sent = core::session::send_command(session, buy); !sent) {
    // A stop's cancel holds no offer: nothing refused it.
    if (sent.error().was_cancelled()) return Outcome::RunEnds;
    return refused_purchase(run, session, allowed, index, wire, sent.error(), at);
  }

  // Without this second sample the charge is unknown, so the account is marked unverified and the
  // run ends, even though the buy itself went through.
  if (auto sample = core::session::send_command(session, cmd::Update{}); !sample) {
    kLog.warn(
        "World Boss: could not refresh the balance after an upgrade buy ({}): not marking this account verified",
        sample.error().to_string());
    mark_unverified(at.key, true);
    return Outcome::RunEnds;
  }
  const std::uint32_t mushrooms_after = mushrooms_or(session, mushrooms_before);
  // A fall from 120 to 115 records 5 spent in the mushroom budget, sets the latch and ends the
  // run. permissions then denies both purchases and rerolls while the latch is set.
  if (mushrooms_after < mushrooms_before) {
    mushroom_budget::note_spent(at.key, mushrooms_before - mushrooms_after, run.settings(), at.clock);
    world_boss_latch::set(at.key);
    kLog.error(
        "World Boss: a catapult upgrade charged MUSHROOMS (balance went {} -> {}; the drop attributable to this purchase is at most {}). Upgrade buying is now disabled for this account. Mushrooms are real money. Buy catapult upgrades manually in-game.",
        mushrooms_before, mushrooms_after, mushrooms_before - mushrooms_after);
    return Outcome::RunEnds;
  }

  const Balances after = session.gamestate ? balances(*session.gamestate) : before;
  std::vector<std::string> cost;
  // Adds a line to the cost when a balance fell and reports whether it did. The comparison comes
  // first because these are unsigned values and subtracting a larger one would wrap.
  auto fell = [&](std::string_view name, std::uint64_t was, std::uint64_t is) {
    if (is < was) cost.push_back(fmt::format("{} -{}", name, was - is));
    return is < was;
  };
  bool measured = false;
  // The |= form evaluates each call even after one has returned true, so the cost lists all
  // balances that fell. Replacing it with || would stop at the first.
  measured |= fell("gold", before.gold, after.gold);
  measured |= fell("wood", before.wood, after.wood);
  measured |= fell("stone", before.stone, after.stone);
  measured |= fell("metal", before.metal, after.metal);
  measured |= fell("arcane", before.arcane, after.arcane);
  measured |= fell("catalysts", before.catalysts, after.catalysts);
  // The result is dropped on purpose of the check: a mushroom drop may appear in the cost but does
  // not count as a measured price.
  fell("MUSHROOMS", before.mushrooms, after.mushrooms);
  kLog.info("[WB BUY] [{}] PURCHASE COMPLETED :: wire {} :: cost: {}", at.name, wire,
            cost.empty() ? std::string("nothing moved") : fmt::format("{}", fmt::join(cost, ", ")));
  if (!measured) {
    const std::string gap(26, ' ');
    kLog.warn(
        "[WB BUY] [{}] no balance moved across that purchase. The cost{}could not be measured, so this account stays UNVERIFIED and will{}only keep buying while it has no mushrooms to lose",
        at.name, gap, gap);
  }
  // One measured purchase clears the mark, and one where nothing moved sets it, which blocks
  // further buys while mushrooms are above zero.
  mark_unverified(at.key, !measured);

  const std::uint32_t count = count_upgrade(at.key);
  kLog.info("World Boss: catapult upgrade #{} bought (offer {})", count, index);
  record_notice(std::string(at.key), "Catapult upgrade #{n} bought", "world_boss",
                {{"n", std::to_string(count)}}, at.clock);
  // Fetches the shop as it stands after the buy, for the next pick. The purchase is already
  // complete, so a failure here is only logged.
  if (!enter_held(at))
    if (auto refreshed = core::session::send_command(session, cmd::WorldBossEnter{}); !refreshed)
      kLog.debug("World Boss: could not refresh the shop ({})", refreshed.error().to_string());
  // Refusals are stored by position, and those positions may hold other offers now. Keeping them
  // could block goods that were not refused.
  run.refused.clear();
  clear_retry_holds(at.key);
  end_shop_hold_off(at.key);
  return Outcome::AfterPurchase;
}

// Brackets the reroll with two Updates, as purchase does, to catch a mushroom charge. LoopEnds
// means a reroll is not permitted or could not help; a failed command or a charge ends the run;
// NextStep lets the caller judge the new offers.
Outcome reroll(ShopRun& run, core::Session& session, const Permissions& allowed, const Where& at) {
  const gs::WorldBoss* boss = boss_of(session);
  if (!allowed.reroll || !boss || !reroll_could_help(*boss, run.settings().world_boss_max_upgrade_level))
    return Outcome::LoopEnds;
  if (auto sample = core::session::send_command(session, cmd::Update{}); !sample) {
    kLog.debug(
        "World Boss: could not sample the balance before rerolling ({}): leaving the shop alone this cycle",
        sample.error().to_string());
    return Outcome::RunEnds;
  }
  const std::uint32_t before = mushrooms_or(session, 0);
  kLog.info("[{}] World Boss: no buyable upgrade offer. Rerolling the shop", at.name);
  if (auto sent = core::session::send_command(session, cmd::WorldBossRerollUpgradeShop{}); !sent) {
    kLog.info("[{}] World Boss: shop reroll refused ({}): leaving the shop alone for {}m", at.name,
              sent.error().to_string(), kHoldOffMinutes);
    start_shop_hold_off(at.key, at.clock);
    return Outcome::RunEnds;
  }
  if (auto sample = core::session::send_command(session, cmd::Update{}); !sample) {
    kLog.warn("World Boss: could not re-check the balance after a shop reroll ({})",
              sample.error().to_string());
    return Outcome::RunEnds;
  }
  const std::uint32_t after = mushrooms_or(session, before);
  if (after < before) {
    mushroom_budget::note_spent(at.key, before - after, run.settings(), at.clock);
    world_boss_latch::set(at.key);
    kLog.error(
        "World Boss: rerolling the upgrade shop charged MUSHROOMS (balance went {} -> {}). Upgrade automation is now disabled for this account. Mushrooms are real money.",
        before, after);
    return Outcome::RunEnds;
  }
  // Reached only when the reroll went through and mushrooms did not fall. It lowers the run's
  // budget and adds to the hourly count, the two limits permissions checks.
  --run.reroll_budget;
  note_reroll(at.key, at.clock);
  run.refused.clear();
  clear_retry_holds(at.key);
  end_shop_hold_off(at.key);
  return Outcome::NextStep;
}

}  // namespace

// Clears the flag in a copy, so the engine's own settings keep the user's choice for later runs.
void ShopRun::upgrades_off_for_this_run() {
  copy_ = *engine_;
  copy_->world_boss_auto_upgrade = false;
}

// Call this before the other steps of a run: it applies a hold-off that is still running, forgets
// old refusals, refreshes the shop if that is due and resets the reroll budget.
void prepare(ShopRun& run, node::SharedSession& shared, const Where& at) {
  {
    // The braces release the shared lock before the exclusive one is taken below. A thread that
    // asks for the exclusive lock while still holding the shared one can block itself for good.
    std::shared_lock lock(shared.lock);
    if (run.settings().world_boss_auto_upgrade && shop_hold_off_left(at.key, at.clock))
      run.upgrades_off_for_this_run();
  }
  run.refused.clear();
  // Reads the setting again, because the block above may just have switched upgrades off for this
  // run, and then no command should be sent.
  if (run.settings().world_boss_auto_upgrade) {
    std::unique_lock lock(shared.lock);
    // The last enter moved nothing: the shop is as the state shows it.
    if (!unmoved::showed_none(module::memory_of(at.key), cmd::WorldBossEnter{}, at.clock) &&
        cooldown_elapsed(module::memory_of(at.key), Cooldown::WbShop, 10, at.clock))
      if (auto sent = core::session::send_command(shared.session, cmd::WorldBossEnter{}); !sent)
        kLog.debug("World Boss: could not refresh the upgrade shop ({})", sent.error().to_string());
  }
  // close compares against this same 2 to tell whether the run has rerolled, so change both
  // together.
  run.reroll_budget = 2;
}

// Works from the state passed in and sends nothing. The result is a snapshot: once an offer, a
// hold or a balance changes, it has to be computed again.
Permissions permissions(const ShopRun& run, const gs::GameState& state, const Where& at) {
  const config::BotConfig& s = run.settings();
  Permissions p;
  p.wait = buy_wait_secs(at.key, at.clock);
  p.latched = world_boss_latch::is_set(at.key);
  // An unverified account may buy only at zero mushrooms: with 3 it is denied, with 0 it is
  // allowed if no wait is left and the latch is clear.
  p.purchase = p.wait == 0 && !p.latched && !(unverified(at.key) && state.character.mushrooms > 0);
  // The purchase wait does not enter here, so a reroll can be permitted while buying is still rate
  // limited.
  p.reroll = s.world_boss_auto_upgrade && s.world_boss_reroll_upgrade_shop && run.reroll_budget > 0 &&
             rerolls_last_hour(at.key, at.clock) < kRerollsPerHour && !p.latched &&
             // A reroll that brought nothing new is not asked again within the hour, and the looks
             // around one are not sent for nothing.
             !unmoved::showed_none(module::memory_of(at.key), cmd::WorldBossRerollUpgradeShop{}, at.clock);
  // Without a boss in the state there are no offers to price, so only the run's refusals are
  // passed on.
  p.blocked = state.world_boss ? blocked_offers(run.refused, *state.world_boss, spendable_gold(state, s), at)
                               : run.refused;
  return p;
}

// Explains the coming decision in the log without sending anything. It picks from the same blocked
// set as upgrade, so the offer it marks is the one upgrade would try, given the same state.
void report(ShopRun& run, const gs::GameState& state, const Permissions& allowed, const Where& at) {
  if (!state.world_boss) return;
  // Set only once there is a boss to describe; a call without one leaves the flag as it was.
  run.report_printed = true;
  const gs::WorldBoss& boss = *state.world_boss;
  const std::uint32_t cap = run.settings().world_boss_max_upgrade_level;
  const Balances b = balances(state);
  const std::uint64_t gold = spendable_gold(state, run.settings());
  const std::string buy =
      allowed.latched     ? std::string("BLOCKED (mushroom safety latch: clear it in the Events page)")
      : allowed.wait == 0 ? std::string("ready")
                          : fmt::format("RATE LIMITED: {}s until the next attempt is allowed", allowed.wait);
  kLog.info(
      "[WB DECIDE] [{}] gold={} catalysts={} mushrooms={} wood={} stone={} metal={} arcane={} aiming={} level_cap={} | buy: {}",
      at.name, b.gold, boss.catalysts, b.mushrooms, b.wood, b.stone, b.metal, b.arcane, current_segment(boss),
      cap, buy);

  if (!catapult_built(boss)) {
    kLog.info("[WB DECIDE] [{}]   catapult: NONE BUILT", at.name);
  } else {
    std::size_t filled = 0;
    std::vector<std::string> slots;
    for (std::size_t i = 0; i < boss.catapult.slots.size(); ++i) {
      const auto& s = boss.catapult.slots[i];
      if (!s) {
        slots.push_back(fmt::format("[{}] empty", i));
        continue;
      }
      ++filled;
      const std::string restriction =
          s->restriction == 0 ? std::string() : fmt::format(" ({})", segment_name(s->restriction));
      slots.push_back(fmt::format("[{}] {} lvl{} +{}{}", i, upgrade_kind_name(kind_code(s->kind)), s->amount,
                                  s->effect, restriction));
    }
    kLog.info("[WB DECIDE] [{}]   catapult: {}/4 slots | {}", at.name, filled, fmt::join(slots, "  "));
  }

  const auto chosen = pick_offer(boss, cap, allowed.blocked);
  if (boss.upgrade_offers.empty())
    kLog.info(
        "[WB DECIDE] [{}]   shop: EMPTY: the offers only arrive with a WorldBossEnter, so this means one has not landed yet this run",
        at.name);
  const auto current = static_cast<std::uint8_t>(gs::number(boss.current_segment));
  for (std::size_t i = 0; i < boss.upgrade_offers.size(); ++i) {
    const auto& o = boss.upgrade_offers[i];
    const auto installed = find_offer(boss, kind_code(o.kind), o.restriction);
    const std::uint32_t after = level_after_purchase(boss, o);
    std::string verdict;
    // An empty pick compares unequal to every index, so with nothing chosen each offer gets its
    // reasons listed.
    if (chosen == i) {
      verdict = "<- BUYING";
    } else {
      std::vector<std::string> reasons;
      // A cap of 0 switches this test off. With a cap of 5, an offer leading to level 5 passes and
      // one leading to 6 is listed as too high.
      if (cap != 0 && after > cap)
        reasons.push_back(fmt::format(
            "level {} > cap {} (past the free tier: only the mushroom button buys this, and we never press it)",
            after, cap));
      if (o.restriction != 0 && o.restriction != current)
        reasons.push_back(
            fmt::format("restricted to {}, aiming {}", segment_name(o.restriction), current_segment(boss)));
      // The hold's own text is preferred over the general refusal note, since a refused offer
      // usually has both.
      if (auto held = retry_hold_text(at.key, o, at.clock))
        reasons.push_back(*held);
      else if (run.refused.contains(i))
        reasons.push_back("server refused it earlier this cycle");
      if (!affordable(o, gold))
        reasons.push_back(
            fmt::format("costs {} gold, {} spendable after the Save Money reserve", o.value3, gold));
      verdict = reasons.empty() ? std::string("skipped (another offer ranked higher)")
                                : fmt::format("{}", fmt::join(reasons, "; "));
    }
    kLog.info(
        "[WB DECIDE] [{}]   offer[{}] {} lvl {}->{} base={} gold + catalysts (mushroom alt {}) segment={} :: {}",
        at.name, i, upgrade_kind_name(kind_code(o.kind)),
        installed ? std::to_string(*installed) : std::string("-"), after, o.value3, o.value4,
        o.restriction == 0 ? std::string_view("any") : segment_name(o.restriction), verdict);
  }
  if (!chosen) {
    // The order matters: a finished catapult is reported first because neither a reroll nor
    // waiting would change it, and the budget message is what remains when the other cases are
    // ruled out.
    const char* suffix =
        !reroll_could_help(boss, cap)
            ? " and no reroll could help: every slot is filled and at the level cap, so this catapult is finished"
        : allowed.reroll   ? " rerolling for new goods"
        : allowed.wait > 0 ? " and the buy rate limit is still running"
                           : " and the reroll budget is spent or disabled";
    kLog.info("[WB DECIDE] [{}]   nothing buyable{}", at.name, suffix);
  }
}

// Takes one step: reroll when nothing can be picked, buy when something can and purchases are
// allowed. A pick that may not be bought yet returns LoopEnds and does not fall back to a reroll,
// which would throw away a usable offer.
Outcome upgrade(ShopRun& run, core::Session& session, const Permissions& allowed, const Where& at) {
  if (!run.settings().world_boss_auto_upgrade) return Outcome::LoopEnds;
  const gs::WorldBoss* boss = boss_of(session);
  if (!boss) return Outcome::RunEnds;
  const auto pick = pick_offer(*boss, run.settings().world_boss_max_upgrade_level, allowed.blocked);
  if (!pick) return reroll(run, session, allowed, at);
  if (!allowed.purchase) return Outcome::LoopEnds;
  if (allowed.latched) return Outcome::RunEnds;
  return purchase(run, session, *pick, allowed, at);
}

void close(const ShopRun& run, const Where& at) {
  // A budget still at 2 means no reroll was completed in this run, so no hold-off is started. One
  // reroll lowers it to 1 and the shop is then left alone.
  if (run.reroll_budget >= 2) return;
  start_shop_hold_off(at.key, at.clock);
  kLog.info("[{}] World Boss: rerolled the shop and still nothing is buyable. leaving it alone for {}m",
            at.name, kHoldOffMinutes);
}

bool unverified(std::string_view key) {
  return world_boss_memory(key).unverified.get();
}

}  // namespace korva_sf_lib::bot::world_boss::shop
