// The Tasks module: the chest choice as a table, the claim with its bonus-beer tally through the engine's
// test seam, and the listing lines.
#include "app/bot/upkeep/rewards/tasks.h"

#include <gtest/gtest.h>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/services/day_counter.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::tasks {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::log::Level;
using korva_testing::LogCapture;
using Kind = gs::TaskType::Kind;
using Lines = std::vector<std::string>;
// Has to match the target of the module's logger, or the captured lines would come back empty.
constexpr std::string_view kTarget = "korva_sf_lib::bot::tasks";

// Without rewards, and with 0 required points, this builds a chest that counts as never described.
RewardChest chest(std::uint32_t required, bool opened, std::vector<gs::Reward> rewards = {}) {
  RewardChest c;
  c.required_points = required;
  c.opened = opened;
  c.rewards = std::move(rewards);
  return c;
}
gs::Reward beer(std::uint64_t n) {
  return gs::Reward{gs::RewardType::of(gs::RewardType::Kind::Beer), n};
}
// The task is finished when current reaches target; points is what it then adds to the sum.
Task task(gs::TaskType typ, std::uint64_t current, std::uint64_t target, std::uint32_t points) {
  Task t;
  t.typ = typ;
  t.current = current;
  t.target = target;
  t.point_reward = points;
  return t;
}

TEST(TaskChestChoice, FirstUnopenedChestWithinThePoints) {
  const std::array<RewardChest, 3> chests = {chest(20, true), chest(40, false, {beer(2), beer(1)}),
                                             chest(60, false)};
  // Chest 0 is opened and chest 1 asks 40, so 45 points reach it, with 2 + 1 = 3 beer. At 60
  // points chest 2 is reachable too, but the lower index wins; at 30 neither is.
  EXPECT_EQ(next_chest(chests, 45), (NextChest{1, 3}));
  EXPECT_EQ(next_chest(chests, 60), (NextChest{1, 3}));
  EXPECT_EQ(next_chest(chests, 30), std::nullopt);
  // A chest asking 0 points is still claimable when it has something inside. Its silver does not
  // count as beer, hence {0, 0}.
  const std::array<RewardChest, 3> other = {
      chest(0, false, {gs::Reward{gs::RewardType::of(gs::RewardType::Kind::Silver), 9}}), chest(0, false),
      chest(0, false)};
  EXPECT_EQ(next_chest(other, 0), (NextChest{0, 0}));
  // Chests the game never described are not there to claim, whatever the points.
  EXPECT_EQ(next_chest({}, 0), std::nullopt);
  EXPECT_EQ(next_chest({}, 500), std::nullopt);
}

TEST(TaskPointSum, OnlyFinishedTasksCountAndTheSumSaturates) {
  // 3 of 3 and 9 of 3 are both finished and give 10 + 5 = 15; the task at 2 of 3 adds none of its
  // 20.
  const std::vector<Task> tasks = {task(gs::TaskType::of(Kind::DrinkBeer), 3, 3, 10),
                                   task(gs::TaskType::of(Kind::DrinkBeer), 2, 3, 20),
                                   task(gs::TaskType::of(Kind::GainXP), 9, 3, 5)};
  EXPECT_EQ(task_points(tasks), 15u);
  // UINT32_MAX + 7 would wrap round to 6 in plain 32-bit arithmetic.
  const std::vector<Task> huge = {task(gs::TaskType::of(Kind::GainXP), 1, 1, UINT32_MAX),
                                  task(gs::TaskType::of(Kind::GainXP), 1, 1, 7)};
  EXPECT_EQ(task_points(huge), UINT32_MAX);
}

TEST(TaskKinds, TheTableCoversTheGamesKinds) {
  const auto& kinds = gs::data_enum_info(gs::TaskType{}).kinds;
  // Fails when the game data gains or loses a kind, as a prompt to decide whether the table needs
  // a row for it.
  ASSERT_EQ(kinds.size(), 93u);
  std::size_t handled = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i)
    handled += handled_by(gs::TaskType::of(static_cast<Kind>(i))).has_value();
  // Counts kinds, not rows. The table has 57 rows as well, so no kind is listed twice; a new row
  // needs this number raised.
  EXPECT_EQ(handled, 57u);
  EXPECT_EQ(handled_by(gs::TaskType::of(Kind::SpinWheelOfFortune)), "tavern");
  // The habitat is a payload that the lookup ignores, so Water matches the plain FeedPetType row.
  EXPECT_EQ(handled_by(gs::TaskType::of(Kind::FeedPetType, gs::HabitatType::Water)), "pets");
  EXPECT_EQ(handled_by(gs::TaskType::of(Kind::AddSocketToItem)), std::nullopt);
  EXPECT_EQ(handled_by(gs::TaskType::of(Kind::Unknown)), std::nullopt);
}

class TasksRun : public ::testing::Test {
 protected:
  TasksRun() {
    // The beer tally is kept outside the session, so it is cleared before and after each test;
    // otherwise beer from one test would show up in the next.
    day_counter::reset_for_tests();
    // A fixed time keeps the day of the tally and the event window independent of when the tests
    // run.
    f.clock->set_utc(korva_testing::utc_date(2026, 12, 15, 10, 0, 0));
    session = f.make_session();
    EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    f.commands.clear();
  }
  ~TasksRun() override { day_counter::reset_for_tests(); }
  gs::Tasks& tasks() { return session->session.gamestate->specials.tasks; }
  // The member function tasks() does not get in the way of the namespace here: a name in front of
  // :: is looked up among namespaces and types, not functions.
  core::Result<void> run() { return f.run_module(&tasks::run, session); }

