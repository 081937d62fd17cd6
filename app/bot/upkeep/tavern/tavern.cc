/*
 * Runs the tavern chores of one account, at most one accepted request per pass in the usual case,
 * so repeated calls work through the list. run() locks the session and hands over to a short-lived
 * Run, whose go() tries the steps in a fixed order; each step checks its setting, the game state
 * and any hold before it sends. What must outlast a pass, such as the last gamble and the last
 * calendar day, lives in ChoresMemory. The free functions at the end hold the arithmetic for
 * limits and bets and need no session.
 */
#include "app/bot/upkeep/tavern/tavern.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "app/bot/module/context.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusal_holds.h"
#include "app/bot/services/silver.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/bot/upkeep/rewards/tasks.h"
#include "app/bot/upkeep/rewards/wheel.h"
#include "app/bot/upkeep/tavern/tavern_memory.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::tavern {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using core::clock::Clock;
using core::clock::Instant;

constexpr core::log::Target kLog("korva_sf_lib::bot::tavern");

constexpr std::chrono::seconds kGambleSpacing{300};
// Ceilings that paid_spin_limit applies whatever the settings ask for.
constexpr std::uint32_t kSpinCap = 20;
constexpr std::uint32_t kSpinCapEvent = 40;

// True when the account has not collected on this local day yet; the day is stored when it says so.
bool first_collection_today(ChoresMemory& memory, const Clock& clock) {
  // A plain day count, so one integer identifies the local date. exchange hands back the previous
  // value while storing the new one, so a second call on the same day gets false even if the first
  // collection was refused.
  const std::int64_t today = std::chrono::sys_days(local_today(clock)).time_since_epoch().count();
  return memory.calendar_day.exchange(today) != today;
}

// True (and stamped) when no gamble of the account lies less than 300 s back.
bool gamble_allowed(ChoresMemory& memory, const Clock& clock) {
  // Monotonic time keeps the spacing right when the wall clock is changed. The stamp is set when
  // permission is given, before anything is sent, so a refused gamble also uses up the 300 s.
  // Silver and mushroom gambles share this one stamp.
  const Instant now = clock.monotonic();
  return memory.last_gamble.access([&](std::optional<Instant>& last) {
    if (last && now - *last < kGambleSpacing) return false;
    last = now;
    return true;
  });
}

void gamble_notice(const std::string& key, std::string_view what, std::int64_t change, const Clock& clock) {
  const bool won = change >= 0;
  // A change of zero counts as won. For a loss, negating after the cast to unsigned avoids
  // overflow at the lowest int64 value: -250 becomes 2^64 - 250, and 0 minus that wraps to 250.
  const std::uint64_t amount =
      won ? static_cast<std::uint64_t>(change) : 0 - static_cast<std::uint64_t>(change);
  // The doubled braces come out of fmt as literal {verb} and {amount}, leaving placeholders for
  // the values passed along separately.
  record_notice(key, fmt::format("Gambled {} and {{verb}} {{amount}}", what), won ? "success" : "error",
                {{"verb", won ? "won" : "lost"}, {"amount", std::to_string(amount)}}, clock);
}

// Holds references into the context and session, so it must not outlive the call that supplied
// them.
class Run {
 public:
  Run(const module::ModuleContext& ctx, core::Session& session)
      : s_(ctx.settings),
        clock_(*ctx.env.clock),
        key_(ctx.character_key),
        memory_(ctx.memory.of<ChoresMemory>()),
        session_(session) {}

  core::Result<void> go() {
    if (!session_.gamestate) return core::fail(core::CoreError::empty_response());
    // Each step reads the state afresh: an answer may have replaced it. A step the game refused waits
    // out its own hold (by its request), and the steps after it still get their turn.
    for (Step (Run::*step)() : {&Run::inbox, &Run::free_spin, &Run::calendar, &Run::task_chests,
                                &Run::paid_spin, &Run::gamble_silver, &Run::gamble_mushrooms}) {
      // An earlier refused step may have left the session without a state; the steps dereference
      // state() unchecked at their start and depend on this test.
      if (!state()) return {};
      Step r = (this->*step)();
      if (!r.sent) continue;
      // The first accepted request ends the run; later steps wait for the next one. Clearing an
      // inbox that stays full is the exception: it reports nothing sent, so the loop moves on.
      if (r.result) return {};
      const core::CoreError& error = r.result.error();
      // A stop's cancel ends the run: the steps after it would be cancelled too.
      if (!state() || core::session::is_session_lost(error) || error.was_cancelled()) return r.result;
      kLog.info("Tavern: {} was refused ({}); it waits, the other steps go on", r.what, error.to_string());
    }
    return {};
  }

