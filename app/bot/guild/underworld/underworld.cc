/*
 * Runs one pass over a character's underworld: refresh and report, collect resources, then time
 * machine, running upgrade, new building, units and fights, in that order. run() takes the
 * session's write lock and hands over to Run, whose steps work on the game state that session
 * holds. Once a step from the time machine to the units has acted, the pass ends, so fights come
 * only when none of them did. Because a request can change the state, go() fetches it again
 * between steps. Cooldowns, refusal stamps and day counters carry what later passes need to know.
 */
#include "app/bot/guild/underworld/underworld.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/bot/guild/underworld/underworld_plan.h"
#include "app/bot/module/context.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusal_holds.h"
#include "app/bot/services/silver.h"
#include "app/bot/services/unmoved.h"
#include "app/bot/upkeep/server_start.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/fortress.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::underworld {
namespace {

namespace core = korva_sf_core;
namespace clk = korva_sf_core::clock;
namespace cmd = korva_sf_core::command;
using B = UnderworldBuildingType;
using R = UnderworldResourceType;
using U = UnderworldUnitType;
using core::CoreError;
using core::Result;
using core::gamestate::GameState;
using core::gamestate::Underworld;
using core::gamestate::UnderworldUnit;

constexpr core::log::Target kLog("korva_sf_lib::bot::underworld");

// Indexed by the numeric value of the server start phase, so the order has to follow that enum.
// Free has no entry here, and go() looks a name up only after ruling it out.
constexpr std::string_view kPhaseNames[] = {"Preparation", "Arena", "Scrapbook", "Dungeons"};

// The 26 blanks belong to the line as the users know it.
constexpr std::string_view kCollectedUnsaid =
    "Underworld: collected {}; the reply did not say how much                          (estimate was {})";

// One resource as it stood before the first collection of the pass. The numbers are copied out of
// the state, so the requests sent while the list is worked through do not shift them.
struct Candidate {
  R kind;
  std::optional<std::string_view> blocked_reason;
  std::uint64_t estimated = 0;
  std::uint64_t last_collectable = 0;
  std::uint64_t limit = 0;
};

// Wording for the notices; the log lines take resource_name instead.
std::string_view display_name(R r) {
  switch (r) {
    case R::Souls:
      return "Souls";
    case R::Silver:
      return "Gold from the Gold Pit";
    case R::ThirstForAdventure:
      break;
  }
  return "Thirst for Adventure";
}
std::string_view notice_kind(R r) {
  return r == R::ThirstForAdventure ? "info" : "success";
}
// Minutes between two collections of the same resource. Thirst for Adventure has no setting of its
// own and gets 0.
std::uint32_t interval_of(R r, const config::BotConfig& s) {
  switch (r) {
    case R::Souls:
      return s.underworld_collect_souls_interval_min;
    case R::Silver:
      return s.underworld_collect_gold_interval_min;
    case R::ThirstForAdventure:
      break;
  }
  return 0;
}

// Inside the local hours [from, until) nothing is collected; the window may wrap midnight.
bool in_stop_window(clk::LocalTime now, std::uint8_t from, std::uint8_t until) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const auto hour = std::chrono::duration_cast<std::chrono::hours>(now - day).count();
  // The end hour is already outside: 8 to 10 stops hours 8 and 9. A window of 22 to 6 takes the
  // second test, which stops 23 and 3 but not 12. Equal hours mean no window at all.
  if (from < until) return hour >= from && hour < until;
  if (from > until) return hour >= from || hour < until;
  return false;
}

// The balance a collection of this resource adds to, read before and after the request to measure
// what came in. A missing state or underworld counts as 0 instead of failing.
std::uint64_t amount_of(const GameState* state, R r) {
  if (state == nullptr) return 0;
  switch (r) {
    case R::Silver:
      return state->character.silver;
    case R::Souls:
      return state->underworld ? state->underworld->souls_current : 0;
    case R::ThirstForAdventure:
      break;
  }
  return state->tavern.thirst_for_adventure_sec;
}