  engine::testing::BotFixture f;
  node::SessionHandle session;
};

TEST_F(TasksRun, ClaimsADailyChestAndTalliesItsBeerAfterTheClaim) {
  // One finished task gives 45 points, which reaches the chest at 40 but not the one at 60.
  tasks().daily.tasks = {task(gs::TaskType::of(Kind::DrinkBeer), 5, 5, 45)};
  tasks().daily.rewards = {chest(20, true), chest(40, false, {beer(2), beer(1)}), chest(60, false)};
  // Just the first claim is refused. The chest stays unopened in the state, so the second run
  // picks it again, and this time its 3 beer are tallied.
  f.answer("Error:try later");
  LogCapture logs;
  ASSERT_FALSE(run());
  EXPECT_EQ(daily_tally_today(f.key(), *f.clock), 0u);  // nothing for a claim that failed
  ASSERT_TRUE(run());
  // Chest index 1 goes out as position 2; the leading 1 marks the daily set, where an event claim
  // has 2.
  EXPECT_EQ(f.sent(), (Lines{"DailyTaskClaim:1/2", "DailyTaskClaim:1/2"}));
  EXPECT_EQ(daily_tally_today(f.key(), *f.clock), 3u);
  // Two equal lines for one success, because the line is written before the command is sent.
  EXPECT_EQ(logs.messages(kTarget, Level::Info), (Lines{"Tasks: claiming daily chest 1 (+3 bonus beer)",
                                                        "Tasks: claiming daily chest 1 (+3 bonus beer)"}));

  // The chest is still claimed, but the tally keeps its 3 and the log line does not mention beer.
  f.settings.use_task_bonus_beer = false;
  logs.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(logs.messages(kTarget, Level::Info), Lines{"Tasks: claiming daily reward chest 1"});
  EXPECT_EQ(daily_tally_today(f.key(), *f.clock), 3u);
}

TEST_F(TasksRun, EventChestsOnlyWhileTheEventRuns) {
  // 30 daily points fall short of the chest at 40, and the one at 20 is opened, so the run moves
  // on to the event set.
  tasks().daily.tasks = {task(gs::TaskType::of(Kind::DrinkBeer), 5, 5, 30)};
  tasks().daily.rewards = {chest(20, true), chest(40, false), chest(60, false)};
  // The finished event task gives 10 points, exactly what event chest 0 asks; the daily 30 are not
  // added, and the open TravelTo task gives nothing.
  tasks().event.tasks = {task(gs::TaskType::of(Kind::GainXP), 1, 1, 10),
                         task(gs::TaskType::of(Kind::TravelTo, gs::Location::SkullIsland), 0, 1, 5)};
  tasks().event.rewards = {chest(10, false), chest(20, false), chest(30, false)};
  const auto now = f.clock->local();
  tasks().event.end = now + std::chrono::hours(1);
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"DailyTaskClaim:2/1"});
  EXPECT_EQ(logs.messages(kTarget, Level::Info), Lines{"Tasks: claiming event reward chest 0"});

  // Over: neither claimed nor listed.
  f.commands.clear();
  // An end equal to the current time already counts as over. The one daily task is finished, so no
  // debug line is expected at all.
  tasks().event.end = now;
  logs.clear();
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(logs.messages(kTarget, Level::Debug).empty());

  // Not begun yet.
  tasks().event.end.reset();
  tasks().event.start = now + std::chrono::seconds(1);
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(TasksRun, ChestsTheGameNeverDescribedAreNotClaimed) {
  // The login answer says nothing of the chests; the game refuses every claim it would get.
  for (int cycle = 0; cycle < 5; ++cycle) {
    // The refusal is queued to catch a claim that should not happen: if one were sent, run() would
    // return this error and the cycle would fail.
    f.answer("Error:chest already claimed");
    ASSERT_TRUE(run()) << cycle;
    f.clock->advance(std::chrono::seconds(5));
  }
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(TasksRun, WithoutAChestTheOpenTasksAreListed) {
  tasks().daily.tasks = {task(gs::TaskType::of(Kind::AddSocketToItem), 0, 1, 10),
                         task(gs::TaskType::of(Kind::SpinWheelOfFortune), 0, 1, 10),
                         task(gs::TaskType::of(Kind::GainXP), 1, 1, 10)};
  tasks().daily.rewards = {chest(0, false), chest(40, false), chest(60, false)};
  tasks().event.tasks = {task(gs::TaskType::of(Kind::TravelTo, gs::Location::SkullIsland), 0, 1, 5)};
  // Chest opening is off, so the run goes straight to the listing. The daily tasks come first,
  // then the event's, whose window has no limits set here; the finished GainXP task is left out.
  f.settings.open_task_rewards = false;
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_EQ(logs.messages(kTarget, Level::Debug),
            (Lines{"Tasks: AddSocketToItem has no automatable action; skipping",
                   "Tasks: SpinWheelOfFortune is handled by the tavern module",
                   "Tasks: TravelTo(SkullIsland) has no automatable action; skipping"}));

  // Switched off: not even the game state is looked at.
  f.settings.auto_do_tasks = false;
  // With no state present, the same call succeeds while the module is off and fails once it is on,
  // which shows that the setting is checked first.
  session->session.gamestate.reset();
  EXPECT_TRUE(run());
  f.settings.auto_do_tasks = true;
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

}  // namespace
}  // namespace korva_sf_lib::bot::tasks
