// The beer allowance, the end of questing and the mushroom-skip reasons as plain functions, and the beer
// step against the loopback game server.
#include "app/bot/upkeep/tavern/beer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/tavern/beer_cost.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::utc_date;
using std::chrono::minutes;
using std::chrono::seconds;

// Checks the beer decisions in two ways: tables of small changes to a base state pin down the
// plain functions, and a second fixture runs whole steps and compares the commands sent, the log
// lines and the memo files. The decisions lean on memos shared by the process (tallied task beers,
// parked refusals, log rate limits, known beer costs, mushrooms spent), so both fixtures clear
// them before and after a test. Some tests also clear the module memories midway, so that a parked
// purchase can be tried again at once. Time comes from a fake clock and moves when a test moves
// it.
constexpr std::string_view kBeerTarget = "korva_sf_lib::bot::quest";
const std::string kKey = "https://s1.example/|Hero";

// Clears the memos that outlive a test object. Forgetting the module memories alone is not enough:
// the beer cost, the belt list and the mushrooms counted against the spending limit are kept apart
// from them.
void reset_beer() {
  bot::module::forget_all_memories_for_tests();
  beer_cost::reset_for_tests();
  belt_beer::reset_for_tests();
  mushroom_budget::reset_for_tests();
}

// Puts on the belt that the tables call "belt 71". Wearing it raises the game's cap by one; the
// extra beer on top of the slider also needs use_enchantment_beer.
void wear_thirsty_belt(gs::GameState& state) {
  gs::Item belt;
  belt.typ = gs::ItemType::of(gs::ItemType::Kind::Belt);
  belt.enchantment = gs::EnchantmentType::ThirstyWanderer;
  state.character.equipment[gs::EquipmentSlot::Belt] = belt;
}

// The base from which the table cases depart: a game cap of 10, and silver, mushrooms and level
// that block nothing by themselves. With the default settings the slider is 0 and the mushroom
// reserve is 25, so 100 mushrooms leave plenty to spend.
class BeerRules : public ::testing::Test {
 protected:
  BeerRules() {
    reset_beer();
    clock.set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    state.tavern.beer_max = 10;
    state.character.silver = 1000;
    state.character.mushrooms = 100;
    state.character.level = 50;
  }
  ~BeerRules() override { reset_beer(); }

  korva_testing::FakeClock clock;
  LogCapture logs;
  gs::GameState state;
  config::BotConfig settings = config::BotConfig::defaults();
};

