/*
 * Takes a character's tavern through its next step: collecting a city guard shift, advancing an
 * expedition, finishing or skipping a running quest, drinking beer, or starting something new.
 * `run` holds the session lock throughout, branches on the current action, and goes on to beer or
 * a start only when the tavern is idle. `thirst_use` and `start_step` both get their course from
 * `road_of`, so what other modules are told about the thirst agrees with what a start would do.
 * Quest finishes go through `finish_quest`. The refused start and the dungeon hold live in
 * per-character memory, so they carry over from one call to the next.
 */
#include "app/bot/upkeep/tavern/quest.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/module/context.h"
#include "app/bot/services/backoff.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusal_holds.h"
#include "app/bot/services/refusals.h"
#include "app/bot/upkeep/tavern/beer.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/bot/upkeep/tavern/expedition.h"
#include "app/bot/upkeep/tavern/quest_choice.h"
#include "app/bot/upkeep/tavern/quest_memory.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using core::clock::Clock;
using core::clock::LocalTime;
using Action = gs::CurrentAction::Kind;

constexpr core::log::Target kLog("korva_sf_lib::bot::quest");

// In seconds, that is 100 minutes. `road_of` compares for equality, so a single second of thirst
// used makes the day no longer a full one.
constexpr std::uint32_t kFullDayThirst = 6000;

