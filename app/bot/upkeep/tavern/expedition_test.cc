// The expedition and encounter choices as plain functions, and the expedition step against the loopback
// game server.
#include "app/bot/upkeep/tavern/expedition.h"

#include <gtest/gtest.h>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace gs = korva_sf_core::gamestate;
using config::ExpeditionPreference;
using config::ExpeditionStrategy;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::utc_date;
using std::chrono::minutes;

// Sets just the two fields the choice reads; the rest stay at their defaults.
gs::AvailableExpedition offer(std::uint32_t thirst,
                              std::optional<gs::ExpeditionSpecial> special = std::nullopt) {
  gs::AvailableExpedition e;
  e.thirst_for_adventure_sec = thirst;
  e.special = special;
  return e;
}

// Covers the precedence of egg over daily task over cost, the tie rules, and the thirst filter
// that comes before them all.
TEST(ExpeditionChoice, Table) {
  using S = gs::ExpeditionSpecial;
  struct Case {
    const char* name;
    std::vector<gs::AvailableExpedition> offers;
    ExpeditionPreference preference;
    // Rows without special offers leave both on, which shows that an unmet preference does not
    // disturb the cost rule.
    bool egg, task;
    // Empty means that nothing fits, which is distinct from position 0.
    std::optional<std::size_t> want;
    // Covers every cost in the table, so only the rows that give their own value exercise the
    // thirst filter.
    std::uint32_t thirst = 6000;
  };
  const std::vector<Case> cases = {
      {"a single one", {offer(900)}, ExpeditionPreference::Long, true, true, 0},
      {"short: the first of the cheapest",
       {offer(900), offer(600), offer(600)},
       ExpeditionPreference::Short,
       true,
       true,
       1},
      {"long: the last of the dearest",
       {offer(900), offer(600), offer(900)},
       ExpeditionPreference::Long,
       true,
       true,
       2},
      {"type: position 0", {offer(900), offer(600)}, ExpeditionPreference::Type, true, true, 0},
      {"an egg first",
       {offer(600), offer(900, S::DailyTask), offer(900, S::Egg), offer(900, S::Egg)},
       ExpeditionPreference::Short,
       true,
       true,
       2},
      {"then a daily task",
       {offer(600), offer(900, S::DailyTask), offer(900, S::Egg)},
       ExpeditionPreference::Short,
       false,
       true,
       1},
      {"neither preferred",
       {offer(900, S::Egg), offer(600, S::DailyTask), offer(300)},
       ExpeditionPreference::Short,
       false,
       false,
       2},
      // The choice is among the expeditions the thirst left covers.
      {"an egg the thirst does not cover: the plain one that fits",
       {offer(1200, S::Egg), offer(900)},
       ExpeditionPreference::Type,
       true,
       true,
       1,
       1000},
      {"long: the dearest that fits",
       {offer(900), offer(1200), offer(600)},
       ExpeditionPreference::Long,
       false,
       false,
       0,
       1000},
      {"exactly the thirst left",
       {offer(1200), offer(900)},
       ExpeditionPreference::Type,
       false,
       false,
       1,
       900},
      {"none fits", {offer(900), offer(1200)}, ExpeditionPreference::Short, false, false, std::nullopt, 600},
  };
  // Each row starts from the default settings, and the row's name in the failure message tells
  // which one broke.
  for (const auto& c : cases) {
    auto s = config::BotConfig::defaults();
    s.expedition_preference = c.preference;
    s.expedition_prefer_egg = c.egg;
    s.expedition_prefer_daily_task = c.task;
    EXPECT_EQ(choose_expedition(c.offers, s, c.thirst), c.want) << c.name;
  }
}

// The reason is checked along with the position, since both rules can arrive at the same
// encounter.
TEST(EncounterChoice, Table) {
  // Lets the rows use plain numbers, including the pair 999 and 1000 on either side of the gold
  // limit.
  const auto thing = [](int n) { return static_cast<gs::ExpeditionThing>(n); };
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::int32_t>> encounters;  // thing, heroism
    // Progress towards the target: 3 of 5 leaves the target rule active, 5 of 5 switches it off.
    std::uint8_t current, amount;
    ExpeditionStrategy strategy;
    std::size_t pos;
    std::string_view reason;
  };
  // The target is thing 7 in every row. In the first, heroism 30 at position 2 beats both the
  // other 7 with 10 and the stronger thing 5 with 90.
  const std::vector<Case> cases = {
      {"the target thing with more heroism beats another thing",
       {{7, 10}, {5, 90}, {7, 30}},
       3,
       5,
       ExpeditionStrategy::Heroism,
       2,
       "matches_expedition_target"},
      {"target things tied: the later",
       {{7, 30}, {7, 30}, {5, 90}},
       3,
       5,
       ExpeditionStrategy::Heroism,
       1,
       "matches_expedition_target"},
      {"target reached: the strategy",
       {{7, 10}, {5, 90}, {7, 30}},
       5,
       5,
       ExpeditionStrategy::Heroism,
       1,
       "strategy"},
      {"no target thing offered",
       {{1, 10}, {5, 90}, {6, 90}},
       3,
       5,
       ExpeditionStrategy::Heroism,
       2,
       "strategy"},
      {"gold: only things up to 999",
       {{1000, 90}, {5, 20}, {999, 30}},
       5,
       5,
       ExpeditionStrategy::Gold,
       2,
       "strategy"},
      {"gold with only things from 1000: all",
       {{1000, 90}, {1001, 20}},
       5,
       5,
       ExpeditionStrategy::Gold,
       0,
       "strategy"},
      {"one encounter", {{1, 10}}, 5, 5, ExpeditionStrategy::Heroism, 0, "strategy"},
      {"none", {}, 5, 5, ExpeditionStrategy::Heroism, 0, "strategy"},
  };
  for (const auto& c : cases) {
    // A new expedition per row keeps encounters from piling up across rows.
    gs::Expedition e;
    e.target_thing = thing(7);
    e.target_current = c.current;
    e.target_amount = c.amount;
    for (auto [t, h] : c.encounters)
      e.encounters.push_back({thing(t), h});
    auto s = config::BotConfig::defaults();
    s.expedition_strategy = c.strategy;
    const EncounterChoice got = choose_encounter(e, s);
    EXPECT_EQ(got.pos, c.pos) << c.name;
    EXPECT_EQ(got.reason, c.reason) << c.name;
  }
}

