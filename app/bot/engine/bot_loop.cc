/*
 * Drives one character's session from its first update until a stop is requested, then reports on
 * the run. Each cycle checks the schedule, updates the session, checks the active hours, runs the
 * modules in order behind their gates and sleeps until the next poll; a check that says no waits
 * by itself and starts the cycle over. The game state is read or replaced under the session's
 * lock, while files and notices are held back until that lock is free. A module's failure becomes
 * a backoff that the gates read in later cycles. The free functions after the loop hold its rules
 * for windows, waits and error texts.
 */
#include "app/bot/engine/bot_loop.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "app/bot/engine/cycle_hooks.h"
#include "app/bot/engine/modules.h"
#include "app/bot/module/character_id.h"
#include "app/bot/services/backoff.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/unmoved.h"
#include "app/bot/upkeep/rewards/achievements.h"
#include "app/platform/logging.h"
#include "app/platform/version.h"
#include "app/records/analytics.h"
#include "app/records/battle_history.h"
#include "app/records/store.h"
#include "core/base/escape.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace core = korva_sf_core;
namespace clk = korva_sf_core::clock;
namespace gs = korva_sf_core::gamestate;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr core::log::Target kBotLoopLog("korva_sf_lib::bot::engine");

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Error texts can vary without limit, so at this many remembered pairs ErrorRepeats makes room
// before it stores another.
constexpr std::size_t kRepeatTableLimit = 2000;
// Spreads clock readings that lie close together over the whole span before the remainder is
// taken. The readings from wall_nanos stay below 1'000'000'000, so the product is below 2.7e18 and
// fits in 64 bits.
constexpr std::uint64_t kSpreadFactor = 2654435761ULL;

using korva_sf_core::misc::lower_ascii;

bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

