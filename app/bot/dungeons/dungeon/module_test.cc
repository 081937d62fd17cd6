// The Dungeon module against the loopback game server: its switches and pre-check, the personal portal
// and how each of its refusals is remembered, refused and held-back fights, the Tower's floor, the
// mushroom checks and what a won or lost fight leaves behind.
#include "app/bot/dungeons/dungeon/module.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/dungeons/dungeon/test_simulation.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/notices.h"
#include "app/records/battle_history.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::dungeon {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::log::Level;
using korva_testing::LogCapture;
using P = gs::DungeonProgress;
using L = gs::LightDungeon;
using S = gs::ShadowDungeon;
using Strings = std::vector<std::string>;
using Tally = std::map<std::string, std::uint64_t>;
using std::chrono::hours;
using std::chrono::seconds;

constexpr std::string_view kTarget = "korva_sf_lib::bot::dungeon";
const std::string kOpen = "PlayerDungeonOpen:";
const std::string kPortal = "PlayerPortalBattle:";
const std::string kFightHell = "PlayerDungeonBattle:12/0";

std::string blanks(std::size_t n) {
  return std::string(n, ' ');
}

// "fightresult" with the outcome, silver and experience (20 numbers, so the experience is read), and
// optionally a won weapon.
std::string fight_result(bool won, std::int64_t silver, std::uint64_t xp, bool weapon = false) {
  std::string text = fmt::format("fightresult:{}/0/{}/{}", won ? 1 : 0, silver, xp);
  for (int i = 4; i < 9; ++i)
    text += "/0";
  if (weapon) {
    text += "/1/0/0/1001/0/10/20";
    for (int i = 7; i < 19; ++i)
      text += "/0";
  } else {
    for (int i = 9; i < 20; ++i)
      text += "/0";
  }
  return text;
}