TEST_F(BeerRules, AllowanceTable) {
  struct Case {
    const char* name;
    std::function<void(gs::GameState&, config::BotConfig&)> set;
    std::uint32_t want;
  };
  // The wanted number is the day's whole allowance, not what is left to drink. The first cases set
  // the frame: the default slider gives 0, a slider of 4 gives 4, and a slider of 14 is cut to the
  // cap of 10.
  const std::vector<Case> cases = {
      {"nothing set: none", [](auto&, auto&) {}, 0},
      {"the slider", [](auto&, auto& s) { s.beer_buy_amount = 4; }, 4},
      {"the game's cap", [](auto&, auto& s) { s.beer_buy_amount = 14; }, 10},
      {"beer_max 0: the slider itself",
       [](auto& st, auto& s) {
         // A cap of 0 does not mean "no beer": it cuts nothing, so 14 stays 14 where the cap of 10
         // would have made it 10.
         st.tavern.beer_max = 0;
         s.beer_buy_amount = 14;
       },
       14},
      {"slider 0: no task beer, no belt",
       [this](auto& st, auto& s) {
         // A slider at 0 turns the extras off as well: neither the three tallied beers nor the
         // belt's one may lift the result above 0.
         wear_thirsty_belt(st);
         s.use_enchantment_beer = true;
         daily_tally_add(kKey, 3, clock);
       },
       0},
      {"task bonus beers",
       [this](auto&, auto& s) {
         // The tally is added to the slider, 4 + 3 = 7, which is still below the cap of 10.
         s.beer_buy_amount = 4;
         daily_tally_add(kKey, 3, clock);
       },
       7},
      {"task bonus beers off",
       [this](auto&, auto& s) {
         // The tally still holds 3, but with the setting off it is left out and the slider's 4
         // remains.
         s.beer_buy_amount = 4;
         s.use_task_bonus_beer = false;
         daily_tally_add(kKey, 3, clock);
       },
       4},
      {"belt 71 raises the cap to 11 and adds one",
       [](auto& st, auto& s) {
         // Slider 10 + belt 1 = 11, and the cap rises from 10 to 11 too; without the raised cap
         // the extra beer would be cut off again.
         wear_thirsty_belt(st);
         s.use_enchantment_beer = true;
         s.beer_buy_amount = 10;
       },
       11},
      {"belt 71 without the setting: the cap only",
       [](auto& st, auto& s) {
         // The slider asks for 12 and the belt adds no beer here, but the cap is 11 rather than 10
         // because the belt is worn.
         wear_thirsty_belt(st);
         s.beer_buy_amount = 12;
       },
       11},
      {"a worthwhile event by default",
       [](auto& st, auto& s) {
         // The event amount is not added to the slider: the result is 6, not 2 + 6 = 8.
         st.specials.events.insert(gs::Event::EpicQuestExtravaganza);
         s.beer_buy_amount = 2;
         s.beer_event_amount = 6;
       },
       6},
      {"events off",
       [](auto& st, auto& s) {
         st.specials.events.insert(gs::Event::EpicQuestExtravaganza);
         s.beer_on_events = false;
         s.beer_buy_amount = 2;
         s.beer_event_amount = 6;
       },
       2},
      {"not a default worthwhile event",
       [](auto& st, auto& s) {
         // The event is running, but it is not in the default list, so the slider's 2 stands.
         st.specials.events.insert(gs::Event::PieceworkParty);
         s.beer_buy_amount = 2;
         s.beer_event_amount = 6;
       },
       2},
      {"the user's list replaces the defaults",
       [](auto& st, auto& s) {
         st.specials.events.insert(gs::Event::PieceworkParty);
         s.worthwhile_events = {"PieceworkParty"};
         s.beer_buy_amount = 2;
         s.beer_event_amount = 6;
       },
       6},
      {"the list names variants exactly",
       [](auto& st, auto& s) {
         // Differs from the variant's name by case alone and therefore matches nothing, which
         // leaves the slider's 2.
         st.specials.events.insert(gs::Event::EpicQuestExtravaganza);
         s.worthwhile_events = {"epicquestextravaganza"};
         s.beer_buy_amount = 2;
         s.beer_event_amount = 6;
       },
       2},
      {"a special event with its end ahead",
       [this](auto& st, auto& s) {
         s.event_auto_beer_during_event = true;
         s.beer_event_amount = 3;
         st.event_status = gs::EventStatus{};
         // One second ahead is enough to count as running. The slider is 0 in this case, so the 3
         // comes from the event alone.
         st.event_status->end = clock.local() + seconds(1);
       },
       3},
      {"a special event that is over",
       [this](auto& st, auto& s) {
         s.event_auto_beer_during_event = true;
         s.beer_event_amount = 3;
         st.event_status = gs::EventStatus{};
         // An end equal to the current time is already over, so the boundary belongs to
         // "finished".
         st.event_status->end = clock.local();
       },
       0},
      {"a special event that has not begun",
       [this](auto& st, auto& s) {
         s.event_auto_beer_during_event = true;
         s.beer_event_amount = 3;
         st.event_status = gs::EventStatus{};
         // The end is ahead here too, so looking at the end alone would wrongly give 3; the start
         // has to be reached as well.
         st.event_status->start = clock.local() + seconds(3600);
         st.event_status->end = clock.local() + seconds(7200);
       },
       0},
      {"speedrun below its target",
       [](auto&, auto& s) {
         // The base level of 50 is below the default target, so the speedrun takes the game's full
         // cap of 10 and ignores the slider's 2.
         s.speedrun_enabled = true;
         s.speedrun_spend_mushrooms = true;
         s.beer_buy_amount = 2;
       },
       10},
      {"speedrun at its target",
       [](auto& st, auto& s) {
         s.speedrun_enabled = true;
         s.speedrun_spend_mushrooms = true;
         // Level 50 with target 50 counts as reached, and the allowance falls back to the slider's
         // 2.
         s.speedrun_target_level = 50;
         s.beer_buy_amount = 2;
         st.character.level = 50;
       },
       2},
      {"speedrun without a target",
       [](auto& st, auto& s) {
         s.speedrun_enabled = true;
         s.speedrun_spend_mushrooms = true;
         // Without the stop the level no longer matters, and the full cap applies even though the
         // slider is at 0.
         s.speedrun_stop_at_target = false;
         st.character.level = 500;
       },
       10},
      {"speedrun without mushroom spending",
       [](auto&, auto& s) {
         // Both switches are needed: the speedrun alone leaves the slider in charge.
         s.speedrun_enabled = true;
         s.beer_buy_amount = 2;
       },
       2},
  };
  for (const auto& c : cases) {
    // Some cases tally task beers. Without the clearing, the 3 from the "slider 0" case would
    // still be there in the next one, giving 4 + 6 = 10 instead of 7.
    reset_beer();
    // Cases work on copies, so a change made by one does not reach the next.
    gs::GameState st = state;
    config::BotConfig s = settings;
    c.set(st, s);
    EXPECT_EQ(beer_allowance(st, s, kKey, clock), c.want) << c.name;
  }
}