// Source of variation for the pauses, not a time to compare. A count before the epoch gives 0,
// because its negative remainder would turn into a huge unsigned number.
std::uint64_t wall_nanos(const clk::Clock& clock) {
  const auto since = clock.utc().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(since.count() % 1'000'000'000);
}

// A point in the local week. The minute counts from midnight, 0 to 1439: 13:05 is 785, and hour()
// gives 785 / 60 = 13.
struct WeekMinute {
  unsigned weekday;  // 0 = Monday
  unsigned minute;
  unsigned hour() const { return minute / 60; }
};
WeekMinute local_week_minute(const clk::Clock& clock) {
  const clk::LocalTime now = clock.local();
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const auto since = std::chrono::duration_cast<std::chrono::minutes>(now - day);
  // iso_encoding runs from 1 for Monday to 7 for Sunday; one less fits the index of kWeekdays and
  // the day numbers of the window checks.
  return {std::chrono::weekday(day).iso_encoding() - 1, static_cast<unsigned>(since.count())};
}

// An instant that is not later gives 0, so a reversed pair reads as no age at all instead of a
// negative one.
std::int64_t whole_secs(clk::Instant later, clk::Instant earlier) {
  return later > earlier ? std::chrono::duration_cast<seconds>(later - earlier).count() : 0;
}

// The loop's own state for one run.
class Loop {
 public:
  Loop(const BotContext& ctx, const BotEnv& env) : ctx_(ctx), env_(env), clock_(*env.clock) {}

  void run();

 private:
  // module_step takes false as a stop. The other callers drop the result, since run() tests for a
  // stop at the top of the next cycle.
  bool wait(std::chrono::nanoseconds d) { return env_.waiter->wait_for(ctx_.stop, d); }
  bool stopping() const { return ctx_.stop.stop_requested(); }
  // From a view: g++ 12 at -O2 warns falsely on moving a literal's temporary string along once this file
  // shares a unity batch.
  void set_activity(std::string_view text) { ctx_.activity->set(std::string(text)); }

  void start();
  // False: end the cycle now (without the end-of-cycle wait).
  bool schedule_allows(const config::BotConfig& settings);
  bool upkeep(const config::BotConfig& settings);
  bool active_hours_allow(const config::BotConfig& settings);
  std::vector<std::uint8_t> order(const config::BotConfig& settings);
  // False: end the module loop of this cycle.
  bool module_step(std::uint8_t id, const config::BotConfig& settings);
  bool state_at_hand();
  bool gates_pass(std::uint8_t id, const config::BotConfig& settings, std::optional<std::uint16_t>& level);
  void handle_error(std::uint8_t id, const core::CoreError& error, std::optional<std::uint16_t> level,
                    std::int64_t took_ms);
  // False: stop requested during the wait.
  bool end_of_cycle(const config::BotConfig& settings);
  void leave();

  // Borrowed, not copied: the context, the environment and the clock have to outlive the Loop.
  const BotContext& ctx_;
  const BotEnv& env_;
  const clk::Clock& clock_;

  std::string name_, url_, label_, key_;
  module::CharacterMemory* memory_ = nullptr;  // the character's, once its key is known
  // Shared with the stop, which writes it in the bot's place when the bot is given up.
  std::shared_ptr<analytics::RunRecorder> recorder_;
  std::uint64_t cycle_ = 0;
  clk::Instant cycle_start_{};
  // Failed updates in a row. It picks the length of the wait and goes back to 0 with the first
  // update that succeeds.
  std::uint32_t update_failures_ = 0;
  // Session losses in close succession. One good update does not reset it; see the 300 s rule in
  // upkeep().
  std::uint32_t relogins_ = 0;
  std::optional<clk::Instant> last_relogin_;
  // The instant until which gates_pass() holds a module back. It belongs to this run, so a new run
  // starts with no module held back.
  std::map<std::uint8_t, clk::Instant> backoff_;
  ErrorRepeats repeats_;
  FailureStreaks streaks_;
  // The group of the last module that passed its gates in this cycle, or kNoModule while none has.
  std::uint8_t previous_group_ = kNoModule;
  std::array<habits::Place, kModuleCount> habit_places_{};  // each module's record of this character
  std::vector<std::uint8_t> settings_order_;  // the cycle's order from its settings, for the modules
};

// Sets up the run's identity, then tries a first update. The key, the character's memory and the
// recorder are in place before any command is sent, because the command watch and the later steps
// depend on them. A failed update is no reason to give up: start() returns, and upkeep() tries
// again in the first cycle.
void Loop::start() {
  kBotLoopLog.info("Bot loop started");
  {
    std::shared_lock read(ctx_.session->lock);
    const core::Session& s = ctx_.session->session;
    name_ = session_name(s);
    url_ = s.server_url.text();
    label_ = node::character_id(name_, s.server_url);
  }
  key_ = url_ + "|" + name_;
  memory_ = &module::memory_of(key_);
  recorder_ = std::make_shared<analytics::RunRecorder>(url_, name_, clock_);
  if (ctx_.records) ctx_.records->keep(recorder_, url_, name_, label_);
  recorder_->start();

  // Files and notices wait until the session is let go: its pages stay readable on a slow disk.
  store::WriteBehind behind;
  // Taken after the write-behind is created, so an early return releases the lock first and ends
  // the write-behind second. With the two swapped, the write-behind would end while the session is
  // still locked.
  std::unique_lock write(ctx_.session->lock);
  // Every command the bot sends passes it; the controller's orders do not.
  ctx_.session->session.command_watch = unmoved::make_watch(*memory_, clock_);
  auto sent = core::session::send_command(ctx_.session->session, core::command::Update{});
  if (!sent) {
    kBotLoopLog.error("Failed initial update: {}. Will retry in loop.", sent.error().to_string());
    return;
  }
  const gs::GameState* state = ctx_.session->session.gamestate.get();
  if (state == nullptr) return;
  achievements::log_character_status(*state);
  std::size_t achieved = 0;
  for (const auto& a : state->achievements)
    achieved += a.achieved ? 1 : 0;
  kBotLoopLog.info(
      "Diagnostics: build {} class={} underworld={} pets={} fortress={} guild={} witch={} achievements={}/{}",
      node::kVersion, gs::variant_name(state->character.class_), state->underworld.has_value(),
      state->pets.has_value(), state->fortress.has_value(), state->guild.has_value(),
      state->witch.has_value(), achieved, state->achievements.size());
  // The snapshot and the facts are copies made under the lock. The state pointer must not be used
  // after the unlock, since another holder of the lock may replace the state.
  const analytics::StatSnapshot first = analytics::StatSnapshot::from_game_state(*state, clock_);
  const notifications::StateFacts facts = notifications::state_facts(*state, env_.notifier.clock().local());
  write.unlock();
  behind.flush();
  recorder_->first_state(first);
  // With every switch on, so that its memory of level and events starts from the current state.
  notifications::notify_state_changes(env_.notifier, facts, key_, name_,
                                      notifications::NotifyFlags::all_on());
}

// Outside the windows it waits 30 s itself, so that the loop does not spin, and no update is sent
// meanwhile. The next cycle reads the settings anew, so a changed schedule takes hold after that
// wait at the latest.
bool Loop::schedule_allows(const config::BotConfig& settings) {
  if (!settings.schedule_enabled) return true;
  const WeekMinute now = local_week_minute(clock_);
  if (in_schedule(settings.schedule_windows, now.weekday, now.minute)) return true;
  set_activity("Outside the schedule");
  if (cooldown_elapsed(*memory_, Cooldown::ScheduleIdle, 60, clock_))
    kBotLoopLog.info("Schedule: not a playing time right now ({}, {:02}:{:02}): waiting",
                     kWeekdays[now.weekday], now.hour(), now.minute % 60);
  wait(seconds(30));
  return false;
}

// Sends the cycle's update and sorts the result into four cases: success, a lost session, a stop
// and any other failure. Each case lets go of the lock and flushes the held-back writes before it
// waits or sends a notice, so readers of the session are not kept out for the length of a pause.
// The three cases that are no success return false after their wait.
bool Loop::upkeep(const config::BotConfig& settings) {
  store::WriteBehind behind;
  std::unique_lock write(ctx_.session->lock);
  auto sent = core::session::send_command(ctx_.session->session, core::command::Update{});
  const clk::Instant now = clock_.monotonic();
  if (sent) {
    if (update_failures_ > 0) {
      kBotLoopLog.info("Session recovered after {} errors", update_failures_);
      update_failures_ = 0;
    }
    // The count of losses is forgotten only when the session has held for 300 s since the last
    // pause ended. An update that succeeds after 299 s keeps it, so a session that is lost again
    // and again meets ever longer pauses.
    if (relogins_ > 0 && (!last_relogin_ || now - *last_relogin_ >= seconds(300))) {
      kBotLoopLog.info("Session has held again after {} restarts", relogins_);
      relogins_ = 0;
      last_relogin_.reset();
    }
    ctx_.status->set(BotStatus::running());
    // The per-cycle services that need the fresh state, under the same write lock; their files and the
    // notices are written after it.
    UpdateRecords records;
    std::optional<notifications::StateFacts> facts;
    if (const gs::GameState* state = ctx_.session->session.gamestate.get()) {
      recorder_->sample(analytics::StatSnapshot::from_game_state(*state, clock_));
      records = take_after_update(*state, key_, url_, clock_);
      facts = notifications::state_facts(*state, env_.notifier.clock().local());
    }
    write.unlock();
    behind.flush();
    if (facts)
      notifications::notify_state_changes(env_.notifier, *facts, key_, name_,
                                          notifications::NotifyFlags::from_config(settings));
    // Works on the records taken under the lock, not on the state, which may have changed since
    // the unlock.
    write_after_update(records, settings, clock_);
    notifications::drain(env_.notifier, key_, notifications::NotifyFlags::from_config(settings));
    return true;
  }
  // Shown, the server's words are cut; the rule reads them whole.
  const std::string text = sent.error().to_string();
  if (is_lost_session(sent.error().whole_text())) {
    const bool recent = last_relogin_ && now - *last_relogin_ < seconds(300);
    // A loss within 300 s of the last pause raises the count, and a later one starts again at 1.
    // The count stops at its maximum, because wrapping to 0 would bring back the shortest pause.
    relogins_ = recent ? (relogins_ == UINT32_MAX ? relogins_ : relogins_ + 1) : 1;
    const seconds pause = relogin_wait(relogins_);
    if (relogins_ > 1)
      kBotLoopLog.info("Session ended for the {}. time in a row; logging in again in {}s ({})", relogins_,
                       pause.count(), text);
    else
      kBotLoopLog.info("Session ended (signed in elsewhere?); logging in again ({})", text);
    set_activity("Logging in again");
    // The session keeps its state when it takes a lost session right after a fresh login for a refusal of
    // the command; a poll refuses nothing, and with that state kept every later poll would meet the same
    // dead session for up to 60 waits of a minute. Without it the next command logs in again.
    ctx_.session->session.gamestate.reset();
    write.unlock();
    behind.flush();
    // The session logs in again with the next command it sends.
    wait(pause);
    // Stamped after the pause, so that the 300 s run from the moment the session may log in again
    // and a pause of 60 s uses up none of them.
    last_relogin_ = clock_.monotonic();
    return false;
  }
  if (sent.error().was_cancelled()) {
    // The stop ended the update: no failure of the session, nothing to tell the user.
    kBotLoopLog.debug("The session update ended with the stop ({})", text);
    write.unlock();
    behind.flush();
    wait(failure_wait(1));  // the stop ends the wait at once
    return false;
  }
  // Stops at the maximum instead of wrapping, since 0 stands for no failure and would hide the
  // recovery message.
  update_failures_ = update_failures_ == UINT32_MAX ? update_failures_ : update_failures_ + 1;
  kBotLoopLog.error("Failed to update session (attempt {}): {}", update_failures_, text);
  ctx_.status->set(BotStatus::failed(text));
  set_activity(fmt::format("Reconnecting... ({})", text));
  write.unlock();
  behind.flush();
  notifications::notify_bot_error(env_.notifier, key_, name_, text,
                                  notifications::NotifyFlags::from_config(settings));
  wait(failure_wait(update_failures_));
  return false;
}

// Comes after upkeep(), unlike the schedule: outside the active hours the session is still updated
// on every pass and only the modules rest. With the switch on but no windows given, all hours are
// active.
bool Loop::active_hours_allow(const config::BotConfig& settings) {
  if (!settings.active_hours_enabled || settings.active_windows.empty()) return true;
  const WeekMinute now = local_week_minute(clock_);
  if (in_active_hours(settings.active_windows, now.weekday, now.minute)) return true;
  set_activity("Paused: outside active hours");
  ctx_.status->set(BotStatus::running());
  wait(seconds(30));
  return false;
}

std::vector<std::uint8_t> Loop::order(const config::BotConfig& settings) {
  std::vector<std::uint8_t> ids = module_order(settings);
  // Keeps the plain order of the settings for the modules to read, even when the list returned
  // below has the event modules moved to the front.
  settings_order_ = ids;
  if (kBotLoopLog.enabled(core::log::Level::Debug))
    kBotLoopLog.debug("Module order {}", order_listing(settings, ids));
  if (!settings.event_priority_mode) return ids;
  bool first;
  {
    std::shared_lock read(ctx_.session->lock);
    first = event_prioritised(ctx_.session->session.gamestate.get(), settings.event_ending_threshold_mins,
                              clock_.local());
  }
  if (!first) return ids;
  kBotLoopLog.debug("Event active: prioritizing event modules");
  return with_event_modules_first(ids);
}

// Asks four gates in turn: the server start phase, the speedrun, the module's backoff and the
// level the server asked for. It works on values copied under the lock. The level is handed back
// so that a later refusal is recorded against the level the module started with, not one gained
// during its run.
bool Loop::gates_pass(std::uint8_t id, const config::BotConfig& settings,
                      std::optional<std::uint16_t>& level) {
  const std::string_view display = display_name(id);
  std::optional<server_start::ServerStartPhase> phase;
  std::optional<std::uint16_t> current_level;
  {
    std::shared_lock read(ctx_.session->lock);
    if (const gs::GameState* state = ctx_.session->session.gamestate.get()) {
      current_level = state->character.level;
      if (settings.server_start_enabled)
        phase = server_start::current_phase(server_start::progress(*state), settings);
    }
  }
  if (phase && !phase_allows(*phase, id, settings.ss_album_allows_quests)) {
    kBotLoopLog.trace("{}: not in the {} phase", display, phase_name(*phase));
    return false;
  }
  if (settings.speedrun_enabled && current_level && speedrun_gate_on(settings, *current_level) &&
      !speedrun_allows(settings, id)) {
    kBotLoopLog.trace("{}: not while the speedrun is on", display);
    return false;
  }
  // An entry that has run out is not removed here, it merely stops holding the module back; a run
  // that succeeds erases it.
  if (auto it = backoff_.find(id); it != backoff_.end() && clock_.monotonic() < it->second) return false;
  level = current_level;
  if (level && level_gate::still_below(*memory_, id, *level)) {
    kBotLoopLog.trace("{}: still below the level the server asked for", display);
    return false;
  }
  return true;
}

// A session lost in the module before leaves no game state, and without one the gates would let every
// module through: the state is fetched again first, and the cycle ends when that fails.
bool Loop::state_at_hand() {
  {
    std::shared_lock read(ctx_.session->lock);
    if (ctx_.session->session.gamestate) return true;
  }
  diag::tally("engine", "state_reacquired");
  store::WriteBehind behind;
  // The shared lock was released before this one is taken, so another holder may have fetched the
  // state in between. The update is then one more poll.
  std::unique_lock write(ctx_.session->lock);
  auto sent = core::session::send_command(ctx_.session->session, core::command::Update{});
  if (!sent) {
    if (sent.error().was_cancelled())
      kBotLoopLog.debug("The game state was not re-acquired: the stop ended it ({})",
                        sent.error().to_string());
    else
      kBotLoopLog.warn("Failed to re-acquire game state: {}", sent.error().to_string());
    return false;
  }
  return true;
}

// Returns false in three cases: no game state could be had, a stop was seen at a change of group,
// or a stop ended the pause after the module. A module held back by its gates returns true, so
// that the next one gets its turn.
bool Loop::module_step(std::uint8_t id, const config::BotConfig& settings) {
  if (!state_at_hand()) return false;
  std::optional<std::uint16_t> level;
  if (!gates_pass(id, settings, level)) return true;
  const std::uint8_t group = group_of(id);
  // A stop is tested where the group changes, so the modules of a group that has begun still get
  // their turn, unless the humanize pause below meets the stop first. The first module of a cycle
  // to get here is not tested, as run() has just looked.
  if (previous_group_ != kNoModule && previous_group_ != group && stopping()) return false;
  previous_group_ = group;

  const std::string display(display_name(id));
  set_activity(display);
  ctx_.current_module->store(id);

  kBotLoopLog.trace("\u2192 running module '{}' (group {})", display, group);
  const clk::Instant started = clock_.monotonic();
  const std::uint64_t sent_before = core::session::requests_sent();
  // Stays empty when the module throws, and panic is set instead. The branches below test panic
  // first, because an empty optional must not be dereferenced.
  std::optional<core::Result<void>> outcome;
  std::optional<std::string> panic;
  {
    // The module holds the session while it plays; what it stores is written once it let go.
    store::WriteBehind behind;
    try {
      const ModuleRun& run = (*env_.modules)[id];
      ModuleContext mc{ctx_.session, ctx_.stop, settings, env_, key_, label_, settings_order_, *memory_};
      // An id with no function behind it counts as a run that succeeded.
      outcome = run ? run(mc) : core::Result<void>();
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown exception";
    }
  }
  const std::int64_t took_ms = std::max<std::int64_t>(
      0, std::chrono::duration_cast<milliseconds>(clock_.monotonic() - started).count());
  // If the counter reads lower than before, the run is recorded with 0 requests; the unsigned
  // difference would be enormous.
  const std::uint64_t sent_after = core::session::requests_sent();
  record_habit(habit_places_[id], url_, name_, display,
               sent_after >= sent_before ? sent_after - sent_before : 0, clock_);

  // Streaks count the same refusal repeated. A success or an exception breaks the row, so the next
  // refusal starts again from its base wait.
  if (!outcome || *outcome) streaks_.clear(id);
  if (panic) {
    // An exception has a fixed wait of 300 s that does not grow with repeats.
    backoff_[id] = clock_.monotonic() + seconds(300);
    kBotLoopLog.error(
        "{} module PANICKED: isolated and skipped for 5m (see crashes.log). The app keeps running.", display);
    note_crash(clock_, display, *panic);
  } else if (*outcome) {
    backoff_.erase(id);
    kBotLoopLog.debug("{}: ok ({}ms)", display, took_ms);
  } else {
    handle_error(id, outcome->error(), level, took_ms);
  }

  // Comes after each module that ran, whether it succeeded, failed or threw. Modules held back by
  // a gate return earlier and cost no pause.
  if (settings.humanize_enabled) {
    const milliseconds pause = humanize_delay(settings.humanize_action_delay_min_ms,
                                              settings.humanize_action_delay_max_ms, wall_nanos(clock_));
    if (pause.count() > 0 && !wait(pause)) return false;
  }
  return true;
}

// Decides how long a failed module is left alone. A stop sets no backoff, and neither does a
// session lost during the run. Other errors get a wait that grows with the streak, and a refusal
// over the level is also recorded in the character's memory, where gates_pass() finds it in later
// cycles.
void Loop::handle_error(std::uint8_t id, const core::CoreError& error, std::optional<std::uint16_t> level,
                        std::int64_t took_ms) {
  const std::string display(display_name(id));
  // The rules read the server's words whole; the lines, the streak and the repeat table keep the cut text.
  const std::string text = error.to_string();
  const std::string words = error.whole_text();
  if (error.was_cancelled()) {
    // The stop ended the run: no failure of the module, and nothing to back off from.
    kBotLoopLog.debug("{}: the run ended with the stop ({})", display, text);
    return;
  }
  bool logs_in_again;
  {
    std::shared_lock read(ctx_.session->lock);
    logs_in_again = ctx_.session->session.gamestate == nullptr;
  }
  if (logs_in_again && is_lost_session(words)) {
    // Not the module's failure: the session dropped its state and logs in again with its next command, and
    // the module runs again next cycle. (A session that kept its state took the text for a refusal.)
    backoff_.erase(id);
    streaks_.clear(id);
    kBotLoopLog.debug("{}: the session was lost during the run ({}); it runs again after the fresh login",
                      display, text);
    return;
  }
  // The same refusal again is not asked every minute all day: its wait grows while it repeats.
  const seconds backoff = grown_backoff(error_backoff(error), streaks_.note(id, text));
  const clk::Instant now = clock_.monotonic();
  backoff_[id] = now + backoff;
  if (level && asks_for_higher_level(words)) {
    level_gate::record(*memory_, id, *level);
    kBotLoopLog.debug(
        "{}: the server wants a higher level than {}: not trying again until this character levels up",
        display, *level);
  }
  // The window for a repeat is the present backoff. If a text was reported at 0 s and comes again
  // at 65 s with a backoff grown to 120 s, it is a repeat and goes to trace. With a backoff of 300
  // s or more the line goes to debug, new or not.
  const bool repeat = !repeats_.is_new(display, text, now, backoff);
  if (backoff >= seconds(300))
    kBotLoopLog.debug("{} module skipped: {} (backing off {}s, took {}ms)", display, text, backoff.count(),
                      took_ms);
  else if (repeat)
    kBotLoopLog.trace("{} module error (repeat): {} (backing off {}s)", display, text, backoff.count());
  else
    kBotLoopLog.warn("{} module error: {} (backing off {}s, took {}ms)", display, text, backoff.count(),
                     took_ms);
}

// Closes the cycle's books, then sleeps until the next poll. It also runs when the module loop
// ended early, so the outcomes gathered up to then are still recorded.
bool Loop::end_of_cycle(const config::BotConfig& settings) {
  std::vector<std::pair<analytics::Outcome, std::uint32_t>> outcomes;
  if (auto tally = session_tally::take(key_)) {
    for (const auto& [kind, amount] : *tally) {
      // Kinds below 7 are recorded with a count of 1, whatever amount came with them; the others
      // become scrapbook items with their amount.
      if (kind < 7)
        outcomes.emplace_back(static_cast<analytics::Outcome>(kind), 1);
      else
        outcomes.emplace_back(analytics::Outcome::ScrapbookItems, amount);
    }
  }
  recorder_->cycle(nullptr, outcomes);
  std::optional<AdSeen> ads;
  {
    std::shared_lock read(ctx_.session->lock);
    if (const gs::GameState* state = ctx_.session->session.gamestate.get()) ads = ad_seen(*state);
  }
  if (ads) advertisement_watch(*ads, label_, key_, clock_);
  battle_history::flush_pending(url_, name_, label_);

  ctx_.current_module->store(kNoModule);
  set_activity("All tasks done - waiting");
  ctx_.status->set(BotStatus::running());

  const milliseconds pause = poll_wait(settings, wall_nanos(clock_));
  kBotLoopLog.debug("\u2500\u2500 Cycle #{} done in {}ms: sleeping {}s \u2500\u2500", cycle_,
                    std::chrono::duration_cast<milliseconds>(clock_.monotonic() - cycle_start_).count(),
                    pause.count() / 1000);
  const clk::Instant wait_start = clock_.monotonic();
  // A step may end before the full pause is over, so the time waited is measured again from the
  // monotonic clock and only the rest is asked for. Adding up the requested steps would drift.
  for (auto waited = clock_.monotonic() - wait_start; waited < pause;
       waited = clock_.monotonic() - wait_start)
    if (!env_.waiter->wait_step(ctx_.stop, pause - waited)) return false;
  return true;
}

// Sends no command: the report compares the last known state with the snapshot from the start of
// the run. If either is absent there is no report, but the recorder is still ended.
void Loop::leave() {
  ctx_.status->set(BotStatus::stopped());
  std::optional<analytics::StatSnapshot> now_stats;
  {
    std::shared_lock read(ctx_.session->lock);
    if (const gs::GameState* state = ctx_.session->session.gamestate.get())
      now_stats = analytics::StatSnapshot::from_game_state(*state, clock_);
  }
  const auto& data = recorder_->data();
  if (now_stats && data.run_start) {
    const auto& base = *data.run_start;
    const auto secs = std::max<std::int64_t>(
        0, std::chrono::duration_cast<seconds>(now_stats->timestamp - base.timestamp).count());
    // 3725 s become 1h 2m 5s: 3725 / 3600 = 1, then 62 % 60 = 2, then 3725 % 60 = 5.
    const std::int64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
    // Level and experience are unsigned, so a drop is shown as 0. Silver, mushrooms and honor may
    // fall during a run and are subtracted as signed numbers: from 800 to 500 gives -300.
    const std::uint16_t levels = now_stats->level > base.level ? now_stats->level - base.level : 0;
    const std::uint64_t xp =
        now_stats->experience > base.experience ? now_stats->experience - base.experience : 0;
    const auto silver = static_cast<std::int64_t>(now_stats->silver) - static_cast<std::int64_t>(base.silver);
    const auto mush = std::int64_t{now_stats->mushrooms} - std::int64_t{base.mushrooms};
    const auto honor = std::int64_t{now_stats->honor} - std::int64_t{base.honor};
    const analytics::RunTally& t = data.run_tally;
    kBotLoopLog.info(
        "\u2500\u2500 Session Report for {} \u2500\u2500\n  Duration: {}h {}m {}s\n  Level: {} \u2192 {} (+{})\n"
        "  XP gained: {}\n  Silver: {:+}\n  Mushrooms: {:+}\n  Honor: {:+}\n  Arena: {}W / {}L\n"
        "  Scrapbook: {}W / {}L ({} items gained)\n  Dungeons: {}W / {}L\n  Quests completed: {}",
        name_, h, m, s, base.level, now_stats->level, levels, xp, silver, mush, honor, t.arena_wins,
        t.arena_losses, t.scrapbook_wins, t.scrapbook_losses, t.scrapbook_items_gained, t.dungeon_wins,
        t.dungeon_losses, t.quests_completed);
    auto num = [](auto v) { return fmt::format("{}", v); };
    // The text is a template: each name in braces needs its pair in the list below, so the two
    // have to be changed together.
    record_notice(
        key_,
        "Session report: {duration} | Level {start}\u2192{end} (+{levels}) | XP +{xp} | Silver {silver:+} | Mushrooms {mush:+} | Arena {aw}W/{al}L | Scrapbook {sw}W/{sl}L ({si} items) | Dungeons {dw}W/{dl}L | Quests {q}",
        "info",
        {{"duration", fmt::format("{}h {}m {}s", h, m, s)},
         {"start", num(base.level)},
         {"end", num(now_stats->level)},
         {"levels", num(levels)},
         {"xp", num(xp)},
         {"silver", num(silver)},
         {"mush", num(mush)},
         {"aw", num(t.arena_wins)},
         {"al", num(t.arena_losses)},
         {"sw", num(t.scrapbook_wins)},
         {"sl", num(t.scrapbook_losses)},
         {"si", num(t.scrapbook_items_gained)},
         {"dw", num(t.dungeon_wins)},
         {"dl", num(t.dungeon_losses)},
         {"q", num(t.quests_completed)}},
        clock_);
  }
  recorder_->end();
  kBotLoopLog.info("Bot loop stopped");
}

// Each step that leads to a continue has already waited, so the loop does not spin, and the test
// at the top then catches a stop that cut the wait short. One copy of the settings serves the
// whole cycle; a change made meanwhile counts from the next one.
void Loop::run() {
  start();
  while (true) {
    if (stopping()) break;
    ++cycle_;
    cycle_start_ = clock_.monotonic();
    kBotLoopLog.debug("\u2500\u2500 Cycle #{} start \u2500\u2500", cycle_);
    refresh_models_when_due(clock_);
    const config::BotConfig settings = ctx_.config->get();
    // Stands before the update, so that no command goes out while the schedule says no.
    if (!schedule_allows(settings)) continue;
    env_.notifier.set_settings(key_, notifications::NotifySettings::from_config(settings));
    diag::tally("engine", "cycle_update");
    if (!upkeep(settings)) continue;
    if (stopping()) break;
    if (!active_hours_allow(settings)) continue;
    previous_group_ = kNoModule;
    // A break leaves only the modules; end_of_cycle() still runs and meets a requested stop in its
    // wait.
    for (std::uint8_t id : order(settings))
      if (!module_step(id, settings)) break;
    if (!end_of_cycle(settings)) break;
  }
  leave();
}

}  // namespace

