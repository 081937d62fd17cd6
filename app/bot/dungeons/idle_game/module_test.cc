// The Idle Game module against the loopback game server: its waits before the game opens, the rune cap,
// the sacrifice, the choice of building and amount, the hold after an upgrade that did not raise the
// level, the per-run budget and the delay before the next building run.
#include "app/bot/dungeons/idle_game/module.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "app/bot/dungeons/idle_game/plan.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_random.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::idle_game {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using config::IdleGameBuildStrategy;
using core::log::Level;
using gs::IdleBuildingType;
using korva_testing::LogCapture;
using std::chrono::minutes;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

constexpr std::string_view kTarget = "korva_sf_lib::bot::idle_game";

// The game's "idle" answer for a state.
std::string idle_answer(const gs::IdleGame& g) {
  std::vector<std::string> n(118, "0");
  n[63] = "1700000000";  // the trader's next goods
  for (std::size_t k = 0; k < 10; ++k) {
    const gs::IdleBuilding& b = g.buildings.at(static_cast<IdleBuildingType>(k + 1));
    n[3 + k] = std::to_string(b.level);
    n[78 + k] = b.upgrade_cost.get_str();
    n[88 + k] = b.upgrade_cost_10x.get_str();
    n[98 + k] = b.upgrade_cost_25x.get_str();
    n[108 + k] = b.upgrade_cost_100x.get_str();
  }
  n[72] = g.current_money.get_str();
  n[75] = g.sacrifice_runes.get_str();
  n[76] = g.current_runes.get_str();
  return "idle:" + fmt::format("{}", fmt::join(n, "/"));
}

void prices(gs::IdleBuilding& b, int one, int ten, int twenty_five, int hundred) {
  b.upgrade_cost = one;
  b.upgrade_cost_10x = ten;
  b.upgrade_cost_25x = twenty_five;
  b.upgrade_cost_100x = hundred;
}

class IdleModule : public ::testing::Test {
 protected:
  IdleModule() {
    bot::module::forget_all_memories_for_tests();
    session = f.make_session();
    {
      std::unique_lock lock(session->lock);
      EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    }
    seen_ = f.sent().size();
    st().character.level = 105;
    f.settings.idle_game_sacrifice_active = false;
    f.settings.idle_game_build_strategy = IdleGameBuildStrategy::Cheapest;
    f.settings.idle_game_building_delay_min = 30;
    f.settings.idle_game_building_delay_max = 30;
    auto& g = st().idle_game.emplace();
    g.current_money = 1000;
  }
  ~IdleModule() override { bot::module::forget_all_memories_for_tests(); }

  gs::GameState& st() { return *session->session.gamestate; }
  gs::IdleGame& idle() { return *st().idle_game; }
  gs::IdleBuilding& building(IdleBuildingType t) { return idle().buildings.at(t); }

  core::Result<void> run_once(std::vector<std::uint64_t> draws = {0}) {
    module::BotEnv e = f.env();
    e.random = std::make_shared<korva_testing::FakeRandom>(std::move(draws));
    const std::string k = f.key(), l = f.label();
    const config::BotConfig cycle = f.settings;
    const std::vector<std::uint8_t> order = engine::module_order(cycle);
    const module::ModuleContext ctx{session, f.stop.get_token(), cycle, e, k, l, order, module::memory_of(k)};
    return run(ctx);
  }
  // The answer after an upgrade: the state as now with these changes.
  void answer_after(const std::function<void(gs::IdleGame&)>& change) {
    gs::IdleGame next = idle();
    change(next);
    f.answer(idle_answer(next));
  }
  Strings sent() {
    Strings all = f.sent();
    Strings out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  engine::testing::BotFixture f;
  node::SessionHandle session;
  std::size_t seen_ = 0;
};

TEST_F(IdleModule, BeforeTheGameOpensTheModuleOnlySaysSoAtMostOnceAnHour) {
  st().character.level = 104;
  for (int i = 0; i < 2; ++i) {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Info).size(), i == 0 ? 1u : 0u);
    if (i == 0) {
      EXPECT_EQ(logs.messages(kTarget, Level::Info)[0],
                "Idle game: not unlocked yet: the Arena Manager needs level 105, this character is 104");
    }
  }
  f.clock->advance(minutes(60));
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Info).size(), 1u);
  }
  // Open, but the game has not sent the idle game yet: every 30 minutes.
  st().character.level = 105;
  st().idle_game.reset();
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    ASSERT_TRUE(run_once());
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        Strings{
            "Idle game: unlocked (level 105) but no Arena Manager data has arrived in the game state yet. Waiting for a response that carries it"});
  }
  EXPECT_TRUE(sent().empty());
  // Switched off: a quiet why line.
  f.settings.auto_idle_game = false;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug), Strings{"Idle game: switched off for this character"});
  }
  f.settings.auto_idle_game = true;
  session->session.gamestate.reset();
  auto failed = run_once();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::CoreError::Kind::EmptyResponse);
}