TEST_F(BeerRules, TheAllowanceLineOncePer30MinutesAndNoneForNoBeer) {
  EXPECT_EQ(beer_allowance(state, settings, kKey, clock), 0u);
  // An allowance of 0 is not logged, and it does not use up the 30 minutes either: the next call
  // with beer to report logs at once.
  EXPECT_TRUE(logs.messages(kBeerTarget).empty());
  settings.beer_buy_amount = 10;
  settings.use_enchantment_beer = true;
  wear_thirsty_belt(state);
  state.tavern.beer_drunk = 3;
  // Slider 10 + belt 1 = 11 under a cap of 10 + 1. The 3 beers already drunk are reported in the
  // line but not subtracted from the result.
  EXPECT_EQ(beer_allowance(state, settings, kKey, clock), 11u);
  EXPECT_EQ(beer_allowance(state, settings, kKey, clock), 11u);
  const std::string line =
      "Quest: today's beer allowance is 11 \u2014 slider 10, belt +1, the game's own cap 11. 3 drunk so far.";
  EXPECT_EQ(logs.messages(kBeerTarget, Level::Info), std::vector<std::string>{line});
  // Exactly 30 minutes is enough for the line to appear again.
  clock.advance(minutes(30));
  beer_allowance(state, settings, kKey, clock);
  EXPECT_EQ(logs.messages(kBeerTarget, Level::Info), (std::vector<std::string>{line, line}));
}

TEST_F(BeerRules, QuestingIsDoneWithoutThirstAndWithoutBeerLeftToBuy) {
  settings.beer_buy_amount = 5;
  struct Case {
    const char* name;
    std::function<void(gs::GameState&, config::BotConfig&)> set;
    bool done;
  };
  // The base has no thirst left, so the answer hangs on whether another beer can be bought. One
  // second of thirst is enough to go on. The silver limit lies between 99 and 100. With 25
  // mushrooms a beer would leave 24, below the reserve of 25, so the gate refuses.
  const std::vector<Case> cases = {
      {"beers left, silver and the gate allows", [](auto&, auto&) {}, false},
      {"auto_quest off", [](auto&, auto& s) { s.auto_quest = false; }, true},
      {"thirst left", [](auto& st, auto&) { st.tavern.thirst_for_adventure_sec = 1; }, false},
      {"all beers drunk", [](auto& st, auto&) { st.tavern.beer_drunk = 5; }, true},
      {"silver 99", [](auto& st, auto&) { st.character.silver = 99; }, true},
      {"silver 100", [](auto& st, auto&) { st.character.silver = 100; }, false},
      {"the gate refuses", [](auto& st, auto&) { st.character.mushrooms = 25; }, true},
      {"the gate refuses but beer ignores the reserve",
       [](auto& st, auto& s) {
         // Same 25 mushrooms as in the case before, but the setting takes the reserve out of the
         // question.
         st.character.mushrooms = 25;
         s.beer_ignores_mushroom_reserve = true;
       },
       false},
      {"beer ignores the reserve, not the spending limit",
       [](auto&, auto& s) {
         // The reserve would not block here anyway; what ends the day is a spending limit of 0,
         // which the setting does not lift.
         s.beer_ignores_mushroom_reserve = true;
         s.mushroom_budget_enabled = true;
         s.mushroom_budget_amount = 0;
       },
       true},
      {"beer above the normal cap, no free-beer detection: the limit applies",
       [](auto& st, auto& s) {
         // A raised cap hints at free beer, but without the detection it is treated as possibly
         // costing a mushroom, so the limit of 0 ends the day.
         st.tavern.beer_max = 15;
         s.mushroom_budget_enabled = true;
         s.mushroom_budget_amount = 0;
       },
       true},
      {"beer above the normal cap with free-beer detection: free, no limit applies",
       [](auto& st, auto& s) {
         // With the detection on, the raised cap is taken as free beer, and a limit on mushrooms
         // no longer matters.
         st.tavern.beer_max = 15;
         s.beer_auto_detect_free = true;
         s.mushroom_budget_enabled = true;
         s.mushroom_budget_amount = 0;
       },
       false},
  };
  for (const auto& c : cases) {
    gs::GameState st = state;
    config::BotConfig s = settings;
    c.set(st, s);
    EXPECT_EQ(questing_done_for_today(st, s, kKey, clock), c.done) << c.name;
  }
}

