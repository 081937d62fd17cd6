// The Quest module run end to end against the loopback game server.
#include "app/bot/upkeep/tavern/quest.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <future>

#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/engine/engine.h"
#include "app/bot/engine/modules.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/upkeep/tavern/beer_cost.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/protocol.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace protocol = korva_sf_core::protocol;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::utc_date;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::string_view kTarget = "korva_sf_lib::bot::quest";

// Clears what the modules keep outside the game state, such as remembered holds and refusals, for
// the life of the process. Without it a hold left by one test could delay the quest of the next.
void reset_all() {
  bot::module::forget_all_memories_for_tests();
  beer_cost::reset_for_tests();
  belt_beer::reset_for_tests();
}

gs::Quest offered(std::uint32_t length, std::uint32_t xp, int location) {
  gs::Quest q;
  q.base_length = length;
  q.base_experience = xp;
  q.base_silver = 100;
  q.location_id = static_cast<gs::Location>(location);
  return q;
}

// An idle tavern with a full day's thirst and three quests (the middle one the best), 10:00 local.
class QuestRun : public ::testing::Test {
 protected:
  QuestRun() {
    reset_all();
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    session = f.make_session();
    state.character.name = "Hero";
    state.character.silver = 1000;
    state.character.mushrooms = 100;
    state.tavern.beer_max = 10;
    state.tavern.thirst_for_adventure_sec = 6000;
    // Equal xp and silver make the 300 s quest the best by xp per second (0.33 against 0.17 and
    // 0.11), by gold and by time, so the tests do not depend on the default priority. It is
    // position 1, which the command counts as 2.
    state.tavern.quests = {offered(600, 100, 3), offered(300, 100, 4), offered(900, 100, 5)};
  }
  // strict_world teaches the protocol layer outside the fixture, so a later test could otherwise
  // still speak the encrypted protocol to the same host.
  ~QuestRun() override {
    reset_all();
    protocol::reset_learned_protocols();
  }

  // Each run starts from a fresh copy of `state`, so what an earlier run or answer did to the game
  // state is gone: after a quest start the tavern is idle again unless the test says otherwise.
  // What the modules remember outside the game state does persist, and the tests of holds and
  // limits rely on that difference.
  korva_sf_core::Result<void> run() {
    {
      std::unique_lock lock(session->lock);
      session->session.gamestate = std::make_unique<gs::GameState>(state);
      session->session.successes_since_login = 1;
      session->session.consecutive_failures = 0;
      session->session.lost_session.reset();
    }
    return f.run_module(&quest::run, session);
  }
  // busy_until is fixed against the clock at this moment, so a test that advances the clock must
  // call this again to keep the same time left. The 5000 s of thirst stand for a day already
  // begun.
  void on_quest(seconds left) {
    state.tavern.current_action.kind = gs::CurrentAction::Kind::Quest;
    state.tavern.current_action.busy_until = f.clock->local() + left;
    state.tavern.thirst_for_adventure_sec = 5000;
  }
  // Taking empties the tally, so each call counts what was finished since the one before. Entries
  // of the QuestDone kind are counted, whatever their second part holds.
  std::uint32_t quests_done() {
    auto taken = session_tally::take(f.key());
    if (!taken) return 0;
    return static_cast<std::uint32_t>(std::count_if(taken->begin(), taken->end(), [](const auto& e) {
      return e.first == static_cast<std::uint32_t>(SessionTallyKind::QuestDone);
    }));
  }
  // This world runs one thing at a time and follows the strict finishing rules: the fake server then
  // speaks the encrypted protocol, which this handler reads back.
  void strict_world() {
    // The host has to be known as encrypted before a command goes out. Id and key are copied out
    // of the session under its lock, because the handler runs later without holding it.
    protocol::learn_protocol("127.0.0.1", "req.php");
    std::string crypto_id, key;
    {
      std::unique_lock lock(session->lock);
      crypto_id = session->session.crypto_id;
      key = session->session.crypto_key.empty() ? protocol::settings().default_crypto_key
                                                : session->session.crypto_key;
    }
    f.server.set_handler([this, crypto_id, key](const korva_testing::RawRequest& r) {
      std::string text = korva_testing::decode_legacy(r, crypto_id, key, protocol::settings().default_iv);
      // Drops everything up to the first bar and the bars at the end, so `x|Poll:||` becomes
      // `Poll:` and the lists in the tests need no second form.
      const auto bar = text.find('|');
      text = bar == std::string::npos ? text : text.substr(bar + 1);
      while (!text.empty() && text.back() == '|')
        text.pop_back();
      std::lock_guard lock(f.mu);
      f.commands.push_back(text);
      if (f.script.empty()) return korva_testing::FakeAnswer{200, "a:1"};
      auto a = f.script.front();
      f.script.pop_front();
      return a;
    });
  }

  LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  gs::GameState state;
};

TEST_F(QuestRun, AnIdleTavernStartsTheBestQuestAndRemembersItsLocation) {
  ASSERT_TRUE(run());
  // Position 1 goes out as 2; the 0 after it marks a normal start, as against the 1 that the
  // Ignore mode sends for a full bag.
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureStart:2/0"});
  EXPECT_EQ(daily_values::get(f.key(), *f.clock), (std::set<std::uint8_t>{4}));

  // Switched off: nothing is read or sent, not even without a game state.
  f.settings.auto_quest = false;
  // Success without a game state shows that the switch is checked before the state is read; with
  // the switch on, the same missing state is an EmptyResponse error.
  session->session.gamestate.reset();
  EXPECT_TRUE(f.run_module(&quest::run, session));
  EXPECT_EQ(f.sent().size(), 1u);
  f.settings.auto_quest = true;
  auto none = f.run_module(&quest::run, session);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), korva_sf_core::CoreError::Kind::EmptyResponse);
}