TEST(DungeonWorthAsking, EveryRowOfThePreCheckTable) {
  struct Case {
    const char* row;
    bool dungeon, mush_dungeon, tower, mush_tower;
    bool timer_ready, all_parked, held_back, portal_due;
    bool want;
    bool may_pay = true;  // the mushroom gate would grant a paid fight
  } cases[] = {
      // auto_dungeon on, use_mushrooms_dungeon on: the portal, or anything not held back.
      {"D+M", true, true, false, false, false, true, false, false, true},
      {"D+M", true, true, true, false, false, true, true, true, true},
      {"D+M", true, true, true, true, true, false, true, false, false},
      // auto_dungeon on, mushrooms off, the Tower on: rule T.
      {"D+T", true, false, true, false, false, true, true, true, true},
      {"D+T", true, false, true, true, false, true, false, false, true},
      {"D+T", true, false, true, true, true, false, true, false, false},
      {"D+T", true, false, true, false, false, false, false, false, false},
      {"D+T", true, false, true, false, true, false, false, false, true},
      {"D+T", true, false, true, false, true, true, false, false, false},
      {"D+T", true, false, true, false, true, false, true, false, false},
      // auto_dungeon on, mushrooms off, the Tower off.
      {"D", true, false, false, false, false, true, true, true, true},
      {"D", true, false, false, false, true, false, false, false, true},
      {"D", true, false, false, false, true, true, false, false, false},
      {"D", true, false, false, false, true, false, true, false, false},
      {"D", true, false, false, true, false, false, false, false, false},
      // auto_dungeon off, the Tower on: rule T, whatever the dungeon toggle says.
      {"T", false, true, true, false, false, false, false, false, false},
      {"T", false, true, true, true, false, true, false, false, true},
      {"T", false, false, true, false, true, false, false, false, true},
      {"T", false, false, true, false, false, true, true, true, true},
      // Both off: only the portal.
      {"-", false, true, false, true, true, false, false, false, false},
      {"-", false, false, false, false, false, true, true, true, true},
      // A paid fight the gate would not grant is no reason to look; the free fight and the portal are.
      {"D+M no pay", true, true, false, false, false, false, false, false, false, false},
      {"D+M no pay", true, true, false, false, false, false, false, true, true, false},
      {"D+M no pay", true, true, false, false, true, true, false, false, true, false},
      {"D+T no pay", true, false, true, true, false, false, false, false, false, false},
      {"D+T no pay", true, false, true, true, true, false, false, false, true, false},
      {"T no pay", false, false, true, true, false, false, false, false, false, false},
      {"T no pay", false, false, true, true, true, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    config::BotConfig s = config::BotConfig::defaults();
    s.auto_dungeon = c.dungeon;
    s.use_mushrooms_dungeon = c.mush_dungeon;
    s.auto_tower = c.tower;
    s.use_mushrooms_tower = c.mush_tower;
    EXPECT_EQ(worth_asking(s, c.timer_ready, c.all_parked, c.held_back, c.portal_due, c.may_pay), c.want)
        << c.row << " timer_ready=" << c.timer_ready << " all_parked=" << c.all_parked
        << " held_back=" << c.held_back << " portal_due=" << c.portal_due << " mush_tower=" << c.mush_tower
        << " may_pay=" << c.may_pay;
  }
}

TEST(DungeonFreeFight, ReadyWhenUnsetOrStrictlyPast) {
  korva_testing::FakeClock clock;
  const auto now = clock.local();
  EXPECT_TRUE(free_fight_ready(std::nullopt, clock));
  EXPECT_TRUE(free_fight_ready(now - std::chrono::nanoseconds(1), clock));
  EXPECT_FALSE(free_fight_ready(now, clock));
  EXPECT_FALSE(free_fight_ready(now + seconds(1), clock));
}

class DungeonModule : public ::testing::Test {
 protected:
  DungeonModule() {
    bot::module::forget_all_memories_for_tests();
    f.clock->set_local_offset(hours(1));
    session = f.make_session();
    update();
    f.settings.min_mushrooms = 0;
    f.settings.auto_dungeon_portal = false;
  }
  ~DungeonModule() override { bot::module::forget_all_memories_for_tests(); }

  // An update as the engine sends one at a cycle's head (it logs in again after a lost session).
  void update() {
    {
      std::unique_lock lock(session->lock);
      EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    }
    seen_ = f.sent().size();
  }

  gs::GameState& st() { return *session->session.gamestate; }
  void answer(korva_testing::FakeAnswer a) {
    std::lock_guard lock(f.mu);
    f.script.push_back(std::move(a));
  }
  void forget_answers() {
    std::lock_guard lock(f.mu);
    f.script.clear();
  }
  void not_back() { st().dungeons.next_free_fight = f.clock->local() + hours(1); }

  core::Result<void> run_once() {
    return f.run_module([this](const module::ModuleContext& c) { return run_with(c, script.simulation()); },
                        session);
  }

  // What the module sent since the last call.
  Strings sent() {
    Strings all = f.sent();
    Strings out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  static Tally tally() {
    Tally out;
    for (const auto& [k, v] : diag::tally_counts())
      if (k.starts_with("dungeon.")) out.emplace(k.substr(8), v);
    return out;
  }

  std::vector<battle_history::BattleRecord> recorded() {
    battle_history::flush_pending(f.server.base_url(), "hero", "hero");
    return battle_history::records(f.server.base_url(), "hero");
  }

  engine::testing::BotFixture f;
  node::SessionHandle session;
  testing::ScriptedBatches script;
  std::size_t seen_ = 0;
};

TEST_F(DungeonModule, AllThreeSwitchesOffDoNothingAtAll) {
  f.settings.auto_dungeon = false;
  f.settings.auto_tower = false;
  f.settings.auto_dungeon_portal = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  LogCapture logs;
  ASSERT_TRUE(run_once());
  // Not even a missing game state is looked at.
  session->session.gamestate.reset();
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(tally().empty());
  EXPECT_TRUE(logs.messages(kTarget).empty());
}

TEST_F(DungeonModule, NothingWorthAskingSendsNothingAndSaysWhy) {
  const std::string why = "Dungeon: nothing to ask the server about -- either the daily" + blanks(18) +
                          "fight is not back yet or every dungeon that is open has" + blanks(18) +
                          "already been refused, and the portal is done";
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  not_back();
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug), Strings{why});
    EXPECT_EQ(tally(), (Tally{{"held_back", 1}}));
  }
  // A hold-back for this level and these dungeons keeps a ready fight from being asked for.
  st().dungeons.next_free_fight.reset();
  hold_back(f.key(), st().character.level, open_dungeon_count(st()), *f.clock);
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(tally(), (Tally{{"held_back", 2}, {"held_back_nothing_would_pass", 1}}));
  // A new dungeon ends it.
  st().dungeons.light[L::MinesOfGloria] = P{P::Kind::Open, 0};
  f.answer("a:1");
  f.answer(fight_result(true, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, "PlayerDungeonBattle:2/0"}));
  EXPECT_EQ(tally().at("passed_fight_ready"), 1u);
  EXPECT_EQ(tally().at("timer_absent"), 1u);
}