// Splits the time at midnight and drops fractions of a second, giving for example
// 2024-03-05T07:04:09.
std::string time_text(LocalTime t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::seconds>(t - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// Only the Unknown action prints its time in this form; the other actions with an end time print
// the bare time.
std::string optional_time_text(const std::optional<LocalTime>& t) {
  return t ? fmt::format("Some({})", time_text(*t)) : std::string("None");
}

// Ranges from 0 to 1439, with seconds cut off: 07:30:59 gives 450. It is compared with
// `tavern_quest_start`, so that setting counts minutes from local midnight too.
std::uint32_t minute_of_day(LocalTime now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::minutes>(now - day).count());
}

// Whole minutes left until `until`, never below 0.
std::uint64_t minutes_left(LocalTime now, LocalTime until) {
  // Without this check a time already past would give a negative difference, which the unsigned
  // cast turns into a huge wait. Otherwise the result rounds down: 119 seconds left count as 1
  // minute.
  if (until <= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(until - now).count() /
                                    60);
}

bool piecework_runs(const gs::GameState& state) {
  return state.specials.events.contains(gs::Event::PieceworkParty);
}

// A bag without any slots is not full. The explicit test is needed because `all_of` is true for an
// empty range.
bool bag_full(const gs::GameState& state) {
  const auto& bag = state.character.inventory;
  return !bag.empty() &&
         std::all_of(bag.begin(), bag.end(), [](const auto& slot) { return slot.has_value(); });
}

// Counts slots that hold an hourglass item. These are apart from `tavern.quicksand_glasses`, the
// counter that skips are decided on.
std::size_t hourglasses_in_bag(const gs::GameState& state) {
  const auto& bag = state.character.inventory;
  return static_cast<std::size_t>(std::count_if(bag.begin(), bag.end(), [](const auto& slot) {
    return slot && slot->typ.kind == gs::ItemType::Kind::QuickSandGlass;
  }));
}

// A finish that counts: the quest is done for the session report.
core::Result<void> finish_counted(core::Session& session, std::optional<gs::TimeSkip> skip,
                                  const std::string& key) {
  // The tally moves only after the finish succeeded. That includes the case where `finish_quest`
  // accepts the server's answer that the quest was already finished.
  auto finished = finish_quest(session, cmd::FinishQuest{.skip = skip});
  if (finished) session_tally::push(key, SessionTallyKind::QuestDone);
  return finished;
}

// A mushroom skip: the gate granted it through the skip refusal, and it counts once it went through.
core::Result<void> skip_with_mushroom(core::Session& session, const config::BotConfig& s,
                                      const std::string& key, const Clock& clock) {
  // The mushroom is noted after success only, and the amount of 1 matches what `finish_quest`
  // passes to the measured send. Callers must have asked `mushroom_skip_refusal` first, as nothing
  // here checks the budget.
  auto skipped = finish_counted(session, gs::TimeSkip::Mushroom, key);
  if (skipped) mushroom_budget::note_spent(key, 1, s, clock);
  return skipped;
}

void state_summary(const gs::GameState& state, const config::BotConfig& s, module::CharacterMemory& memory,
                   const Clock& clock) {
  const std::string& key = memory.character_key();
  // Leaves before the beer allowance and the action text are worked out when nobody would see the
  // line.
  if (!kLog.enabled(core::log::Level::Debug)) return;
  const gs::Tavern& t = state.tavern;
  const bool idle = t.is_idle(clock.local());
  const std::uint32_t limit = beer_allowance(state, s, key, clock);
  const std::string action = debug_form(t.current_action);
  const bool expedition = t.current_action.kind == Action::Expedition;
  const bool thirst_left = t.thirst_for_adventure_sec > 0;
  // The text compared holds only whether thirst is left, not how much, so a change in seconds,
  // silver or mushrooms alone does not make it a new state.
  if (!once_per_ten_minutes(memory, Once::QuestState,
                            fmt::format("{}|{}|{}|{}", idle, action, expedition, thirst_left), clock))
    return;
  kLog.debug(
      "Quest: thirst={}s idle={} action={} silver={} mushrooms={} beer_drunk={}              limit={} expedition={}",
      t.thirst_for_adventure_sec, idle, action, state.character.silver, state.character.mushrooms,
      t.beer_drunk, limit, expedition);
}

// The running quest: finished when due, else skipped for free, with an hourglass or with a mushroom.
core::Result<void> running_quest(core::Session& session, const config::BotConfig& s,
                                 module::CharacterMemory& memory, const Clock& clock) {
  const std::string& key = memory.character_key();
  const gs::GameState& state = *session.gamestate;
  const LocalTime now = clock.local();
  const auto& busy_until = state.tavern.current_action.busy_until;
  // An action without an end time counts as due; otherwise nothing below could work out a
  // remaining wait. The fight is recorded only after the finish went through, and from the
  // session's current game state.
  if (!busy_until || now >= *busy_until) {
    auto finished = finish_counted(session, std::nullopt, key);
    if (!finished) return finished;
    battle_history::record_fight(session.gamestate.get(), key, battle_history::BattleKind::Quest, "Quest",
                                 "Quest Monster", clock);
    return {};
  }
  // Comes before the paid skips so that neither an hourglass nor a mushroom goes on a wait the
  // event lifts for free. It needs `skip_quests`; the hourglass setting alone does not take this
  // way.
  if (s.skip_quests && piecework_runs(state)) {
    kLog.info("Quest: finishing quest for free (Piecework Party event)");
    return finish_counted(session, std::nullopt, key);
  }

  // Rounded down, so with a minimum of 10 minutes a wait of 9:59 counts as 9 and is left alone. A
  // minimum of 0 lets every wait pass.
  const std::uint64_t remaining = minutes_left(now, *busy_until);
  const bool enabled = s.skip_quests || s.skip_quests_with_hourglass;
  const bool meets = remaining >= s.skip_quests_hourglass_minutes;
  const std::uint32_t counter = state.tavern.quicksand_glasses;
  const std::size_t in_bag = hourglasses_in_bag(state);
  kLog.debug(
      "Quest: hourglass gate: enabled={} (skip_quests={} skip_with_hg={}) meets_min={} (need>={}m, remaining={}m) counter={} inventory={}",
      enabled, s.skip_quests, s.skip_quests_with_hourglass, meets, s.skip_quests_hourglass_minutes, remaining,
      counter, in_bag);
  // Only the branch with a usable hourglass returns. A wait below the minimum, an empty counter,
  // or glasses that merely lie in the bag all go on to the mushroom check below.
  if (enabled && meets) {
    if (counter == 0 && in_bag > 0) {
      kLog.warn(
          "Quest: {} hourglass item(s) are in the inventory but the usable counter is 0. They must be applied/opened before they can skip waits",
          in_bag);
    } else if (counter > 0) {
      kLog.info("Quest: skipping {}m wait with hourglass ({} left)", remaining, counter);
      return finish_counted(session, gs::TimeSkip::Glass, key);
    } else {
      kLog.debug("Quest: hourglass skip enabled but no hourglasses available");
    }
  }

  // An empty result means that the skip is granted; otherwise it holds the reason against it. A
  // refusal is no error: the call ends well and the quest keeps running until a later call.
  if (auto refusal = mushroom_skip_refusal(s, state, key, clock)) {
    kLog.debug("Quest: mushroom skip: {}", *refusal);
    // The info line is for characters whose settings ask for mushroom skips on a tavern that
    // allows them. For the others the reason stays at debug level.
    if (s.skip_quests_with_mush && state.tavern.mushroom_skip_allowed &&
        cooldown_elapsed(memory, Cooldown::PilzWarum, *refusal, 60, clock))
      kLog.info("Quest: not skipping with a mushroom: {}", *refusal);
    return {};
  }
  kLog.info("Quest: skipping {}m wait with mushroom (have {})", remaining, state.character.mushrooms);
  return skip_with_mushroom(session, s, key, clock);
}

// The shortest watch: a wait for a quest that ends sooner is not worth the slot.
constexpr std::chrono::seconds kShortestWatch{3600};
// Refusals with the same words this soon after the last one's hold count as repeats.
constexpr std::chrono::seconds kRefusalRemembered{3600};

// Looks the memory up by key, because the public functions that share this record are handed only
// the key.
module::Slot<std::optional<StartRefusal>>& start_refused(std::string_view key) {
  return module::memory_of(key).of<QuestMemory>().start_refused;
}

// The refused start while its hold stands.
std::optional<StartRefusal> start_refusal_held(std::string_view key, const Clock& clock) {
  // An expired hold is hidden here but not erased. `note_start_refused` still needs the old record
  // to tell whether the next refusal is a repeat.
  auto refusal = start_refused(key).get();
  if (!refusal || clock.monotonic() >= refusal->until) return std::nullopt;
  return refusal;
}

// No quest may start for longer than the shortest watch: a hold that long, a refusal again after its
// back-off, or refusals in a row for that long.
bool start_held_long(std::string_view key, const Clock& clock) {
  // A first refusal held for 600 seconds is short, and the thirst stays usable meanwhile. The same
  // words again after those 600 seconds make `repeats` 1, and from then on the hold counts as long
  // whatever its length.
  const auto refusal = start_refusal_held(key, clock);
  if (!refusal) return false;
  return refusal->until - refusal->at >= kShortestWatch || refusal->repeats > 0 ||
         clock.monotonic() - refusal->first >= kShortestWatch;
}

// What the start step goes for with the thirst left: an expedition, a wait for one (the server is in
// expedition mode and cannot be switched yet), or quests, switching the server to them first.
enum class Road : std::uint8_t { Expedition, WaitForExpedition, Quests, QuestsAfterSwitch };

// Only decides and sends nothing, so `thirst_use` can ask it as freely as `start_step`, which acts
// on the answer.
Road road_of(const gs::Tavern& tavern, const config::BotConfig& s, LocalTime now) {
  const bool quest_mode = tavern.questing_preference == gs::ExpeditionSetting::PreferQuests;
  // The mode counts as changeable only while the day is untouched: no beer drunk and all 6000
  // seconds left. At 5999 it stays as it is.
  const bool can_switch = tavern.beer_drunk == 0 && tavern.thirst_for_adventure_sec == kFullDayThirst;
  const bool expeditions_possible =
      s.auto_expedition && tavern.expeditions.is_open(now) && !tavern.expeditions.available.empty();
  // Outside quest mode this answers Expedition without looking at the thirst, so callers must
  // still see whether an expedition fits. In quest mode the fit is tested here, because the answer
  // then means a switch.
  if (expeditions_possible) {
    if (!quest_mode) return Road::Expedition;
    // Switching over is worth it only for an expedition the thirst covers.
    if (can_switch && s.tavern_prefer_expedition &&
        choose_expedition(tavern.expeditions.available, s, tavern.thirst_for_adventure_sec))
      return Road::Expedition;
    return Road::Quests;
  }
  if (quest_mode) return Road::Quests;
  // Reached outside quest mode with no expedition possible, which includes `auto_expedition` being
  // off. A full day's thirst allows the switch to quests; after the first use of it only waiting
  // is left.
  return can_switch ? Road::QuestsAfterSwitch : Road::WaitForExpedition;
}

// The tavern is idle with thirst: yield to fights, pick quests or expeditions, handle a full bag, start.
core::Result<void> start_step(core::Session& session, const config::BotConfig& s,
                              module::CharacterMemory& memory, const Clock& clock) {
  const std::string& key = memory.character_key();
  const gs::GameState& state = *session.gamestate;
  const gs::Tavern& tavern = state.tavern;
  const LocalTime now = clock.local();

  // Repeated here because `thirst_use` calls the thirst usable in the last hour before the start
  // time. With a start of 480, 07:59 is minute 479 and still waits, while 08:00 goes ahead.
  if (minute_of_day(now) < s.tavern_quest_start) {
    kLog.debug("Quest: holding the day's motivation until the configured start time");
    return {};
  }

  if (one_thing_at_a_time_applies(session.server_url.text(), state.character.mirror)) {
    // `watch` is asked last, so it sees only calls where the arena is switched on and a fight is
    // free. Once it answers no, questing goes on even though the fight is still free.
    if (s.auto_arena && arena_fight_free(state, clock) &&
        recent_attempts::watch(key, state.arena.fights_for_xp, clock)) {
      // The cooldown limits only the log line; the quest is held back whether or not it is
      // printed.
      if (cooldown_elapsed(memory, Cooldown::QuestWaitsArena, 30, clock))
        kLog.info(
            "Quest: waiting: an arena fight is free and this world allows one thing                          at a time, so the arena goes first. Questing resumes once it has had                          its turn.");
      return {};
    }
    // Reached when the arena does not hold the quest back, so the next arena wait is watched from
    // a clean record.
    recent_attempts::clear(key);
    // The order matters: `dungeon_hold_running` stamps the start of its window on the first call.
    // Asked before `fight_due`, it could use the window up while no fight was waiting.
    if (s.auto_dungeon && dungeon::fight_due(key, state, clock) && dungeon_hold_running(key, clock)) {
      if (cooldown_elapsed(memory, Cooldown::QuestWaitsDungeon, 30, clock))
        kLog.info(
            "Quest: waiting: a dungeon fight is free and this world allows one thing                          at a time, so the dungeon goes first. Questing resumes once it has had                          its turn.");
      return {};
    }
  }

  bool switch_to_quests = false;
  switch (road_of(tavern, s, now)) {
    case Road::Expedition:
      // The last argument tells whether the server is still in quest mode and has to be switched
      // over first.
      return start_expedition(session, s, tavern.questing_preference == gs::ExpeditionSetting::PreferQuests);
    case Road::WaitForExpedition:
      kLog.debug(
          "Quest: server is in expedition mode but no expedition is startable and the preference can't be changed yet: waiting instead of forcing a quest");
      return {};
    case Road::QuestsAfterSwitch:
      // Only remembered here. The command goes out after the checks below, so a held refusal, an
      // offer without a fitting quest or a full bag does not change the server's mode for nothing.
      switch_to_quests = true;
      break;
    case Road::Quests:
      break;
  }

  // A start the game refused waits out its hold, as the loop holds the module.
  if (auto held = start_refusal_held(key, clock)) {
    kLog.debug("Quest: the game refused the last quest start ({}); not asking again yet", held->words);
    return {};
  }

  // A quest longer than the thirst left is one the game refuses.
  const std::vector<std::size_t> candidates =
      candidate_positions(tavern.quests, s, tavern.thirst_for_adventure_sec);
  // `choose_quest` is therefore never given an empty list. The positions index `tavern.quests`,
  // and the chosen one is sent to the server as `quest_pos`.
  if (candidates.empty()) return {};
  const bool full = bag_full(state);
  const GoldContext gold{full, s};
  const std::size_t pos = choose_quest(candidates, tavern.quests, gold, s,
                                       wanted_locations(state, s, daily_values::get(key, clock)));

  // Wait ends the call. Ignore, and a town watch that is not open, go on to the start, where
  // `full` is sent as `overwrite_inv`.
  if (full) {
    switch (s.tavern_inventory_full) {
      case config::TavernInventoryFull::Wait:
        if (cooldown_elapsed(memory, Cooldown::BagFullWait, 30, clock))
          kLog.info("Quest: inventory full: waiting for space (Wait mode)");
        return {};
      case config::TavernInventoryFull::Ignore:
        break;
      case config::TavernInventoryFull::DoCityguard:
      case config::TavernInventoryFull::DoCityguardIfMirror:
        if (!cityguard::locked_recently(key, clock)) {
          // Keeps the shift within 1 to 10 hours: a setting of 0 becomes 1, and 12 becomes 10.
          const std::uint8_t hours =
              s.cityguard_hours == 0 ? 1 : std::min<std::uint8_t>(s.cityguard_hours, 10);
          kLog.info("Quest: inventory full, working city guard {}h instead", hours);
          auto worked = core::session::send_command(session, cmd::StartWork{.hours = hours});
          if (!worked) {
            // The failure is handed to the city guard's own record under this key as well as
            // returned to the caller.
            cityguard::note_not_unlocked(key, worked.error(), clock);
            return core::fail(worked.error());
          }
          return {};
        }
        kLog.debug("Quest: inventory full, but the town watch is not open yet");
        break;
    }
  }

  // What the skip decisions need is copied out before the first command is sent. Commands can
  // change or drop the game state, and `chosen`, `tavern` and `state` all refer into it.
  const gs::Quest& chosen = tavern.quests[pos];
  const auto location = static_cast<std::uint8_t>(gs::number(chosen.location_id));
  // Whole minutes rounded down, so 899 seconds count as 14. This is the full length of the quest,
  // since nothing has run off it yet.
  const std::uint32_t length_min = chosen.base_length / 60;
  const std::uint32_t counter = tavern.quicksand_glasses;
  const std::uint32_t mushrooms = state.character.mushrooms;
  const std::optional<std::string> refusal = mushroom_skip_refusal(s, state, key, clock);
  const bool piecework = piecework_runs(state);

  if (switch_to_quests) {
    // If the switch fails, no start is sent, and the failure sets no start hold.
    auto switched = core::session::send_command(
        session, cmd::SetQuestsInsteadOfExpeditions{.value = gs::ExpeditionSetting::PreferQuests});
    if (!switched) return core::fail(switched.error());
  }
  daily_values::add(key, location, clock);
  auto started =
      core::session::send_command(session, cmd::StartQuest{.quest_pos = pos, .overwrite_inv = full});
  if (!started) {
    // A failure that leaves no game state behind is not taken as a refusal by the game and sets no
    // hold. The error is returned either way.
    if (session.gamestate) note_start_refused(key, started.error(), clock);
    return core::fail(started.error());
  }
  // Also drops the repeat count, so a later refusal with the same words begins again at the short
  // back-off.
  forget_start_refused(key);

  const bool hourglass_on = s.skip_quests || s.skip_quests_with_hourglass;
  // At most one skip is used, cheapest first: free during the event, then an hourglass, then a
  // mushroom.
  if (s.skip_quests && piecework) {
    kLog.info("Quest: skipping freshly-started quest for free (Piecework Party)");
    return finish_counted(session, std::nullopt, key);
  }
  // The whole length is measured here, where `running_quest` measures the time left. With a
  // minimum of 10, a 12-minute quest takes an hourglass and an 8-minute one goes on to the
  // mushroom check.
  if (hourglass_on &&
      (s.skip_quests_hourglass_minutes == 0 || length_min >= s.skip_quests_hourglass_minutes) &&
      counter > 0) {
    kLog.info("Quest: skipping freshly-started {}m quest with hourglass ({} left)", length_min, counter);
    return finish_counted(session, gs::TimeSkip::Glass, key);
  }
  // Granted before the start was sent; an empty refusal is the permission that
  // `skip_with_mushroom` relies on.
  if (!refusal) {
    kLog.info("Quest: skipping freshly-started quest with mushroom (have {})", mushrooms);
    return skip_with_mushroom(session, s, key, clock);
  }
  // The quest is left running. A later `run` finds it as the current action and hands it to
  // `running_quest`.
  return {};
}

}  // namespace

