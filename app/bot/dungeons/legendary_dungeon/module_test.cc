// The Legendary Dungeon module against the loopback game server: the iteration limit, the state memory with
// its ladder and the pause of a stuck character, the run out of health, unreadable states, refusals (early
// re-entry, a ladder rung, any other), the lock left free between actions, the revive spend recorded only
// for a purchase that went through, and the trace records.
#include "app/bot/dungeons/legendary_dungeon/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/dungeons/legendary_dungeon/decisions.h"
#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/bot/dungeons/legendary_dungeon/traces.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/models/dungeon_run.h"
#include "app/bot/module/memory.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::log::Level;
using korva_testing::LogCapture;
using std::chrono::hours;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

constexpr std::string_view kTarget = "korva_sf_lib::bot::legendary_dungeon";

// The numbers of an "iadungeon" answer for a run in one stage.
struct RunAnswer {
  std::int64_t stage = 10;  // RoomEntered
  std::int64_t hp = 900, max_hp = 1000;
  std::int64_t floor = 3, keys = 2;
  std::int64_t room = 1;  // Generic; in DoorSelect the left door
  std::int64_t right_door = 1003;
  std::int64_t encounter = 0;  // BronzeChest
  std::int64_t left_trap = 0;

  std::string text() const {
    std::vector<std::int64_t> n(48, 0);
    n[2] = hp;
    n[3] = hp;
    n[4] = max_hp;
    n[15] = stage;
    n[17] = floor;
    n[18] = 10;
    n[19] = room;
    n[20] = right_door;
    n[22] = encounter;
    n[25] = left_trap;
    n[39] = keys;
    std::string out = "iadungeon:";
    for (std::size_t i = 0; i < n.size(); ++i)
      out += (i ? "/" : "") + std::to_string(n[i]);
    return out;
  }
};

class LdModule : public ::testing::Test {
 protected:
  LdModule() {
    reset_all();
    session = f.make_session();
    {
      std::unique_lock lock(session->lock);
      EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    }
    clear_sent();
    f.settings.min_mushrooms = 0;
    f.settings.legendary_dungeon_max_actions = 20;
    f.settings.use_mushrooms_legendary = false;
    const auto now = f.clock->local();
    auto& ld = st().legendary_dungeon;
    ld.theme = gs::LegendaryDungeonTheme::VileVacation;
    ld.start = now - hours(1);
    ld.end = now + hours(48);
    set_run(RunAnswer{});
  }
  ~LdModule() override { reset_all(); }

  static void reset_all() {
    bot::module::forget_all_memories_for_tests();
    reset_learned_for_tests();
    reset_salt_for_tests();
    models::dungeon_run::reset_cache_for_tests();
  }