void bot_loop(const BotContext& ctx, const BotEnv& env) {
  Loop(ctx, env).run();
}

// Changes the object it was given and returns the same pointer, so other holders of it see the
// change too. Null passes straight through.
std::shared_ptr<config::BotConfig> carry_active_hours(std::shared_ptr<config::BotConfig> config) {
  if (config) config->apply_active_hours();
  return config;
}

std::string session_name(const core::Session& s) {
  if (const auto* regular = std::get_if<core::RegularCredentials>(&s.credentials)) return regular->username;
  return std::get<core::SsoCredentials>(s.credentials).name;
}

// A window belongs to the day on which it starts, and its end minute is excluded. Monday 22:00 to
// 02:00 has start 1320 and end 120: on Tuesday at 01:00 the weekday is 1, yesterday is 0, and 60 <
// 120 matches.
bool in_schedule(const std::vector<config::ScheduleWindow>& windows, unsigned weekday, unsigned minute) {
  // Adding 6 instead of subtracting 1 keeps the unsigned value from wrapping on Monday: (0 + 6) %
  // 7 = 6, which is Sunday.
  const unsigned yesterday = (weekday + 6) % 7;
  for (const auto& w : windows) {
    auto on = [&](unsigned day) { return std::find(w.days.begin(), w.days.end(), day) != w.days.end(); };
    if (w.end_min > w.start_min) {
      if (on(weekday) && w.start_min <= minute && minute < w.end_min) return true;
    } else if ((on(weekday) && minute >= w.start_min) || (on(yesterday) && minute < w.end_min)) {
      // Past midnight; equal start and end cover 24 hours from the start.
      return true;
    }
  }
  return false;
}