// Removes one obstacle after another, which also fixes the order in which the reasons are told:
// the switch, the game's offer, the reserve, the spending limit. No value means that the skip may
// go ahead.
TEST_F(BeerRules, TheMushroomSkipReasons) {
  EXPECT_EQ(
      mushroom_skip_refusal(settings, state, kKey, clock),
      "\"skip quests with mushrooms\" is off. It is deliberately its own switch: the general \"skip quests\" must never authorise a real-money spend.");
  settings.skip_quests_with_mush = true;
  EXPECT_EQ(mushroom_skip_refusal(settings, state, kKey, clock),
            "the game is not offering a mushroom skip for this quest");
  state.tavern.mushroom_skip_allowed = true;
  // Equal to the reserve is refused, since one mushroom less would be 24; with 26 the skip leaves
  // exactly 25 and passes.
  state.character.mushrooms = 25;
  EXPECT_EQ(
      mushroom_skip_refusal(settings, state, kKey, clock),
      "the mushroom reserve blocks it: 25 mushroom(s) in hand and the reserve keeps 25. Lower \"keep at least this many mushrooms\" to spend them here.");
  state.character.mushrooms = 26;
  EXPECT_EQ(mushroom_skip_refusal(settings, state, kKey, clock), std::nullopt);
  // The spending limit, counting what this cycle spent already.
  settings.mushroom_budget_enabled = true;
  settings.mushroom_budget_period = config::MushroomBudgetPeriod::Daily;
  settings.mushroom_budget_amount = 1;
  // Fills the limit: 1 spent of 1 allowed, so one more mushroom would make 2. The period's word in
  // the message, "day" here and "week" below, follows the setting.
  mushroom_budget::note_spent(kKey, 1, settings, clock);
  EXPECT_EQ(
      mushroom_skip_refusal(settings, state, kKey, clock),
      "the spending limit is used up this day (Settings, Mushrooms, \"Limit how many mushrooms may be spent\").");
  // A switch of the period starts a new count.
  settings.mushroom_budget_period = config::MushroomBudgetPeriod::Weekly;
  EXPECT_EQ(mushroom_skip_refusal(settings, state, kKey, clock), std::nullopt);
  // The weekly count began at 0 when the period changed, so it takes a fresh spend to reach the
  // limit of 1 again.
  mushroom_budget::note_spent(kKey, 1, settings, clock);
  EXPECT_EQ(
      mushroom_skip_refusal(settings, state, kKey, clock),
      "the spending limit is used up this week (Settings, Mushrooms, \"Limit how many mushrooms may be spent\").");
}