  gs::GameState& st() { return *session->session.gamestate; }
  gs::LegendaryDungeon& run() { return *st().legendary_dungeon.active; }
  void set_run(const RunAnswer& r) {
    auto& active = st().legendary_dungeon.active;
    if (!active) active.emplace();
    std::vector<std::int64_t> n;
    const std::string t = r.text().substr(10);
    std::size_t at = 0;
    while (at <= t.size()) {
      const auto slash = t.find('/', at);
      n.push_back(std::stoll(t.substr(at, slash - at)));
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
    ASSERT_TRUE(active->update_from_list(n));
  }

  core::Result<void> run_once() { return f.run_module(legendary_dungeon::run, session); }

  Strings sent() {
    Strings out = f.sent();
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ = f.sent().size();
    return out;
  }
  void clear_sent() { seen_ = f.sent().size(); }

  engine::testing::BotFixture f;
  node::SessionHandle session;
  std::size_t seen_ = 0;
};

TEST_F(LdModule, TheIterationLimitIsClampedToOneToAHundred) {
  struct Case {
    std::uint32_t setting;
    std::size_t commands;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {5, 5}, {4294967295u, 100}};
  for (const Case& c : cases) {
    bot::module::forget_all_memories_for_tests();
    f.settings.legendary_dungeon_max_actions = c.setting;
    // Every answer moves the run a floor on, so no state repeats.
    for (int i = 0; i < 120; ++i) {
      RunAnswer r;
      r.stage = 100;  // RoomFinished: leave the room
      r.floor = 4 + i;
      f.answer(r.text());
    }
    LogCapture logs;
    ASSERT_TRUE(run_once()) << c.setting;
    EXPECT_EQ(sent().size(), c.commands) << c.setting;
    if (c.commands == 100) {
      EXPECT_TRUE(logs.contains("Legendary dungeon: reached max iterations (100), will continue next cycle"));
    }
    std::lock_guard lock(f.mu);
    f.script.clear();
  }
}

// The same room after every answer: no command goes to it twice in a run, so the decided interact is
// followed by the rungs it is not, and with none left the character pauses. Across runs, a command the
// engine holds (three answers that moved nothing) is passed over for the next rung.
TEST_F(LdModule, ARepeatingRoomClimbsTheLadderWithoutRepeatingACommandThenPausesTheCharacter) {
  const std::string stuck =
      "LD: stuck in Entered|Generic|BronzeChest, so this cycle stops here rather than repeating itself at the server. floor 3, 900 of 1000 HP, 2 keys";
  const struct {
    int after;  // seconds since the row before
    std::uint32_t actions;
    Strings sent;
    Strings warned;
  } rows[] = {
      {0,
       20,
       {"IADungeonInteract:40", "IADungeonInteract:70", "IADungeonInteract:50", "IADungeonInteract:42",
        "IADungeonInteract:60", "IADungeonInteract:20", "IADungeonInteract:51"},
       {stuck}},
      {899, 1, {}, {}},  // the pause
      {1, 1, {"IADungeonInteract:40"}, {}},
      {0, 1, {"IADungeonInteract:40"}, {}},  // its third answer that moved nothing: the engine holds it
      {0, 1, {"IADungeonInteract:70"}, {}},
      {0, 1, {"IADungeonInteract:50"}, {}},  // the held interact is passed over
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.sent));
    f.clock->advance(seconds(row.after));
    f.settings.legendary_dungeon_max_actions = row.actions;
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), row.sent);
    EXPECT_EQ(logs.messages(kTarget, Level::Warn), row.warned);
    EXPECT_FALSE(logs.contains("held back")) << "nothing is sent that the engine refuses";
  }
}

TEST_F(LdModule, ARunOutOfHealthClosesItsRowAndSendsNothing) {
  models::dungeon_run::Choice open;
  open.hp_share = 30;
  models::dungeon_run::append(f.key(), {open});
  RunAnswer r;
  r.hp = 0;
  set_run(r);
  LogCapture logs;
  ASSERT_TRUE(run_once());
  ASSERT_TRUE(run_once());
  run().max_hp = 1200;
  run().current_hp = 0;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      (Strings{
          "LD: the run is out of health (0 of 1000). Healing runs at a hundred per cent a day, so this waits unless a revive is paid for."}))
      << "once per reported value";
  const auto rows = models::dungeon_run::load(f.key());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].died, true);
  EXPECT_EQ(rows[0].hp_change, -30);
}

// A state the module cannot read gets a forced continue; one whose answer left it as it was is not sent
// again in the run, and once the engine holds it (three such answers) the runs send nothing.
TEST_F(LdModule, AnUnreadableStateGetsAForcedContinueUntilOneMovesNothing) {
  RunAnswer r;
  r.stage = 55;
  set_run(r);
  const std::string warned =
      "LD: ForcedContinue moved nothing in Unknown, so this cycle stops here rather than asking again";
  const struct {
    Strings sent;
    Strings warned;
  } rows[] = {
      {{"IADungeonInteract:70"}, {warned}},
      {{"IADungeonInteract:70"}, {warned}},
      {{"IADungeonInteract:70"}, {warned}},
      {{}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.sent));
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), row.sent);
    EXPECT_EQ(logs.messages(kTarget, Level::Warn), row.warned);
    EXPECT_FALSE(logs.contains("held back")) << "nothing is sent that the engine refuses";
  }
  // An answer that moves the state makes the forced continue new again.
  f.clock->advance(seconds(3600));
  RunAnswer moved = r;
  moved.hp = 800;
  f.answer(moved.text());
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"IADungeonInteract:70", "IADungeonInteract:70"}));
}

