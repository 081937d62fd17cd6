/*
 * Takes one step per run for a character's town watch: collect a finished shift, serve a shift
 * asked for by hand, or start one automatically when nothing speaks against it. run holds the
 * session lock throughout and passes the bare session to the helpers, which take no lock
 * themselves. The by-hand request, the "not unlocked" refusal and the refused beer sit in
 * per-character memory, written by one call and judged by age in a later one. The checks in run go
 * in a fixed order and the first that applies ends the run, so moving one changes both the outcome
 * and the logged reason.
 */
#include "app/bot/upkeep/tavern/cityguard.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/module/context.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/refusals.h"
#include "app/bot/upkeep/tavern/beer.h"
#include "app/bot/upkeep/tavern/cityguard_memory.h"
#include "app/bot/upkeep/tavern/quest.h"
#include "app/bot/upkeep/tavern_memory.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::cityguard {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using korva_sf_core::clock::Instant;
using std::chrono::seconds;

constexpr core::log::Target kLog("korva_sf_lib::bot::cityguard");

// All three ages are measured on the monotonic clock and compared strictly: a request is still
// served at 7199 s and no longer at 7200 s.
constexpr seconds kRequestFresh{7200};
constexpr seconds kLockedFor{21600};
constexpr seconds kBeerRefusedFor{600};

CityGuardMemory& memory(std::string_view key) {
  return module::memory_of(key).of<CityGuardMemory>();
}

// A stamp ahead of the clock still counts.
bool younger_than(const std::optional<Instant>& stamp, seconds age, const Clock& clock) {
  // An empty stamp gives false, so something never noted reads the same as something expired.
  return stamp && clock.monotonic() - *stamp < age;
}

// Seconds are cut off, so 10:59:59 gives 659. Flooring to the day first keeps the result within 0
// to 1439.
std::uint32_t minute_of_day(core::clock::LocalTime now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::minutes>(now - day).count());
}

// Whole hours from minute `m` to minute `to` of the day, across midnight.
std::uint32_t hours_until(std::uint32_t m, std::uint32_t to) {
  // Adding 1440 first keeps the unsigned difference from wrapping: from 23:30 (1410) to 06:00
  // (360) it is 390 minutes, hence 6 hours. Equal minutes give 0, not 24.
  return ((to + 1440 - m) % 1440) / 60;
}

// Inside this window a watch may start although thirst or beers are left. Hours that are equal
// after the modulo, such as 0 and 24, count as no window here, whereas shift_hours takes them as
// no limit.
bool in_townwatch_window(std::uint32_t m, const config::BotConfig& s) {
  if (!s.townwatch_over_thirst) return false;
  const std::uint32_t f = (s.townwatch_from_hour % 24) * 60, u = (s.townwatch_until_hour % 24) * 60;
  if (f == u) return false;
  // The end minute is excluded. With a start later than the end, as in 22 to 6, the window runs
  // over midnight and a minute on either side of it will do.
  return f < u ? (f <= m && m < u) : (m >= f || m < u);
}

}  // namespace

std::uint8_t clamp_hours(std::uint8_t hours) {
  return hours == 0 ? 1 : std::min<std::uint8_t>(hours, 10);
}

core::Result<void> start_work(core::Session& session, std::string_view character_key, std::uint8_t hours,
                              const Clock& clock) {
  auto sent = core::session::send_command(session, cmd::StartWork{.hours = clamp_hours(hours)});
  if (!sent) {
    // Only a "not unlocked" answer leaves a memo, which later keeps run from asking again; the
    // error goes back to the caller in any case.
    note_not_unlocked(character_key, sent.error(), clock);
    return core::fail(sent.error());
  }
  return {};
}

core::Result<bool> collect_reward(core::Session& session, const Clock& clock) {
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const gs::CurrentAction& action = session.gamestate->tavern.current_action;
  if (action.kind != gs::CurrentAction::Kind::CityGuard) return false;
  // A shift without an end time counts as over, and so does one that ends at this very moment. The
  // end is a local time, so it is compared with clock.local() and not with the monotonic reading
  // the memos use.
  if (action.busy_until && clock.local() < *action.busy_until) return false;
  kLog.info("CityGuard: the shift is over, collecting the reward");
  auto sent = core::session::send_command(session, cmd::FinishWork{});
  if (!sent) return core::fail(sent.error());
  return true;
}

void request_shift(std::string_view character_key, std::uint8_t hours, const Clock& clock) {
  const std::uint8_t h = clamp_hours(hours);
  memory(character_key).shift_request.set(ShiftRequest{h, clock.monotonic()});
  kLog.info("CityGuard: {} asked for a {}h shift by hand", character_key, h);
}

void pending_shift_request(std::string_view character_key) {
  memory(character_key).shift_request.reset();
}