 private:
  // A default Step means there was nothing to do, and go() passes on to the next one without
  // looking at result.
  struct Step {
    bool sent = false;
    core::Result<void> result;
    std::string_view what;  // the step, as a refusal names it
  };
  static Step sent(core::Result<void> r, std::string_view what = {}) {
    return Step{true, std::move(r), what};
  }
  // Drops the state pointer from the answer and keeps only success or error; steps read the new
  // state through state().
  static Step sent(const core::Result<gs::GameState*>& r, std::string_view what = {}) {
    if (!r) return Step{true, core::fail(r.error()), what};
    return Step{true, {}, what};
  }
  // A command of a step with no hold of its own: a refusal holds it for the back-off of its words.
  bool refusal_waits(const cmd::Command& c) const {
    return refusal_held(module::memory_of(key_), refused_request(c), clock_).has_value();
  }
  // The outcome counts as sent whatever comes back, so callers ask refusal_waits with the same
  // command first and return an empty Step while a hold lasts.
  Step send_held(const cmd::Command& c, std::string_view what) {
    return sent(send_unless_refused(session_, c, key_, clock_), what);
  }

  Step free_spin() {
    // Holds are asked for by payment kind, so this check concerns the free turn and paid_spin
    // makes its own for coins and mushrooms.
    if (!s_.auto_lucky_turn || !free_turn_due(state()->specials.wheel.next_free_spin, key_, clock_) ||
        wheel_spin_held(key_, gs::FortunePayment::FreeTurn, clock_))
      return {};
    kLog.info("Tavern: taking free Wheel of Fortune spin");
    return sent(spin_wheel_of_fortune(session_, key_, s_, gs::FortunePayment::FreeTurn, clock_),
                "the free Wheel of Fortune spin");
  }

  // Borrowed from the session and possibly null after a send. Call it again after each request
  // instead of keeping the pointer.
  const gs::GameState* state() const { return session_.gamestate.get(); }

  // Looks for codes in message titles only. One untried code is enough to put off clearing the
  // whole inbox.
  bool untried_code_waits() const {
    // Not known while the redeemed codes cannot be read: any code in the inbox may still wait.
    const std::optional<std::set<std::string>> tried = coupon::redeemed_codes(key_);
    for (const gs::InboxEntry& m : state()->mail.inbox)
      for (const std::string& code : coupon::codes_in_text(m.title))
        if (!tried || !tried->contains(code)) return true;
    return false;
  }

  Step inbox() {
    if (!s_.auto_clear_inbox || state()->mail.inbox.empty() || memory_.inbox_given_up.get()) return {};
    if (s_.open_reward_mail && untried_code_waits()) {
      kLog.debug("Tavern: not clearing the inbox: an unredeemed coupon code is still in it");
      return {};
    }
    // Taken before the send because the answer may replace the state; it is the yardstick for
    // whether the deletion had an effect.
    const std::size_t count = state()->mail.inbox.size();
    if (refusal_waits(cmd::MessageDelete{.pos = -1})) return {};
    Step r = send_held(cmd::MessageDelete{.pos = -1}, "clearing the inbox");
    if (!r.result) return r;
    // Fewer messages than before counts as cleared. With 12 before and 12 after, the flag below is
    // set and this step stays idle for as long as it remains set.
    if (!state() || state()->mail.inbox.size() < count) {
      record_notice(key_, "Cleared {count} inbox messages", "info", {{"count", std::to_string(count)}},
                    clock_);
      return sent(core::Result<void>());
    }
    memory_.inbox_given_up.set(true);
    kLog.info(
        "Tavern: the inbox still holds {} message(s) after being cleared, so this server keeps them. Leaving it alone and carrying on.",
        count);
    return {};
  }