TEST_F(QuestRun, AQuestIsFinishedAtItsEndAndCounted) {
  // Zero seconds left counts as ended: the end time equals the clock, while one second more, tried
  // below, is still running.
  on_quest(seconds(0));
  ASSERT_TRUE(run());
  // The number says how the quest ends: 0 for its time being up or for free, 1 for a mushroom, 2
  // for an hourglass, as the tests below show.
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureFinished:0"});
  EXPECT_EQ(quests_done(), 1u);

  // Running, nothing allowed to skip it: left alone.
  on_quest(seconds(1));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_EQ(quests_done(), 0u);
}

TEST_F(QuestRun, PieceworkFinishesForFreeWithSkipQuests) {
  on_quest(minutes(20));
  state.specials.events.insert(gs::Event::PieceworkParty);
  ASSERT_TRUE(run());
  // The event alone finishes nothing; skip_quests has to allow it too.
  EXPECT_TRUE(f.sent().empty());
  f.settings.skip_quests = true;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureFinished:0"});
  EXPECT_TRUE(logs.contains("Quest: finishing quest for free (Piecework Party event)"));
  EXPECT_EQ(quests_done(), 1u);
}

TEST_F(QuestRun, TheHourglassGateWarnsEveryRunAboutUnopenedHourglassesAndSkipsWithTheCounter) {
  // 59 s is rounded down to 0 minutes, which is what the skip's log line shows.
  on_quest(seconds(59));
  f.settings.skip_quests = true;  // enables the hourglass skip, never the mushroom skip
  gs::Item glass;
  glass.typ = gs::ItemType::of(gs::ItemType::Kind::QuickSandGlass);
  // The empty slot between the glasses must not be counted, so the warning says 2. Glasses in the
  // bag cannot skip anything by themselves; that takes the quicksand_glasses counter.
  state.character.inventory = {glass, std::nullopt, glass};
  state.tavern.mushroom_skip_allowed = true;
  const std::string warning =
      "Quest: 2 hourglass item(s) are in the inventory but the usable counter is 0. They must be applied/opened before they can skip waits";
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(logs.messages(kTarget, Level::Warn), (std::vector<std::string>{warning, warning}));
  EXPECT_TRUE(logs.contains("Quest: mushroom skip: \"skip quests with mushrooms\" is off."));
  EXPECT_TRUE(f.sent().empty());

  // 0 minutes left, no minimum, a counter: the hourglass.
  state.tavern.quicksand_glasses = 3;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureFinished:2"});
  EXPECT_TRUE(logs.contains("Quest: skipping 0m wait with hourglass (3 left)"));
  EXPECT_EQ(quests_done(), 1u);

  // Below the minimum: not with an hourglass.
  on_quest(minutes(10));
  f.settings.skip_quests_hourglass_minutes = 11;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);
}

TEST_F(QuestRun, TheMushroomSkipAndItsHourlyReason) {
  on_quest(minutes(20));
  f.settings.skip_quests_with_mush = true;
  state.tavern.mushroom_skip_allowed = true;
  // 25 equals the reserve and a skip would leave 24, so it is refused; with 26 below, 25 remain
  // and the skip goes through.
  state.character.mushrooms = 25;
  const std::string reason =
      "Quest: not skipping with a mushroom: the mushroom reserve blocks it: 25 mushroom(s) in hand and the reserve keeps 25. Lower \"keep at least this many mushrooms\" to spend them here.";
  ASSERT_TRUE(run());
  // The reason is logged at minute 0, kept quiet at minute 59 and logged again at minute 60. The
  // quest is put back to 20 minutes each time, or it would have ended and been finished instead.
  f.clock->advance(minutes(59));
  on_quest(minutes(20));
  ASSERT_TRUE(run());
  EXPECT_EQ(logs.messages(kTarget, Level::Info), std::vector<std::string>{reason});
  f.clock->advance(minutes(1));
  on_quest(minutes(20));
  ASSERT_TRUE(run());
  EXPECT_EQ(logs.messages(kTarget, Level::Info), (std::vector<std::string>{reason, reason}));
  EXPECT_TRUE(f.sent().empty());

  state.character.mushrooms = 26;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureFinished:1"});
  EXPECT_TRUE(logs.contains("Quest: skipping 20m wait with mushroom (have 26)"));
}

// A mushroom skip is a spend like any other: with a limit of one a day the first skip takes it, and
// neither a fresh quest nor a running one is skipped again that day, whatever the balance says.
TEST_F(QuestRun, MushroomSkipsStopAtTheSpendingLimit) {
  f.settings.skip_quests_with_mush = true;
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_period = config::MushroomBudgetPeriod::Daily;
  f.settings.mushroom_budget_amount = 1;
  state.tavern.mushroom_skip_allowed = true;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"PlayerAdventureStart:2/0", "PlayerAdventureFinished:1"}));
  EXPECT_TRUE(logs.contains("Quest: skipping freshly-started quest with mushroom (have 100)"));
  // run() puts the idle tavern and all 100 mushrooms back, so it is the remembered spend of this
  // day that stops the second skip, not the balance. The quest itself still starts.
  ASSERT_TRUE(run());
  on_quest(minutes(20));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"PlayerAdventureStart:2/0", "PlayerAdventureFinished:1",
                                                "PlayerAdventureStart:2/0"}));
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).back(),
      "Quest: not skipping with a mushroom: the spending limit is used up this day (Settings, Mushrooms, \"Limit how many mushrooms may be spent\").");
  // The next day the limit allows one again.
  f.clock->advance(std::chrono::hours(24));
  // The clock has passed the old end time, so the quest is set up again with 20 minutes left;
  // otherwise it would be finished with 0 and prove nothing about the limit.
  on_quest(minutes(20));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().back(), "PlayerAdventureFinished:1");
}