// The beer step against the fake game server, the tavern idle without thirst, 10:00 local.
class BeerStep : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the memos are reset once the bot fixture
  // stands, and the clock is set before the session is made.
  BeerStep() {
    reset_beer();
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    session = f.make_session();
    state.character.name = "Hero";
    state.character.silver = 1000;
    state.character.mushrooms = 100;
    state.tavern.beer_max = 10;
    f.settings.beer_buy_amount = 5;
  }
  ~BeerStep() override { reset_beer(); }

  // Runs one beer step under the session's lock on a fresh copy of `state`. What the server's
  // answer changes in the copy does not come back, so a test that goes on must set the new balance
  // and the beers drunk in `state` itself.
  korva_sf_core::Result<void> step() {
    std::unique_lock lock(session->lock);
    session->session.gamestate = std::make_unique<gs::GameState>(state);
    return beer_step(session->session, f.settings, module::memory_of(f.key()), *f.clock);
  }
  // An answer that leaves the balance at `mushrooms`, the silver unchanged.
  std::string resources(std::uint32_t mushrooms) {
    return fmt::format("resources:0/{}/{}/0/0/0/0/0/0/0/0/0/0/0/0/0/0", mushrooms, state.character.silver);
  }
  std::vector<std::string> quest_info() { return logs.messages(kBeerTarget, Level::Info); }
  std::vector<std::string> spends() { return logs.messages("korva_sf_lib::bot::diag"); }
  // A missing path and a missing file both give an empty string, so a comparison with the expected
  // text fails instead of crashing.
  std::string beer_file() {
    auto path = beer_cost_path();
    if (!path) return "";
    std::ifstream in(*path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Members are destroyed in reverse order: the session goes before the fixture that made it, and
  // the log capture outlives both.
  LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  gs::GameState state;
};

TEST_F(BeerStep, APaidBeerIsAnnouncedAsASpendAndSilverMustBeAbove99) {
  state.character.silver = 99;
  // Holding a beer back is not an error: the step succeeds and sends nothing.
  ASSERT_TRUE(step());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(logs.contains("Quest: no beer purchase (0/5 drunk today, game cap=10, silver=99)"));

  state.character.silver = 100;
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerBeerBuy:"});
  EXPECT_TRUE(logs.contains("Quest: Buying beer (1/5 today, game cap=10, silver=100)"));
  // The detection is off, so no update follows the beer and the new balance is unknown: the line
  // shows "?" and is marked as an intent.
  EXPECT_EQ(
      spends(),
      std::vector<std::string>{
          "[SPEND mushrooms] module=quest amount=1 balance=100->? reserve=25 reason=buy_beer (intent)"});

  // All drunk: nothing more.
  state.tavern.beer_drunk = 5;
  ASSERT_TRUE(step());
  // The list of sent commands grows over the whole test, so a size of 1 means that this step sent
  // nothing.
  EXPECT_EQ(f.sent().size(), 1u);
}

TEST_F(BeerStep, AtTheReserveTheBeerIsBlockedAndTheSlotLeftToTheCityGuard) {
  state.character.mushrooms = 25;
  ASSERT_TRUE(step());
  EXPECT_TRUE(f.sent().empty());
  // The server was never asked, yet the gate's own refusal is parked like one from the game; this
  // is what the City Guard looks at.
  EXPECT_TRUE(cityguard::beer_refused_recently(f.key(), *f.clock));
  EXPECT_EQ(
      spends(),
      std::vector<std::string>{
          "[SPEND mushrooms] module=quest amount=1 balance=25 reserve=25 reason=beer_costs_a_mushroom BLOCKED"});
  const std::string reserve =
      "Quest: not buying beer: it costs a mushroom and the balance is at the reserve (25 mushrooms, keeping 25). City Guard may start working. If you have a VIP pass (beer is free), enable \"Beer ignores the mushroom reserve\" in Settings.";
  EXPECT_EQ(
      quest_info(),
      (std::vector<std::string>{
          "Quest: today's beer allowance is 5 \u2014 slider 5, belt +0, the game's own cap 10. 0 drunk so far.",
          reserve,
          "Quest: not buying beer: the last one was refused, so the next is left for a few minutes"}));
  ASSERT_TRUE(step());  // both lines are rate-limited
  EXPECT_EQ(quest_info().size(), 3u);

  // Ignoring the reserve buys.
  f.settings.beer_ignores_mushroom_reserve = true;
  // Gets past the 600 seconds for which the blocked beer is parked; without it the step would
  // still hold back in spite of the new setting.
  f.clock->advance(seconds(600));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerBeerBuy:"});
}

TEST_F(BeerStep, ARefusedBeerIsParkedFor600Seconds) {
  // Answers are queued before the step that uses them.
  f.answer("Error:Cannot afford this");
  // The refusal is returned to the caller as an error and parked as well; the steps held back
  // afterwards succeed.
  auto refused = step();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(cityguard::beer_refused_recently(f.key(), *f.clock));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_TRUE(logs.contains(
      "Quest: not buying beer: the last one was refused, so the next is left for a few minutes"));
  f.clock->advance(seconds(599));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 1u);
  // Completes 600 seconds since the refusal. The held-back steps at 0 and 599 seconds must not
  // have restarted the wait, or this beer would not be sent.
  f.clock->advance(seconds(1));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 2u);

  // Another refusal is returned but not parked.
  bot::module::forget_all_memories_for_tests();
  f.answer("Error:something else");
  ASSERT_FALSE(step());
  EXPECT_FALSE(cityguard::beer_refused_recently(f.key(), *f.clock));
}