TEST_F(DungeonModule, TheDailyPortalIsFoughtOnceThenTheDungeonsAreUpdatedAgain) {
  f.settings.auto_dungeon = false;
  f.settings.auto_tower = false;
  f.settings.auto_dungeon_portal = true;
  st().dungeons.next_free_fight = f.clock->local() - seconds(5);
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{kOpen, kPortal, kOpen}));
    EXPECT_EQ(logs.messages(kTarget, Level::Info),
              Strings{"Dungeon: fought the personal portal (free, once per day)"});
    const auto notes = notices(f.key());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].template_text, "Fought the daily Demon Portal");
    EXPECT_EQ(notes[0].kind, "success");
    EXPECT_TRUE(notes[0].params.empty());
    EXPECT_EQ(tally(), (Tally{{"passed_portal_due", 1}, {"timer_elapsed", 1}}));
  }
  // Done for today; the next local day it is due again.
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  f.clock->advance(hours(24));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kPortal, kOpen}));

  // A failing second update is the run's error, logged and handed to the loop.
  f.clock->advance(hours(24));
  f.answer("a:1");
  f.answer("a:1");
  f.answer("Error:boom");
  LogCapture logs;
  ASSERT_FALSE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kPortal, kOpen}));
  EXPECT_EQ(logs.messages(kTarget, Level::Debug), Strings{"Dungeon: Server responded with error: boom"});
}

TEST_F(DungeonModule, PortalRefusalsAreRememberedByKind) {
  f.settings.auto_dungeon_portal = true;
  f.settings.auto_tower = false;
  struct Case {
    const char* what;
    korva_testing::FakeAnswer answer;
    std::string line;
    bool again_same_level;  // asked again the same day at the same level
    bool again_next_level;  // asked again the same day one level higher
  } cases[] = {
      {"once per day",
       {200, "Error:you can fight this only once per day"},
       "Dungeon: personal portal already fought today",
       false,
       false},
      {"a level text",
       {200, "Error:Level too low"},
       "Dungeon: personal portal not available yet at level 120 (Server responded with error: Level too low): will retry after the next level-up",
       false,
       true},
      {"locked",
       {200, "Error:portal locked"},
       "Dungeon: personal portal not available yet at level 120 (Server responded with error: portal locked): will retry after the next level-up",
       false,
       true},
      {"a bare refusal",
       {200, "Error:nope"},
       "Dungeon: the server refused the personal portal at level" + blanks(22) +
           "120 (Server responded with error: nope): holding it until the level changes",
       false,
       true},
  };
  for (const Case& c : cases) {
    bot::module::forget_all_memories_for_tests();
    f.clock->advance(hours(24));
    st().character.level = 120;
    forget_answers();
    f.answer("a:1");
    answer(c.answer);
    {
      LogCapture logs;
      ASSERT_TRUE(run_once()) << c.what;
      EXPECT_EQ(sent(), (Strings{kOpen, kPortal})) << c.what << ": no second update";
      EXPECT_EQ(logs.messages(kTarget, Level::Debug), Strings{c.line}) << c.what;
    }
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent().size(), c.again_same_level ? 2u : 0u) << c.what;
    st().character.level = 121;
    f.answer("a:1");
    f.answer("Error:nope");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent().size(), c.again_next_level ? 2u : 0u) << c.what;
  }
}