TEST_F(LdModule, ARefusedEarlyReentryWaitsForAFullHealingAfterwards) {
  f.settings.legendary_dungeon_reentry_percent = 50;
  RunAnswer r;
  r.stage = 101;  // Healing
  set_run(r);
  run().healing_start = f.clock->local() - hours(12);  // 50 %
  f.answer("error:not possible right now");
  LogCapture logs;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IADungeonStart:8/0"});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Warn),
      Strings{
          "LD: vor voller Heilung wieder hinein wurde abgelehnt (Server responded with error: not possible right now). Bis zum Eventende wird wieder auf 100 % gewartet."});
  EXPECT_TRUE(early_reentry_refused(f.key()));
  EXPECT_TRUE(logs.contains(
      "LD: Heilung erkannt (Discriminant(5)), Mitschnitt ist AUS. Ohne `legendary_dungeon_trace` bleibt dieser Zustand unbeschrieben."));

  f.clock->advance(seconds(3600));
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty()) << "the target is now 100 %";
  run().healing_start = f.clock->local() - hours(25);
  f.clock->advance(seconds(900));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IADungeonStart:8/0"});
}

TEST_F(LdModule, ARefusedRungGoesOnToTheNextRung) {
  f.settings.legendary_dungeon_max_actions = 4;
  f.answer("a:1", 2);
  f.answer("error:no");
  LogCapture logs;
  ASSERT_TRUE(run_once());
  // The interact moved nothing: the first rung, then the interact's rung is passed over for the next.
  EXPECT_EQ(sent(), (Strings{"IADungeonInteract:40", "IADungeonInteract:70", "IADungeonInteract:50",
                             "IADungeonInteract:42"}));
  EXPECT_EQ(
      logs.messages(kTarget, Level::Warn),
      Strings{
          "LD: die Sprosse LegendaryDungeonRoomInteract wurde in Entered|Generic|BronzeChest abgelehnt (Server responded with error: no). Der Zyklus geht zur naechsten Sprosse, statt hier aufzuhoeren."});
}

TEST_F(LdModule, OtherRefusalsEndTheRunWithTheirError) {
  f.answer("error:room is locked");
  auto r = run_once();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Server responded with error: room is locked");
  EXPECT_EQ(sent(), Strings{"IADungeonInteract:40"});
}

// A pick the server refused did not happen: it leaves no row, and the row before it stays open for the
// pick that does.
TEST_F(LdModule, ADoorPickIsALedgerRowOnlyOnceTheServerTookIt) {
  f.settings.legendary_dungeon_max_actions = 1;
  models::dungeon_run::Choice open;
  open.floor = 1;
  open.hp_share = 100;
  open.keys = 2;
  models::dungeon_run::append(f.key(), {open});
  RunAnswer door;
  door.stage = 1;
  door.room = 1003;  // OpenDoor on both sides
  set_run(door);
  f.answer("error:the door is stuck");
  ASSERT_FALSE(run_once());
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(models::dungeon_run::load(f.key()), std::vector<models::dungeon_run::Choice>{open});

  RunAnswer after;
  after.stage = 100;
  after.floor = 4;
  f.answer(after.text());
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent().size(), 1u);
  models::dungeon_run::reset_cache_for_tests();  // read back from the file
  const auto rows = models::dungeon_run::load(f.key());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].hp_change, -10);
  EXPECT_EQ(rows[0].floors_gained, 2);
  EXPECT_EQ(rows[1].floor, 3u);
  EXPECT_EQ(rows[1].hp_share, 90u);
  EXPECT_EQ(rows[1].offered, (std::array<std::string, 2>{"OpenDoor", "OpenDoor"}));
  EXPECT_FALSE(rows[1].closed());
}