  Step calendar() {
    if (!s_.auto_calendar) return {};
    const gs::Specials& sp = state()->specials;
    const auto next = sp.calendar.next_possible;
    // With a known next time, that time decides. Without one, the stored local day limits attempts
    // to one per day.
    const bool due = next ? clock_.local() > *next : first_collection_today(memory_, clock_);
    if (due && s_.calendar_collect_type != config::CalendarCollectType::None &&
        !refusal_waits(cmd::CollectCalendar{}))
      return send_held(cmd::CollectCalendar{}, "the calendar");
    // Independent of the ordinary calendar: it is reached when that one is not due, switched off
    // or on hold.
    if (s_.collect_advent_calendar && sp.advent_calendar && !refusal_waits(cmd::CollectAdventsCalendar{}))
      return send_held(cmd::CollectAdventsCalendar{}, "the advent calendar");
    return {};
  }

  Step task_chests() {
    // Stands aside when auto_do_tasks is on. Otherwise one chest is opened per call, daily before
    // event, and a held daily chest does not block the event chest.
    if (!s_.open_task_rewards || s_.auto_do_tasks) return {};
    const gs::Tasks& t = state()->specials.tasks;
    if (auto c = tasks::next_chest(t.daily.rewards, tasks::task_points(t.daily.tasks));
        c && !refusal_waits(cmd::CollectDailyQuestReward{.pos = c->index}))
      return send_held(cmd::CollectDailyQuestReward{.pos = c->index}, "the daily task chest");
    if (event_tasks_open(*state(), clock_))
      if (auto c = tasks::next_chest(t.event.rewards, tasks::task_points(t.event.tasks));
          c && !refusal_waits(cmd::CollectEventTaskReward{.pos = c->index}))
        return send_held(cmd::CollectEventTaskReward{.pos = c->index}, "the event task chest");
    return {};
  }

  Step paid_spin() {
    if (!s_.auto_lucky_turn) return {};
    const gs::GameState& st = *state();
    const gs::Wheel& wheel = st.specials.wheel;
    const std::uint32_t limit =
        paid_spin_limit(st.specials.events.contains(gs::Event::EpicGoodLuckExtravaganza),
                        s_.max_lucky_turns_per_day, s_.max_lucky_turns_per_day_event);
    if (wheel.spins_today >= limit) return {};
    const std::uint32_t spin = static_cast<std::uint32_t>(wheel.spins_today) + 1;
    // Coins are tried before mushrooms. A spin takes 10 and must leave the configured minimum:
    // with a minimum of 15, 25 coins allow a spin and 24 do not. Testing for 10 first keeps the
    // subtraction from going below zero.
    if (wheel.lucky_coins >= 10 && wheel.lucky_coins - 10 >= s_.min_lucky_coins &&
        !wheel_spin_held(key_, gs::FortunePayment::LuckyCoins, clock_)) {
      kLog.info("Tavern: paid Wheel spin with lucky coins ({}/{}, {} left)", spin, limit, wheel.lucky_coins);
      return sent(spin_wheel_of_fortune(session_, key_, s_, gs::FortunePayment::LuckyCoins, clock_),
                  "the paid Wheel of Fortune spin");
    }
    if (s_.auto_lucky_turn_for_mush && !wheel_spin_held(key_, gs::FortunePayment::Mushrooms, clock_) &&
        mushroom_budget::may_spend(st, s_, key_, 1, clock_)) {
      kLog.info("Tavern: paid Wheel spin with mushroom ({}/{}, {} left)", spin, limit,
                st.character.mushrooms);
      return sent(spin_wheel_of_fortune(session_, key_, s_, gs::FortunePayment::Mushrooms, clock_),
                  "the paid Wheel of Fortune spin");
    }
    return {};
  }

  Step gamble_silver() {
    if (!s_.auto_gamble_silver) return {};
    const std::uint64_t bet = silver_bet(spendable_silver(state()->character.silver, s_),
                                         s_.gamble_keep_silver, s_.gamble_bet_silver);
    // The zero test comes first because gamble_allowed stamps the time when it agrees; an empty
    // bet must not use up the spacing.
    if (bet == 0 || !gamble_allowed(memory_, clock_)) return {};
    auto r = core::session::send_command(session_, cmd::GambleSilver{.amount = bet});
    if (!r) return sent(r, "the silver gamble");
    std::int64_t change = 0;
    // The state is fetched again after the send, and the kind is checked so that a mushroom result
    // is not read as silver.
    if (const gs::GameState* st = state();
        st && st->tavern.gamble_result &&
        st->tavern.gamble_result->kind == gs::GambleResult::Kind::SilverChange)
      change = st->tavern.gamble_result->amount;
    gamble_notice(key_, "silver", change, clock_);
    return sent(core::Result<void>());
  }