TEST_F(QuestRun, AFreshQuestIsSkippedWithAnHourglassWhenLongEnough) {
  f.settings.skip_quests_with_hourglass = true;
  // The best quest lasts 300 s, which is 5 minutes: a minimum of 6 leaves it running, a minimum of
  // 5 lets the hourglass follow the start in the same run.
  f.settings.skip_quests_hourglass_minutes = 6;
  state.tavern.quicksand_glasses = 2;
  ASSERT_TRUE(run());  // the best quest lasts 5 minutes
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureStart:2/0"});
  f.settings.skip_quests_hourglass_minutes = 5;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"PlayerAdventureStart:2/0", "PlayerAdventureStart:2/0",
                                                "PlayerAdventureFinished:2"}));
  EXPECT_TRUE(logs.contains("Quest: skipping freshly-started 5m quest with hourglass (2 left)"));
  EXPECT_EQ(quests_done(), 1u);
}

TEST_F(QuestRun, TheStartTimeHoldsTheDaysThirst) {
  // Minutes since midnight: 601 is 10:01, one minute after the clock, so nothing starts. 600 is
  // the present minute and already counts as reached.
  f.settings.tavern_quest_start = 601;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(logs.contains("Quest: holding the day's motivation until the configured start time"));
  f.settings.tavern_quest_start = 600;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);
}

TEST_F(QuestRun, TheSwitchToExpeditionsNeedsExactlyAFullDaysThirst) {
  state.tavern.expeditions.start = f.clock->local() - minutes(1);
  state.tavern.expeditions.end = f.clock->local() + minutes(1);
  gs::AvailableExpedition e;
  e.thirst_for_adventure_sec = 600;
  state.tavern.expeditions.available = {e, e};
  ASSERT_TRUE(run());
  // A settings command has to go first, since the tavern is still in quest mode. The log counts
  // the chosen expedition from 0 as pos, the command counts it from 1.
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"UserSettingsUpdate:5/a", "ExpeditionStart:1"}));
  EXPECT_TRUE(logs.contains("Quest: starting expedition 1/2 (thirst cost: 600s, pos: 0)"));

  // One second short of 6000 is no longer a full day's thirst, so the mode cannot be switched and
  // a quest is started.
  state.tavern.thirst_for_adventure_sec = 5999;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().back(), "PlayerAdventureStart:2/0");

  // In expedition mode an expedition is started without a switch.
  state.tavern.questing_preference = gs::ExpeditionSetting::PreferExpeditions;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().back(), "ExpeditionStart:1");
  EXPECT_EQ(f.sent().size(), 4u);

  // Expedition mode, none startable, a beer drunk: wait. With a full day's thirst: switch back to quests.
  state.tavern.expeditions.available.clear();
  // The thirst is still 5999 and now a beer is drunk too, so the day has begun and the mode is
  // stuck. Nothing at all is sent, rather than a quest that the mode does not allow.
  state.tavern.beer_drunk = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 4u);
  EXPECT_TRUE(logs.contains(
      "Quest: server is in expedition mode but no expedition is startable and the preference can't be changed yet: waiting instead of forcing a quest"));
  state.tavern.beer_drunk = 0;
  state.tavern.thirst_for_adventure_sec = 6000;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"UserSettingsUpdate:5/a", "ExpeditionStart:1",
                                                "PlayerAdventureStart:2/0", "ExpeditionStart:1",
                                                "UserSettingsUpdate:5/b", "PlayerAdventureStart:2/0"}));
}

TEST_F(QuestRun, TheFourFullBagModes) {
  gs::Item hat;
  hat.typ = gs::ItemType::of(gs::ItemType::Kind::Hat);
  state.character.inventory = {hat, hat};
  f.settings.cityguard_hours = 12;
  struct Case {
    config::TavernInventoryFull mode;
    std::vector<std::string> sent;
  };
  // The 12 hours of the setting go out as 10, and both city guard modes do the same here. Ignore
  // differs from a normal start by the 1 at the end, which marks a start over a full bag.
  const std::vector<Case> cases = {
      {config::TavernInventoryFull::Wait, {}},
      {config::TavernInventoryFull::Ignore, {"PlayerAdventureStart:2/1"}},
      {config::TavernInventoryFull::DoCityguard, {"PlayerWorkStart:10"}},
      {config::TavernInventoryFull::DoCityguardIfMirror, {"PlayerWorkStart:10"}},
  };
  for (const auto& c : cases) {
    f.settings.tavern_inventory_full = c.mode;
    // The fixture collects commands over all cases, so only the ones past this mark belong to the
    // present case.
    const std::size_t before = f.sent().size();
    ASSERT_TRUE(run());
    const auto all = f.sent();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent)
        << static_cast<int>(c.mode);
  }
  EXPECT_TRUE(logs.contains("Quest: inventory full: waiting for space (Wait mode)"));
  EXPECT_TRUE(logs.contains("Quest: inventory full, working city guard 10h instead"));

  // The town watch refused as not unlocked: remembered, and the quest is started over the full bag.
  f.settings.tavern_inventory_full = config::TavernInventoryFull::DoCityguard;
  // This refusal fails the run that gets it. The next one finds the town watch remembered as
  // locked and starts the quest with the full-bag mark, although the mode still asks for the
  // watch.
  f.answer("Error:not unlocked");
  ASSERT_FALSE(run());
  EXPECT_TRUE(cityguard::locked_recently(f.key(), *f.clock));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().back(), "PlayerAdventureStart:2/1");
}

TEST_F(QuestRun, AFinishedShiftIsCollectedAndAnIdleTavernWithoutThirstBuysBeer) {
  state.tavern.current_action.kind = gs::CurrentAction::Kind::CityGuard;
  state.tavern.current_action.busy_until = f.clock->local();
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerWorkFinished:"});

  state.tavern.current_action = {};
  state.tavern.thirst_for_adventure_sec = 0;
  f.settings.beer_buy_amount = 2;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().back(), "PlayerBeerBuy:");
}