// One run: the session's write lock is held throughout, the clock is read once.
class Run {
 public:
  // Settings, key, clock, session and memory are kept as references, so the context must outlive
  // the run. The session's lock has to be held before construction, as run() does.
  explicit Run(const module::ModuleContext& ctx)
      : s_(ctx.settings),
        key_(ctx.character_key),
        clock_(*ctx.env.clock),
        now_(clock_.local()),
        session_(ctx.session->session),
        memory_(ctx.memory) {}

  Result<void> go();

 private:
  // The state, or the empty-response failure; `has_underworld` false ends the run.
  Result<GameState*> state() {
    if (!session_.gamestate) return core::fail(CoreError::empty_response());
    return session_.gamestate.get();
  }
  // `mushrooms`: what the gate granted the command.
  Result<GameState*> send(const cmd::Command& c, std::uint32_t mushrooms = 0) {
    // Requests that cost mushrooms must pass the amount may_spend was asked about; the others
    // leave it at 0. Collections do not come through here, they use send_unless_refused.
    return mushroom_budget::send_granted(session_, c, key_, mushrooms, s_, clock_);
  }
  module::CharacterMemory& memory() const { return memory_; }
  // Silver the settings leave free for spending, which can differ from the balance. Building and
  // unit costs are compared with this figure.
  std::uint64_t spendable(const GameState& st) const { return spendable_silver(st.character.silver, s_); }

  Result<void> collect(const GameState& st);
  // In the steps that return Result<bool>, true means the step acted and the pass ends, false lets
  // the next step try, and an error ends the pass as failed.
  Result<bool> time_machine(GameState& st);
  Result<bool> running_upgrade(GameState& st);
  Result<bool> start_building(GameState& st);
  std::optional<B> choose_building(const GameState& st);
  Result<bool> units(GameState& st);
  Result<void> fights(GameState& st);
  Result<void> attack(std::uint32_t player_id);

  const config::BotConfig& s_;
  const std::string& key_;
  const clk::Clock& clock_;
  const clk::LocalTime now_;
  core::Session& session_;
  module::CharacterMemory& memory_;
};

// Orders the steps and decides after each whether the pass goes on. A character without an
// underworld ends it as a success; a session without a game state ends it as a failure.
Result<void> Run::go() {
  auto st = state();
  if (!st) return core::fail(st.error());
  if (!(*st)->underworld) return {};

  // Refreshes the state at most once in five minutes, before the report and the estimates are made
  // from it.
  if (cooldown_elapsed(memory(), Cooldown::UwRefresh, 5, clock_)) {
    if (auto r = send(cmd::UpdateDungeons{}); !r) return core::fail(r.error());
  }
  // Checked again because the refresh may have replaced the state, and both the report and
  // collect() dereference the underworld.
  if (!session_.gamestate || !session_.gamestate->underworld) return {};
  {
    const GameState& g = *session_.gamestate;
    status_report(*g.underworld, s_, spendable(g), g.character.silver, key_, clock_, now_);
  }
  if (auto r = collect(*session_.gamestate); !r) return r;

  st = state();
  if (!st) return core::fail(st.error());
  if (!(*st)->underworld) return {};

  // Stands after collect() so that resources come in during every phase, while everything below,
  // which spends silver, souls, mushrooms or lures, waits for the Free phase.
  if (s_.server_start_enabled) {
    const auto phase = server_start::current_phase(server_start::progress(**st), s_);
    if (phase != server_start::ServerStartPhase::Free) {
      if (cooldown_elapsed(memory(), Cooldown::UwPhaseHold, 5, clock_))
        kLog.info(
            "Underworld: collecting only during the {} phase. Buildings, units and attacks wait for Expansion, because what they spend is what the opening wants elsewhere. Switch the phased start off under Server Start if you would rather build now.",
            kPhaseNames[static_cast<std::size_t>(phase)]);
      return {};
    }
  }

  // Both an error and a true answer leave here: the error is passed on, true becomes a plain
  // success. Only false reaches the next step. The same pattern follows for the upgrade, building
  // and unit steps.
  if (auto done = time_machine(**st); !done || *done) return done ? Result<void>() : core::fail(done.error());
  st = state();
  if (!st) return core::fail(st.error());
  if (!(*st)->underworld) return {};
  if (auto done = running_upgrade(**st); !done || *done)
    return done ? Result<void>() : core::fail(done.error());

  st = state();
  if (!st) return core::fail(st.error());
  if (!(*st)->underworld) return {};
  if (auto done = start_building(**st); !done || *done)
    return done ? Result<void>() : core::fail(done.error());

  st = state();
  if (!st) return core::fail(st.error());
  if (!(*st)->underworld) return {};
  if (auto done = units(**st); !done || *done) return done ? Result<void>() : core::fail(done.error());

  return fights(**st);
}