// Here the days are a bit mask with Monday as bit 0, and a mask of 0 means all seven. The bit
// tested is today's, also for a window over midnight: with Monday alone, 22:00 to 02:00 covers
// Monday before 02:00 and Monday from 22:00 on. Equal start and end cover nothing, unlike in the
// schedule.
bool in_active_hours(const std::vector<config::ActiveWindow>& windows, unsigned weekday, unsigned minute) {
  for (const auto& w : windows) {
    const unsigned days = w.days == 0 ? 127 : w.days;
    if (!(days & (1u << weekday)) || w.start_min == w.end_min) continue;
    if (w.start_min < w.end_min ? (w.start_min <= minute && minute < w.end_min)
                                : (minute >= w.start_min || minute < w.end_min))
      return true;
  }
  return false;
}

// Looks for the phrases anywhere in the text, whatever its case. Callers pass the whole text,
// since a shortened one might have lost the phrase.
bool is_lost_session(std::string_view error_text) {
  const std::string t = lower_ascii(error_text);
  for (std::string_view p : {"sessionid invalid", "session invalid", "not logged in", "login required"})
    if (contains(t, p)) return true;
  return false;
}

// Doubles from 2 s: losses 1 to 5 give 2, 4, 8, 16 and 32 s, and from 6 on 60 s. The shift is
// capped at 6 so that a large count cannot shift past the width of the number; 0 losses are
// treated like 1.
seconds relogin_wait(std::uint32_t losses) {
  const std::uint32_t shift = std::min<std::uint32_t>(losses == 0 ? 0 : losses - 1, 6);
  return seconds(std::min<std::uint32_t>(2u << shift, 60));
}