TEST_F(QuestRun, OnAOneThingWorldAFreeArenaFightHoldsTheQuest180SecondsPerCounterValue) {
  strict_world();
  // The hold counts from the first run: still waiting at 179 s, over at 180 s. The reason is
  // logged once for the hold, not once per run.
  state.arena.fights_for_xp = 3;
  const std::string waiting =
      "Quest: waiting: an arena fight is free and this world allows one thing                          at a time, so the arena goes first. Questing resumes once it has had                          its turn.";
  ASSERT_TRUE(run());
  f.clock->advance(seconds(179));
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(logs.messages(kTarget, Level::Info), std::vector<std::string>{waiting});
  f.clock->advance(seconds(1));
  ASSERT_TRUE(run());  // questing goes on once
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureStart:2/0"});
  // No time has passed since the start above, yet nothing more is sent: the quest got one turn and
  // a new hold of 180 s began.
  ASSERT_TRUE(run());  // and the wait begins again
  EXPECT_EQ(f.sent().size(), 1u);
  state.arena.fights_for_xp = 4;
  f.clock->advance(seconds(179));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);

  // A complete mirror lifts the rule.
  state.character.mirror = 0x1FFF;
  // The clock and the fight counter are unchanged since the held run, so only the mirror can have
  // let this quest through.
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 2u);
}

TEST_F(QuestRun, OnAOneThingWorldADueDungeonFightHoldsTheQuestFor180Seconds) {
  strict_world();
  // The arena is switched off so that its own wait cannot hide the one for the dungeon.
  f.settings.auto_arena = false;
  state.dungeons.light[gs::LightDungeon::MinesOfGloria] =
      gs::DungeonProgress{gs::DungeonProgress::Kind::Open, 2};
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(logs.contains("Quest: waiting: a dungeon fight is free and this world allows one thing"));
  f.clock->advance(seconds(180));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerAdventureStart:2/0"});
  // Only the Dungeon module's clearing starts a new hold.
  dungeon::clear_hold(f.key());
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);
}

TEST_F(QuestRun, SessionIdInvalidIsAFinishedQuestWhereTheRulesSaySoFollowedByAnUpdate) {
  on_quest(seconds(0));
  f.answer("Error:sessionid invalid");
  auto r = run();  // the plain world passes the refusal on
  ASSERT_FALSE(r);

  strict_world();
  f.answer("Error:SessionID invalid");
  ASSERT_TRUE(run());
  // The list still holds the finish from the plain world as its first entry. The Poll fetches the
  // state anew, since the error answer carries none.
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], "PlayerAdventureFinished:0");
  EXPECT_EQ(sent[2], "Poll:");
  EXPECT_TRUE(logs.contains("Quest: the server says this quest is already finished ("));
  // One in total: the refusal passed on as an error was not counted, the one under the strict
  // rules was.
  EXPECT_EQ(quests_done(), 1u);
}

// A tavern behind the loopback game server whose answers move the state: a quest takes its length in
// thirst and is refused when longer than the thirst left, a beer adds 1200 s for a mushroom, a watch keeps
// the character until its end, an expedition takes its thirst and the character with it. Every answer
// carries the whole tavern; its time is the fixture's clock.
class TavernDay : public ::testing::Test {
 protected:
  TavernDay() {
    reset_all();
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    f.server.set_handler([this](const korva_testing::RawRequest& r) {
      std::lock_guard lock(f.mu);
      return answer(korva_testing::decode_modern(r));
    });
    session = f.make_session();
  }
  ~TavernDay() override { reset_all(); }

  std::int64_t now() const { return std::chrono::floor<seconds>(f.clock->utc().time_since_epoch()).count(); }
  static std::string joined(const std::vector<std::int64_t>& n) {
    std::string out;
    for (std::size_t i = 0; i < n.size(); ++i)
      out += (i ? "/" : "") + std::to_string(n[i]);
    return out;
  }
  // Builds the answer by field position: resources[1] holds the mushrooms, status 5, 6 and 7 hold
  // beer cap, thirst and beers drunk, and fields not set stay 0. Each quest adds seven numbers
  // after two leading zeros; with the default values the first reads 0/0/-1/3/600/100/100, ending
  // in location, length, xp and silver.
  std::string state_text() const {
    std::vector<std::int64_t> resources(17, 0), status(23, 0), adventure{0, 0};
    resources[1] = mushrooms;
    resources[2] = 5000;
    status[1] = action;
    status[2] = action == 0 ? 0 : 1;
    status[3] = action == 0 ? 0 : action_end;
    status[5] = beer_cap;
    status[6] = thirst;
    status[7] = beer;
    for (std::size_t i = 0; i < 3; ++i)
      adventure.insert(adventure.end(), {0, 0, -1, static_cast<std::int64_t>(3 + i), lengths[i], xp[i], 100});
    return "ownplayersavecharacter:" + engine::testing::own_save(10) +
           "&ownplayername:Hero&resources:" + joined(resources) + "&characterstatus:" + joined(status) +
           "&adventure:" + joined(adventure);
  }
  // Commands are recorded before they are judged, so refused ones show up in f.sent() too, while
  // logins do not. A refusal changes no field but starts_refused; an accepted command answers with
  // the whole new state.
  korva_testing::FakeAnswer answer(const std::string& text) {
    const std::string name = text.substr(0, text.find(':'));
    // The min keeps substr within the text when there is no colon: name is then the whole text,
    // and a start one past its size would throw.
    const std::string args = text.substr(std::min(text.size(), name.size() + 1));
    if (name == "AccountLogin") return {200, "sessionid:abcdefabcdefabcdefabcdefabcdef12&" + state_text()};
    f.commands.push_back(text);
    if (name == "PlayerAdventureStart") {
      const std::size_t q = static_cast<std::size_t>(args[0] - '1');
      if (action != 0) return {200, "Error:cannot do this right now"};
      if (starts_refused > 0) {
        --starts_refused;
        return {200, "Error:" + start_refusal};
      }
      // Thirst equal to the length is enough; the test also keeps the unsigned subtraction from
      // going below zero.
      if (thirst < lengths[q]) return {200, "Error:not enough thirst"};
      thirst -= lengths[q];
      // The action stays set until new_case clears it; nothing here ends it when its time is up.
      // Tests therefore stop before the quest or watch they started is over.
      action = 2;
      action_end = now() + lengths[q];
    } else if (name == "PlayerBeerBuy") {
      if (mushrooms == 0) return {200, "Error:need more mushrooms"};
      --mushrooms;
      ++beer;
      thirst += 1200;
    } else if (name == "PlayerWorkStart") {
      if (action != 0) return {200, "Error:cannot do this right now"};
      if (watch_locked) return {200, "Error:not unlocked"};
      action = 1;
      action_end = now() + 3600 * std::stoll(args);
    } else if (name == "ExpeditionStart") {
      const std::size_t e = static_cast<std::size_t>(std::stoul(args) - 1);
      if (action != 0) return {200, "Error:cannot do this right now"};
      if (e >= expeditions.size()) return {200, "Error:invalid expedition"};
      if (thirst < expeditions[e]) return {200, "Error:not enough thirst"};
      thirst -= expeditions[e];
      action = 4;
    }
    return {200, state_text()};
  }