// Lists the resources switched on, then goes through them one by one: blocked or empty ones are
// skipped, nearly full ones are collected at once, the others when their interval has passed. An
// error from a collection ends the pass, so the resources after it are not tried.
Result<void> Run::collect(const GameState& st) {
  if (in_stop_window(now_, s_.underworld_gather_stop_from_hour, s_.underworld_gather_stop_until_hour))
    return {};
  std::vector<Candidate> candidates;
  const Underworld& u = *st.underworld;
  auto add = [&](bool on, R r) {
    if (!on) return;
    const auto& p = u.production.at(r);
    candidates.push_back({r, blocked_reason(u, r), estimate(u, r, now_), p.last_collectable, p.limit});
  };
  add(s_.auto_underworld_gather_silver, R::Silver);
  add(s_.auto_underworld_gather_souls, R::Souls);
  add(s_.auto_underworld_gather_tfa, R::ThirstForAdventure);

  std::uint32_t collected = 0;
  for (const Candidate& c : candidates) {
    const std::string_view name = resource_name(c.kind);
    auto nothing_line = [&] {
      kLog.debug("Underworld: {} nothing to collect (last_collectable={}, limit={}, estimated={})", name,
                 c.last_collectable, c.limit, c.estimated);
    };
    // The reason is logged at most once in five minutes per resource, since a block can last for
    // many passes.
    if (c.blocked_reason) {
      if (cooldown_elapsed(memory(), Cooldown::UwBlocked, name, 5, clock_))
        kLog.info(
            "Underworld: not collecting {}: {}. That is the game's rule, not a setting; sending the command anyway is accepted and does nothing.",
            name, *c.blocked_reason);
      continue;
    }
    // Both figures have to be 0 to skip. The estimate is worked out for now_, while
    // last_collectable is what the state last reported, so either one alone is enough to go on.
    if (c.estimated == 0 && c.last_collectable == 0) {
      nothing_line();
      continue;
    }
    kLog.debug("Underworld: Collecting {} (stale: {}, estimated: {})", name, c.last_collectable, c.estimated);
    const std::uint32_t interval = interval_of(c.kind, s_);
    bool now = false;
    // A limit of 0 gives no fill level to work out and would divide by zero, so such a resource
    // goes by its interval alone.
    if (c.limit != 0) {
      // Whole percent, rounded down: 799 of 1000 gives 79 and waits, 800 gives 80 and is collected
      // now. The multiplication saturates so that a huge estimate cannot wrap round to a small
      // percentage.
      const std::uint64_t pct = saturating_mul(c.estimated, 100) / c.limit;
      if (pct > 79) {
        kLog.info("Underworld: {} is {}% full: collecting now rather than waiting out the {} min interval",
                  name, pct, interval);
        now = true;
      }
    }
    // Asked only when the fill level has not already decided, so an early collection does not go
    // through the interval's cooldown.
    if (!now) now = cooldown_elapsed(memory(), Cooldown::UwCollect, name, interval, clock_);
    if (!now) {
      kLog.debug("Underworld: {} holding off ({} of {}, next collection in under {} min)", name, c.estimated,
                 c.limit, interval);
      continue;
    }
    // Read from the session and not from the candidate, because an earlier collection in this loop
    // may have changed the balances.
    const std::uint64_t before = amount_of(session_.gamestate.get(), c.kind);
    // Held by its own request: a collection refused in the same words again waits longer each time,
    // whatever the module's other steps met in between.
    auto sent = send_unless_refused(session_, cmd::UnderworldCollect{.resource = c.kind}, key_, clock_);
    if (!sent) return core::fail(sent.error());
    std::uint64_t got = gain(before, amount_of(*sent, c.kind));
    // Silver is reported in units of 100: a gain of 12345 becomes 123. A gain below 100 becomes 0
    // and takes the branch that names no amount.
    if (c.kind == R::Silver) got /= 100;
    if (got > 0) {
      record_notice(key_, "Collected {amount} {resource}", std::string(notice_kind(c.kind)),
                    {{"amount", std::to_string(got)}, {"resource", std::string(display_name(c.kind))}},
                    clock_);
    } else {
      kLog.debug(fmt::runtime(kCollectedUnsaid), name, std::max(c.estimated, c.last_collectable));
      record_notice(key_, "Collected {resource}", std::string(notice_kind(c.kind)),
                    {{"resource", std::string(display_name(c.kind))}}, clock_);
    }
    ++collected;
    nothing_line();
  }
  // One refresh after the whole batch, so that the later steps decide on the state as it is after
  // collecting.
  if (collected > 0) {
    if (auto r = send(cmd::UpdateDungeons{}); !r) return core::fail(r.error());
  }
  return {};
}

