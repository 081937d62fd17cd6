// The Tavern module through the engine's test seam: the inbox hold for untried coupon codes, the clear
// notice and the give-up, the calendar once a day, the task chests, paid spins and the two gambles with
// their shared throttle; the limits and bets as tables.
#include "app/bot/upkeep/tavern/tavern.h"

#include <gtest/gtest.h>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::tavern {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::log::Level;
using korva_testing::LogCapture;
using Lines = std::vector<std::string>;
using std::chrono::hours;
using std::chrono::seconds;
constexpr std::string_view kTarget = "korva_sf_lib::bot::tavern";

TEST(TavernPaidSpinLimit, Table) {
  struct Case {
    bool event;
    std::uint32_t per_day, per_day_event, want;
  };
  const Case cases[] = {
      {false, 0, 40, 20}, {false, 30, 40, 20}, {false, 1, 40, 1}, {false, 20, 0, 20}, {true, 0, 40, 40},
      {true, 5, 50, 40},  {true, 5, 12, 12},   {true, 5, 0, 5},   {true, 0, 0, 40},   {true, 41, 0, 40},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paid_spin_limit(c.event, c.per_day, c.per_day_event), c.want)
        << c.event << " " << c.per_day << " " << c.per_day_event;
}

TEST(TavernBets, SilverAndMushrooms) {
  EXPECT_EQ(silver_bet(1000, 0, 0), 100u);  // a tenth above the keep
  EXPECT_EQ(silver_bet(1000, 400, 0), 60u);
  EXPECT_EQ(silver_bet(1000, 400, 50), 50u);
  EXPECT_EQ(silver_bet(1000, 400, 5000), 600u);
  EXPECT_EQ(silver_bet(300, 400, 50), 0u);
  EXPECT_EQ(silver_bet(9, 0, 0), 0u);
  EXPECT_EQ(mushroom_bet(100, 10, 25, 50), 50u);
  EXPECT_EQ(mushroom_bet(60, 10, 25, 50), 35u);  // the larger keep
  EXPECT_EQ(mushroom_bet(60, 40, 25, 50), 20u);
  EXPECT_EQ(mushroom_bet(20, 10, 25, 50), 0u);
}

class TavernRun : public ::testing::Test {
 protected:
  TavernRun() {
    bot::module::forget_all_memories_for_tests();
    f.clock->set_utc(korva_testing::utc_date(2026, 12, 15, 10, 0, 0));
    session = f.make_session();
    EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    f.commands.clear();
    // Quiet by default: the free spin and the calendar wait.
    state().specials.wheel.next_free_spin = f.clock->local() + hours(1);
    state().specials.calendar.next_possible = f.clock->local() + hours(1);
    state().specials.wheel.lucky_coins = 0;
    state().character.mushrooms = 100;
  }
  ~TavernRun() override { bot::module::forget_all_memories_for_tests(); }
  gs::GameState& state() { return *session->session.gamestate; }
  core::Result<void> run() { return f.run_module(&tavern::run, session); }
  void titles(std::vector<std::string> list) {
    state().mail.inbox.clear();
    for (auto& t : list) {
      gs::InboxEntry m;
      m.title = std::move(t);
      state().mail.inbox.push_back(std::move(m));
    }
  }
  std::vector<Notice> my_notices() { return notices(f.key()); }

  engine::testing::BotFixture f;
  node::SessionHandle session;
};

TEST_F(TavernRun, TheInboxWaitsForAnUntriedCodeAndIsClearedOnceItWasTried) {
  titles({"Hello", "Your gift: GIFT1234"});
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(logs.messages(kTarget, Level::Debug),
            Lines{"Tavern: not clearing the inbox: an unredeemed coupon code is still in it"});

  coupon::remember_redeemed(f.key(), "GIFT1234");
  f.answer("messagelist:");
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PlayerMessageDelete:-1"});
  ASSERT_EQ(my_notices().size(), 1u);
  EXPECT_EQ(my_notices()[0].template_text, "Cleared {count} inbox messages");
  EXPECT_EQ(my_notices()[0].kind, "info");
  EXPECT_EQ(my_notices()[0].params, (std::vector<std::pair<std::string, std::string>>{{"count", "2"}}));

  // Without mail codes in play the hold does not apply.
  f.commands.clear();
  titles({"GIFT9999"});
  f.settings.open_reward_mail = false;
  f.answer("messagelist:");
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PlayerMessageDelete:-1"});
}