  // Cycles a minute apart, each running the Quest module and then the City Guard module on the state the
  // game's answers left.
  // The next case of a table: the game's tavern idle with this thirst, beers drunk and mushrooms.
  void new_case(std::uint32_t thirst_left, std::uint32_t drunk, std::uint32_t in_hand = 30) {
    // Clears the remembered holds and the mushroom spend along with the tavern, so each case
    // starts its day anew. Beer cap, quest lengths and xp, expeditions, the locked watch and the
    // refusal text are not reset, so a case that varies them has to set them itself.
    // starts_refused is zeroed here and must be set after this call.
    reset_all();
    mushroom_budget::reset_for_tests();
    std::lock_guard lock(f.mu);
    thirst = thirst_left;
    beer = drunk;
    mushrooms = in_hand;
    action = 0;
    starts_refused = 0;
  }
  // `offer` adds to the state of the first answer what the game's answers do not carry (the bag, the
  // expeditions on offer).
  void play(int cycles, const std::function<void(gs::GameState&)>& offer = {}) {
    {
      std::unique_lock lock(session->lock);
      ASSERT_TRUE(korva_sf_core::session::send_command(session->session, korva_sf_core::command::Update{}));
      if (offer) offer(*session->session.gamestate);
    }
    {
      std::lock_guard lock(f.mu);
      f.commands.clear();
    }
    // The order matters: the Quest module gets the tavern slot first, and the City Guard module
    // acts on what it left. Results are dropped, since refusals are part of several cases; the
    // commands sent are the evidence. Both modules see the same minute, as the clock moves only
    // after them.
    for (int i = 0; i < cycles; ++i) {
      (void)f.run_module(&quest::run, session);
      (void)f.run_module(&cityguard::run, session);
      f.clock->advance(minutes(1));
    }
  }

  engine::testing::BotFixture f;
  node::SessionHandle session;
  // The game's side (under f.mu while the server runs).
  std::uint32_t thirst = 6000, beer = 0, mushrooms = 30, beer_cap = 10;
  bool watch_locked = false;
  int starts_refused = 0;  // quest starts refused before one goes through
  std::string start_refusal;
  std::vector<std::uint32_t> expeditions;  // their thirst, by position
  int action = 0;
  std::int64_t action_end = 0;
  std::array<std::int64_t, 3> lengths{600, 600, 600}, xp{100, 100, 100};
};

TEST_F(TavernDay, ThirstNoQuestFitsIsSpentAndABeerOrTheWatchTakesTheSlot) {
  struct Case {
    const char* what;
    std::uint32_t thirst, drunk, mushrooms, min_mushrooms;
    std::vector<std::string> sent;
    std::array<std::int64_t, 3> lengths{600, 600, 600}, xp{100, 100, 100};
  } cases[] = {
      {"100 s left, quests of 600 s, the day's beers drunk: the watch starts",
       100,
       3,
       30,
       0,
       {"PlayerWorkStart:1"}},
      {"100 s left, a beer allowed: the beer, then a quest, no watch",
       100,
       1,
       30,
       0,
       {"PlayerBeerBuy:", "PlayerAdventureStart:3/0"}},
      {"100 s left, the beer's mushroom under the reserve: the watch starts",
       100,
       1,
       5,
       10,
       {"PlayerWorkStart:1"}},
      {"thirst spent, beers left: the beer, then a quest, no watch",
       0,
       0,
       30,
       0,
       {"PlayerBeerBuy:", "PlayerAdventureStart:3/0"}},
      {"700 s left: the best quest that fits, not the best one on offer",
       700,
       3,
       30,
       0,
       {"PlayerAdventureStart:2/0"},
       {900, 600, 300},
       {300, 100, 30}},
  };
  // The beer adds 1200 s, so 100 s become 1300 and a quest of 600 s fits. Three equal quests give
  // 3/0, as the later position wins a tie. In the last case 300 xp in 900 s would be best, but
  // only 700 s are left, so 100 xp in 600 s (0.17 a second) beats 30 in 300 s (0.1).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    new_case(c.thirst, c.drunk, c.mushrooms);
    {
      std::lock_guard lock(f.mu);
      lengths = c.lengths;
      xp = c.xp;
    }
    f.settings.beer_buy_amount = 3;
    f.settings.min_mushrooms = c.min_mushrooms;
    // Seven minutes are less than the shortest action started here, a quest of 600 s, so no
    // finishing command can appear in the list.
    play(7);
    EXPECT_EQ(f.sent(), c.sent);
  }
}