// 1, 2 and 3 failures give 10, 20 and 40 s; from 4 on the 80 s are cut to 60 s.
seconds failure_wait(std::uint32_t failures) {
  return seconds(std::min<std::uint32_t>(5u << std::min<std::uint32_t>(failures, 4), 60));
}

// Returns how often the module had already failed with this very text in a row: 0 the first time,
// then 1, then 2. A different text starts again at 0, and with it the growth of the backoff.
std::uint32_t FailureStreaks::note(std::uint8_t module, const std::string& text) {
  auto it = last_.find(module);
  if (it == last_.end() || it->second.first != text) {
    last_.insert_or_assign(module, std::pair{text, std::uint32_t{1}});
    return 0;
  }
  const std::uint32_t before = it->second.second;
  if (before != UINT32_MAX) ++it->second.second;
  return before;
}

// "not unlocked" needs a phrase of its own, because the search for "locked" below passes over
// "unlocked".
bool asks_for_higher_level(std::string_view error_text) {
  const std::string t = lower_ascii(error_text);
  for (std::string_view p : {"level too low", "too low", "need higher", "not unlocked"})
    if (contains(t, p)) return true;
  // "locked" on its own only: "blocked" or "unlocked" says nothing about the level.
  for (std::size_t at = t.find("locked"); at != std::string::npos; at = t.find("locked", at + 1)) {
    // A match at the very start has no character before it, so a space stands in and the match
    // counts. The text is already in lower case, which is why testing a to z is enough.
    const char before = at == 0 ? ' ' : t[at - 1];
    if (!(before >= 'a' && before <= 'z')) return true;
  }
  return false;
}