TEST_F(TavernRun, AnInboxThatKeepsItsMessagesIsGivenUpOn) {
  titles({"one", "two"});
  state().specials.wheel.next_free_spin.reset();  // the free spin is due
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (Lines{"PlayerMessageDelete:-1", "WheelOfFortune:2"}));
  const Lines infos = logs.messages(kTarget, Level::Info);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(
      infos[0],
      "Tavern: the inbox still holds 2 message(s) after being cleared, so this server keeps them. Leaving it alone and carrying on.");
  EXPECT_EQ(infos[1], "Tavern: taking free Wheel of Fortune spin");
  EXPECT_TRUE(my_notices().empty() || my_notices().back().template_text != "Cleared {count} inbox messages");

  f.commands.clear();
  state().specials.wheel.next_free_spin = f.clock->local() + hours(1);
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(TavernRun, TheCalendarWithoutATimeOncePerDayAndTheAdventCalendar) {
  state().specials.calendar.next_possible.reset();
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PlayerOpenCalender:"});
  f.clock->advance(hours(14));  // the next local day
  state().specials.wheel.next_free_spin = f.clock->local() + hours(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 2u);

  // With a time: once it has passed.
  f.commands.clear();
  state().specials.calendar.next_possible = f.clock->local() - seconds(1);
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PlayerOpenCalender:"});

  // None: never the calendar, still the advent calendar.
  f.commands.clear();
  f.settings.calendar_collect_type = config::CalendarCollectType::None;
  state().specials.advent_calendar = gs::Reward{};
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"AdventsCalendarClaimReward:"});
}

TEST_F(TavernRun, ARefusedStepHoldsItselfAndNotTheStepsAfterIt) {
  // A refused free spin: the calendar behind it is taken in the same run, and the spin waits its hold.
  state().specials.wheel.next_free_spin.reset();
  state().specials.calendar.next_possible.reset();
  f.answer("Error:come back later");
  {
    LogCapture logs;
    ASSERT_TRUE(run());
    EXPECT_EQ(f.sent(), (Lines{"WheelOfFortune:2", "PlayerOpenCalender:"}));
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info).back(),
        "Tavern: the free Wheel of Fortune spin was refused (Server responded with error: come back later); it waits, the other steps go on");
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    f.clock->advance(seconds(10));
    ASSERT_TRUE(run());
  }
  EXPECT_EQ(f.sent().size(), 2u) << "the spin waits out its hold, the calendar is done for the day";
  f.clock->advance(seconds(60));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().back(), "WheelOfFortune:2");

  // The other way round: a refused calendar holds neither the spin after it nor itself past its hold.
  f.commands.clear();
  state().specials.wheel.next_free_spin = f.clock->local() + seconds(25);
  state().specials.calendar.next_possible = f.clock->local() - seconds(1);
  state().specials.wheel.lucky_coins = 10;
  f.settings.min_lucky_coins = 0;
  f.answer("Error:come back later");
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (Lines{"PlayerOpenCalender:", "WheelOfFortune:0"}));
  f.commands.clear();
  state().specials.wheel.lucky_coins = 0;
  for (int cycle = 0; cycle < 3; ++cycle) {
    f.clock->advance(seconds(10));
    ASSERT_TRUE(run());
  }
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:2"}) << "the free spin came due; the calendar waits";
  state().specials.wheel.next_free_spin = f.clock->local() + hours(1);
  f.clock->advance(seconds(60));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().back(), "PlayerOpenCalender:");
}

TEST_F(TavernRun, AStopsCancelEndsTheRunAndHoldsNoStep) {
  state().specials.wheel.next_free_spin.reset();
  state().specials.calendar.next_possible.reset();
  f.stop_before("WheelOfFortune:2");
  {
    LogCapture logs;
    const auto ran = run();
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().was_cancelled());
    EXPECT_TRUE(f.sent().empty()) << "the steps after it are not tried";
    EXPECT_EQ(logs.messages(kTarget, Level::Info), Lines{"Tavern: taking free Wheel of Fortune spin"});
  }
  // Started again at once, the spin goes out: the cancel did not hold it.
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:2"});
}

TEST_F(TavernRun, TaskChestsOnlyWhileTheTasksModuleIsOff) {
  auto& t = state().specials.tasks;
  gs::Task done;
  done.current = done.target = 1;
  done.point_reward = 40;
  t.daily.tasks = {done};
  t.daily.rewards[0].opened = true;
  t.daily.rewards[1].required_points = 40;
  t.daily.rewards[2].required_points = 60;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  f.settings.auto_do_tasks = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"DailyTaskClaim:1/2"});
}

TEST_F(TavernRun, WithTheTasksModuleOffNoChestIsClaimedThatTheGameNeverDescribed) {
  f.settings.auto_do_tasks = false;
  state().specials.tasks = {};
  for (int cycle = 0; cycle < 5; ++cycle) {
    f.answer("Error:chest already claimed");
    (void)run();
    f.clock->advance(seconds(5));
  }
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(TavernRun, PaidSpinsWithCoinsThenMushroomsWithinTheLimit) {
  f.settings.min_lucky_coins = 50;
  state().specials.wheel.lucky_coins = 60;  // exactly the minimum and one spin
  state().specials.wheel.spins_today = 0;
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:0"});
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            Lines{"Tavern: paid Wheel spin with lucky coins (1/1, 60 left)"});

  f.commands.clear();
  state().specials.wheel.lucky_coins = 59;
  f.settings.auto_lucky_turn_for_mush = true;
  f.settings.max_lucky_turns_per_day = 30;  // above the cap of 20
  state().specials.wheel.spins_today = 19;
  logs.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:1"});
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            Lines{"Tavern: paid Wheel spin with mushroom (20/20, 100 left)"});

  f.commands.clear();
  state().specials.wheel.spins_today = 20;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  state().specials.events.insert(gs::Event::EpicGoodLuckExtravaganza);  // 40 then
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:1"});
}

