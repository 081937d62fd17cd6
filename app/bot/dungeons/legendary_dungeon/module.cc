/*
 * Plays a character's dungeon run by reading the current state, choosing a command, sending it and
 * judging from the answer whether anything moved. The gates and the remembered progress are looked
 * at once, then iterations follow until one reports Done or fails, the limit is reached or a stop
 * comes in. An iteration holds the session lock from reading the status to evaluating the answer,
 * so nobody else changes the state in between. The repeat count and the ladder position outlive a
 * run through the per-character memo, while the set of tried commands starts empty with each run.
 */
#include "app/bot/dungeons/legendary_dungeon/module.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>

#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/dungeons/legendary_dungeon/decisions.h"
#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/bot/dungeons/legendary_dungeon/traces.h"
#include "app/bot/models/dungeon_run.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/event_windows.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/refusals.h"
#include "app/bot/services/unmoved.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_json.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/legendary_dungeon.h"
#include "core/gamestate_json/legendary_dungeon.h"
#include "core/gamestate_json/out.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace clk = korva_sf_core::clock;
using Status = gs::LegendaryDungeonStatus::Kind;
using Kind = LdAction::Kind;

constexpr core::log::Target kLog("korva_sf_lib::bot::legendary_dungeon");
constexpr std::string_view kModule = "legendary_dungeon";
constexpr std::chrono::milliseconds kPause(50);
constexpr std::uint32_t kMaxActions = 100;  // the setting's slider ends there
// Compared with the repeats after the first sight: a state seen ten times in a row has nine
// repeats and counts as stuck.
constexpr std::uint32_t kStuckAfter = 9;

// Tried in this order when a state does not move.
constexpr std::array<Kind, 7> kLadder = {Kind::ForcedContinue, Kind::Interact,   Kind::RoomInteract,
                                         Kind::DeclineOffer,   Kind::CollectKey, Kind::FightMonster,
                                         Kind::LeaveRoom};

// True when `hp` is news for the character (and keeps it).
bool out_of_health_is_new(std::string_view key, std::int64_t hp) {
  // exchange stores the new value and hands back the old one, so asking is also remembering. Only
  // the current HP is compared: 0 of 1000 followed by 0 of 1200 is no news.
  return legendary_dungeon_memory(key).out_of_health.exchange(hp) != hp;
}

// True the first time the character's healing is announced.
bool first_sight_of_healing(std::string_view key) {
  return !legendary_dungeon_memory(key).healing_seen.exchange(true);
}

// Walks the answer piece by piece, split at '&', and looks at the start of each piece, so the word
// inside another piece's value does not count. In "sessionid:x&iadungeon:0/0" the first piece
// fails, is cut off with its '&', and the second matches. An empty answer gives false.
bool has_run_piece(std::string_view answer) {
  while (true) {
    const auto amp = answer.find('&');
    if (answer.substr(0, amp).starts_with("iadungeon")) return true;
    if (amp == std::string_view::npos) return false;
    answer.remove_prefix(amp + 1);
  }
}

std::string now_text(const clk::Clock& clock) {
  namespace gj = korva_sf_core::gamestate_json;
  // The clock is read once and the offset derived from that same reading, so the two cannot fall
  // on different sides of a clock change.
  const clk::LocalTime now = clock.local();
  return gj::time_stamp_text(now, gj::local_offset(clock, now), false);
}