TEST_F(DungeonModule, APortalWithoutAnAnswerIsTriedAgainAndTheDungeonPartStillRuns) {
  f.settings.auto_dungeon_portal = true;
  f.settings.auto_tower = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  f.answer("a:1");
  answer({500, "gone"});
  {
    LogCapture logs;
    ASSERT_FALSE(run_once());
    EXPECT_EQ(sent(), (Strings{kOpen, kPortal}));
    // The lost connection took the session's game state, which the dungeon part then misses.
    EXPECT_EQ(logs.messages(kTarget, Level::Debug),
              (Strings{"Dungeon: personal portal: Could not communicate with the server",
                       "Dungeon: Received an empty response from the server"}));
  }
  // Nothing was remembered: after the engine's next update the portal is asked for again, and the
  // dungeon part fights.
  update();
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  f.answer("a:1");
  f.answer("a:1");
  f.answer("a:1");
  f.answer(fight_result(true, 100, 5));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kPortal, kOpen, kFightHell}));
}

TEST_F(DungeonModule, TheChoiceReadsTheProgressTheUpdateBrought) {
  f.settings.auto_tower = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  // The update says Hell is finished and the Mines of Gloria are open at their third enemy.
  std::string progress = "dungeonprogresslight:-1/2";
  for (int i = 2; i < 37; ++i)
    progress += i == 11 ? "/10" : "/-1";
  f.answer(progress);
  f.answer(fight_result(true, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, "PlayerDungeonBattle:2/0"}));
  EXPECT_EQ(script.enemies(), Strings{"MinesOfGloria monster #2"});
}

TEST_F(DungeonModule, AfterQuestsThePortalWaitsWhileThereIsThirstLeft) {
  f.settings.auto_dungeon_portal = true;
  f.settings.portal_after_quests = true;
  f.settings.auto_tower = false;
  st().tavern.thirst_for_adventure_sec = 600;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  f.answer("a:1");
  f.answer(fight_result(true, 0, 0));
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{kOpen, kFightHell})) << "no portal, the dungeon is fought";
    EXPECT_EQ(
        logs.messages(kTarget, Level::Debug),
        Strings{
            "Dungeon: holding the personal portal until questing is done for the day (\"after quests\" is on)"});
    EXPECT_EQ(tally().at("portal_waiting_for_quests"), 1u);
    EXPECT_EQ(tally().count("passed_portal_due"), 0u);
  }
  // Questing is over once the Quest module is off: the portal is fought.
  f.settings.auto_quest = false;
  f.answer("a:1", 3);
  f.answer(fight_result(true, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kPortal, kOpen, kFightHell}));
}

TEST_F(DungeonModule, ARefusedFightParksTheDungeonAndItsShadowNamesakeForAnHour) {
  f.settings.auto_tower = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  st().dungeons.shadow[S::Hell] = P{P::Kind::Open, 0};
  f.answer("a:1");
  f.answer("Error:no way");
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{kOpen, kFightHell}));
    EXPECT_EQ(
        logs.messages(kTarget, Level::Warn),
        Strings{
            "Dungeon: the server refused Hell (Server responded with error: no way): leaving it out for an hour so the others get the fight"});
  }
  EXPECT_TRUE(is_parked(f.key(), "Hell", *f.clock));
  // Both Hells are parked, so nothing is worth asking about.
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  f.clock->advance(seconds(3600));
  f.answer("a:1");
  f.answer(fight_result(false, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kFightHell}));
}