TEST_F(IdleModule, AtTheRuneCapNothingIsDoneAndBelowItTheSacrificeNeedsRunesToGain) {
  prices(building(IdleBuildingType::Seat), 5, 50, 500, 5000);
  mpz_class cap;
  mpz_ui_pow_ui(cap.get_mpz_t(), 10, 151);
  idle().current_runes = cap;
  idle().sacrifice_runes = 1;
  f.settings.idle_game_sacrifice_active = true;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Info),
              Strings{"Idle game: the rune cap is reached, nothing is left to do"});
    EXPECT_TRUE(sent().empty());
  }
  // S = 0: no sacrifice, whatever the strategy says; the buildings go on.
  idle().current_runes = cap - 1;
  idle().sacrifice_runes = 0;
  f.settings.idle_game_sacrifice_strategy = config::IdleGameSacrificeStrategy::StaticAmount;
  f.settings.idle_game_sacrifice_static = 0;
  f.settings.idle_game_building_max_commands = 1;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IdleIncrease:1/25"});

  idle().sacrifice_runes = 1;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{"IdlePrestige:0"});
    EXPECT_EQ(logs.messages(kTarget, Level::Info), Strings{"Idle game: sacrificing for runes"});
  }
  f.answer("Error:boom");
  EXPECT_FALSE(run_once());
}

TEST_F(IdleModule, TheAmountIsTheLargestStepTheWantedLevelsAndTheMoneyAllow) {
  f.settings.idle_game_building_max_commands = 1;
  f.settings.idle_game_building_delay_min = 0;
  f.settings.idle_game_building_delay_max = 0;
  // The plan wants Seat 50 with Seat at 20: 30 levels, money for 25 but not 100.
  f.settings.idle_game_build_strategy = IdleGameBuildStrategy::Custom;
  f.settings.idle_game_custom_order = {{"Seat", 50}};
  building(IdleBuildingType::Seat).level = 20;
  prices(building(IdleBuildingType::Seat), 1, 10, 900, 1000);
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IdleIncrease:1/25"});
  // Exactly the money for 100 levels, but only 30 wanted: still 25; only 9 wanted: one at a time.
  prices(building(IdleBuildingType::Seat), 1, 10, 25, 1000);
  ASSERT_TRUE(run_once());
  building(IdleBuildingType::Seat).level = 41;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"IdleIncrease:1/25", "IdleIncrease:1/1"}));

  // The cheapest building with money for 100 of its levels: Hundred. Buildings without a price are left out.
  f.settings.idle_game_build_strategy = IdleGameBuildStrategy::Cheapest;
  prices(building(IdleBuildingType::Seat), 50, 500, 900, 5000);
  prices(building(IdleBuildingType::Drinks), 10, 100, 250, 1000);
  prices(building(IdleBuildingType::Snacks), 10, 100, 250, 900);  // the same price, but later
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IdleIncrease:5/100"});
  // Excluded by a typed name: the next cheapest.
  f.settings.idle_game_exclude = {"drinks", "no such building"};
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IdleIncrease:8/100"});

  // Not even one level affordable: a quiet why line and no command.
  idle().current_money = 5;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug),
              Strings{"Idle game: saving up: Snacks costs 10, there is 5"});
    EXPECT_TRUE(sent().empty());
  }
  // Amounts past 64 bits compare exactly.
  idle().current_money = mpz_class("100000000000000000000000");
  prices(building(IdleBuildingType::Snacks), 1, 1, 1, 1);
  building(IdleBuildingType::Snacks).upgrade_cost_100x = mpz_class("100000000000000000000001");
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IdleIncrease:8/25"});
}