// The doubled braces print as single ones. `state_summary` also uses this text to tell one state
// from another, so a new end time makes a new state.
std::string debug_form(const gs::CurrentAction& action) {
  switch (action.kind) {
    case Action::Idle:
      return "Idle";
    case Action::CityGuard:
      return fmt::format("CityGuard {{ hours: {}, busy_until: {} }}", action.hours,
                         action.busy_until ? time_text(*action.busy_until) : std::string("None"));
    case Action::Quest:
      return fmt::format("Quest {{ quest_idx: {}, busy_until: {} }}", action.quest_idx,
                         action.busy_until ? time_text(*action.busy_until) : std::string("None"));
    case Action::Expedition:
      return "Expedition";
    case Action::Unknown:
      break;
  }
  return fmt::format("Unknown({})", optional_time_text(action.busy_until));
}

// The first reason that applies wins, so the order carries meaning. Thirst 0 is Spent even before
// the start time, which lets beer be considered then, while leftover thirst that fits nothing is
// BeforeStartTime as long as the start is an hour or more away.
ThirstUse thirst_use(const gs::GameState& state, const config::BotConfig& settings,
                     std::string_view character_key, const Clock& clock) {
  if (!settings.auto_quest) return ThirstUse::QuestingOff;
  const gs::Tavern& tavern = state.tavern;
  const std::uint32_t thirst = tavern.thirst_for_adventure_sec;
  if (thirst == 0) return ThirstUse::Spent;
  const LocalTime now = clock.local();
  // The day's thirst is kept for the start time; a watch that ends before it takes nothing from it.
  const std::uint32_t minute = minute_of_day(now);
  // The first comparison keeps the subtraction from going below zero. With a start of 600, 09:00
  // leaves exactly 60 minutes and is BeforeStartTime; 09:01 leaves 59 and goes on to the checks
  // below.
  if (minute < settings.tavern_quest_start &&
      std::chrono::minutes(settings.tavern_quest_start - minute) >= kShortestWatch)
    return ThirstUse::BeforeStartTime;
  switch (road_of(tavern, settings, now)) {
    case Road::Expedition:
      // Outside quest mode `road_of` has not compared any expedition with the thirst, so that is
      // done here.
      return choose_expedition(tavern.expeditions.available, settings, thirst) ? ThirstUse::Usable
                                                                               : ThirstUse::NothingFits;
    case Road::WaitForExpedition:
      return ThirstUse::WaitsForExpedition;
    case Road::Quests:
    case Road::QuestsAfterSwitch:
      break;
  }
  if (candidate_positions(tavern.quests, settings, thirst).empty()) return ThirstUse::NothingFits;
  // Only the Wait mode stops quests for good while the bag is full; with the other modes the start
  // step works the city guard or starts anyway.
  if (settings.tavern_inventory_full == config::TavernInventoryFull::Wait && bag_full(state))
    return ThirstUse::BagFullWait;
  // A short first hold still ends as Usable, and `start_step` waits it out itself.
  if (start_held_long(character_key, clock)) return ThirstUse::StartRefused;
  return ThirstUse::Usable;
}