TEST_F(DungeonModule, AFightAStopCancelledParksNothing) {
  f.settings.auto_tower = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  f.answer("a:1");
  f.stop_before(kFightHell);
  LogCapture logs;
  const auto ran = run_once();
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().was_cancelled());
  EXPECT_EQ(sent(), Strings{kOpen});
  EXPECT_FALSE(is_parked(f.key(), "Hell", *f.clock));
  EXPECT_TRUE(logs.messages(kTarget, Level::Warn).empty());
  f.answer("a:1");
  f.answer(fight_result(true, 10, 100));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kFightHell}));
}

TEST_F(DungeonModule, AFightTheSessionHoldsBackIsToldApartAndParked) {
  f.settings.auto_tower = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  core::session::mushroom_guard().record(session->session.log_label(), "FightDungeon", false);
  LogCapture logs;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{kOpen}) << "the session did not send the fight";
  EXPECT_TRUE(logs.messages(kTarget, Level::Warn).empty());
  const Strings info = logs.messages(kTarget, Level::Info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[1], "Dungeon: not asking for Hell yet: the last free fight was" + blanks(30) +
                         "charged a mushroom, so the daily one is not back");
  EXPECT_TRUE(is_parked(f.key(), "Hell", *f.clock));
}

TEST_F(DungeonModule, TheTowerAtNinetyNineFloorsEntersFloorOneHundred) {
  f.settings.auto_dungeon = false;
  st().dungeons.light[L::Tower] = P{P::Kind::Open, 99};
  script.otherwise = 0.5;
  f.answer("a:1");
  f.answer(fight_result(true, 250, 40));
  LogCapture logs;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, "PlayerTowerBattle:100/0"}));
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            (Strings{"Dungeon: fighting Light(Tower) (simulated win 50%)",
                     "Dungeon: fighting Tower (entering floor 100)"}));
  const Tally t = tally();
  EXPECT_EQ(t.at("fought_with_simulation"), 1u);
  EXPECT_EQ(t.at("fought_tower"), 1u);
  EXPECT_EQ(t.at("chose_a_target"), 1u);
  const auto records = recorded();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, battle_history::BattleKind::Tower);
  EXPECT_EQ(records[0].source, "Tower");
  EXPECT_EQ(records[0].enemy_name, "Tower");

  // A refused Tower is parked under "Tower".
  st().dungeons.light[L::Tower] = P{P::Kind::Open, 20};
  f.answer("a:1");
  f.answer("Error:not now");
  LogCapture refused;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, "PlayerTowerBattle:21/0"}));
  EXPECT_EQ(
      refused.messages(kTarget, Level::Warn),
      Strings{
          "Dungeon: the server refused the Tower at floor 21 (Server responded with error: not now): leaving it out for an hour so the dungeons get the fight"});
  EXPECT_TRUE(is_parked(f.key(), "Tower", *f.clock));
}