TEST_F(LdModule, TheLockIsFreeDuringThePauseAndAStopThereEndsTheRunAtOnce) {
  std::vector<bool> free_in_pause;
  f.waiter->set_hook([&](std::size_t n, std::chrono::nanoseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(50));
    std::thread reader([&] {
      const bool got = session->lock.try_lock_shared();
      if (got) session->lock.unlock_shared();
      free_in_pause.push_back(got);
    });
    reader.join();
    if (n == 1) f.stop.request_stop();
  });
  ASSERT_TRUE(run_once());
  EXPECT_EQ(free_in_pause, (std::vector<bool>{true, true}));
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(LdModule, ARevivesSpendCountsOnlyWhenThePurchaseWentThrough) {
  f.settings.use_mushrooms_legendary = true;
  f.settings.legendary_dungeon_reentry_percent = 90;
  f.settings.legendary_dungeon_revive_mushroom_budget = 0;
  f.settings.legendary_dungeon_max_actions = 1;
  st().character.mushrooms = 100;
  RunAnswer r;
  r.stage = 101;
  set_run(r);
  run().heal_quarter_cost = 10;
  run().healing_start = f.clock->local() - hours(10);  // 41 %

  f.answer("error:not enough mushrooms");
  auto refused = run_once();
  ASSERT_FALSE(refused);
  EXPECT_EQ(sent(), Strings{"IADungeonGetLife:8/1/10"});
  EXPECT_EQ(revive_mushrooms_used(f.key()), 0u);
  EXPECT_EQ(bought_life(f.key()), 0u);

  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IADungeonGetLife:8/1/10"});
  EXPECT_EQ(revive_mushrooms_used(f.key()), 10u);
  EXPECT_EQ(bought_life(f.key()), 20u);
}

TEST_F(LdModule, GatesBeforeAnything) {
  f.settings.diagnostic_logging = true;
  {
    auto& ld = st().legendary_dungeon;
    const auto saved = ld;
    ld.start.reset();
    ld.end.reset();
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages("korva_sf_lib::bot::diag", Level::Info),
              Strings{"[SKIP   legendary_dungeon] reason=event_not_live"});
    ld = saved;
  }
  {
    st().legendary_dungeon.theme = gs::LegendaryDungeonTheme::Unknown;
    LogCapture logs;
    ASSERT_TRUE(run_once());
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Warn).size(), 1u);
    st().legendary_dungeon.theme = gs::LegendaryDungeonTheme::VileVacation;
  }
  f.settings.auto_legendary_dungeon = false;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  f.settings.auto_legendary_dungeon = true;
  session->session.gamestate.reset();
  auto r = run_once();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

// An entry the game answers with no run (the answer leaves the state as it was) is not sent again in the
// same cycle, and after three such cycles only once an hour; a restart does not bring the three back.
TEST_F(LdModule, AnEntryAnsweredWithNoRunIsSentOnceACycleAndThenHourly) {
  st().legendary_dungeon.active.reset();
  LogCapture logs;
  std::vector<std::size_t> per_cycle;
  for (int cycle = 0; cycle < 6; ++cycle) {
    if (cycle == 4) bot::module::forget_all_memories_for_tests();  // a restart
    ASSERT_TRUE(run_once());
    const Strings now = sent();
    per_cycle.push_back(now.size());
    for (const std::string& c : now)
      EXPECT_TRUE(c.starts_with("IADungeonStart:")) << c;
    f.clock->advance(seconds(60));
  }
  EXPECT_EQ(per_cycle, (std::vector<std::size_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(logs.messages(kTarget, Level::Warn).size(), 1u);
  f.clock->advance(hours(1));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent().size(), 1u);
}

// The healing belongs to the state records: a command sent while the run heals carries none.
TEST_F(LdModule, ACommandRecordCarriesNoHealing) {
  f.settings.legendary_dungeon_trace = true;
  f.settings.legendary_dungeon_max_actions = 1;
  RunAnswer healing;
  healing.stage = 101;
  set_run(healing);
  run().healing_start = f.clock->local() - hours(25);  // healed in full: back in
  ASSERT_TRUE(run_once());
  ASSERT_EQ(sent(), Strings{"IADungeonStart:8/0"});
  const std::string text = korva_testing::read_file(*traces_dir() / (trace_pseudonym(f.key()) + ".ndjson"));
  bool command_seen = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    const auto record = nlohmann::json::parse(text.substr(at, nl - at));
    at = nl + 1;
    if (record["cmd"] == "(Zustand ohne Befehl)") continue;
    command_seen = true;
    EXPECT_FALSE(record.contains("healing")) << record.dump();
  }
  EXPECT_TRUE(command_seen) << text;
}