// Tests the module's set of phase bits for the current phase. The scrapbook phase has a second bit
// that counts only while the album setting allows quests; the free phase lets every module
// through.
bool phase_allows(server_start::ServerStartPhase phase, std::uint8_t module, bool album_allows_quests) {
  using P = server_start::ServerStartPhase;
  const std::uint8_t phases = start_phases(module);
  switch (phase) {
    case P::Preparation:
      return (phases & kInPreparation) != 0;
    case P::Arena:
      return (phases & kInArena) != 0;
    case P::Scrapbook:
      return (phases & kInScrapbook) != 0 ||
             (album_allows_quests && (phases & kInScrapbookWithAlbumQuests) != 0);
    case P::Dungeons:
      return (phases & kInDungeons) != 0;
    case P::Free:
      break;
  }
  return true;
}

std::string_view phase_name(server_start::ServerStartPhase phase) {
  using P = server_start::ServerStartPhase;
  switch (phase) {
    case P::Preparation:
      return "Preparation";
    case P::Arena:
      return "Arena";
    case P::Scrapbook:
      return "Scrapbook";
    case P::Dungeons:
      return "Dungeons";
    case P::Free:
      break;
  }
  return "Free";
}

bool speedrun_gate_on(const config::BotConfig& settings, std::uint16_t level) {
  // A target of 0 wraps to the highest level and never ends the speedrun.
  const auto below_target = static_cast<std::uint16_t>(settings.speedrun_target_level - 1) < level;
  // below_target turns true once the level has reached the target. With a target of 50, level 49
  // gives 49 < 49 and the speedrun goes on, while level 50 gives 49 < 50 and ends it. Without the
  // stop setting it stays on at any level.
  return !(settings.speedrun_stop_at_target && below_target);
}