// Loads mushrooms up to today's remaining allowance and measures the cost from the balance before
// and after. Returns false without sending when the machine is not built, the allowance is used
// up, there are no mushrooms or the budget refuses.
Result<bool> Run::time_machine(GameState& st) {
  const std::uint32_t used = day_counter::count_today("time_machine", key_, clock_);
  const std::uint32_t per_day = s_.time_machine_mushrooms_per_day;
  // The comparison comes before the subtraction because the values are unsigned: with a limit of
  // 10 and 12 used the rest is 0 and not a huge number. Switching the setting off also gives 0.
  const std::uint32_t remaining = s_.time_machine_mushrooms && per_day > used ? per_day - used : 0;
  const std::uint32_t before = st.character.mushrooms;
  if (st.underworld->buildings.at(B::Adventuromatic).level == 0 || remaining == 0 || before == 0)
    return false;
  // The gate is asked for what goes in: asking for the day's whole rest would refuse every load that
  // the mushrooms in hand cannot cover.
  const std::uint32_t amount = std::min(before, remaining);
  if (!mushroom_budget::may_spend(st, s_, key_, amount, clock_)) return false;
  if (auto r = send(cmd::UnderworldLoadTimeMachine{.mushrooms = amount}, amount); !r)
    return core::fail(r.error());
  // A second request brings the balance up to date; the difference taken below depends on it.
  if (auto r = send(cmd::Update{}); !r) return core::fail(r.error());
  const std::uint32_t after = session_.gamestate ? session_.gamestate->character.mushrooms : before;
  // A balance that rose in between counts as nothing spent, which also keeps the unsigned
  // subtraction from wrapping.
  const std::uint32_t spent = before > after ? before - after : 0;
  mushroom_budget::note_measured(key_, amount, spent, s_, clock_);
  // The larger figure is counted: 5 asked for and 0 measured still uses up 5 of the day's limit.
  const std::uint32_t today = day_counter::bump("time_machine", key_, std::max(spent, amount), clock_);
  if (spent > 0)
    kLog.info("Underworld: put {} mushroom(s) into the time machine ({} of {} today).", spent, today,
              per_day);
  else
    kLog.warn(
        "Underworld: the time machine took {} mushroom(s) and the balance did not move ({}). Either the command was ignored or it costs nothing; it is counted against today's limit either way so this cannot repeat all day.",
        amount, before);
  return true;
}