// A game cap above the normal ten is no proof that beer is free: only with free-beer detection on does it
// pass the spend gate by; otherwise the day's limit and the reserve hold the beer back, and the slot is the
// watch's.
TEST_F(TavernDay, ARaisedBeerCapBuysNoBeerPastTheSpendGate) {
  struct Case {
    const char* what;
    std::uint32_t cap, mushrooms, min_mushrooms;
    bool daily_limit_0, detect_free;
    std::vector<std::string> sent;
  } cases[] = {
      {"cap 11, a daily limit of 0: no beer, the watch", 11, 30, 0, true, false, {"PlayerWorkStart:1"}},
      {"cap 11, 20 mushrooms under a reserve of 25: no beer, the watch",
       11,
       20,
       25,
       false,
       false,
       {"PlayerWorkStart:1"}},
      {"cap 10, a daily limit of 0: no beer, the watch", 10, 30, 0, true, false, {"PlayerWorkStart:1"}},
      {"cap 10, the gate open: the beer, then a quest",
       10,
       30,
       0,
       false,
       false,
       {"PlayerBeerBuy:", "PlayerAdventureStart:3/0"}},
      {"cap 11 with free-beer detection: bought as free and its cost looked at",
       11,
       30,
       0,
       true,
       true,
       {"PlayerBeerBuy:", "Poll:", "PlayerAdventureStart:3/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    new_case(0, 0, c.mushrooms);
    {
      std::lock_guard lock(f.mu);
      beer_cap = c.cap;
    }
    f.settings.beer_buy_amount = 3;
    f.settings.min_mushrooms = c.min_mushrooms;
    f.settings.mushroom_budget_enabled = c.daily_limit_0;
    f.settings.mushroom_budget_amount = 0;
    f.settings.mushroom_budget_period = config::MushroomBudgetPeriod::Daily;
    f.settings.beer_auto_detect_free = c.detect_free;
    play(7);
    // The Poll between beer and quest belongs to the detection: in the case that pays through the
    // open gate the quest follows the beer directly.
    EXPECT_EQ(f.sent(), c.sent);
  }
}

// In expedition mode the thirst counts only where it covers an expedition on offer: the choice is among
// those, and thirst short of all of them leaves the slot to the watch instead of a start the game refuses.
TEST_F(TavernDay, ExpeditionsAreChosenAmongThoseTheThirstCovers) {
  struct Case {
    const char* what;
    std::uint32_t thirst;
    std::vector<std::uint32_t> costs;
    std::optional<gs::ExpeditionSpecial> first_special;
    std::vector<std::string> sent;
  } cases[] = {
      {"600 s against 900 and 1,200 s: no start, the watch",
       600,
       {900, 1200},
       std::nullopt,
       {"PlayerWorkStart:1"}},
      {"1,000 s, an egg of 1,200 s and a plain one of 900 s: the plain one",
       1000,
       {1200, 900},
       gs::ExpeditionSpecial::Egg,
       {"ExpeditionStart:2"}},
      {"1,000 s against 900 and 1,200 s: the 900 s one, no watch",
       1000,
       {900, 1200},
       std::nullopt,
       {"ExpeditionStart:1"}},
  };
  // The tavern's quests last 600 s and would fit in each case, but in expedition mode they are no
  // way out: with 600 s of thirst the watch starts rather than a quest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    new_case(c.thirst, 3);
    {
      std::lock_guard lock(f.mu);
      // The game's list and the offer below use the same costs, so a start is refused only when
      // the thirst really falls short.
      expeditions = c.costs;
    }
    // The egg is preferred in all cases, yet in the second one it costs 1200 s against 1000 s of
    // thirst, so the thirst is applied before the preference.
    f.settings.expedition_prefer_egg = true;
    play(7, [&](gs::GameState& st) {
      st.tavern.questing_preference = gs::ExpeditionSetting::PreferExpeditions;
      st.tavern.expeditions.start = f.clock->local() - minutes(1);
      st.tavern.expeditions.end = f.clock->local() + std::chrono::hours(12);
      st.tavern.expeditions.available.clear();
      for (std::uint32_t cost : c.costs) {
        gs::AvailableExpedition e;
        e.thirst_for_adventure_sec = cost;
        if (st.tavern.expeditions.available.empty()) e.special = c.first_special;
        st.tavern.expeditions.available.push_back(e);
      }
    });
    EXPECT_EQ(f.sent(), c.sent);
  }
}

// A bag full of kept items in the Wait mode: no quest may start, so a watch takes the slot instead of the
// day idling, and the wait is told once per 30 minutes.
TEST_F(TavernDay, AFullBagInWaitModeLeavesTheSlotToTheWatch) {
  struct Case {
    const char* what;
    bool watch_locked;
    int cycles;
    std::vector<std::string> sent;
    std::size_t wait_lines;
  } cases[] = {
      {"the watch starts", false, 7, {"PlayerWorkStart:1"}, 1},
      {"the watch not open yet: 40 minutes of waiting, told twice", true, 40, {"PlayerWorkStart:1"}, 2},
  };
  // When locked, the watch is asked for once and refused; the 39 cycles after it bring no second
  // try. The wait is told at minute 0 and minute 30, which makes two lines in 40 cycles.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    new_case(6000, 0);
    LogCapture logs;
    {
      std::lock_guard lock(f.mu);
      watch_locked = c.watch_locked;
    }
    f.settings.beer_buy_amount = 3;
    play(c.cycles, [](gs::GameState& st) {
      gs::Item hat;
      hat.typ = gs::ItemType::of(gs::ItemType::Kind::Hat);
      st.character.inventory.assign(5, hat);
    });
    EXPECT_EQ(f.sent(), c.sent);
    const auto info = logs.messages(kTarget, Level::Info);
    EXPECT_EQ(std::count(info.begin(), info.end(), "Quest: inventory full: waiting for space (Wait mode)"),
              static_cast<std::ptrdiff_t>(c.wait_lines));
  }
}