TEST_F(BeerStep, TheDailyProbeFindsFreeBeerAndStopsTheReserveFromBlocking) {
  f.settings.beer_auto_detect_free = true;
  // A reserve equal to the 100 mushrooms in hand leaves nothing to spend on a probe.
  f.settings.min_mushrooms = 100;  // the probe may cost a mushroom: the reserve holds it back
  ASSERT_TRUE(step());
  EXPECT_TRUE(f.sent().empty());
  // The blocked probe may have parked the beer, which would hold back the next step too.
  bot::module::forget_all_memories_for_tests();
  logs.clear();
  f.settings.min_mushrooms = 25;
  f.answer(resources(100));  // the beer
  f.answer(resources(100));  // the update after it
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"PlayerBeerBuy:", "Poll:"}));
  // The balance is 100 before the beer and 100 after the update, so the beer was free.
  EXPECT_TRUE(beer_cost::free_today(f.key(), *f.clock));
  EXPECT_EQ(beer_file(), "2026-12-15|" + f.key() + "|free\n");
  EXPECT_TRUE(logs.contains(
      "Beer is FREE on this account (VIP pass detected). The mushroom reserve will not block beer purchases for the rest of today."));
  // A beer that cost nothing leaves no spend line; the log was cleared above so that this covers
  // the probe alone.
  EXPECT_TRUE(spends().empty());

  // Known free today: bought again past the reserve, no probe.
  f.settings.min_mushrooms = 100;
  state.tavern.beer_drunk = 1;
  f.answer(resources(100));
  f.answer(resources(100));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 4u);
}

TEST_F(BeerStep, AProbeThatCostsAMushroomIsRecordedAndReported) {
  f.settings.beer_auto_detect_free = true;
  // The balance drops from 100 to 99, and that difference of 1 is what marks the beer as paid.
  f.answer(resources(99));
  f.answer(resources(99));
  ASSERT_TRUE(step());
  EXPECT_TRUE(beer_cost::known_today(f.key(), *f.clock));
  EXPECT_FALSE(beer_cost::free_today(f.key(), *f.clock));
  EXPECT_EQ(beer_file(), "2026-12-15|" + f.key() + "|cost\n");
  // The probe measures both balances, so the line shows 100->99 and carries no intent mark.
  EXPECT_EQ(spends(),
            std::vector<std::string>{
                "[SPEND mushrooms] module=quest amount=1 balance=100->99 reserve=25 reason=buy_beer"});
  // No belt is worn here, so the cost says nothing about the belt's beer.
  EXPECT_FALSE(belt_beer::costs_mushroom(f.key()));

  // A failed update after the beer ends the step with its error and leaves the memo alone.
  beer_cost::reset_for_tests();
  // The reset makes the next look read the file again, so today's line must go too or the account
  // would still be known.
  std::filesystem::remove(*beer_cost_path());
  f.answer(resources(99));
  f.answer("Error:server busy");
  ASSERT_FALSE(step());
  EXPECT_FALSE(beer_cost::known_today(f.key(), *f.clock));
}

// The probe and a beer bought past the reserve (the user's word that beer is free) both keep to the
// spending limit; what a beer really cost counts at once; a beer known to be free needs no limit.
TEST_F(BeerStep, EveryBeerThatMayCostAMushroomKeepsToTheSpendingLimit) {
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_amount = 1;
  f.settings.beer_ignores_mushroom_reserve = true;
  // The detection is off, so no update follows; the answer to the beer itself already shows 99,
  // and the mushroom is counted from that.
  f.answer(resources(99));  // it did cost one
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerBeerBuy:"});
  // 1 spent and 1 more would be 2, above the limit of 1.
  EXPECT_FALSE(mushroom_budget::within_budget(f.key(), 1, f.settings, *f.clock));
  state.character.mushrooms = 99;
  state.tavern.beer_drunk = 1;
  for (const bool detect : {false, true}) {
    // Drops the parked refusal, so that the second pass is stopped by the limit and not by the
    // wait. The mushrooms counted as spent stay; otherwise the beer would be sent.
    bot::module::forget_all_memories_for_tests();
    f.settings.beer_auto_detect_free = detect;  // with it, the day's probe
    ASSERT_TRUE(step());
    EXPECT_EQ(f.sent().size(), 1u) << detect;
  }
  EXPECT_EQ(quest_info().back(),
            "Quest: not buying beer: the last one was refused, so the next is left for a few minutes");
  // A game cap above the normal one is free beer only with the detection on; without it the limit holds.
  bot::module::forget_all_memories_for_tests();
  f.settings.beer_auto_detect_free = false;
  state.tavern.beer_max = 15;
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 1u);
  bot::module::forget_all_memories_for_tests();
  f.settings.beer_auto_detect_free = true;
  // The limit is still used up, so the two further commands, which bring the count from 1 to 3,
  // show that free beer passes it.
  f.answer(resources(99));
  f.answer(resources(99));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 3u);
}