// Deals with an upgrade already under way. If little enough time is left and the budget allows it,
// mushrooms finish it early; if its time has passed, it is collected for free. Otherwise it is
// left to run and the answer is false.
Result<bool> Run::running_upgrade(GameState& st) {
  const Underworld& u = *st.underworld;
  if (!u.upgrade_finish || !u.upgrade_building) return false;
  const B building = *u.upgrade_building;
  const clk::LocalTime finish = *u.upgrade_finish;
  const std::int64_t left = std::chrono::duration_cast<std::chrono::seconds>(finish - now_).count();
  const std::uint64_t skip_secs = std::uint64_t{s_.underworld_build_skip_time} * 60;
  // The lower bound of one second leaves finished upgrades to the free branch below, and makes the
  // cast to unsigned valid.
  if (s_.underworld_build_skip && s_.underworld_build_skip_time != 0 && left >= 1 &&
      static_cast<std::uint64_t>(left) <= skip_secs) {
    // One mushroom per started ten minutes.
    const std::uint64_t capped = std::min<std::uint64_t>(static_cast<std::uint64_t>(left), 4294967295u);
    // 600 seconds cost 1 mushroom and 601 cost 2, because adding 599 rounds the division up.
    const auto estimate = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (capped + 599) / 600));
    // The flag is set further down when a price turned out far above its estimate; from then on
    // this character no longer finishes upgrades early.
    if (mushroom_budget::may_spend(st, s_, key_, estimate, clock_) && !has_flag(key_, "underworld_build")) {
      const std::uint32_t before = st.character.mushrooms;
      if (auto r = send(cmd::UnderworldUpgradeFinish{.building = building, .mushrooms = estimate}, estimate);
          !r)
        return core::fail(r.error());
      if (auto r = send(cmd::Update{}); !r) return core::fail(r.error());
      const std::uint32_t after = session_.gamestate ? session_.gamestate->character.mushrooms : before;
      const std::uint32_t spent = before > after ? before - after : 0;
      mushroom_budget::note_measured(key_, estimate, spent, s_, clock_);
      // With an estimate of 2, a cost of 6 is accepted and 7 sets the flag. The product is taken
      // in 64 bits so that it cannot overflow.
      if (std::uint64_t{spent} > std::uint64_t{estimate} * 3) {
        mark_flag(key_, "underworld_build");
        kLog.error(
            "Underworld: finishing {} early was estimated at {} mushrooms and actually cost {} (balance {} -> {}). That is far enough out that the estimate does not describe this at all, and the reserve and the spending limit are both checked against the estimate, so they would not have caught it. Finishing upgrades early is now off for this character.",
            building_name(building), estimate, spent, before, after);
      } else {
        kLog.info(
            "Underworld: finished {} early for {} mushroom(s) (estimated {}), {} minutes ahead of the timer.",
            building_name(building), spent, estimate, left / 60);
      }
      return true;
    }
  }
  // Also reached when the early finish was not allowed, but then the time is still ahead and
  // nothing is sent.
  if (finish < now_) {
    auto r = send(cmd::UnderworldUpgradeFinish{.building = building, .mushrooms = 0});
    // Unlike in the other steps, a failure here is logged and not passed on, so units and fights
    // still get their turn.
    if (r) return true;
    kLog.info(
        "Underworld: could not collect the finished {} upgrade: {}. Carrying on with the rest of the underworld.",
        building_name(building), r.error());
  }
  return false;
}