// The step against the fake server; 10:00 local (UTC).
class ExpeditionStep : public ::testing::Test {
 protected:
  // The current action has to be Expedition, or the step would end before sending anything.
  // Forgetting the module memories keeps earlier tests from influencing this one.
  ExpeditionStep() {
    bot::module::forget_all_memories_for_tests();
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    session = f.make_session();
    state.character.name = "Hero";
    state.character.mushrooms = 100;
    state.tavern.current_action.kind = gs::CurrentAction::Kind::Expedition;
    state.tavern.expeditions.active.emplace();
  }

  // Every call installs a fresh copy of `state`, so changes from a server answer never flow back
  // into it, and a test's edits take effect at its next step. The session lock is held for the
  // whole step.
  korva_sf_core::Result<StepEnd> step() {
    std::unique_lock lock(session->lock);
    session->session.gamestate = std::make_unique<gs::GameState>(state);
    return expedition_step(session->session, f.settings, f.key(), *f.clock);
  }
  // Floor stage 4 with an end in the future gives the waiting stage; the end is relative to the
  // test clock, so the wait is exactly `m`.
  void wait_for(minutes m) {
    auto& e = *state.tavern.expeditions.active;
    e.floor_stage = 4;
    e.busy_until = f.clock->local() + m;
  }
  // The answer that leaves the tavern idle.
  static std::string idle_answer() {
    // Builds 23 values separated by slashes, all 0 except the one at index 5. After this answer
    // the action is no longer an expedition, so the loop stops at its next pass.
    std::string s = "characterstatus:0";
    for (int i = 1; i < 23; ++i)
      s += i == 5 ? "/10" : "/0";
    return s;
  }

  // Declared first, so it is constructed before the fixture and destroyed after it.
  LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  gs::GameState state;
};

// A command whose answer leaves the expedition where it was is not sent again in the run (the run's
// twelve commands are for answers that move it).
TEST_F(ExpeditionStep, ACommandTheAnswerDoesNotMoveIsSentOncePerRun) {
  // No answer is scripted here. The single command sent shows that the equal marks stopped the
  // loop after its first pass.
  state.tavern.expeditions.active->floor_stage = 2;  // the boss, answered without any change
  auto r = step();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, StepEnd::RunOver);
  EXPECT_EQ(f.sent(), std::vector<std::string>{"ExpeditionProceed:1"});
}

// Floor stage 4 means finished here because of floor 10 and no pending wait. The answer moves the
// expedition, so it is the action check of the second pass that ends the run.
TEST_F(ExpeditionStep, AFinishedExpeditionThatLeavesTheTavernIdleEndsTheRun) {
  auto& e = *state.tavern.expeditions.active;
  e.floor_stage = 4;
  e.current_floor = 10;
  f.answer(idle_answer());
  auto r = step();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, StepEnd::RunOver);
  EXPECT_EQ(f.sent(), std::vector<std::string>{"ExpeditionProceed:1"});
  // The boss stage sends the same command, so only this line proves that the finished branch was
  // taken.
  EXPECT_TRUE(logs.contains("Quest: Collecting finished expedition"));
}