TEST_F(DungeonModule, PaidFightsNeedTheFloorAndTheirOwnToggle) {
  st().character.mushrooms = 30;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  not_back();

  // Only the Tower's toggle: everything is simulated, the dungeon chosen would need the other one.
  f.settings.use_mushrooms_tower = true;
  script.ratios["Hell monster #0"] = 0.7;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{kOpen});
    EXPECT_EQ(logs.messages(kTarget, Level::Debug),
              Strings{"Dungeon: Light(Hell) would need a mushroom and its toggle is off"});
  }

  // The dungeon toggle, but the best wins only 40%: nothing is chosen, the hold-back is stored and the
  // idle line comes once per five minutes.
  f.settings.use_mushrooms_tower = false;
  f.settings.use_mushrooms_dungeon = true;
  script.ratios["Hell monster #0"] = 0.4;
  const std::string idle =
      "Dungeon: a fight is available but nothing was chosen. No open dungeon" + blanks(26) +
      "passed the level-difference filter, or none has enemy data. Dungeons:" + blanks(26) + "on, Tower: on.";
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{kOpen});
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        (Strings{"Dungeon: best option Light(Hell) only wins 40%: not spending a mushroom on it", idle}));
    EXPECT_TRUE(held_back(f.key(), st().character.level, open_dungeon_count(st()), *f.clock));
    EXPECT_EQ(tally().at("chose_nothing"), 1u);
  }
  // Held back now; with the hold gone the next refusal is quiet within five minutes.
  clear_hold(f.key());
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{kOpen});
    EXPECT_EQ(logs.messages(kTarget, Level::Info).size(), 1u) << "no second idle line within 5 minutes";
  }

  // Held back again, but the portal is due; at 50% the paid fight is fought, with the mushroom, and the
  // hold-back ends.
  ASSERT_TRUE(held_back(f.key(), st().character.level, open_dungeon_count(st()), *f.clock));
  f.settings.auto_dungeon_portal = true;
  script.ratios["Hell monster #0"] = 0.5;
  f.answer("a:1", 3);
  f.answer(fight_result(true, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kPortal, kOpen, "PlayerDungeonBattle:12/1"}));
  EXPECT_FALSE(held_back(f.key(), st().character.level, open_dungeon_count(st()), *f.clock));
}

TEST_F(DungeonModule, APaidFightTheGateWouldNotGrantIsNoReasonToLook) {
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  st().dungeons.light[L::Tower] = P{P::Kind::Open, 99};
  script.ratios["Hell monster #0"] = 0.7;
  struct Case {
    const char* what;
    bool tower;  // the Tower's toggle instead of the dungeons'
    std::uint32_t mushrooms, reserve;
    bool limited;  // a spending limit of 0 a day
  } cases[] = {
      {"no mushrooms, dungeons", false, 0, 0, false},
      {"no mushrooms, Tower", true, 0, 0, false},
      {"a limit of 0, dungeons", false, 30, 0, true},
      {"a limit of 0, Tower", true, 30, 0, true},
      {"under the reserve, dungeons", false, 10, 10, false},
      {"under the reserve, Tower", true, 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.settings.use_mushrooms_dungeon = !c.tower;
    f.settings.use_mushrooms_tower = c.tower;
    f.settings.min_mushrooms = c.reserve;
    f.settings.mushroom_budget_enabled = c.limited;
    f.settings.mushroom_budget_amount = 0;
    st().character.mushrooms = c.mushrooms;
    for (int cycle = 0; cycle < 7; ++cycle) {
      not_back();
      ASSERT_TRUE(run_once());
      f.clock->advance(std::chrono::minutes(1));
    }
    EXPECT_EQ(sent(), Strings{});
  }

  // A mushroom the gate grants: the look, then the paid fight.
  f.settings.use_mushrooms_dungeon = true;
  f.settings.use_mushrooms_tower = false;
  f.settings.min_mushrooms = 0;
  f.settings.mushroom_budget_enabled = false;
  st().character.mushrooms = 30;
  not_back();
  f.answer("a:1");
  f.answer(fight_result(true, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, "PlayerDungeonBattle:12/1"}));
}