TEST_F(IdleModule, ABuildingThatDidNotGoUpIsPassedOverAndTheRunStops) {
  prices(building(IdleBuildingType::Seat), 5, 50, 500, 900);
  prices(building(IdleBuildingType::Trap), 8, 80, 800, 950);
  answer_after([](gs::IdleGame& g) { g.current_money = 995; });  // paid, but the level stayed
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{"IdleIncrease:1/100"});
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        Strings{
            "Idle game: Seat did not go up, so it is passed over for now and the next upgrade goes somewhere else"});
  }
  EXPECT_TRUE(building_is_held(f.key(), 1, *f.clock));
  // The next building run goes to the Trap. Its answer changes nothing: the loud "unclear" line, no hold.
  f.clock->advance(seconds(30));
  f.settings.idle_game_building_max_commands = 1;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{"IdleIncrease:4/100"});
    EXPECT_EQ(logs.messages(kTarget, Level::Info),
              Strings{"Idle game: Trap was asked for and the answer said nothing either way"});
  }
  EXPECT_FALSE(building_is_held(f.key(), 4, *f.clock));
  // Thirty minutes later the Seat is back.
  f.clock->advance(minutes(30));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IdleIncrease:1/100"});
  // A failed upgrade is the run's error.
  f.clock->advance(seconds(30));
  f.answer("Error:boom");
  EXPECT_FALSE(run_once());
}

TEST_F(IdleModule, TheBudgetIsAtLeastOneUpgradeAndAFinishedOrderWithoutFallbackSaysSo) {
  f.settings.idle_game_build_strategy = IdleGameBuildStrategy::Custom;
  f.settings.idle_game_custom_order = {{"Seat", 3}};
  prices(building(IdleBuildingType::Seat), 1, 10, 100, 1000);
  f.settings.idle_game_building_max_commands = 0;
  answer_after([](gs::IdleGame& g) { g.buildings.at(IdleBuildingType::Seat).level = 1; });
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"IdleIncrease:1/1"});

  // With a budget, levels go up until the order is met; the fallback is off, but something went up.
  f.clock->advance(seconds(30));
  f.settings.idle_game_building_max_commands = 10;
  f.settings.idle_game_custom_fallback = false;
  answer_after([](gs::IdleGame& g) { g.buildings.at(IdleBuildingType::Seat).level = 2; });
  answer_after([](gs::IdleGame& g) { g.buildings.at(IdleBuildingType::Seat).level = 3; });
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{"IdleIncrease:1/1", "IdleIncrease:1/1"}));
    EXPECT_TRUE(logs.messages(kTarget, Level::Info).empty());
  }
  f.clock->advance(seconds(30));
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        Strings{
            "Idle game: nothing to upgrade: the build order is met and the fallback is off, or every building is excluded or was just refused"});
  }
  // Building upgrades off: nothing.
  f.settings.idle_game_do_building_upgrades = false;
  f.settings.idle_game_custom_fallback = true;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
}

TEST_F(IdleModule, TheNextBuildingRunWaitsADelayDrawnBetweenTheBounds) {
  prices(building(IdleBuildingType::Seat), 1, 10, 100, 100000);
  f.settings.idle_game_building_max_commands = 1;
  struct Case {
    std::uint32_t min, max;
    std::uint64_t draw;
    int wait;
  };
  for (const Case& c : {Case{30, 30, 77, 30}, Case{30, 120, 0, 30}, Case{30, 120, 90, 120},
                        Case{30, 120, 91, 30}, Case{60, 20, 5, 60}}) {
    f.settings.idle_game_building_delay_min = c.min;
    f.settings.idle_game_building_delay_max = c.max;
    ASSERT_TRUE(run_once({c.draw}));
    EXPECT_EQ(sent().size(), 1u);
    f.clock->advance(seconds(c.wait - 1));
    ASSERT_TRUE(run_once());
    EXPECT_TRUE(sent().empty()) << c.min << "-" << c.max << " draw " << c.draw;
    f.clock->advance(seconds(1));
    ASSERT_TRUE(run_once({c.draw}));
    EXPECT_EQ(sent().size(), 1u) << c.min << "-" << c.max << " draw " << c.draw;
    f.clock->advance(seconds(c.wait));
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::idle_game