// Turns the planner's pick into a building to upgrade now. Empty means that nothing qualifies or
// that the pick has to be saved for.
std::optional<B> Run::choose_building(const GameState& st) {
  const Underworld& u = *st.underworld;
  // The callback lets the planner pass over buildings whose refusal stamp still holds, so one
  // refused building does not block the choice on every pass.
  const auto pick =
      pick_building(u, s_, spendable(st), [&](B b) { return recently_refused(key_, b, clock_); });
  if (!pick) return std::nullopt;
  const B b = pick->building;
  const auto& cost = u.buildings.at(b).upgrade_cost;
  switch (pick->rule) {
    case BuildingPick::Rule::Custom:
      // An unaffordable pick ends the search and no cheaper building is taken, because its cost
      // would delay the one the user put first.
      if (pick->affordable) return b;
      if (cooldown_elapsed(memory(), Cooldown::UwSaving, 5, clock_))
        kLog.info(
            "Underworld: saving for {} ({} souls, {} silver): it is next in your custom order, so nothing cheaper is upgraded ahead of it.",
            building_name(b), cost.souls, cost.silver);
      return std::nullopt;
    case BuildingPick::Rule::Preset:
      if (!pick->affordable) return std::nullopt;
      kLog.debug("Underworld ({}): Upgrading {} (cost: {} silver, {} souls)",
                 order_name(s_.underworld_building_order), building_name(b), cost.silver, cost.souls);
      return b;
    case BuildingPick::Rule::Even:
      break;
  }
  kLog.debug("Underworld (Even): Upgrading {} from level {} (cost: {} silver, {} souls)", building_name(b),
             u.buildings.at(b).level, cost.silver, cost.souls);
  return b;
}

// Starts at most one upgrade per pass. Every outcome except a started upgrade or a cancelled
// request stamps the building and returns false, so the pass goes on to the units.
Result<bool> Run::start_building(GameState& st) {
  if (!s_.upgrade_underworld_building || st.underworld->upgrade_finish) return false;
  const auto chosen = choose_building(st);
  if (!chosen) return false;
  const B b = *chosen;
  const Underworld& u = *st.underworld;
  // Cost, level, souls and silver are copied before sending, because the messages below should
  // show what the decision was based on and the reply may change the state.
  const auto cost = u.buildings.at(b).upgrade_cost;
  const std::uint32_t target = std::uint32_t{u.buildings.at(b).level} + 1;
  const std::uint64_t souls = u.souls_current;
  const std::uint64_t silver = spendable(st);

  auto sent = send(cmd::UnderworldUpgradeStart{.building = b, .mushrooms = 0});
  if (sent) {
    const GameState& after = **sent;
    // An accepted request is not proof enough: the new state must show an upgrade under way before
    // the old stamp is cleared and the notice recorded.
    if (after.underworld && (after.underworld->upgrade_building || after.underworld->upgrade_finish)) {
      clear_refusal(key_, b);
      record_upgrade_notice(key_, b, target, clock_);
      return true;
    }
    // Taken but not built is a refusal too: passed over like one.
    stamp_refusal(key_, b, clock_);
    if (cooldown_elapsed(memory(), Cooldown::UwUpgradeRefused, 5, clock_))
      kLog.info(
          "Underworld: the request to start {} -> level {} was accepted but nothing is being built. It costs {} souls and {} silver; we hold {} souls and may spend {} silver. The price is therefore not the problem. A game rule is, usually another upgrade still running.",
          building_name(b), target, cost.souls, cost.silver, souls, silver);
    return false;
  }
  // A cancelled request says nothing about the building, so it leaves before the stamp is set and
  // ends the pass.
  if (sent.error().was_cancelled()) return core::fail(sent.error());
  stamp_refusal(key_, b, clock_);
  const std::string text = sent.error().to_string();
  if (cooldown_elapsed(memory(), Cooldown::UwUpgradeRefused, 5, clock_)) {
    if (sent.error().whole_text().find("need higher building1") != std::string::npos)
      kLog.info(
          "Underworld: the server refused to start {} -> level {}: the Heart of Darkness has to be raised first (no building may stand above it).",
          building_name(b), target);
    else
      kLog.info(
          "Underworld: the server refused to start {} -> level {}: {}. It costs {} souls and {} silver; we hold {} souls and may spend {} silver. If those look sufficient, something else is blocking it. Usually another upgrade still running.",
          building_name(b), target, text, cost.souls, cost.silver, souls, silver);
  } else {
    kLog.debug("Underworld: {} upgrade refused: {}", building_name(b), text);
  }
  return false;
}