bool thirst_usable(const gs::GameState& state, const config::BotConfig& settings,
                   std::string_view character_key, const Clock& clock) {
  return thirst_use(state, settings, character_key, clock) == ThirstUse::Usable;
}

bool beer_would_help(ThirstUse use) {
  // The other reasons would stand with more thirst too, so `run` goes to the beer step for these
  // two alone.
  return use == ThirstUse::Spent || use == ThirstUse::NothingFits;
}

std::string_view thirst_use_name(ThirstUse use) {
  switch (use) {
    case ThirstUse::Usable:
      return "usable";
    case ThirstUse::Spent:
      return "spent";
    case ThirstUse::QuestingOff:
      return "questing_off";
    case ThirstUse::BeforeStartTime:
      return "before_start_time";
    case ThirstUse::NothingFits:
      return "nothing_fits";
    case ThirstUse::WaitsForExpedition:
      return "waits_for_expedition";
    case ThirstUse::BagFullWait:
      return "bag_full_wait";
    case ThirstUse::StartRefused:
      return "start_refused";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "unknown";
}

void note_start_refused(std::string_view character_key, const core::CoreError& error, const Clock& clock) {
  // Other kinds of error say nothing about the quest itself and leave an earlier record as it is.
  if (!error.is(core::CoreError::Kind::ServerError)) return;
  const core::clock::Instant now = clock.monotonic();
  const std::string words = kept_words(error);
  start_refused(character_key).access([&](std::optional<StartRefusal>& last) {
    // With a hold of 600 seconds set at second 0, the same words count as a repeat until second
    // 4200, which is the hold plus the remembered hour. Other words, or the same ones later, start
    // a new row.
    const bool repeat = last && last->words == words && now < last->until + kRefusalRemembered;
    // A repeat keeps the time of the first refusal in the row. The end of the hold is only a
    // placeholder here, because it depends on the repeat count set next.
    StartRefusal next{repeat ? last->first : now, now, now, words, 0};
    // Stays at the maximum instead of wrapping to 0, which would look like a first refusal and
    // shrink the hold again.
    if (repeat) next.repeats = last->repeats == UINT32_MAX ? last->repeats : last->repeats + 1;
    next.until = now + grown_backoff(error_backoff(error), next.repeats);
    last = std::move(next);
  });
}

void forget_start_refused(std::string_view character_key) {
  start_refused(character_key).reset();
}

core::Result<void> finish_quest(core::Session& session, const cmd::FinishQuest& command) {
  const core::protocol::ServerRules rules = server_rules_for(session.server_url.text());
  // A skip may take a mushroom: the mushroom one was granted by the skip refusal, an hourglass one takes
  // none; the callers count what it took.
  const bool mushroom_skip = command.skip == gs::TimeSkip::Mushroom;
  // Any skip goes through the measured send, with an expected cost of 1 for a mushroom and 0
  // otherwise. A finish without a skip is sent plainly.
  auto sent = command.skip ? mushroom_budget::send_measured(session, command, mushroom_skip ? 1 : 0)
                           : core::session::send_command(session, command);
  if (!sent) {
    const std::string text = sent.error().to_string();
    // The words are accepted as success only where the server's rules allow it; elsewhere they
    // remain a real failure. Lowercasing first makes the match independent of how the server
    // capitalises them.
    if (!rules.sessionid_invalid_may_be_a_refusal ||
        core::unicode::lower_unicode(sent.error().whole_text()).find("sessionid invalid") ==
            std::string::npos)
      return core::fail(sent.error());
    kLog.debug("Quest: the server says this quest is already finished ({})", text);
  }
  // Also runs after the already-finished answer, so the game state is refreshed in that case too.
  // A failed Update is returned as the failure of the whole finish.
  if (rules.quest_finish_needs_update) {
    auto updated = core::session::send_command(session, cmd::Update{});
    if (!updated) return core::fail(updated.error());
  }
  return {};
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  if (!s.auto_quest) return {};
  const Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  // Held until `run` returns, across every command sent, because the steps keep references into
  // the game state between them.
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());

  state_summary(*session.gamestate, s, ctx.memory, clock);

  switch (session.gamestate->tavern.current_action.kind) {
    case Action::CityGuard: {
      auto collected = cityguard::collect_reward(session, clock);
      if (!collected) return core::fail(collected.error());
      return {};
    }
    case Action::Expedition: {
      kLog.debug("Quest: expedition active, checking stage");
      auto step = expedition_step(session, s, key, clock);
      if (!step) return core::fail(step.error());
      // A run that is over ends the call. Any other outcome goes on to the idle check below, so a
      // new start can follow in the same call.
      if (*step == StepEnd::RunOver) return {};
      // The expedition step may have left the session without a game state, and the code below
      // dereferences it.
      if (!session.gamestate) return core::fail(core::CoreError::empty_response());
      break;
    }
    case Action::Quest:
      return running_quest(session, s, ctx.memory, clock);
    default:
      break;
  }

  // Idle and Unknown come here straight from the switch. The tavern's own idle test decides, so an
  // unknown action still in progress starts nothing.
  if (!session.gamestate->tavern.is_idle(clock.local())) return {};
  // Thirst too short for anything on offer counts as spent: a beer is what lets the day go on. Thirst
  // held back otherwise is the start step's to tell.
  if (beer_would_help(thirst_use(*session.gamestate, s, key, clock)))
    return beer_step(session, s, ctx.memory, clock);
  // Reached for the reasons beer does not help with as well; the start step then logs or waits as
  // each requires.
  return start_step(session, s, ctx.memory, clock);
}

bool dungeon_hold_running(std::string_view character_key, const core::clock::Clock& clock) {
  constexpr std::chrono::seconds kDungeonHold{180};
  const core::clock::Instant now = clock.monotonic();
  // With a first call at second 100, the answer is true up to second 279 and false from 280. The
  // stamp stays after that, so later calls keep answering false and the quest is not held again
  // for the same wait.
  return module::memory_of(character_key).of<QuestMemory>().dungeon_hold_since.access([&](auto& since) {
    if (!since) {
      since = now;
      return true;
    }
    // A stamp that lies ahead of the clock has no measurable age and still counts.
    return now < *since || now - *since < kDungeonHold;
  });
}

void forget_dungeon_hold(std::string_view character_key) {
  module::memory_of(character_key).of<QuestMemory>().dungeon_hold_since.reset();
}

}  // namespace korva_sf_lib::bot::quest