bool speedrun_allows(const config::BotConfig& settings, std::uint8_t module) {
  switch (speedrun_rule(module)) {
    case Speedrun::Runs:
      return true;
    case Speedrun::IfKeepScrapbook:
      return settings.speedrun_keep_scrapbook;
    case Speedrun::IfKeepGuild:
      return settings.speedrun_keep_guild;
    case Speedrun::Skipped:
      break;
  }
  return false;
}

// Picks a pause between the two limits, both included. With 100 and 300 the span is 201; nanos = 1
// leaves a remainder of 13 and so gives 113 ms. An upper limit that is not above the lower one
// gives the lower one.
milliseconds humanize_delay(std::uint32_t lo_ms, std::uint32_t hi_ms, std::uint64_t nanos) {
  if (hi_ms <= lo_ms) return milliseconds(lo_ms);
  // Widened to 64 bits first: limits of 0 and the largest 32-bit number need a span of 2^32, which
  // would wrap to 0 in 32 bits and then be divided by.
  const std::uint64_t span = std::uint64_t{hi_ms} - lo_ms + 1;
  return milliseconds(lo_ms + (nanos * kSpreadFactor) % span);
}

// Varies the poll interval by the jitter percentage to both sides. 60 s with 10 % gives a range of
// 6000 ms and an offset of 0 to 12000, so the wait lies between 54000 and 66000 ms.
milliseconds poll_wait(const config::BotConfig& settings, std::uint64_t nanos) {
  const std::uint64_t floor_secs = settings.speedrun_enabled ? 1 : 5;
  // The lower bound keeps an interval of 0 from turning the loop into constant polling.
  const std::uint64_t secs = std::max(settings.poll_interval_secs, floor_secs);
  // An interval whose milliseconds do not fit is as long as the largest that does.
  const std::uint64_t ms = secs > UINT64_MAX / 1000 ? UINT64_MAX : secs * 1000;
  // The milliseconds are signed, so a larger value would come out negative and end the wait at
  // once.
  const auto clamp = [](std::uint64_t v) {
    return milliseconds(static_cast<milliseconds::rep>(std::min<std::uint64_t>(v, INT64_MAX)));
  };
  if (!settings.humanize_enabled || settings.humanize_poll_jitter_pct == 0) return clamp(ms);
  const std::uint64_t p = std::min<std::uint32_t>(settings.humanize_poll_jitter_pct, 100);
  // ms x p in 128 bits would overflow nothing; for sane intervals 64 bits suffice.
  const unsigned __int128 product = static_cast<unsigned __int128>(ms) * p;
  if (product < 100) return clamp(ms);
  const auto range = static_cast<std::uint64_t>(product / 100);
  // Doubling is guarded against overflow, and the cap keeps span + 1 from wrapping to 0, which the
  // remainder below could not divide by.
  const std::uint64_t span =
      std::min<std::uint64_t>(range > UINT64_MAX / 2 ? UINT64_MAX : 2 * range, 4294967295ULL);
  const std::uint64_t offset = (nanos * kSpreadFactor) % (span + 1);
  // The subtraction cannot go below 0, because the percentage is at most 100. At 100 % a small
  // offset would leave almost no wait, hence the minimum of 1000 ms.
  return clamp(std::max<std::uint64_t>(ms - range + offset, 1000));
}