// Every reason the start step starts nothing, and whether the thirst left counts as usable: only waits
// shorter than a watch keep it; the rest leave the slot to the watch, and only spent thirst asks for a beer.
TEST(ThirstUse, EveryRoadAndEveryReasonNotToStart) {
  using korva_sf_core::CoreError;
  // Each `set` changes a common start: 10:00, 6000 s of thirst, quests of 600, 300 and 900 s and
  // default settings.
  struct Case {
    const char* what;
    std::function<void(gs::GameState&, config::BotConfig&, korva_testing::FakeClock&)> set;
    ThirstUse want;
  };
  // Open means from a minute ago to ten hours ahead; closed means an event that began two hours
  // ago and ended one hour ago. One expedition is listed either way, so a closed event must be
  // recognised by its times.
  const auto expedition_mode = [](gs::GameState& st, korva_testing::FakeClock& clock, bool open,
                                  std::uint32_t cost) {
    st.tavern.questing_preference = gs::ExpeditionSetting::PreferExpeditions;
    st.tavern.expeditions.start = clock.local() - minutes(open ? 1 : 120);
    st.tavern.expeditions.end = clock.local() + (open ? minutes(600) : -minutes(60));
    gs::AvailableExpedition e;
    e.thirst_for_adventure_sec = cost;
    st.tavern.expeditions.available = {e};
  };
  const std::string key = "127.0.0.1|Hero";
  const std::vector<Case> cases = {
      {"quest mode, a quest fits", [](auto&, auto&, auto&) {}, ThirstUse::Usable},
      {"no thirst", [](auto& st, auto&, auto&) { st.tavern.thirst_for_adventure_sec = 0; }, ThirstUse::Spent},
      {"questing off", [](auto&, auto& s, auto&) { s.auto_quest = false; }, ThirstUse::QuestingOff},
      {"quest mode, every quest longer than the thirst",
       [](auto& st, auto&, auto&) { st.tavern.thirst_for_adventure_sec = 200; }, ThirstUse::NothingFits},
      {"road to an expedition the thirst covers",
       [&](auto& st, auto&, auto& clock) { expedition_mode(st, clock, true, 900); }, ThirstUse::Usable},
      {"road to an expedition, none the thirst covers",
       [&](auto& st, auto&, auto& clock) {
         // 3600 s of cost against 3000 s of thirst: the 300 s quest would fit but does not count
         // in expedition mode.
         expedition_mode(st, clock, true, 3600);
         st.tavern.thirst_for_adventure_sec = 3000;
         st.tavern.beer_drunk = 1;
       },
       ThirstUse::NothingFits},
      {"quest mode switching to an expedition with the day's whole thirst",
       [&](auto& st, auto& s, auto& clock) {
         expedition_mode(st, clock, true, 900);
         st.tavern.questing_preference = gs::ExpeditionSetting::PreferQuests;
         s.tavern_prefer_expedition = true;
       },
       ThirstUse::Usable},
      {"expedition mode, the event over, a beer drunk: the wait",
       [&](auto& st, auto&, auto& clock) {
         expedition_mode(st, clock, false, 900);
         st.tavern.thirst_for_adventure_sec = 3000;
         st.tavern.beer_drunk = 1;
       },
       ThirstUse::WaitsForExpedition},
      {"expedition mode, the event over, the day's whole thirst: quests after the switch",
       [&](auto& st, auto&, auto& clock) { expedition_mode(st, clock, false, 900); }, ThirstUse::Usable},
      {"expedition mode, expeditions off, a beer drunk: the wait",
       [&](auto& st, auto& s, auto& clock) {
         expedition_mode(st, clock, true, 900);
         // The event is still open; here it is the setting that rules expeditions out, with the
         // same wait as a result. The beer drunk is enough for it, although the thirst is the full
         // 6000 s.
         s.auto_expedition = false;
         st.tavern.beer_drunk = 1;
       },
       ThirstUse::WaitsForExpedition},
      {"a full bag in the Wait mode",
       [](auto& st, auto& s, auto&) {
         s.tavern_inventory_full = config::TavernInventoryFull::Wait;
         st.character.inventory.assign(5, gs::Item{});
       },
       ThirstUse::BagFullWait},
      {"a full bag in the Ignore mode",
       [](auto& st, auto& s, auto&) {
         s.tavern_inventory_full = config::TavernInventoryFull::Ignore;
         st.character.inventory.assign(5, gs::Item{});
       },
       ThirstUse::Usable},
      {"the start time two hours ahead", [](auto&, auto& s, auto&) { s.tavern_quest_start = 12 * 60; },
       ThirstUse::BeforeStartTime},
      {"the start time 59 minutes ahead", [](auto&, auto& s, auto&) { s.tavern_quest_start = 10 * 60 + 59; },
       ThirstUse::Usable},
      {"a start refused with a back-off of 60 s",
       [&](auto&, auto&, auto& clock) {
         // Asked in the very moment of the refusal, the thirst still counts as usable, because a
         // hold of 60 s is shorter than a watch.
         note_start_refused(key, CoreError::server_error("no quest"), clock);
       },
       ThirstUse::Usable},
      {"a start refused again after its back-off",
       [&](auto&, auto&, auto& clock) {
         note_start_refused(key, CoreError::server_error("no quest"), clock);
         // The first back-off runs out before the second refusal with the same words. That repeat
         // is what changes the answer from Usable to StartRefused.
         clock.advance(seconds(60));
         note_start_refused(key, CoreError::server_error("no quest"), clock);
       },
       ThirstUse::StartRefused},
      {"a start refused with a back-off of an hour",
       [&](auto&, auto&, auto& clock) {
         note_start_refused(key, CoreError::server_error("cannot do this right now"), clock);
         // One minute of the hour is left and the start still counts as refused, so the length of
         // the whole hold decides, not the rest of it. The next case shows that it ends at 60
         // minutes sharp.
         clock.advance(minutes(59));
       },
       ThirstUse::StartRefused},
      {"a start refused an hour ago, its hold over",
       [&](auto&, auto&, auto& clock) {
         note_start_refused(key, CoreError::server_error("cannot do this right now"), clock);
         clock.advance(minutes(60));
       },
       ThirstUse::Usable},
      {"a long refusal whose hour's words lie past what its display shows",
       [&](auto&, auto&, auto& clock) {
         // The telling words come after 200 dots, so the length of the hold must be taken from the
         // whole message and not from a shortened form of it.
         note_start_refused(key, CoreError::server_error(std::string(200, '.') + " cannot do this right now"),
                            clock);
         clock.advance(minutes(59));
       },
       ThirstUse::StartRefused},
      {"a stop's cancel is no refusal",
       [&](auto&, auto&, auto& clock) {
         // A cancel, like the lost connection in the next case, is no answer of the server about
         // the quest, so it must leave no hold.
         note_start_refused(key, CoreError::cancelled("cancelled: the bot is stopping"), clock);
       },
       ThirstUse::Usable},
      {"a lost answer is no refusal",
       [&](auto&, auto&, auto& clock) { note_start_refused(key, CoreError::connection_failed(), clock); },
       ThirstUse::Usable},
      {"a start refused, then one that went through",
       [&](auto&, auto&, auto& clock) {
         note_start_refused(key, CoreError::server_error("cannot do this right now"), clock);
         forget_start_refused(key);
       },
       ThirstUse::Usable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_all();
    korva_testing::FakeClock clock;
    clock.set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    gs::GameState state;
    state.tavern.thirst_for_adventure_sec = 6000;
    state.tavern.quests = {offered(600, 100, 3), offered(300, 100, 4), offered(900, 100, 5)};
    config::BotConfig settings = config::BotConfig::defaults();
    c.set(state, settings, clock);
    const ThirstUse use = thirst_use(state, settings, key, clock);
    EXPECT_EQ(thirst_use_name(use), thirst_use_name(c.want));
    EXPECT_EQ(thirst_usable(state, settings, key, clock), c.want == ThirstUse::Usable);
    // A beer helps with spent thirst and also when what is on offer is longer than the thirst
    // left; it would change nothing about a full bag, a wait or a refusal.
    EXPECT_EQ(beer_would_help(use), c.want == ThirstUse::Spent || c.want == ThirstUse::NothingFits);
  }
  reset_all();
}

// Expedition mode after the event has ended, with a beer drunk: no quest or expedition may start today,
// so the thirst left does not keep the slot, nor do the beers left, and a watch starts.
TEST_F(TavernDay, ExpeditionModePastItsEventLeavesTheSlotToTheWatch) {
  // 3000 s would cover the 600 s quests and two of three beers are still allowed, but the beer
  // drunk blocks the way back to quest mode.
  new_case(3000, 1);
  f.settings.beer_buy_amount = 3;
  play(2, [&](gs::GameState& st) {
    st.tavern.questing_preference = gs::ExpeditionSetting::PreferExpeditions;
    st.tavern.expeditions.start = f.clock->local() - std::chrono::hours(48);
    st.tavern.expeditions.end = f.clock->local() - std::chrono::hours(1);
    st.tavern.expeditions.available.clear();
  });
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerWorkStart:1"});
}

// Quest starts the game refuses: a short back-off keeps the slot for the quest; a refusal held for an hour,
// or again after its back-off, gives it to the watch, and the refused start is not asked again meanwhile.
TEST_F(TavernDay, QuestStartsRefusedForLongerThanAWatchLeaveTheSlotToIt) {
  struct Case {
    const char* what;
    int refused;
    std::string words;
    std::vector<std::string> sent;
  } cases[] = {
      {"refused once with a back-off of 60 s: the quest after it, no watch",
       1,
       "no quest here",
       {"PlayerAdventureStart:3/0", "PlayerAdventureStart:3/0"}},
      {"refused again after its back-off: the watch",
       100,
       "no quest here",
       {"PlayerAdventureStart:3/0", "PlayerAdventureStart:3/0", "PlayerWorkStart:1"}},
      {"refused with a back-off of an hour: the watch at once",
       100,
       "cannot do this right now",
       {"PlayerAdventureStart:3/0", "PlayerWorkStart:1"}},
  };
  // The cycles are 60 s apart, just as long as the short back-off: refused at minute 0, the start
  // is tried again at minute 1. If that succeeds the quest has the slot; if not, the City Guard
  // module starts the watch in the same cycle. With the hour's words the watch comes at minute 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    new_case(6000, 0);
    {
      std::lock_guard lock(f.mu);
      starts_refused = c.refused;
      start_refusal = c.words;
    }
    f.settings.beer_buy_amount = 3;
    play(5);
    EXPECT_EQ(f.sent(), c.sent);
  }
}