std::optional<std::uint8_t> fresh_shift_request(std::string_view character_key, const Clock& clock) {
  auto r = memory(character_key).shift_request.get();
  // An expired request is not removed but ignored, until request_shift overwrites it or
  // pending_shift_request clears it.
  if (!r || !younger_than(r->at, kRequestFresh, clock)) return std::nullopt;
  return r->hours;
}

void note_not_unlocked(std::string_view character_key, const core::CoreError& error, const Clock& clock) {
  if (!error.is(core::CoreError::Kind::ServerError)) return;
  // The refusal is recognised by its text alone. That text is lowered first, so the words searched
  // for must stay in lower case.
  if (core::unicode::lower_unicode(error.text()).find("not unlocked") == std::string::npos) return;
  kLog.info("CityGuard: the town watch is not open for this character yet; asking again later");
  memory(character_key).not_unlocked.set(clock.monotonic());
}

bool locked_recently(std::string_view character_key, const Clock& clock) {
  return younger_than(memory(character_key).not_unlocked.get(), kLockedFor, clock);
}

void note_beer_refused(std::string_view character_key, const Clock& clock) {
  module::memory_of(character_key).of<TavernMemory>().beer_refused.set(clock.monotonic());
}

bool beer_refused_recently(std::string_view character_key, const Clock& clock) {
  return younger_than(module::memory_of(character_key).of<TavernMemory>().beer_refused.get(), kBeerRefusedFor,
                      clock);
}

// Starts from the clamped wish and lets the window and the quest start each shorten it. At 15:30
// with 10 hours wished and a window from 8 to 18, 150 minutes remain, which gives 2; at 17:30 the
// last 30 minutes give 0 and no shift.
std::uint8_t shift_hours(std::uint32_t minute, std::uint8_t cityguard_hours, std::uint8_t from_hour,
                         std::uint8_t until_hour, std::uint32_t tavern_quest_start) {
  std::uint32_t h = clamp_hours(cityguard_hours);
  const std::uint32_t f = (from_hour % 24) * 60, u = (until_hour % 24) * 60, m = minute % 1440;
  // Equal hours mean no limit: 0 and 24 both become minute 0, and the window check is skipped.
  if (f != u) {
    const bool inside = f < u ? (f <= m && m < u) : (m >= f || m < u);
    if (!inside) return 0;
    h = std::min(h, hours_until(m, u));
  }
  // 0 stands for no quest start; through the modulo, 1440 means midnight.
  if (tavern_quest_start != 0) h = std::min(h, hours_until(m, tavern_quest_start % 1440));
  return static_cast<std::uint8_t>(h);
}

bool arena_fight_soon(bool rule_applies, bool auto_arena, std::uint8_t fights_for_xp,
                      std::optional<core::clock::LocalTime> next_free_fight, core::clock::LocalTime now) {
  if (!rule_applies || !auto_arena || fights_for_xp > 9) return false;
  // An unknown time counts as soon, and so does one already past, since the difference is then
  // negative.
  return !next_free_fight || *next_free_fight - now <= seconds(3600);
}