// `e` refers into `state`, so one test can walk through two stages by editing it between steps.
TEST_F(ExpeditionStep, RewardsAndEncountersArePicked) {
  auto& e = *state.tavern.expeditions.active;
  e.floor_stage = 3;
  f.answer(idle_answer());
  ASSERT_TRUE(step());
  // Reward position 0 goes out as 1: the commands count from zero and the wire from one.
  EXPECT_EQ(f.sent(), std::vector<std::string>{"ExpeditionProceed:1"});

  e.floor_stage = 1;
  // The default target is 0 of 0, which counts as reached, so the strategy decides: heroism 9
  // beats 5 and position 1 is picked.
  e.encounters = {{static_cast<gs::ExpeditionThing>(1), 5}, {static_cast<gs::ExpeditionThing>(2), 9}};
  f.settings.diagnostic_logging = true;
  f.answer(idle_answer());
  ASSERT_TRUE(step());
  // The list of sent commands keeps growing over the test, hence only its last entry is compared.
  EXPECT_EQ(f.sent().back(), "ExpeditionProceed:2");
  EXPECT_TRUE(logs.contains("Expedition: Picking encounter 2/2 (heroism: 9, reason: strategy)"));
  // Comparing the whole list also shows that no other diagnostic line was written.
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::diag", Level::Info),
            std::vector<std::string>{
                "action=pick_encounter pos=2/2 typ=2 heroism=9 target=0 progress=0/0 reason=strategy"});
}

// Every row faces the same wait of 30 minutes; only the settings and stocks differ.
TEST_F(ExpeditionStep, AWaitIsSkippedByHourglassOrMushroomOrLeft) {
  struct Case {
    const char* name;
    std::function<void(gs::GameState&, config::BotConfig&)> set;
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"left", [](auto&, auto&) {}, {}},
      {"hourglass at its minimum",
       [](auto& st, auto& s) {
         // The minimum is inclusive: 30 minutes of waiting meet a minimum of 30.
         s.skip_quests_with_hourglass = true;
         s.skip_quests_hourglass_minutes = 30;
         st.tavern.quicksand_glasses = 1;
       },
       {"ExpeditionTimeSkip:2"}},
      {"below the hourglass minimum: the mushroom",
       [](auto& st, auto& s) {
         // An hourglass is in stock, but 30 minutes fall short of 60, so the step goes on to the
         // mushroom, which the stock of 100 allows.
         s.skip_quests = true;
         s.skip_quests_hourglass_minutes = 60;
         s.use_mushrooms_expedition = true;
         st.tavern.quicksand_glasses = 1;
       },
       {"ExpeditionTimeSkip:1"}},
      {"no hourglass left, the mushroom gate refuses",
       [](auto& st, auto& s) {
         // The hourglass setting is on but no hourglass is set, and with 25 mushrooms the gate
         // refuses, so the wait is left and the run still succeeds.
         s.skip_quests = true;
         s.use_mushrooms_expedition = true;
         st.character.mushrooms = 25;
       },
       {}},
  };
  // Both copies are restored for each row, so settings and stocks of one row cannot leak into the
  // next.
  const gs::GameState saved = state;
  const config::BotConfig settings = f.settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state = saved;
    f.settings = settings;
    // Comes after the restore, which would undo it, and before the row's own changes.
    wait_for(minutes(30));
    c.set(state, f.settings);
    // Commands accumulate over the rows, so only those past this count belong to the current one.
    const std::size_t before = f.sent().size();
    f.answer(idle_answer());
    auto r = step();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, StepEnd::RunOver);
    const auto all = f.sent();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
    std::lock_guard lock(f.mu);
    // Two rows send nothing and leave their answer queued; it has to go, or it would still be
    // waiting in the next row.
    f.script.clear();
  }
  EXPECT_TRUE(logs.contains("Expedition: skipping 30m wait with hourglass"));
}

TEST_F(ExpeditionStep, WithoutARunningExpeditionOneIsStartedOnlyWithThirstInItsWindow) {
  // The action stays Expedition while none is active, which is what leads the step into its start
  // branch.
  state.tavern.expeditions.active.reset();
  state.tavern.expeditions.start = f.clock->local() - minutes(1);
  state.tavern.expeditions.end = f.clock->local() + minutes(1);
  // These offers are affordable once there is thirst, so the first fall through is due to thirst
  // alone and not to the window.
  state.tavern.expeditions.available = {offer(600), offer(300)};
  auto r = step();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, StepEnd::FallThrough);  // no thirst
  EXPECT_TRUE(f.sent().empty());

  // Thirst short of every offer: none is sent for the game to refuse.
  state.tavern.expeditions.available = {offer(900), offer(1200)};
  // 600 is below both 900 and 1200, so nothing fits although the window is open.
  state.tavern.thirst_for_adventure_sec = 600;
  r = step();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, StepEnd::FallThrough);
  EXPECT_TRUE(f.sent().empty());

  // With the same thirst of 600 both offers fit; the default settings pick the one costing 300 at
  // position 1, sent as 2.
  state.tavern.expeditions.available = {offer(600), offer(300)};
  f.answer(idle_answer());
  r = step();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, StepEnd::RunOver);
  EXPECT_EQ(f.sent(), std::vector<std::string>{"ExpeditionStart:2"});

  // The offers and thirst from the successful start are unchanged, so only the setting can cause
  // this fall through.
  f.settings.auto_expedition = false;
  r = step();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, StepEnd::FallThrough);

  f.settings.auto_expedition = true;
  // A refused start comes back as a failed result, unlike the fall through used when there is
  // nothing to start.
  f.answer("Error:expedition refused");
  r = step();
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace korva_sf_lib::bot::quest