TEST_F(BeerStep, NoMushroomLeftAndBeerNotKnownFreeGivesTheNoneLeftReason) {
  f.settings.beer_auto_detect_free = true;
  // No raised cap and no record for today: the beer may cost a mushroom that is not there, so not
  // even the probe is sent.
  state.character.mushrooms = 0;
  ASSERT_TRUE(step());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(logs.contains("Quest: not buying beer: a beer costs a mushroom and there are none left"));

  // A VIP cap above the base cap is known free: bought with no mushroom at all.
  logs.clear();
  bot::module::forget_all_memories_for_tests();
  state.tavern.beer_max = 15;
  f.answer(resources(0));
  f.answer(resources(0));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"PlayerBeerBuy:", "Poll:"}));
}

TEST_F(BeerStep, TheBeltBeerThatCostAMushroomIsListedAndNotCountedFree) {
  f.settings.use_enchantment_beer = true;
  f.settings.beer_auto_detect_free = true;
  wear_thirsty_belt(state);
  state.character.mushrooms = 25;  // at the reserve: only the belt's beer may go
  // The cost is known for today, so no probe is due, and the purchase below can come only from the
  // belt.
  beer_cost::record(f.key(), false, *f.clock);
  f.answer(resources(24));
  f.answer(resources(24));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"PlayerBeerBuy:", "Poll:"}));
  EXPECT_TRUE(belt_beer::costs_mushroom(f.key()));
  // The belt's beer must not turn today's record into "free".
  EXPECT_FALSE(beer_cost::free_today(f.key(), *f.clock));
  EXPECT_TRUE(
      logs.contains("[SPEND mushrooms] module=quest amount=1 balance=25->24 reserve=25 reason=buy_beer"));

  // Listed now: the next first beer of a day is not bought past the reserve.
  f.clock->advance(std::chrono::hours(24));
  // With the detection on, a probe could be due on the new day; off, the belt is the one reason
  // left to pass the reserve.
  f.settings.beer_auto_detect_free = false;
  state.character.mushrooms = 25;
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 2u);
}

// Without free-beer detection a raised cap is no proof that beer is free, but it may be: with no mushroom
// the gate holds the beer back, and the reason told is that refusal, not "none left". A belt beer bought
// without detection may still cost a mushroom, so its spend is announced.
TEST_F(BeerStep, WithoutDetectionTheReasonsAndTheAnnouncedSpendOfABeltBeer) {
  // A cap of 15 looks like free beer, but without the detection the gate still asks for a mushroom
  // and refuses.
  state.character.mushrooms = 0;
  state.tavern.beer_max = 15;
  ASSERT_TRUE(step());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(logs.contains(
      "Quest: not buying beer: the last one was refused, so the next is left for a few minutes"));
  EXPECT_FALSE(logs.contains("there are none left"));

  logs.clear();
  // Drops the refusal parked by the first half, which would otherwise hold back the belt's beer.
  reset_beer();
  f.settings.use_enchantment_beer = true;
  state.character.mushrooms = 30;
  state.tavern.beer_max = 10;
  wear_thirsty_belt(state);
  // One answer is enough, as no update follows a beer when the detection is off.
  f.answer(resources(30));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerBeerBuy:"});
  // The answer leaves the balance at 30, yet the spend is still announced as an intent with "?".
  EXPECT_EQ(spends(),
            std::vector<std::string>{
                "[SPEND mushrooms] module=quest amount=1 balance=30->? reserve=25 reason=buy_beer (intent)"});
}

}  // namespace
}  // namespace korva_sf_lib::bot::quest