TEST_F(DungeonModule, TooFewMushroomsHoldsEveryPaidFightButNoFreeOne) {
  f.settings.auto_tower = false;
  f.settings.use_mushrooms_dungeon = true;
  st().character.mushrooms = 30;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  st().dungeons.light[L::Tower] = P{P::Kind::Open, 99};
  st().dungeons.shadow[S::Hell] = P{P::Kind::Open, 0};
  script.ratios["Hell monster #0"] = 0.7;
  not_back();
  f.answer("a:1");
  f.answer("Error:need more mushrooms");
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{kOpen, "PlayerDungeonBattle:12/1"}));
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info).back(),
        "Dungeon: the server refused a paid fight in Hell for want of mushrooms (Server responded with error: need more mushrooms): no paid fight in any dungeon for an hour, the free ones go on");
  }
  EXPECT_FALSE(is_parked(f.key(), "Hell", *f.clock));
  // Cycles while the free fight is not back: no paid fight of another dungeon, not even a look.
  for (int cycle = 0; cycle < 5; ++cycle) {
    not_back();
    ASSERT_TRUE(run_once());
    f.clock->advance(std::chrono::minutes(1));
  }
  EXPECT_EQ(sent(), Strings{});
  // The free fight comes back within the hour: the dungeon refused for a paid fight is fought.
  st().dungeons.next_free_fight.reset();
  f.answer("a:1");
  f.answer(fight_result(true, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kFightHell}));
  // After the hour, paid fights are asked again.
  f.clock->advance(seconds(3600));
  not_back();
  f.answer("a:1");
  f.answer(fight_result(true, 0, 0));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, "PlayerDungeonBattle:12/1"}));
}

TEST_F(DungeonModule, WonAndLostFightsAreRecordedNoticedAndCalibrated) {
  f.settings.auto_tower = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  struct Case {
    const char* what;
    std::string answer;
    double ratio;
    bool won;
    std::int64_t xp, silver, gold;
    Strings items;
    Notice notice;
    SessionTallyKind kind;
  } cases[] = {
      {"won with a weapon",
       fight_result(true, 1299, 567, true),
       0.7,
       true,
       567,
       1299,
       12,
       {"Weapon"},
       Notice{"Won a Dungeon fight in {dungeon} (+{xp} XP, +{gold} gold)",
              "success",
              {{"dungeon", "Hell"}, {"xp", "567"}, {"gold", "12"}}},
       SessionTallyKind::DungeonWon},
      {"lost, silver lost",
       fight_result(false, -50, 0),
       0.25,
       false,
       0,
       -50,
       0,
       {},
       Notice{"Lost a Dungeon fight in {dungeon}", "error", {{"dungeon", "Hell"}}},
       SessionTallyKind::DungeonLost},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    reset_notices_for_tests();
    script.ratios["Hell monster #0"] = c.ratio;
    f.answer("a:1");
    f.answer(c.answer);
    LogCapture logs;
    ASSERT_TRUE(run_once()) << c.what;
    EXPECT_EQ(sent(), (Strings{kOpen, kFightHell})) << c.what;

    const auto records = recorded();
    ASSERT_EQ(records.size(), ++n) << c.what;
    const battle_history::BattleRecord& r = records.back();
    EXPECT_NE(r.id, 0u);
    EXPECT_EQ(r.timestamp, f.clock->utc());
    EXPECT_EQ(r.kind, battle_history::BattleKind::Dungeon);
    EXPECT_EQ(r.source, "Dungeon");
    EXPECT_EQ(r.enemy_name, "Hell");
    EXPECT_EQ(r.won, c.won) << c.what;
    EXPECT_EQ(r.xp, c.xp) << c.what << ": even 0 is kept";
    EXPECT_EQ(r.silver, c.silver) << c.what;
    EXPECT_EQ(r.gold, c.gold) << c.what;
    EXPECT_EQ(r.items, c.items) << c.what;
    EXPECT_FALSE(r.is_player || r.enemy_level || r.enemy_class || r.enemy_race || r.enemy_portrait ||
                 r.honor || r.mushrooms || r.note || r.scrapbook_items)
        << c.what;

    auto notes = notices(f.key());
    ASSERT_EQ(notes.size(), 1u) << c.what;
    notes[0].at_ms = 0;
    EXPECT_EQ(notes[0], c.notice) << c.what;
    EXPECT_EQ(session_tally::take(f.key()).value_or(std::vector<session_tally::Entry>{}),
              (std::vector<session_tally::Entry>{{static_cast<std::uint32_t>(c.kind), 0}}))
        << c.what;

    const auto samples = arena_odds::load_calibration(f.key() + "|dungeon");
    ASSERT_EQ(samples.size(), n) << c.what;
    EXPECT_EQ(samples.back().won, c.won) << c.what;
    EXPECT_NEAR(samples.back().predicted, c.ratio, 1e-9) << c.what;
    EXPECT_TRUE(samples.back().features) << c.what;
  }

  // An answer without a fight records nothing.
  f.answer("a:1");
  f.answer("a:1");
  ASSERT_TRUE(run_once());
  EXPECT_EQ(recorded().size(), n);
  EXPECT_EQ(session_tally::take(f.key()).value_or(std::vector<session_tally::Entry>{{9, 9}}),
            std::vector<session_tally::Entry>{});
}