// A mushroom spend counts when it goes out, whatever the balance does after it. With one mushroom a day,
// a paid spin that wins mushrooms uses the day's one: neither a second spin nor a mushroom gamble follows
// in the same cycle, though the balance now stands above where the cycle began. A drop of the balance
// that nobody noted holds the gamble back as well.
TEST_F(TavernRun, SpendsCountAsSentThoughTheBalanceRisesAgain) {
  f.settings.min_mushrooms = 0;
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_period = config::MushroomBudgetPeriod::Daily;
  f.settings.mushroom_budget_amount = 1;
  f.settings.auto_lucky_turn_for_mush = true;
  f.settings.max_lucky_turns_per_day = 30;
  f.settings.auto_gamble_mushrooms = true;
  f.settings.gamble_bet_mushrooms = 1;
  mushroom_budget::record_cycle(f.key(), 100, f.settings, *f.clock);
  f.answer("wheelresult:0/7&resources:0/106/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0");
  ASSERT_TRUE(run());
  ASSERT_EQ(state().character.mushrooms, 106u);
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:1"});
  mushroom_budget::record_cycle(f.key(), 106, f.settings, *f.clock);
  EXPECT_EQ(mushroom_budget::ledger(f.key()).spent, 1u);

  f.settings.auto_lucky_turn = false;
  f.settings.auto_calendar = false;
  for (const std::uint32_t limit : {1u, 2u}) {
    f.clock->advance(hours(24));
    f.commands.clear();
    f.settings.mushroom_budget_amount = limit;
    mushroom_budget::record_cycle(f.key(), 106, f.settings, *f.clock);
    state().character.mushrooms = 105;
    ASSERT_TRUE(run());
    EXPECT_EQ(f.sent(), limit == 1 ? Lines{} : Lines{"PlayerGambleCoins:1"}) << limit;
  }
}

TEST_F(TavernRun, GamblesShareOneThrottleAndTellTheOutcome) {
  f.settings.auto_lucky_turn = false;
  f.settings.auto_gamble_silver = true;
  f.settings.auto_gamble_mushrooms = true;
  f.settings.gamble_bet_mushrooms = 5;
  state().character.silver = 1000;
  f.answer("gamblegoldvalue:-30");
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PlayerGambleGold:100"});
  ASSERT_FALSE(my_notices().empty());
  EXPECT_EQ(my_notices().back().template_text, "Gambled silver and {verb} {amount}");
  EXPECT_EQ(my_notices().back().kind, "error");
  EXPECT_EQ(my_notices().back().params,
            (std::vector<std::pair<std::string, std::string>>{{"verb", "lost"}, {"amount", "30"}}));

  // The mushroom gamble waits 300 s after the silver one.
  f.commands.clear();
  f.settings.auto_gamble_silver = false;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  f.clock->advance(seconds(300));
  f.answer("gamblecoinvalue:5");
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PlayerGambleCoins:5"});
  EXPECT_EQ(my_notices().back().template_text, "Gambled mushrooms and {verb} {amount}");
  EXPECT_EQ(my_notices().back().kind, "success");
  EXPECT_EQ(my_notices().back().params,
            (std::vector<std::pair<std::string, std::string>>{{"verb", "won"}, {"amount", "5"}}));

  // A refused gamble tells nothing; it waits its throttle and ends the run no worse than a skip.
  f.commands.clear();
  f.clock->advance(seconds(300));
  const std::size_t before = my_notices().size();
  f.answer("Error:no");
  EXPECT_TRUE(run());
  EXPECT_EQ(my_notices().size(), before);
}

TEST_F(TavernRun, EventTasksOpenInsideTheirWindow) {
  const auto now = f.clock->local();
  auto& event = state().specials.tasks.event;
  EXPECT_FALSE(event_tasks_open(state(), *f.clock));  // no tasks
  event.tasks.resize(1);
  EXPECT_TRUE(event_tasks_open(state(), *f.clock));
  event.start = now;
  event.end = now + seconds(1);
  EXPECT_TRUE(event_tasks_open(state(), *f.clock));
  event.end = now;
  EXPECT_FALSE(event_tasks_open(state(), *f.clock));
  event.end.reset();
  event.start = now + seconds(1);
  EXPECT_FALSE(event_tasks_open(state(), *f.clock));
}

TEST_F(TavernRun, NoGameStateIsTheEmptyResponseError) {
  session->session.gamestate.reset();
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

}  // namespace
}  // namespace korva_sf_lib::bot::tavern