std::uint64_t millis_since(clk::Instant start, const clk::Clock& clock) {
  const clk::Instant now = clock.monotonic();
  // The result is unsigned: a negative difference would wrap to a huge number, so it is reported
  // as 0.
  if (now < start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// What the module remembers of the state across iterations and runs (mirrored in the progress memo).
struct Memory {
  std::optional<std::string> signature;  // the long form
  std::uint32_t repeats = 0;
  std::uint64_t rung = 0;
};

// One object serves one module run. It keeps references into the context, which therefore has to
// outlive it; what must survive the run goes through the progress memo.
class Run {
 public:
  explicit Run(const module::ModuleContext& ctx)
      : ctx_(ctx), shared_(*ctx.session), clock_(*ctx.env.clock), key_(ctx.character_key) {}

  core::Result<void> go();

 private:
  // Continue asks for another iteration after the pause, Done ends the run as a success. Failures
  // travel in the Result instead.
  enum class Next : std::uint8_t { Continue, Done };
  core::Result<Next> iteration(std::uint32_t index);
  // To be called after a change to mem_ that the next run should see, since that run starts from
  // the memo and not from this object.
  void remember() { remember_progress(key_, mem_.signature, mem_.repeats, mem_.rung); }
  void forget_state() {
    mem_ = Memory{};
    remember();
  }
  // The state did not move whatever was sent: the character pauses.
  Next stuck(const gs::LegendaryDungeon& run, const std::string& signature) {
    kLog.warn(
        "LD: stuck in {}, so this cycle stops here rather than repeating itself at the server. floor {}, {} of {} HP, {} keys",
        signature, run.current_floor, run.current_hp, run.max_hp, run.keys);
    // The reset below touches this run's copy and is not followed by remember(), so what
    // hold_off() left in the memo is not written over from here.
    hold_off(key_, clock_);
    mem_ = Memory{};
    return Next::Done;
  }

  const module::ModuleContext& ctx_;
  node::SharedSession& shared_;
  const clk::Clock& clock_;
  const std::string& key_;
  const config::BotConfig& settings() const { return ctx_.settings; }

  // Working copy of the memo, loaded by go() once the pause check has passed.
  Memory mem_;
  std::uint32_t forced_continues_ = 0;
  bool first_state_logged_ = false;
  // Commands sent in this run whose answers moved nothing since the last answer that moved the state.
  std::set<std::string, std::less<>> tried_;
};

core::Result<void> Run::go() {
  const config::BotConfig& s = settings();
  if (!s.auto_legendary_dungeon) return {};
  {
    // Reading needs the shared lock only. The scope has to end before the loop: iteration() takes
    // the same lock exclusively on this thread and would otherwise wait for itself.
    std::shared_lock lock(shared_.lock);
    const auto& state = shared_.session.gamestate;
    // A missing game state is an error, unlike the gates after it, which end the run quietly as a
    // success.
    if (!state) return tl::unexpected(core::CoreError::empty_response());
    if (!legendary_dungeon_open(*state, clock_)) {
      diag::skip(s.diagnostic_logging, kModule, "event_not_live");
      return {};
    }
    if (auto busy = blocking_tavern_action(shared_.session.server_url.text(), *state, clock_)) {
      diag::skip(s.diagnostic_logging, kModule, "character_busy");
      kLog.debug("LD: nicht jetzt, der Charakter ist {}", *busy);
      return {};
    }
    if (!known_theme(state->legendary_dungeon.theme)) {
      warn_unknown_theme(key_);
      return {};
    }
  }
  // A setting of 0 still gives one action, and 4294967295 gives 100.
  const std::uint32_t limit = std::clamp<std::uint32_t>(s.legendary_dungeon_max_actions, 1, kMaxActions);

  if (auto memo = progress_memo(key_)) {
    // During the pause nothing is sent and the memo stays untouched. At the exact end of the hold
    // the comparison fails and the run goes on.
    if (memo->hold_until && clock_.monotonic() < *memo->hold_until) return {};
    // Picks up the count where the last run left it. With a limit of one action per run, a state
    // that never moves would otherwise look new each time and never reach the ladder.
    mem_ = Memory{memo->state, memo->count, memo->step};
  }

  for (std::uint32_t index = 0; index < limit; ++index) {
    auto next = iteration(index);
    if (!next) return tl::unexpected(next.error());
    if (*next == Next::Done) return {};
    // The lock was released when iteration() returned, so other users of the session get their
    // turn during the pause. A stop during the wait ends the run without an error.
    if (!ctx_.env.waiter->wait_for(ctx_.stop, kPause)) return {};
  }
  kLog.debug("Legendary dungeon: reached max iterations ({}), will continue next cycle", limit);
  return {};
}

core::Result<Run::Next> Run::iteration(std::uint32_t index) {
  const config::BotConfig& s = settings();
  const bool trace = s.legendary_dungeon_trace;
  std::unique_lock lock(shared_.lock);
  core::Session& session = shared_.session;
  if (!session.gamestate) return tl::unexpected(core::CoreError::empty_response());
  const gs::GameState& state = *session.gamestate;
  // The status depends on the time as well as on the stored state, so it is worked out anew in
  // each iteration.
  const gs::LegendaryDungeonStatus status = state.legendary_dungeon.status(clock_.local());
  kLog.debug("LD iteration {}: status={}", index, status_text(status));

  const bool with_run = carries_run(status);
  const bool healing = status.kind == Status::Healing;
  std::optional<LdTraceSnapshot> before;
  if (trace && with_run) before = snapshot_of(*status.dungeon);

  // Healing is left out because a healing run has its own path below. The row is closed on each
  // such iteration, while the message appears only when the HP value differs from the last one
  // reported.
  if (with_run && !healing && status.dungeon->current_hp < 1) {
    const gs::LegendaryDungeon& run = *status.dungeon;
    if (out_of_health_is_new(key_, run.current_hp))
      kLog.info(
          "LD: the run is out of health ({} of {}). Healing runs at a hundred per cent a day, so this waits unless a revive is paid for.",
          run.current_hp, run.max_hp);
    models::dungeon_run::close_run(key_, true);
    return Next::Done;
  }

  const std::string signature = state_signature(status);
  bool repeat = false;
  if (with_run && !healing) {
    const gs::LegendaryDungeon& run = *status.dungeon;
    // For example "Entered|Generic|BronzeChest|3|900|2". A change in floor, HP or keys makes it a
    // different state, even if the room looks the same.
    std::string long_form =
        fmt::format("{}|{}|{}|{}", signature, run.current_floor, run.current_hp, run.keys);
    if (mem_.signature == long_form) {
      const std::uint32_t old = mem_.repeats;
      mem_.repeats = old == std::numeric_limits<std::uint32_t>::max() ? old : old + 1;
      // The first sight stores 0 repeats, the second raises them to 1 with repeat still false, and
      // the third finds 1 and sets repeat. The decided action thus gets a second look before the
      // ladder replaces it outright.
      repeat = old >= 1;
      if (mem_.repeats >= kStuckAfter) {
        return stuck(run, signature);
      }
      remember();
    } else {
      // A state that differs starts at the bottom of the ladder again.
      mem_ = Memory{std::move(long_form), 0, 0};
      remember();
    }
    if (!first_state_logged_) {
      first_state_logged_ = true;
      auto count = [](const auto& slots) {
        return std::count_if(slots.begin(), slots.end(), [](const auto& x) { return x.has_value(); });
      };
      kLog.info("LD: floor {}/{}, {} of {} HP, {} keys, {} blessings, {} curses, in {}", run.current_floor,
                run.max_floor, run.current_hp, run.max_hp, run.keys, count(run.blessings), count(run.curses),
                signature);
    }
  } else {
    // Without a run, or while it heals, there is nothing to count, and an older count must not
    // carry over into the state that follows.
    forget_state();
  }

  LdDecision decision = choose_action(status, state, s, key_, mem_.repeats, forced_continues_, clock_);
  std::optional<LdAction> action = decision.action;
  bool from_rung = false;
  // The ladder steps in when no action was decided for an active run, or when the state repeats;
  // in the second case it overrides the decision.
  if (((!action && with_run && !healing) || repeat) && mem_.rung < kLadder.size()) {
    const LdAction rung = plain(kLadder[mem_.rung]);
    if (!action) {
      kLog.warn(
          "LD: in {} weiss dieses Modul keinen Befehl. Es versucht {}, damit der Lauf nicht bis zum Eventende steht. Welche Sprosse hilft, gehoert danach in die Zuordnung.",
          signature, action_name(rung.kind));
    } else {
      kLog.info("LD: nothing moved in {} actions, trying {} before leaving this cycle", mem_.repeats,
                action_name(rung.kind));
    }
    action = rung;
    from_rung = true;
    // The position moves on and is saved before anything is sent, so a refused rung is not the one
    // tried next, not even in the next run.
    ++mem_.rung;
    remember();
  }
  // A command whose answer in this run left the state as it was, or that the engine's watch holds, is not
  // sent again: the next rung is tried instead, and with none left the state is stuck.
  if (action && (with_run || action->kind == Kind::ForcedContinue)) {
    bool sent_here = false;
    while (action) {
      // The command's text is its identity, so a rung that comes to the same command as the
      // decision is recognised. In a chest room that never moves, the decided interact goes out
      // first, then ForcedContinue; the Interact rung is the same command and is skipped for
      // RoomInteract. Four more rungs follow, and after seven commands the ladder is used up and
      // the character is stuck.
      const std::string text = command_of(*action).diagnostic_text();
      const bool tried = tried_.contains(text);
      if (!tried && !unmoved::waits(ctx_.memory, command_of(*action), clock_)) break;
      sent_here = sent_here || tried;
      if (with_run && !healing && mem_.rung < kLadder.size()) {
        const LdAction rung = plain(kLadder[mem_.rung]);
        kLog.info("LD: {} moved nothing here, trying {} before leaving this cycle", action_name(action->kind),
                  action_name(rung.kind));
        action = rung;
        from_rung = true;
        ++mem_.rung;
        remember();
        continue;
      }
      if (with_run && !healing) return stuck(*status.dungeon, signature);
      // Tells the two reasons apart: a command that failed to move anything in this very run is
      // worth a warning, one merely held from earlier cycles is not.
      if (sent_here) {
        kLog.warn("LD: {} moved nothing in {}, so this cycle stops here rather than asking again",
                  action_name(action->kind), status_text(status));
      } else {
        kLog.debug("LD: {} has shown no effect in the last cycles; asking again later",
                   action_name(action->kind));
      }
      return Next::Done;
    }
  }
  // The flag describes the decided action. Once a rung has replaced that action, a refusal says
  // nothing about early re-entry.
  const bool early_reentry = decision.early_reentry && !from_rung;

  if (healing) {
    if (first_sight_of_healing(key_)) {
      if (trace) {
        kLog.info("LD: Heilung erkannt ({}), Mitschnitt ist an und zeichnet sie auf.", signature);
      } else {
        kLog.info(
            "LD: Heilung erkannt ({}), Mitschnitt ist AUS. Ohne `legendary_dungeon_trace` bleibt dieser Zustand unbeschrieben.",
            signature);
      }
    }
    if (trace && decision.healing_share && healing_record_due(key_, *decision.healing_share)) {
      LdTraceRecord r;
      r.at = now_text(clock_);
      r.cmd = std::string(kStateRecord);
      r.before = before.value_or(LdTraceSnapshot{});
      // The state record has used up the snapshot, so a command sent in this same iteration is
      // recorded with an empty one and does not repeat the healing.
      before.reset();
      if (session.raw_answer && has_run_piece(*session.raw_answer))
        r.raw = redact_response(*session.raw_answer);
      r.healing = decision.healing;
      r.rtt_ms = 0;
      write_trace(key_, std::move(r));
      // Keeps the next answer on this session, whoever asks for it, so that a later healing record
      // can include it. If no command follows here, the flag stays on after the run.
      session.keep_raw_answer = true;
    }
  }

  if (!action) {
    if (!with_run || healing) {
      kLog.debug("Legendary dungeon: no action needed (iteration {})", index);
    } else {
      kLog.warn(
          "LD: in {} hat auch die letzte Sprosse der Leiter nichts bewegt. Dieser Lauf steht, bis jemand die Zuordnung ergaenzt.",
          signature);
    }
    return Next::Done;
  }

  // Outside a run the stuck check above does not look: a command whose answer showed no run and no other
  // change is not sent again this cycle, and after three such cycles once an hour only.
  // The forced continues of a state not understood have their own count.
  const bool watch_unmoved = !with_run && action->kind != Kind::ForcedContinue;
  const std::string unmoved_key = fmt::format("ld_{}", action_name(action->kind));
  if (watch_unmoved && unmoved::waits(ctx_.memory, unmoved_key, clock_)) {
    kLog.debug("LD: {} has shown no effect in the last cycles; asking again later",
               action_name(action->kind));
    return Next::Done;
  }

  // Sending. The status points into the game state, which the answer may replace: everything it is
  // needed for is taken before the command goes out.
  const core::Command command = command_of(*action);
  kLog.info("{}", info_line(*action));
  if (trace) session.keep_raw_answer = true;
  const bool fight = action->kind == Kind::FightMonster;
  const bool escape = action->kind == Kind::EscapeMonster;
  std::optional<PreFightSnapshot> pre;
  if (fight || escape) pre = pre_fight_snapshot(key_, status, s);

  const clk::Instant sent_at = clock_.monotonic();
  // Mushrooms are granted to a revive alone; any other command is sent with a grant of 0.
  const std::uint32_t granted = action->kind == Kind::BuyLife ? action->mushrooms : 0;
  const auto send_it = [&] {
    return mushroom_budget::send_granted(session, command, key_, granted, s, clock_);
  };
  core::Result<gs::GameState*> sent = nullptr;
  bool moved = true;
  std::uint32_t cycles = 0;
  if (watch_unmoved) {
    const unmoved::Change change{unmoved_key, [this](const gs::GameState& st) {
                                   const gs::LegendaryDungeonStatus now =
                                       st.legendary_dungeon.status(clock_.local());
                                   // Any state with a run reads the same here, so what counts as
                                   // movement is getting into a run or a change between the states
                                   // without one.
                                   return carries_run(now) ? std::string("a run") : status_text(now);
                                 }};
    auto watched = unmoved::send(ctx_.memory, session, change, clock_, send_it);
    if (!watched) return Next::Done;  // looked at above
    sent = std::move(watched->result);
    moved = watched->moved;
    cycles = watched->cycles;
  } else {
    sent = send_it();
  }
  if (trace) {
    LdTraceRecord r;
    r.rtt_ms = millis_since(sent_at, clock_);
    r.at = now_text(clock_);
    r.cmd = std::string(trace_command_name(command));
    r.args = core::command::serialize_to_value(command);
    r.before = before.value_or(LdTraceSnapshot{});
    // Doors and reasoning belong to the decision; on a rung's record they would explain a command
    // they did not choose.
    if (!from_rung) {
      if (decision.doors) r.before.doors = decision.doors;
      r.decision = decision.decision;
    }
    if (sent) {
      r.raw = session.raw_answer ? redact_response(*session.raw_answer) : std::string();
    } else {
      r.error = redact_error(sent.error().to_string());
    }
    write_trace(key_, std::move(r));
  }
  // Runs after failures too, and after the trace has read the answer, so a kept answer is not
  // taken for that of a later command.
  session.keep_raw_answer = false;
  session.raw_answer.reset();

  if (!sent) {
    // Comes before the refusals: a cancelled command was not turned down by the server and must
    // not block early re-entry or be logged as a refused rung.
    if (sent.error().was_cancelled()) return tl::unexpected(sent.error());
    const std::string error = sent.error().to_string();
    if (action->kind == Kind::Enter && early_reentry) {
      kLog.warn(
          "LD: vor voller Heilung wieder hinein wurde abgelehnt ({}). Bis zum Eventende wird wieder auf 100 % gewartet.",
          error);
      refuse_early_reentry(key_);
      return Next::Done;
    }
    if (from_rung) {
      kLog.warn(
          "LD: die Sprosse {} wurde in {} abgelehnt ({}). Der Zyklus geht zur naechsten Sprosse, statt hier aufzuhoeren.",
          command.diagnostic_text(), signature, error);
      return Next::Continue;
    }
    return tl::unexpected(sent.error());
  }

  // The commands whose answer left the state as it was: all of them are new again once one moves it.
  if (!watch_unmoved) {
    // One answer that moves the state empties the whole set, because a command that was useless
    // before may work in the new situation.
    if (unmoved::showed_none(ctx_.memory, command, clock_)) {
      tried_.insert(command.diagnostic_text());
    } else {
      tried_.clear();
    }
  }
  // Only a pick the server took is a row of the ledger.
  if (!from_rung && decision.door_row) record_door_pick(key_, std::move(*decision.door_row));
  const gs::GameState* after = *sent;
  if (watch_unmoved && after != nullptr) {
    const gs::LegendaryDungeonStatus now = after->legendary_dungeon.status(clock_.local());
    if (!moved) {
      // Equality rather than "at least": the warning appears when the count reaches the threshold
      // and is not repeated by the hourly attempts after it.
      if (cycles == unmoved::kCyclesBeforeWait)
        kLog.warn(
            "LD: {} was sent in {} cycles and the game still shows no run ({}). Asking once an hour from here.",
            action_name(action->kind), cycles, status_text(now));
      return Next::Done;
    }
  }
  // Pairs the snapshot from before the send with the status after it; the flag tells a fight from
  // an escape.
  if (pre) learn(*pre, after->legendary_dungeon.status(clock_.local()), fight);
  if (fight)
    battle_history::record_fight(after, key_, battle_history::BattleKind::LegendaryDungeon,
                                 "Legendary Dungeon", "Legendary Monster", clock_);
  if (action->kind == Kind::BuyLife) {
    // Only a purchase that went through counts against the run's budget and heals.
    add_revive_mushrooms(key_, action->mushrooms);
    add_bought_life(key_);
  }
  return Next::Continue;
}

}  // namespace

// A room gives phase, type and encounter, such as "Entered|Generic|BronzeChest", with the id added
// for a monster so that two different monsters do not count as one state. Other states give their
// number, such as "Discriminant(5)" for Healing.
std::string state_signature(const gs::LegendaryDungeonStatus& status) {
  if (status.kind == Status::Room) {
    std::string encounter(korva_sf_core::gamestate_json::encounter_kind_name(status.encounter));
    if (status.encounter.kind == gs::RoomEncounter::Kind::Monster)
      encounter += fmt::format("({})", status.encounter.monster_id);
    return fmt::format("{}|{}|{}", gs::variant_name(status.status), gs::variant_name(status.typ), encounter);
  }
  return fmt::format("Discriminant({})", static_cast<unsigned>(status.kind));
}

std::string status_text(const gs::LegendaryDungeonStatus& status) {
  static constexpr std::string_view kNames[] = {"Unavailable", "NotEntered", "Ended",
                                                "DoorSelect",  "PickGem",    "Healing",
                                                "Room",        "TakeItem",   "Unknown"};
  // The kind is used as an index without a check, so the names must follow the order of the enum
  // and cover all of its values.
  const std::string_view name = kNames[static_cast<std::size_t>(status.kind)];
  if (status.kind == Status::Room) return fmt::format("{}({})", name, state_signature(status));
  return std::string(name);
}

core::Result<void> run(const module::ModuleContext& ctx) {
  return Run(ctx).go();
}

}  // namespace korva_sf_lib::bot::legendary_dungeon