TEST_F(DungeonModule, ARefusedLookAtTheDungeonsWaitsOutItsBackOffForTheUnderworldToo) {
  bot::module::forget_all_memories_for_tests();
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  const std::string refused = "Server responded with error: need more silver";
  const auto underworld_refresh = [&] {
    std::unique_lock lock(session->lock);
    return mushroom_budget::send_granted(session->session, core::command::UpdateDungeons{}, f.key(), 0,
                                         f.settings, *f.clock);
  };
  // The game refuses the look each time it goes out; each run still fails, so the loop backs off.
  f.refusal = "need more silver";
  auto r = run_once();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), refused);
  EXPECT_EQ(sent(), Strings{kOpen});
  // Neither the next cycles nor the underworld's refresh of the same list ask again within the five
  // minutes the words ask for.
  for (int cycle = 0; cycle < 3; ++cycle) {
    f.clock->advance(seconds(99));
    auto again = run_once();
    ASSERT_FALSE(again) << cycle;
    EXPECT_EQ(again.error().to_string(), refused);
    auto refresh = underworld_refresh();
    ASSERT_FALSE(refresh);
    EXPECT_EQ(refresh.error().to_string(), refused);
    EXPECT_TRUE(sent().empty()) << cycle;
  }
  f.clock->advance(seconds(3));
  ASSERT_FALSE(run_once());
  EXPECT_EQ(sent(), Strings{kOpen});
  // The other way round: the underworld's refused refresh holds the dungeons' look. The same words a
  // second and a third time hold the list twice and four times as long.
  f.clock->advance(seconds(600));
  ASSERT_FALSE(underworld_refresh());
  EXPECT_EQ(sent(), Strings{kOpen});
  ASSERT_FALSE(run_once());
  EXPECT_TRUE(sent().empty());
  // A lost answer holds nothing.
  f.clock->advance(seconds(1200));
  f.refusal.reset();
  f.answer("Error:sessionid invalid");
  ASSERT_FALSE(run_once());
  EXPECT_EQ(sent(), Strings{kOpen});
  update();
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  ASSERT_TRUE(run_once());
  const Strings after = sent();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), kOpen);
}

TEST_F(DungeonModule, ASessionLostOnTheFightParksNothingAndTheNextCycleFightsAgain) {
  f.settings.auto_tower = false;
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  f.answer("a:1");
  f.answer("Error:sessionid invalid");
  LogCapture logs;
  auto r = run_once();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Server responded with error: sessionid invalid");
  EXPECT_EQ(sent(), (Strings{kOpen, kFightHell}));
  EXPECT_FALSE(is_parked(f.key(), "Hell", *f.clock));
  EXPECT_TRUE(logs.messages(kTarget, Level::Warn).empty());
  // The engine's next cycle logs in again and the module fights the same dungeon.
  update();
  st().dungeons.light[L::Hell] = P{P::Kind::Open, 0};
  f.answer("a:1");
  f.answer(fight_result(true, 10, 100));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{kOpen, kFightHell}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::dungeon