void log_why_not(module::CharacterMemory& memory, std::string_view tag, std::string_view message,
                 const Clock& clock) {
  // The cooldown goes by tag and not by text, so a changed figure in the message, such as fewer
  // minutes of thirst, does not bring a second line within the 30 minutes.
  if (cooldown_elapsed(memory, Cooldown::WatchWhy, tag, 30, clock))
    kLog.info("CityGuard: not starting a watch: {}", message);
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const Clock& clock = *ctx.env.clock;
  const config::BotConfig& s = ctx.settings;
  const std::string& key = ctx.character_key;
  // Held until run returns: the references taken below point into this session's game state, and
  // the command goes out on the same session.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;

  // Comes before the settings check, so a finished shift is collected even with the town watch
  // switched off. Collecting ends the run and leaves a new shift to a later one.
  auto collected = collect_reward(session, clock);
  if (!collected) return core::fail(collected.error());
  if (*collected) return {};

  // A by-hand request goes ahead of the automatic rules: the switch, thirst, beer, arena, dungeon,
  // the "not unlocked" memo, the window and the quest start are not consulted for it.
  if (auto hours = fresh_shift_request(key, clock)) {
    if (!session.gamestate) return core::fail(core::CoreError::empty_response());
    switch (session.gamestate->tavern.current_action.kind) {
      case gs::CurrentAction::Kind::Idle:
        // Dropped before the command goes out, so a refused start is not repeated from the same
        // request.
        pending_shift_request(key);
        kLog.info("CityGuard: starting the {}h shift that was asked for by hand", *hours);
        return start_work(session, key, *hours, clock);
      case gs::CurrentAction::Kind::CityGuard:
        pending_shift_request(key);
        return {};
      default:
        kLog.debug("CityGuard: shift requested; waiting for the tavern to be free");
        return {};
    }
  }

  if (!s.auto_cityguard) {
    log_why_not(ctx.memory, "off", "the town watch is switched off for this character (Settings, City Guard)",
                clock);
    return {};
  }
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const gs::GameState& state = *session.gamestate;
  const gs::CurrentAction& action = state.tavern.current_action;
  if (action.kind != gs::CurrentAction::Kind::Idle) {
    log_why_not(ctx.memory, "busy",
                fmt::format("the character is busy with {} and the game will not interrupt it",
                            quest::debug_form(action)),
                clock);
    return {};
  }

  const core::clock::LocalTime now = clock.local();
  const std::uint32_t m = minute_of_day(now);
  const bool in_window = in_townwatch_window(m, s);
  // Thirst that nothing on offer fits is spent: only a beer would make it worth keeping the slot for.
  // Thirst no quest may take for longer than a watch (a full bag in the Wait mode, an expedition mode
  // that cannot be left today, a start refused that long, ...) leaves the slot idle whatever a beer buys.
  const std::uint32_t thirst = state.tavern.thirst_for_adventure_sec;
  const quest::ThirstUse use = quest::thirst_use(state, s, key, clock);
  // Outside the window, thirst a quest can use blocks the watch. Thirst that no quest may take
  // does not, and falls through to the beer check.
  if (!in_window && use == quest::ThirstUse::Usable) {
    log_why_not(
        ctx.memory, "thirst",
        fmt::format(
            "{} minute(s) of thirst for adventure are still unspent, and a quest is worth more than an hour of work. Turn on \"watch before thirst\" with a time window if you would rather save the thirst",
            thirst / 60),
        clock);
    return {};
  }
  // A beer refused within the last 600 s lifts this reason; otherwise the slot could stay idle
  // waiting for a beer the game has just turned down.
  if (s.auto_quest && !in_window && quest::beer_would_help(use)) {
    const std::uint32_t allowance = quest::beer_allowance(state, s, key, clock);
    if (state.tavern.beer_drunk < allowance && state.character.silver > 99 &&
        !beer_refused_recently(key, clock)) {
      log_why_not(
          ctx.memory, "beer",
          fmt::format(
              "{} of today's {} beers are drunk and there is silver for more. A watch would take the idle slot and stop the rest of them",
              state.tavern.beer_drunk, allowance),
          clock);
      return {};
    }
  }
  if (thirst > 0 && !in_window && use != quest::ThirstUse::Usable)
    kLog.debug("CityGuard: {} minute(s) of thirst are left, but no quest may take them now ({})", thirst / 60,
               quest::thirst_use_name(use));

  const std::string server_url(session.server_url.text());
  const bool one_thing = one_thing_at_a_time_applies(server_url, state.character.mirror);
  if (one_thing) {
    // The arena is looked at before the dungeon, so with both fights free the arena is the reason
    // logged.
    if (s.auto_arena && arena_fight_free(state, clock)) {
      log_why_not(
          ctx.memory, "arena_now",
          "an arena fight is free right now, and on this server a watch would take the character with it",
          clock);
      return {};
    }
    if (s.auto_dungeon && dungeon::fight_due(key, state, clock) && quest::dungeon_hold_running(key, clock)) {
      log_why_not(
          ctx.memory, "dungeon_now",
          "a dungeon fight is free right now, and on this server a watch would take the character with it",
          clock);
      return {};
    }
  }

  // Waiting applies by the setting, or without it on a one-thing server with the arena on. Unlike
  // the check above, it also covers a fight up to an hour away.
  const bool arena_rule = s.no_town_watch_before_arena_wins || (one_thing && s.auto_arena);
  if (arena_fight_soon(arena_rule, s.auto_arena, state.arena.fights_for_xp, state.arena.next_free_fight,
                       now)) {
    if (cooldown_elapsed(ctx.memory, Cooldown::WatchWaitsForArena, 30, clock))
      kLog.info(
          "CityGuard: waiting: {} of the day's ten arena fights are done, and a watch                  here would take the rest of them with it",
          state.arena.fights_for_xp);
    return {};
  }

  // Without this check each run that gets this far would send StartWork again, only to be refused
  // until the watch opens.
  if (locked_recently(key, clock)) {
    log_why_not(
        ctx.memory, "locked",
        "the game said the town watch is not open for this character yet. Asking again in a few hours",
        clock);
    return {};
  }

  // The from and until hours limit the shift even with townwatch_over_thirst off, because
  // shift_hours does not look at that switch.
  const std::uint8_t hours =
      shift_hours(m, s.cityguard_hours, s.townwatch_from_hour, s.townwatch_until_hour, s.tavern_quest_start);
  if (hours == 0) return {};
  return start_work(session, key, hours, clock);
}

}  // namespace korva_sf_lib::bot::cityguard