// Asks for one upgrade among the units switched on, the least upgraded first. A unit that is too
// expensive is passed over for the next one, so nothing is saved up for it.
Result<bool> Run::units(GameState& st) {
  const Underworld& u = *st.underworld;
  struct Unit {
    U unit;
    bool on;
  };
  std::array<Unit, 3> list = {{{U::Goblin, s_.auto_underworld_upgrade_goblin},
                               {U::Troll, s_.auto_underworld_upgrade_troll},
                               {U::Keeper, s_.auto_underworld_upgrade_keeper}}};
  // The sort is stable, so units with equal amounts keep the order Goblin, Troll, Keeper.
  std::stable_sort(list.begin(), list.end(), [&](const Unit& a, const Unit& b) {
    return u.units.at(a.unit).upgraded_amount < u.units.at(b.unit).upgraded_amount;
  });
  const std::uint64_t silver = spendable(st);
  for (const Unit& x : list) {
    const auto& cost = u.units.at(x.unit).upgrade_cost;
    // Must come before the subtraction in the next test, which would wrap round if the cost were
    // above the souls held.
    if (!x.on || u.souls_current < cost.souls) continue;
    // With 1000 souls, a cost of 300 and 800 to keep, 700 would remain, so the unit is skipped.
    if (u.souls_current - cost.souls < s_.underworld_upgrade_units_keep_souls || silver < cost.silver)
      continue;
    // An upgrade the answer does not show done is not asked every cycle.
    const U unit = x.unit;
    const unmoved::Change change{
        fmt::format("underworld_unit_{}", core::gamestate::variant_name(unit)), [unit](const GameState& now) {
          // This text is the mark of progress: if amount, level and attributes read the same after
          // the request, the upgrade has not shown. A missing underworld gives an empty text.
          if (!now.underworld) return std::string();
          const UnderworldUnit& after = now.underworld->units.at(unit);
          return fmt::format("{}/{}/{}", after.upgraded_amount, after.level, after.total_attributes);
        }};
    const auto watched = unmoved::send(memory(), session_, change, clock_,
                                       [&] { return send(cmd::UnderworldUnitUpgrade{.unit = unit}); });
    // No answer here means this unit has no result to act on, and the next one gets its chance.
    if (!watched) continue;
    if (!watched->result) return core::fail(watched->result.error());
    // Tested for equality so that the message comes when the count reaches the threshold and not
    // again as it climbs further.
    if (watched->cycles == unmoved::kCyclesBeforeWait)
      kLog.info(
          "Underworld: the {} upgrade was accepted {} cycles in a row and the answer never showed it done. Asking once an hour from here.",
          core::gamestate::variant_name(x.unit), unmoved::kCyclesBeforeWait);
    return true;
  }
  return false;
}