TEST_F(LdModule, TracesRecordEachCommandAndTheHealing) {
  f.settings.legendary_dungeon_trace = true;
  f.settings.legendary_dungeon_max_actions = 1;
  f.settings.legendary_dungeon_climb = false;
  f.settings.legendary_dungeon_reentry_percent = 90;
  RunAnswer door;
  door.stage = 1;
  door.room = 1008;  // CursedDoor, trapped: not taken
  door.left_trap = 4;
  door.right_door = 1003;
  set_run(door);
  RunAnswer after;
  after.stage = 100;
  f.answer("sessionid:abcdefabcdefabcdefabcdefabcdef12&" + after.text());
  ASSERT_TRUE(run_once());
  ASSERT_EQ(sent(), Strings{"IADungeonInteract:2"});

  // Healing: a state record at the first sight; the capture is on afterwards.
  RunAnswer healing;
  healing.stage = 101;
  set_run(healing);
  run().healing_start = f.clock->local() - hours(3);
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    ASSERT_TRUE(run_once());
    EXPECT_TRUE(
        logs.contains("LD: Heilung erkannt (Discriminant(5)), Mitschnitt ist an und zeichnet sie auf."));
  }
  EXPECT_TRUE(session->session.keep_raw_answer);
  EXPECT_TRUE(sent().empty());

  // The next answer is kept; ten points later the state record carries it, redacted.
  f.answer("sessionid:abcdefabcdefabcdefabcdefabcdef12&" + healing.text());
  {
    std::unique_lock lock(session->lock);
    ASSERT_TRUE(core::session::send_command(session->session, core::command::Update{}));
  }
  clear_sent();
  run().healing_start = f.clock->local() - hours(6);
  ASSERT_TRUE(run_once());

  const auto file = *traces_dir() / (trace_pseudonym(f.key()) + ".ndjson");
  const std::string text = korva_testing::read_file(file);
  Strings lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << text;
  const auto pick = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(pick["cmd"], "LegendaryDungeonPickDoor");
  EXPECT_EQ(pick["args"],
            nlohmann::json::parse(R"({"LegendaryDungeonPickDoor":{"pos":1,"typ":"OpenDoor"}})"));
  EXPECT_EQ(pick["before"]["doors"],
            nlohmann::json::parse(R"([{"typ":"CursedDoor","trap":"BearTrap"},{"typ":"OpenDoor"}])"));
  EXPECT_EQ(pick["decision"]["taken"], 1);
  EXPECT_EQ(pick["decision"]["typ"], "OpenDoor");
  EXPECT_EQ(pick["before"]["hp_share"], 90);
  EXPECT_TRUE(pick["raw"].get<std::string>().starts_with("sessionid:<removed>&iadungeon:")) << pick["raw"];
  EXPECT_EQ(text.find("abcdefabcdef"), std::string::npos);
  EXPECT_FALSE(pick.contains("healing"));

  const auto state = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(state["cmd"], "(Zustand ohne Befehl)");
  EXPECT_EQ(state["rtt_ms"], 0);
  EXPECT_FALSE(state.contains("args"));
  EXPECT_FALSE(state.contains("decision"));
  EXPECT_FALSE(state.contains("raw")) << "no answer was kept";
  EXPECT_EQ(state["healing"]["percent"], 12);
  const auto later = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(later["healing"]["percent"], 25);
  EXPECT_TRUE(later["raw"].get<std::string>().starts_with("sessionid:<removed>&iadungeon:")) << later;
}

}  // namespace
}  // namespace korva_sf_lib::bot::legendary_dungeon