// A started bot with the real module table against the fake game server: the login answer shows an idle
// tavern with a full day's thirst and three quests, the second the best.
TEST(QuestBot, AStartedBotStartsTheBestQuestOfAnIdleTavern) {
  reset_all();
  engine::testing::BotFixture f;
  f.table = *engine::default_module_table();
  std::string status = "characterstatus:0";
  // Fields 5 and 6 are the same ones state_text fills: a beer cap of 10 and 6000 s of thirst.
  for (int i = 1; i < 23; ++i)
    status += i == 5 ? "/10" : i == 6 ? "/6000" : "/0";
  const std::string login = engine::testing::login_answer() + "&" + status +
                            "&adventure:0/0/0/0/-1/3/600/100/100/0/0/-1/4/300/100/100/0/0/-1/5/900/100/100";
  f.server.set_handler([&f, login](const korva_testing::RawRequest& r) {
    const std::string text = korva_testing::decode_modern(r);
    std::lock_guard lock(f.mu);
    if (text.starts_with("AccountLogin:")) return korva_testing::FakeAnswer{200, login};
    f.commands.push_back(text);
    return korva_testing::FakeAnswer{200, "a:1"};
  });
  std::promise<void> first_cycle_over;
  std::atomic<bool> told{false};
  f.waiter->set_hook([&](std::size_t, std::chrono::nanoseconds d) {
    // The first wait of exactly one second is taken as the end of the first cycle. exchange lets
    // only one call set the promise, since setting it twice would throw.
    if (d == seconds(1) && !told.exchange(true)) first_cycle_over.set_value();
  });
  auto bot = engine::Engine::start(f.make_session(), f.settings, f.env());
  first_cycle_over.get_future().wait();
  bot->stop();
  const auto sent = f.sent();
  // The start is searched for, not expected at a fixed place, because the whole module table runs
  // and may send other commands before it.
  const auto started = std::find_if(
      sent.begin(), sent.end(), [](const std::string& c) { return c.starts_with("PlayerAdventureStart:"); });
  ASSERT_NE(started, sent.end());
  EXPECT_EQ(*started, "PlayerAdventureStart:2/0");
  reset_all();
}

}  // namespace
}  // namespace korva_sf_lib::bot::quest