// Answering true also stamps the pair. A repeat leaves the stamp alone, so the window runs from
// the last report and a lasting error is reported again once it is over.
bool ErrorRepeats::is_new(const std::string& module, const std::string& text, clk::Instant now,
                          seconds backoff) {
  auto key = std::make_pair(module, text);
  if (auto it = seen_.find(key); it != seen_.end() && whole_secs(now, it->second) < backoff.count())
    return false;
  // Pairs last reported an hour ago or more go first. If that frees nothing, the first entry of
  // the table goes, whatever its age, so that the limit holds.
  if (seen_.size() >= kRepeatTableLimit) {
    std::erase_if(seen_, [&](const auto& e) { return whole_secs(now, e.second) >= 3600; });
    if (seen_.size() >= kRepeatTableLimit) seen_.erase(seen_.begin());
  }
  seen_.insert_or_assign(std::move(key), now);
  return true;
}

// Records an exception that module_step() caught; the loop carries on afterwards.
void note_crash(const clk::Clock& clock, std::string_view where, std::string_view what) {
  // What a panic says may quote outside words of any length: the record quotes its start, on one line.
  std::string said;
  core::escape::controls_to(said, core::misc::echoed(what));
  const std::string line =
      fmt::format("[{}] thread={} {} panicked: {}\n", logging::local_stamp(clock.local()),
                  logging::current_thread_name(), where, said);
  logging::append_crash_record(line);
}

}  // namespace korva_sf_lib::bot::engine