  Step gamble_mushrooms() {
    // Zero turns mushroom gambling off, whereas a zero silver setting means a tenth of what is
    // available.
    if (!s_.auto_gamble_mushrooms || s_.gamble_bet_mushrooms == 0) return {};
    const std::uint64_t bet = mushroom_bet(state()->character.mushrooms, s_.gamble_keep_mushrooms,
                                           s_.min_mushrooms, s_.gamble_bet_mushrooms);
    if (bet == 0) return {};
    const auto cost = static_cast<std::uint32_t>(std::min<std::uint64_t>(bet, UINT32_MAX));
    // The bet already keeps the reserve; the limit counts what this cycle spent so far.
    if (!mushroom_budget::within_budget(*state(), key_, cost, s_, clock_) || !gamble_allowed(memory_, clock_))
      return {};
    auto r =
        mushroom_budget::send_granted(session_, cmd::GambleMushrooms{.amount = bet}, key_, cost, s_, clock_);
    if (!r) return sent(r, "the mushroom gamble");
    std::int64_t change = 0;
    if (const gs::GameState* st = state();
        st && st->tavern.gamble_result &&
        st->tavern.gamble_result->kind == gs::GambleResult::Kind::MushroomChange)
      change = st->tavern.gamble_result->amount;
    gamble_notice(key_, "mushrooms", change, clock_);
    return sent(core::Result<void>());
  }

  const config::BotConfig& s_;
  const Clock& clock_;
  const std::string& key_;
  ChoresMemory& memory_;
  core::Session& session_;
};

}  // namespace

bool event_tasks_open(const gs::GameState& state, const Clock& clock) {
  return event_tasks_open(state, clock.local());
}

bool event_tasks_open(const gs::GameState& state, core::clock::LocalTime now) {
  const gs::EventTasks& event = state.specials.tasks.event;
  // With tasks present, a missing start or end leaves that side open. The start moment itself is
  // inside the window, the end moment is outside.
  if (event.tasks.empty()) return false;
  if (event.start && *event.start > now) return false;
  if (event.end && !(*event.end > now)) return false;
  return true;
}

std::uint32_t paid_spin_limit(bool good_luck_event, std::uint32_t max_per_day,
                              std::uint32_t max_per_day_event) {
  // The event setting counts only during the event and only when nonzero: 60 becomes 40. If it is
  // zero, the ordinary setting applies under the event ceiling, so 30 stays 30.
  if (good_luck_event && max_per_day_event != 0) return std::min(max_per_day_event, kSpinCapEvent);
  const std::uint32_t cap = good_luck_event ? kSpinCapEvent : kSpinCap;
  // Zero or a value above the ceiling gives the ceiling: outside the event, 0 and 30 both yield
  // 20, while 5 stays 5.
  return max_per_day != 0 && max_per_day <= cap ? max_per_day : cap;
}

std::uint64_t silver_bet(std::uint64_t spendable, std::uint64_t keep, std::uint64_t bet_setting) {
  // The comparison prevents unsigned wraparound when the reserve exceeds the silver. With 1000
  // spendable and 400 kept, 600 is available: a setting of 250 bets 250, a setting of 0 bets 60.
  // Under 10 available, the tenth rounds down to no bet.
  const std::uint64_t above = spendable > keep ? spendable - keep : 0;
  return bet_setting != 0 ? std::min(above, bet_setting) : above / 10;
}

std::uint64_t mushroom_bet(std::uint64_t mushrooms, std::uint64_t keep, std::uint32_t min_mushrooms,
                           std::uint64_t bet_setting) {
  // The larger reserve wins; they are not added. With 50 mushrooms, reserves of 20 and 30 and a
  // setting of 25, the floor is 30 and the bet shrinks to 20.
  const std::uint64_t floor = std::max<std::uint64_t>(keep, min_mushrooms);
  const std::uint64_t above = mushrooms > floor ? mushrooms - floor : 0;
  const std::uint64_t bet = std::min(above, bet_setting);
  return mushrooms - bet < floor ? 0 : bet;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  // Held exclusively for the whole run, requests included, because the steps read the state and
  // then act on it.
  std::unique_lock lock(ctx.session->lock);
  return Run(ctx, ctx.session->session).go();
}

}  // namespace korva_sf_lib::bot::tavern