// Makes at most one attack per call, on the suggested player or on the first favorite depending on
// the mode. Missing targets end the step as a success; failed requests are passed on.
Result<void> Run::fights(GameState& st) {
  const Underworld& u = *st.underworld;
  // A Gate at level 3 allows 3 lures a day, one at level 8 allows 5, and without a Gate the limit
  // is 0, so the step ends here.
  const std::uint32_t limit = std::min<std::uint32_t>(u.buildings.at(B::Gate).level, 5);
  if (u.lured_today >= limit) {
    kLog.debug("Underworld: daily lures used up ({}/{}): skipping fights", u.lured_today, limit);
    return {};
  }
  // The cooldown is asked last, so it is not touched while fights are switched off.
  if (!s_.auto_underworld_enable_fights || s_.underworld_attack_mode == config::UnderworldAttackMode::None ||
      !cooldown_elapsed(memory(), Cooldown::UwFight, 10, clock_))
    return {};

  if (s_.underworld_attack_mode == config::UnderworldAttackMode::Suggestions) {
    // The game's answers never carry a lure suggestion of their own: without one in the state already,
    // asking for it would only bring back nothing.
    if (!u.lure_suggestion) {
      kLog.debug("Underworld: no lure suggestion available");
      return {};
    }
    kLog.info("Underworld: fetching lure suggestion for fight");
    auto got = send(cmd::UpdateLureSuggestion{});
    if (!got) return core::fail(got.error());
    // Taken from the reply and not from the state checked above, since the request may have
    // changed or removed the suggestion.
    const auto suggestion = (*got)->underworld ? (*got)->underworld->lure_suggestion : std::nullopt;
    if (!suggestion) {
      kLog.debug("Underworld: no lure suggestion available");
      return {};
    }
    auto viewed = send(cmd::ViewLureSuggestion{.suggestion = *suggestion});
    if (!viewed) return core::fail(viewed.error());
    const auto& names = (*viewed)->hall_of_fames.players;
    if (names.empty()) return {};
    // Copied, because the list belongs to the game state and the next request may replace it while
    // the name is still needed for the lookup.
    const std::string name = names.front().name;
    auto looked = send(cmd::ViewPlayer{.ident = name});
    if (!looked) return core::fail(looked.error());
    // The suggestion yields just a name, while the attack needs the id, which the viewed player's
    // lookup entry supplies.
    const auto* player = (*looked)->lookup.player_by_name(name);
    if (player == nullptr) {
      kLog.warn("Underworld: lure suggestion resolved but no player_id found");
      return {};
    }
    kLog.info("Underworld: attacking suggested player {}", player->player_id);
    return attack(player->player_id);
  }

  if (s_.underworld_attack_favorite_chars.empty()) {
    kLog.debug("Underworld: no favorite players configured");
    return {};
  }
  // Only the first favorite is used; if it is not found, the others are not tried.
  const std::string& name = s_.underworld_attack_favorite_chars.front();
  kLog.info("Underworld: looking up favorite player {}", name);
  auto looked = send(cmd::ViewPlayer{.ident = name});
  if (!looked) return core::fail(looked.error());
  const auto* player = (*looked)->lookup.player_by_name(name);
  if (player == nullptr) {
    kLog.warn("Underworld: favorite player {} not found in lookup", name);
    return {};
  }
  kLog.info("Underworld: attacking favorite player {} (id={})", name, player->player_id);
  return attack(player->player_id);
}

// Attacks and records the fight in the history. The callers have viewed the player beforehand,
// which is how the lookup can supply the name for the record.
Result<void> Run::attack(std::uint32_t player_id) {
  auto r = send(cmd::UnderworldAttack{.player_id = player_id});
  if (!r) {
    // Having no attacks left is an expected end of the day and counts as success; other errors
    // fail the pass.
    if (attacks_exhausted(r.error())) {
      kLog.debug("Underworld: no attacks left today: carrying on with buildings and resources");
      return {};
    }
    return core::fail(r.error());
  }
  const GameState* g = session_.gamestate.get();
  // Holds its own copy of the name, which the view passed to the record points into. It stays
  // empty if the player is not in the lookup.
  std::optional<std::string> enemy;
  if (g != nullptr)
    if (const auto* p = g->lookup.player_by_id(player_id)) enemy = p->name;
  battle_history::record_fight(g, key_, battle_history::BattleKind::Underworld, "Underworld",
                               enemy ? std::optional<std::string_view>(*enemy) : std::nullopt, clock_);
  return {};
}

}  // namespace

// Entry point of the module. The setting is checked first, so a character with the underworld
// switched off never waits for the session's lock.
Result<void> run(const module::ModuleContext& ctx) {
  if (!ctx.settings.auto_underworld) return {};
  // Exclusive and held until go() returns, because the steps keep references into the game state
  // between their requests.
  std::unique_lock lock(ctx.session->lock);
  return Run(ctx).go();
}

}  // namespace korva_sf_lib::bot::underworld
