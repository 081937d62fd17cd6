// The Fortress module against the loopback game server: state placed directly, answers scripted in the
// game's own text, the fake clock moving between runs, and the exact lines of the log.
#include "app/bot/guild/fortress/fortress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/guild/fortress/fortress_attack.h"
#include "app/bot/guild/fortress/fortress_memory.h"
#include "app/bot/guild/fortress/fortress_plan.h"
#include "app/bot/services/notices.h"
#include "core/command/command_variants.h"
#include "core/gamestate/fortress.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::fortress {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using B = gs::FortressBuildingType;
using R = gs::FortressResourceType;
using U = gs::FortressUnitType;
using korva_testing::LogCapture;
using Level = core::log::Level;
using namespace std::chrono_literals;
// The planner's tests use the same target, so lines from the planner and from the module's own
// steps land in one list here and their order counts.
constexpr std::string_view kTarget = "korva_sf_lib::bot::fortress";

// The second number is the mushroom balance. Scripted as the answer to a Poll, it sets what the
// module measures after paying for an early finish.
std::string mushrooms(int n) {
  return "resources:0/" + std::to_string(n) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// Every switch of the module off but the module itself; each test turns on what it looks at.
void quiet(config::BotConfig& s) {
  s.auto_fortress = true;
  // The tests compare the complete list of commands sent, so a switch missing from this list that
  // is on by default would add its requests to many of them.
  for (bool config::BotConfig::*flag :
       {&config::BotConfig::auto_fortress_gather_wood, &config::BotConfig::auto_fortress_gather_stone,
        &config::BotConfig::auto_fortress_gather_exp, &config::BotConfig::auto_fortress_secret_storage,
        &config::BotConfig::auto_fortress_search_gems, &config::BotConfig::auto_fortress_upgrade_buildings,
        &config::BotConfig::auto_fortress_build_soldier, &config::BotConfig::auto_fortress_build_mage,
        &config::BotConfig::auto_fortress_build_archer, &config::BotConfig::auto_fortress_upgrade_soldier,
        &config::BotConfig::auto_fortress_upgrade_mage, &config::BotConfig::auto_fortress_upgrade_archer,
        &config::BotConfig::auto_fortress_upgrade_hok, &config::BotConfig::fortress_attacks})
    s.*flag = false;
  // No reserve, so mushrooms may be spent unless a test sets a reserve or a spending limit of its
  // own.
  s.min_mushrooms = 0;
}

// Runs the module against a logged-in session whose fortress is written straight into the state.
// An unscripted answer leaves that state as it is, and many tests lean on this to show an order
// that has no visible effect.
class FortressTest : public ::testing::Test, public engine::testing::BotFixture {
 protected:
  FortressTest() {
    session = make_session();
    // The update fills the game state that state() reads, so it must come before the character and
    // the fortress are set.
    EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    // Drops the commands of the login and the update, so that a test's first take() holds its own
    // commands only.
    commands.clear();
    quiet(settings);
    // The fortress goes with level 25 and up.
    state().character.level = 30;
    gs::Fortress f;
    // Every building but F is at level 1, so all are built, below F, and tied for the Even order.
    for (auto& [b, building] : f.buildings)
      building.level = b == B::Fortress ? 10 : 1;
    state().fortress = f;
  }
  // Reads the optional without a check, so it must not be called after a test has reset the game
  // state.
  gs::GameState& state() { return *session->session.gamestate; }
  gs::Fortress& fo() { return *state().fortress; }
  // Empties what the Fortress module remembers about the fixture's character; other memories stay.
  void forget_fortress_memory() {
    // A reference, so the resets reach the stored memory itself. A member that is not listed here
    // keeps its value.
    FortressMemory& m = fortress_memory(key());
    m.gem_starts.reset();
    m.gem_target.reset();
    m.training_blocked.reset();
    m.hall_of_knights.reset();
    m.refused_buildings.reset();
    m.reroll_requests.reset();
  }
  core::clock::LocalTime now() const { return clock->local(); }
  // Hands back the error of a failed step, whereas fortress::run keeps it from the caller. Tests
  // pick one or the other by whether they look at the error or at the loop's view.
  core::Result<void> tend() { return run_module(fortress::tend, session); }
  // The commands sent since the last call.
  std::vector<std::string> take() {
    // Copying and clearing happen under one lock, so a command recorded at the same time can't
    // fall between the two and get lost.
    std::lock_guard lock(mu);
    auto out = commands;
    commands.clear();
    return out;
  }
  // Shows the template with its placeholders unfilled, then the kind and the parameters, so
  // wording and values are checked separately. Notices pile up over a test, unlike the commands
  // that take() empties.
  std::vector<std::string> notice_texts() {
    std::vector<std::string> out;
    for (const auto& n : notices(key())) {
      std::string t = n.template_text + " [" + n.kind + "]";
      for (const auto& [k, v] : n.params)
        t += " " + k + "=" + v;
      out.push_back(t);
    }
    return out;
  }
  using Lines = std::vector<std::string>;

  node::SessionHandle session;
};

TEST_F(FortressTest, OneCollectionPerRunWoodBeforeStone) {
  settings.auto_fortress_gather_wood = settings.auto_fortress_gather_stone =
      settings.auto_fortress_gather_exp = true;
  for (auto r : {R::Wood, R::Stone, R::Experience}) {
    fo().resources[r].production.last_collectable = 40;
    fo().resources[r].limit = 1000;
  }
  // The clock stands still over all four runs. Each run sends one collection, the resource just
  // collected is not due again, and so the next one gets its turn until none is left.
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGather:1"});
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGather:2"});
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGather:3"});
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  // Experience is announced as a success, while wood and stone are plain information.
  EXPECT_EQ(notice_texts(),
            (Lines{"Collected {amount} {resource} from the Fortress [info] amount=40 resource=Wood",
                   "Collected {amount} {resource} from the Fortress [info] amount=40 resource=Stone",
                   "Collected {amount} {resource} from the Fortress [success] amount=40 resource=XP"}));
}

TEST_F(FortressTest, AnIntervalBelowFiveMinutesActsAsFive) {
  settings.auto_fortress_gather_wood = true;
  // Below the floor of five minutes, so the run at four minutes must send nothing even though two
  // have long passed.
  settings.fortress_collect_wood_interval_min = 2;
  fo().resources[R::Wood].production.last_collectable = 40;
  fo().resources[R::Wood].limit = 1000;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take().size(), 1u);
  clock->advance(4min);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  // Four and one make exactly five minutes, which is already enough.
  clock->advance(1min);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGather:1"});
}

TEST_F(FortressTest, AFullWarehouseIsReportedEveryTenMinutesAndStoneFollows) {
  settings.auto_fortress_gather_wood = settings.auto_fortress_gather_stone = true;
  // Keeps the stone from being due again at the ten-minute mark, so the last run has only the full
  // wood store to report.
  settings.fortress_collect_stone_interval_min = 60;
  auto& wood = fo().resources[R::Wood];
  wood.current = wood.limit = 1000;
  wood.production.last_collectable = 500;
  fo().resources[R::Stone].limit = 1000;
  fo().resources[R::Stone].production.last_collectable = 7;
  // The runs of 22 spaces belong to the logged text and must match exactly.
  const std::string full =
      "Fortress: Wood not collected: the warehouse is full (1000/1000) and" + std::string(22, ' ') +
      "500 is waiting in the pit. Everything produced past the limit is" + std::string(22, ' ') +
      "lost; spend the resources or upgrade storage to make room.";
  LogCapture logs;
  // Wood that can't be stored does not use up the run's one collection, so the stone goes in the
  // same run.
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGather:2"});
  // A second run at the same moment logs nothing new. With the one after ten minutes, three runs
  // give two lines.
  ASSERT_TRUE(tend());
  clock->advance(10min);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(logs.messages(kTarget, Level::Info), (Lines{full, full}));
  // Without an update time there is nothing to grow from, so the estimate equals the 500 last
  // reported.
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).front(),
            "Fortress: Wood last_collectable=500 per_hour=0 estimated=500 stored=1000/1000 updated=None");
}

TEST_F(FortressTest, TheEstimateGrowsWithTimeUpToTheProductionLimit) {
  settings.auto_fortress_gather_wood = true;
  auto& wood = fo().resources[R::Wood];
  wood.limit = 1000;
  // The values are 10 last collectable, a production limit of 50 and 3600 per hour, which is one
  // per second.
  wood.production = {10, 50, 3600, 0};
  // 100 seconds at one per second would make 10 + 100 = 110, which the production limit cuts to
  // 50.
  fo().last_collectable_updated = std::chrono::floor<std::chrono::seconds>(now()) - 100s;
  LogCapture logs;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGather:1"});
  const auto line = logs.messages(kTarget, Level::Debug).front();
  // The seconds are left out of the comparison, so it rests on the minute alone.
  EXPECT_TRUE(line.starts_with(
      "Fortress: Wood last_collectable=10 per_hour=3600 estimated=50 stored=0/1000 updated=Some(2023-11-14T22:11:"))
      << line;
  // The notice carries the estimate, not the 10 that the state last reported.
  EXPECT_EQ(notices(key()).back().params[0].second, "50");
}

TEST_F(FortressTest, TheSecretStorageFillsTheRoomLeft) {
  settings.auto_fortress_secret_storage = true;
  auto& wood = fo().resources[R::Wood];
  // 1000 lie in the secret storage but the warehouse has room for 1000 - 700 = 300, so that is the
  // amount asked for.
  wood.secret_storage.amount = 1000;
  wood.current = 700;
  wood.limit = 1000;
  fo().resources[R::Stone].secret_storage.amount = 50;
  fo().resources[R::Stone].limit = 100;
  ASSERT_TRUE(tend());
  // The first number is stone and the second wood, as the later request of 50/0 for stone shows.
  EXPECT_EQ(take(), Lines{"FortressGatherTreasure:0/300"});
  EXPECT_EQ(notice_texts(),
            Lines{"Collected {amount} {resource} from the secret storage [info] amount=300 resource=Wood"});
  wood.current = 1000;  // full: the stone goes instead
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGatherTreasure:50/0"});
}

TEST_F(FortressTest, AFinishedGemSearchIsCollectedAtMostEveryHalfHour) {
  settings.auto_fortress_search_gems = true;
  settings.auto_fortress_upgrade_hok = true;  // a later step that would act
  fo().hall_of_knights_upgrade_price = {{}, 0, 0, 1};
  state().character.silver = 10;
  fo().gem_search.finish = now() - 1min;
  // The tens digit, 6, reads as Black and the ones digit as Legendary. They differ on purpose, to
  // show in the log which digit the gem's name follows.
  fo().gem_search_target_raw = 63;
  fo().gem_search.target = gs::GemType::Legendary;
  LogCapture logs;
  // A refused collection must not end the run: the Hall of Knights still gets its request right
  // after it.
  answer("error:cannot do this right now");
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), (Lines{"FortressGemstoneFinished:0", "FortressGroupBonusUpgrade:"}));
  // A price of zero throughout keeps the Hall of Knights quiet, so the later runs show the gem
  // step alone.
  fo().hall_of_knights_upgrade_price = {};
  clock->advance(10min);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  // Ten and twenty minutes make the half hour after which the collection is tried again.
  clock->advance(20min);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGemstoneFinished:0"});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      (Lines{
          "Fortress: gem collected. Named as: a gem. raw=63, read as Black from the tens digit. (The ones digit would say Some(Legendary); the tens digit is the one that matches what arrives in the bag.)",
          "Fortress: the gem cannot be collected yet (Server responded with error: cannot do this right now): retrying in 30" +
              std::string(30, ' ') + "minutes rather than every cycle",
          "Fortress: gem collected. Named as: a gem. raw=63, read as Black from the tens digit. (The ones digit would say Some(Legendary); the tens digit is the one that matches what arrives in the bag.)"}));
  // The refused collection leaves no notice. The gem's notice comes after the Hall of Knights'
  // because it belongs to the second, accepted try.
  EXPECT_EQ(notice_texts(), (Lines{"Upgrading the Hall of Knights to level {level} [info] level=1",
                                   "Gem Mine finished, digging for {gem} [success] gem=a Gem"}));
}

TEST_F(FortressTest, AGemSearchFinishesEarlyOnlyWithinTheSkipTime) {
  settings.auto_fortress_search_gems = true;
  settings.fortress_search_gems_skip = true;
  settings.fortress_search_gems_skip_time = 30;
  // The number sent is the price in mushrooms, one for each ten minutes begun: 25 and 30 minutes
  // cost 3, and 601 seconds cost 2. The skip time of 30 is inclusive, so 31 minutes sends nothing.
  const struct {
    std::chrono::seconds left;
    Lines sent;
  } cases[] = {{25min, {"FortressGemstoneFinished:3"}},
               {30min, {"FortressGemstoneFinished:3"}},
               {31min, {}},
               {601s, {"FortressGemstoneFinished:2"}}};
  for (const auto& c : cases) {
    fo().gem_search.finish = now() + c.left;
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), c.sent) << c.left.count();
  }
}

// A gem skip counts against the spending limit once it is sent: the next one of the same cycle sees it,
// though the game's answer has not moved the balance.
TEST_F(FortressTest, AGemSkipCountsAgainstTheSpendingLimitAtOnce) {
  settings.auto_fortress_search_gems = true;
  settings.fortress_search_gems_skip = true;
  settings.fortress_search_gems_skip_time = 30;
  settings.min_mushrooms = 0;
  settings.mushroom_budget_enabled = true;
  // The first skip costs 3 of the 5, and the 2 left don't cover a second skip of 3.
  settings.mushroom_budget_amount = 5;
  for (const Lines& sent : {Lines{"FortressGemstoneFinished:3"}, Lines{}}) {
    // Set again for the second round so that only the spending limit differs between the two.
    fo().gem_search.finish = now() + 25min;
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), sent);
  }
}

TEST_F(FortressTest, BuildingsFinishEarlyWithinTheSkipTimeAndStopWhenTheCostIsFarOff) {
  settings.fortress_build_skip = true;
  fo().building_upgrade.target = B::Wall;
  // One second over ten minutes: outside a skip time of 10 and inside one of 11, and just enough
  // to begin a second block of ten minutes and cost 2.
  fo().building_upgrade.finish = now() + 601s;
  settings.fortress_build_skip_time = 10;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  settings.fortress_build_skip_time = 11;
  // The first answer is for the finish, the second for the Poll that reads the balance afterwards.
  // Scripted the other way round, the cost could not be measured.
  answer("a:1");
  answer(mushrooms(28));
  LogCapture logs;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), (Lines{"FortressBuildFinished:12/2", "Poll:"}));
  // The balance of 28 after the Poll matches the estimated 2, so the finish is logged as
  // information and the feature stays on.
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      Lines{"Fortress: finished Wall early for 2 mushroom(s) (estimated 2), 10 minutes ahead of the timer."});

  // 25 minutes left: estimated 3, and the balance drops by 10.
  fo().building_upgrade.finish = now() + 1500s;
  settings.fortress_build_skip_time = 30;
  answer("a:1");
  // From 28 to 18 is a drop of 10 against an estimate of 3, far enough out to switch early
  // finishes off for this character.
  answer(mushrooms(18));
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), (Lines{"FortressBuildFinished:12/3", "Poll:"}));
  EXPECT_EQ(
      logs.messages(kTarget, Level::Error),
      Lines{
          "Fortress: finishing Wall early was estimated at 3 mushrooms and actually cost 10 (balance 28 -> 18). That is far enough out that the estimate does not describe this at all, and the reserve and the spending limit are both checked against the estimate, so they would not have caught it. Finishing builds early is now off for this character."});
  // The upgrade is still within the skip time, so the silence comes from the switch-off and not
  // from the timer.
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});

  // A due upgrade is still finished for free.
  fo().building_upgrade.finish = now() - 1s;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildFinished:12/0"});
}

// An early finish counts what it cost, the estimate or the measured drop when that is larger, as it goes
// out: a reward that lifts the balance again in the same cycle does not hide it from the spending limit.
TEST_F(FortressTest, AnEarlyFinishCountsWhatItCostThoughTheBalanceRisesAgain) {
  settings.fortress_build_skip = true;
  settings.fortress_build_skip_time = 30;
  settings.mushroom_budget_enabled = true;
  // The finish is measured at 5, more than its estimate of 3, which leaves 1 of the 6.
  settings.mushroom_budget_amount = 6;
  fo().building_upgrade.target = B::Wall;
  fo().building_upgrade.finish = now() + 1500s;  // estimated 3
  answer("a:1");
  answer(mushrooms(25));  // cost 5
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), (Lines{"FortressBuildFinished:12/3", "Poll:"}));

  // Raised far above the starting balance, so a limit that compared balances would see nothing
  // spent.
  state().character.mushrooms = 60;
  // Cleared so that the building step sends nothing and the gem skip alone meets the limit.
  fo().building_upgrade = {};
  settings.auto_fortress_search_gems = true;
  settings.fortress_search_gems_skip = true;
  settings.fortress_search_gems_skip_time = 30;
  // Eleven minutes cost 2, more than the 1 left, and nine minutes cost 1, which just fits. The
  // pair pins the amount counted to exactly 5.
  for (const auto& [left, sent] :
       {std::pair{11min, Lines{}}, std::pair{9min, Lines{"FortressGemstoneFinished:1"}}}) {
    fo().gem_search.finish = now() + left;
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), sent) << left.count();
  }
}

TEST_F(FortressTest, GemStartRequestsSlowDownAndTheThirdWarns) {
  settings.auto_fortress_search_gems = true;
  LogCapture logs;
  // The waits add up between requests: the second comes after 1 minute, the third after 5 more and
  // the fourth after 30 more. Each step one second short shows the boundary.
  const struct {
    std::chrono::seconds wait;
    bool sent;
  } steps[] = {{0s, true}, {59s, false}, {1s, true}, {299s, false}, {1s, true}, {1799s, false}, {1s, true}};
  for (const auto& s : steps) {
    clock->advance(s.wait);
    ASSERT_TRUE(tend());
    EXPECT_EQ(take().size(), s.sent ? 1u : 0u) << s.wait.count();
  }
  const std::string b(26, ' ');
  // Four requests go out above but three carry this line. The warning stands in for the remaining
  // one.
  EXPECT_EQ(logs.messages(kTarget, Level::Info), Lines(3, "Fortress: starting gem search"));
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            Lines{"Fortress: the gem mine has been asked to start 3 times and the" + b +
                  "fortress still reports no search running. Either the mine needs" + b +
                  "something chosen in the game, or this build is reading the wrong" + b +
                  "field. Asking far less often from here."});
  // A search that shows up forgets the count. (Set here by hand, not by an answer, so the engine's watch
  // of the starts answered without effect waits its hour first.)
  fo().gem_search.start = now();
  // This run sees a search under way, which is what clears the count. Without it the next request
  // would fall under the half-hour wait and the warning.
  ASSERT_TRUE(tend());
  fo().gem_search.start.reset();
  clock->advance(1h);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGemstoneStart:"});
}

TEST_F(FortressTest, AGemSearchShortOfResourcesOrYieldingToTheMineIsNotStarted) {
  settings.auto_fortress_search_gems = true;
  // 10 wood, 20 stone and 30000 silver. The line names silver as what is missing.
  fo().gem_search.cost = {{}, 10, 20, 30000};
  LogCapture logs;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      Lines{
          "Fortress: the gem mine is not started: it costs 30000 silver, 10 wood and 20 stone, and there is not enough silver. Silver counts what is spendable, which is what is left after the Save Money reserve."});
  logs.clear();
  // An affordable mine upgrade holds the search back and goes first.
  settings.auto_fortress_upgrade_buildings = true;
  settings.fortress_building_order = config::BuildingOrder::Even;
  // A free search can't be short of anything, so the yielding to the mine is the one thing left
  // that can hold it back.
  fo().gem_search.cost = {};
  // Every building but the mine stands at F's level, so the planner's next pick can only be the
  // mine, which the yielding rule requires.
  for (auto& [b, building] : fo().buildings)
    building.level = b == B::Fortress ? 10 : b == B::GemMine ? 1 : 10;
  fo().building_upgrade.finish = now() - 1h;  // the last upgrade is done
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildStart:5/0"});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).front(),
      "Fortress: holding the gem search back so the Gem Mine (level 1) can be upgraded first. A search would block the upgrade, and starting one straight after the last is why it never got built. The search starts again on its own once the upgrade is under way.");
  EXPECT_EQ(notice_texts().back(), "Upgrading {building} to level {level} [info] building=GemMine level=2");
}

TEST_F(FortressTest, RefusedAndIgnoredUpgradesArePassedOverForHalfAnHour) {
  settings.auto_fortress_upgrade_buildings = true;
  settings.fortress_building_order = config::BuildingOrder::Even;
  LogCapture logs;
  // A refusal in the game's own words stamps the building. The next run has no scripted answer, so
  // its order is accepted but no upgrade shows, which leads to the same stamp with another log
  // line.
  answer("error:building not possible");
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildStart:2/0"});  // Laborers' Quarters first
  // The server took the next one but shows no upgrade: also passed over.
  ASSERT_TRUE(tend());
  // The Laborers' Quarters are stamped, and the rest tie at level 1 and price 0, so the lowest
  // index follows.
  EXPECT_EQ(take(), Lines{"FortressBuildStart:3/0"});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      (Lines{
          "Fortress: the server refused LaborersQuarters -> level 2 (Server responded with error: building not possible). Passing over it for half an hour and building something else.",
          "Fortress: the server refused to start WoodcuttersHut -> level 2. It costs 0 wood / 0 stone / 0 silver and we hold 0 / 0 / 0, so the block is a game rule, not the price. Most often that the building is already at the Fortress's own level (10), which nothing may exceed. Passing over it for now and building something else."}));
  EXPECT_TRUE(recently_refused(key(), B::LaborersQuarters, *clock));
  EXPECT_TRUE(recently_refused(key(), B::WoodcuttersHut, *clock));
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(),
            "Fortress (Even): upgrading WoodcuttersHut -> lvl 2 (cost: 0 wood, 0 stone, 0 silver)");
}

TEST_F(FortressTest, AnUpgradeAStopCancelledIsNotPassedOver) {
  settings.auto_fortress_upgrade_buildings = true;
  settings.fortress_building_order = config::BuildingOrder::Even;
  // The command is stopped before it goes out, so the server never judged it.
  stop_before("FortressBuildStart:2/0");
  LogCapture logs;
  EXPECT_TRUE(run_module(fortress::run, session));  // errors never reach the loop
  EXPECT_TRUE(take().empty());
  // A stamp here would shut the building out for half an hour although nobody refused it.
  EXPECT_FALSE(recently_refused(key(), B::LaborersQuarters, *clock));
  EXPECT_TRUE(logs.messages(kTarget, Level::Warn).empty());
  EXPECT_TRUE(logs.messages(kTarget, Level::Info).empty());
  // The stop is over, and the same building is ordered at once because no stamp was left behind.
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildStart:2/0"});
}

TEST_F(FortressTest, AMineUpgradeDuringASearchTellsBothFinishTimes) {
  settings.auto_fortress_upgrade_buildings = true;
  // Without this the running search would block the mine. With it the order goes out and the log
  // tells whether the search's finish moved.
  settings.fortress_mine_upgrade_during_search = true;
  settings.fortress_building_order = config::BuildingOrder::Custom;
  settings.fortress_custom_order = {"Gem Mine"};
  // Midnight plus 26 hours and 5 minutes is 02:05 of the following day, whatever the time of day
  // the fake clock stands at.
  const auto finish = std::chrono::floor<std::chrono::days>(now()) + 26h + 5min;  // the next day, 02:05
  fo().gem_search.finish = finish;
  fo().building_upgrade.finish = now() - 1h;
  LogCapture logs;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildStart:5/0"});
  // The answer changes nothing in the state, so the finish reads the same before and after.
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      Lines{
          "Festung: Mine-Ausbau waehrend der Edelsteinsuche gestartet. Suche fertig um: vorher 15.11. 02:05, nachher 15.11. 02:05."});
  // The text used when no search is left, as would be the case had the upgrade ended it.
  EXPECT_EQ(gem_finish_text(std::nullopt), "keine Suche mehr");
}

TEST_F(FortressTest, TrainingFillsTheFirstFreeKind) {
  settings.auto_fortress_build_soldier = settings.auto_fortress_build_mage = true;
  fo().buildings[B::Barracks].level = 4;
  fo().buildings[B::MagesTower].level = 2;
  // The limits come from the building levels, so this has to follow the two level changes. Level 4
  // Barracks hold 12 soldiers.
  fo().derive_unit_limits();
  auto& soldiers = fo().units[U::Soldier];
  ASSERT_EQ(soldiers.limit, 12);
  soldiers.count = 10;
  // Soldiers in training count against the room: 12 - 10 - 1 leaves one to order.
  soldiers.in_training = 1;
  // A finish in the past leaves the Barracks free. Moved a second into the future below, it makes
  // them busy and the turn passes to the magicians.
  soldiers.training.finish = now() - 1s;
  LogCapture logs;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:1/1"});
  soldiers.training.finish = now() + 1s;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:2/2"});
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            (Lines{"Fortress: ordered 1 more Soldier.", "Fortress: ordered 2 more Magician."}));
}

// An order the answer does not show (no more soldiers in training or standing) goes out once a cycle, and
// after three such cycles once an hour.
TEST_F(FortressTest, TrainingTheAnswerDoesNotShowIsAskedHourlyAfterThreeCycles) {
  settings.auto_fortress_build_soldier = true;
  // The answer never raises the count, so each order is for the full 3 and looks unfulfilled to
  // the next run.
  fo().units[U::Soldier].limit = 3;
  LogCapture logs;
  std::vector<std::size_t> orders;
  for (int cycle = 0; cycle < 6; ++cycle) {
    ASSERT_TRUE(tend());
    const Lines sent = take();
    // Counts this one order alone, so another request in the same run would not disturb the
    // figures.
    orders.push_back(
        static_cast<std::size_t>(std::count(sent.begin(), sent.end(), "FortressBuildUnitStart:1/3")));
    clock->advance(1min);
  }
  EXPECT_EQ(orders, (std::vector<std::size_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).back(),
      "Fortress: 3 Soldier were ordered 3 cycles in a row and the answer never showed them in training. Asking once an hour from here.");
  // The last order went out in the third cycle, so after this advance its hour is over.
  clock->advance(1h);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:1/3"});
}

// Where the state prices a unit, an order keeps to the silver above the Save Money reserve: it is cut to
// what that pays for, and a kind it pays for none of leaves the turn to the next.
TEST_F(FortressTest, TrainingKeepsTheSaveMoneyReserve) {
  settings.auto_fortress_build_soldier = settings.auto_fortress_build_mage = true;
  settings.save_money = true;
  // One unit of min_gold stands for 100 silver here, so 100 keeps 10,000 back.
  settings.min_gold = 100;                // 10,000 silver kept back
  fo().buildings[B::Barracks].level = 4;  // room for 12 soldiers
  fo().buildings[B::MagesTower].level = 4;
  fo().derive_unit_limits();
  // Different prices, so that a balance can be too small for a soldier and still pay for
  // magicians.
  fo().units[U::Soldier].training.cost.silver = 500;
  fo().units[U::Magician].training.cost.silver = 200;
  const struct {
    // What counts is the balance less 10,000, divided by the unit's price and rounded down. 1,600
    // / 500 gives 3 soldiers. 499 gives none, but 499 / 200 gives 2 magicians. 199 pays for
    // neither, and 20,000 / 500 = 40 is cut to the 12 there is room for.
    std::uint64_t silver;
    Lines sent;
  } cases[] = {
      {11'600, {"FortressBuildUnitStart:1/3"}},   // 1,600 spendable: three soldiers
      {10'499, {"FortressBuildUnitStart:2/2"}},   // no soldier, two magicians
      {10'199, {}},                               // not one of either
      {30'000, {"FortressBuildUnitStart:1/12"}},  // the barracks' room
  };
  for (const auto& c : cases) {
    state().character.silver = c.silver;
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), c.sent) << c.silver;
  }
  // With the reserve off the whole balance counts, so 1,000 silver pays for two soldiers at 500.
  settings.save_money = false;
  state().character.silver = 1'000;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:1/2"});
}

TEST_F(FortressTest, TrainingRefusedDuringABuildingWaitsForItsEnd) {
  settings.auto_fortress_build_soldier = true;
  fo().units[U::Soldier].limit = 3;
  fo().building_upgrade.target = B::Wall;
  fo().building_upgrade.finish = now() + 1h;
  // This refusal blames the building going up, and the state does show one, so training waits for
  // that building's finish instead of a fixed hour.
  answer("error:cannot train units while building");
  LogCapture logs;
  ASSERT_TRUE(tend());
  // The second run sends nothing and logs nothing: the block is already remembered.
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:1/3"});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      Lines{
          "Fortress: the barracks are closed while a building is going up. Training resumes when it is finished."});
  clock->advance(1h + 1s);
  ASSERT_TRUE(tend());
  // With the finish passed, this run completes the building for free and orders no soldiers yet.
  EXPECT_EQ(take(), (Lines{"FortressBuildFinished:12/0"}));
  // Cleared by hand because the scripted server does not update the state. Left in place, the
  // finished upgrade would be completed again.
  fo().building_upgrade = {};
  // A refusal that has nothing to do with a building gets its own log line, with the game's words
  // in it.
  answer("error:not enough wood");
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:1/3"});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).back(),
      "Fortress: could not order 3 more Soldier (Server responded with error: not enough wood). Trying again once there are resources for them.");
}

// How often each request went out, by its name.
std::map<std::string, int> by_name(const std::vector<std::string>& sent) {
  // Cuts each request at its colon, so the same request with different arguments is counted
  // together.
  std::map<std::string, int> out;
  for (const auto& line : sent)
    ++out[line.substr(0, line.find(':'))];
  return out;
}

TEST_F(FortressTest, AGameThatRefusesEveryOrderHearsEachOnlyAsOftenAsItsMemoAllows) {
  settings.auto_fortress_build_soldier = settings.auto_fortress_upgrade_archer = true;
  settings.auto_fortress_upgrade_hok = settings.fortress_attacks = true;
  // Both value checks off, so the attack is not skipped for lack of loot and its count reflects
  // the memo alone.
  settings.fortress_attack_only_if_worth = false;
  settings.fortress_attack_min_loot_per_soldier = 0;
  fo().units[U::Soldier].limit = 3;
  // Two standing soldiers leave one to train and give the attack something to send, so both steps
  // have work.
  fo().units[U::Soldier].count = 2;
  fo().units[U::Archer].level = 3;
  fo().hall_of_knights_upgrade_price = {{}, 0, 0, 100};
  state().character.silver = 1000;
  fo().attack_target = 77;
  // Stays in force for every request until it is changed or reset, unlike answer(), which scripts
  // one reply.
  refusal = "not enough wood";
  // Two minutes of cycles five seconds apart: the training order, the archers' upgrade and the attack
  // once, the Hall of Knights twice (its memo waits a minute after the first request, then an hour).
  for (int cycle = 0; cycle < 24; ++cycle) {
    EXPECT_TRUE(run_module(fortress::run, session));
    clock->advance(5s);
  }
  const std::map<std::string, int> once = {{"FortressAttack", 1},
                                           {"FortressBuildUnitStart", 1},
                                           {"FortressGroupBonusUpgrade", 2},
                                           {"FortressUpgrade", 1}};
  EXPECT_EQ(by_name(take()), once);
  // An hour on, each of them is asked once more.
  clock->advance(1h);
  // Half a minute of cycles, too short for any of the memos to run out a second time.
  for (int cycle = 0; cycle < 6; ++cycle) {
    EXPECT_TRUE(run_module(fortress::run, session));
    clock->advance(5s);
  }
  EXPECT_EQ(by_name(take()), (std::map<std::string, int>{{"FortressAttack", 1},
                                                         {"FortressBuildUnitStart", 1},
                                                         {"FortressGroupBonusUpgrade", 1},
                                                         {"FortressUpgrade", 1}}));
}

// Refused for a building going up that the state does not show: the kind waits its hour like any other
// refusal instead of being ordered again every cycle.
TEST_F(FortressTest, TrainingRefusedForABuildingTheStateDoesNotShowWaitsTheHour) {
  settings.auto_fortress_build_soldier = true;
  fo().units[U::Soldier].limit = 3;
  // Both wordings must lead to the same hourly wait, since the state shows no building whose end
  // could be waited for.
  for (const char* text : {"cannot train units while building", "Cannot train right now"}) {
    SCOPED_TRACE(text);
    refusal = text;
    for (int cycle = 0; cycle < 24; ++cycle) {
      EXPECT_TRUE(run_module(fortress::run, session));
      clock->advance(5s);
    }
    EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:1/3"});
    // The 24 cycles took 2 minutes, so this lands exactly one hour after the first order.
    clock->advance(58min);
    EXPECT_TRUE(run_module(fortress::run, session));
    EXPECT_EQ(take(), Lines{"FortressBuildUnitStart:1/3"});
    // Lets the wait from the last order run out, so the second wording starts with an order that
    // is due.
    clock->advance(1h);
  }
}

// A gem the game will not hand over (a full bag) holds the gem step for its half hour; the buildings,
// the training and the Hall of Knights go on meanwhile.
TEST_F(FortressTest, ARefusedGemCollectionHoldsOnlyTheGemStep) {
  settings.auto_fortress_search_gems = settings.auto_fortress_upgrade_hok = true;
  settings.auto_fortress_build_soldier = true;
  fo().units[U::Soldier].limit = 3;
  fo().hall_of_knights_upgrade_price = {{}, 0, 0, 1};
  state().character.silver = 10;
  fo().gem_search.finish = now() - 1min;
  // Every request is refused, so each of the other steps has to show by its count that the gem's
  // refusal did not stop it from being tried.
  refusal = "cannot do this right now";
  for (int cycle = 0; cycle < 24; ++cycle) {
    EXPECT_TRUE(run_module(fortress::run, session));
    clock->advance(5s);
  }
  // The Hall of Knights appears twice because its wait after the first request is a minute, and
  // the 24 cycles cover two.
  EXPECT_EQ(by_name(take()), (std::map<std::string, int>{{"FortressBuildUnitStart", 1},
                                                         {"FortressGemstoneFinished", 1},
                                                         {"FortressGroupBonusUpgrade", 2}}));
  // Past the gem's half hour but inside the hour that training and the Hall of Knights wait, so
  // the gem is asked for alone.
  clock->advance(30min);
  EXPECT_TRUE(run_module(fortress::run, session));
  EXPECT_EQ(by_name(take()), (std::map<std::string, int>{{"FortressGemstoneFinished", 1}}));
}

TEST_F(FortressTest, ABuildingRefusedForWantOfResourcesRestsTheBuildStepForHalfAnHour) {
  settings.auto_fortress_upgrade_buildings = true;
  settings.fortress_building_order = config::BuildingOrder::Even;
  // A refusal for want of resources says nothing against the building, so the whole build step
  // rests and no other building is tried.
  refusal = "need more wood";
  LogCapture logs;
  for (int cycle = 0; cycle < 12; ++cycle) {
    EXPECT_TRUE(run_module(fortress::run, session));
    clock->advance(5s);
  }
  EXPECT_EQ(take(), Lines{"FortressBuildStart:2/0"});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      Lines{
          "Fortress: the server refused LaborersQuarters -> level 2 for want of resources (Server responded with error: need more wood). Building nothing for half an hour."});
  // The building itself is not stamped, which is why it is the first choice again once the rest is
  // over.
  EXPECT_FALSE(recently_refused(key(), B::LaborersQuarters, *clock));
  // One minute of cycles plus 28 is 29, still inside the half hour. The two minutes further down
  // go past it.
  clock->advance(28min);
  EXPECT_TRUE(run_module(fortress::run, session));
  EXPECT_EQ(take(), Lines{});
  clock->advance(2min);
  EXPECT_TRUE(run_module(fortress::run, session));
  EXPECT_EQ(take(), Lines{"FortressBuildStart:2/0"});
}

TEST_F(FortressTest, ARefusedOrUnansweredGemSearchStartEndsOnlyTheGemStep) {
  settings.auto_fortress_search_gems = settings.auto_fortress_upgrade_hok = true;
  fo().hall_of_knights_upgrade_price = {{}, 0, 0, 1};
  state().character.silver = 10;
  struct Case {
    const char* what;
    // Both cases give a reply: one refuses the start, the other accepts it without showing a
    // search.
    std::optional<std::string> answer;
  };
  for (const Case& c : {Case{"refused", "Error:cannot do this right now"}, Case{"no search shows", "a:1"}}) {
    // The second case needs to start without the first one's wait and counts, or its gem request
    // and the Hall's would be held back.
    forget_fortress_memory();
    if (c.answer) answer(*c.answer);
    // The second scripted reply is for the Hall of Knights, whose request right after the failed
    // start proves that the run went on.
    answer("a:1");
    EXPECT_TRUE(run_module(fortress::run, session)) << c.what;
    EXPECT_EQ(take(), (Lines{"FortressGemstoneStart:", "FortressGroupBonusUpgrade:"})) << c.what;
    // The engine keeps its own watch over starts without effect, which forget_fortress_memory()
    // does not clear, so the hour is waited out between the cases.
    clock->advance(1h);
  }
}

TEST_F(FortressTest, UnitUpgradesNeedALevelBelowTheFortressAndThePrice) {
  settings.auto_fortress_upgrade_soldier = settings.auto_fortress_upgrade_archer = true;
  // Level with F at 10, so the soldiers can't rise whatever the price.
  fo().units[U::Soldier].level = 10;
  fo().units[U::Archer].level = 3;
  // The price is 5 wood and none is held, so the first run sends nothing. Exactly 5 is enough for
  // the second.
  fo().units[U::Archer].upgrade_cost = {{}, 5, 0, 0};
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  fo().resources[R::Wood].current = 5;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressUpgrade:3"});
}

// An upgrade the answer does not show (the unit's level the same) goes out once a cycle, after three such
// cycles once an hour; a restart does not bring the three back.
TEST_F(FortressTest, AUnitUpgradeTheAnswerDoesNotShowIsAskedHourlyAfterThreeCycles) {
  settings.auto_fortress_upgrade_soldier = true;
  fo().units[U::Soldier].level = 3;
  LogCapture logs;
  std::vector<std::size_t> asked;
  for (int cycle = 0; cycle < 6; ++cycle) {
    // The pause is already in force at this cycle. That it still holds shows the count of
    // fruitless tries to lie somewhere this call does not empty.
    if (cycle == 4) bot::module::forget_all_memories_for_tests();  // a restart
    ASSERT_TRUE(tend());
    const Lines sent = take();
    asked.push_back(static_cast<std::size_t>(std::count(sent.begin(), sent.end(), "FortressUpgrade:1")));
    clock->advance(1min);
  }
  // Three tries in a row, then none: neither the passing minutes nor the restart in the fifth
  // cycle brings a fourth before the hour.
  EXPECT_EQ(asked, (std::vector<std::size_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).back(),
      "Fortress: the Soldier upgrade was accepted 3 cycles in a row and the answer never showed the level rise. Asking once an hour from here.");
  clock->advance(1h);
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressUpgrade:1"});
}

TEST_F(FortressTest, TheHallOfKnightsIsAskedAgainLessAndLessOften) {
  settings.auto_fortress_upgrade_hok = true;
  state().character.silver = 1000;
  fo().hall_of_knights_level = 4;
  ASSERT_TRUE(tend());  // priced 0 / 0 / 0: never
  EXPECT_EQ(take(), Lines{});
  fo().hall_of_knights_upgrade_price = {{}, 0, 0, 100};
  LogCapture logs;
  // The Hall's level never moves, so each request counts as fruitless and the waits grow from one
  // minute to an hour. The steps one second short fix both limits.
  const struct {
    std::chrono::seconds wait;
    bool sent;
  } steps[] = {{0s, true}, {59s, false}, {1s, true}, {3599s, false}, {1s, true}};
  for (const auto& s : steps) {
    clock->advance(s.wait);
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), s.sent ? Lines{"FortressGroupBonusUpgrade:"} : Lines{}) << s.wait.count();
  }
  const std::string b(22, ' ');
  // The first request has no earlier one to compare with and logs nothing of the kind. The second
  // announces a wait of 60 minutes, the third one of 120.
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            (Lines{"Fortress: the Hall of Knights stayed at level 4 after the last upgrade," + b +
                       "although the server took it. Asking again now, and then only after 60" + b +
                       "minute(s) while it keeps not going up.",
                   "Fortress: the Hall of Knights stayed at level 4 after the last upgrade," + b +
                       "although the server took it. Asking again now, and then only after 120" + b +
                       "minute(s) while it keeps not going up."}));
  EXPECT_EQ(notice_texts().back(), "Upgrading the Hall of Knights to level {level} [info] level=5");
  // A new level starts over.
  fo().hall_of_knights_level = 5;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGroupBonusUpgrade:"});
}

// The Hall of Knights pays from the silver the "save money" reserve leaves spendable.
TEST_F(FortressTest, TheHallOfKnightsKeepsTheSavingsReserve) {
  settings.auto_fortress_upgrade_hok = true;
  settings.save_money = true;
  settings.min_gold = 1000;  // 100,000 silver kept back
  fo().hall_of_knights_level = 4;
  fo().hall_of_knights_upgrade_price = {{}, 0, 0, 20'000};
  // 119,999 less the 100,000 kept back leaves 19,999, one short of the price. One more silver is
  // enough.
  state().character.silver = 119'999;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  state().character.silver = 120'000;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressGroupBonusUpgrade:"});
}

TEST_F(FortressTest, ErrorsNeverReachTheLoopAndOnlyUnusualOnesWarn) {
  settings.auto_fortress_gather_wood = true;
  settings.fortress_collect_wood_interval_min = 5;
  fo().resources[R::Wood].production.last_collectable = 1;
  fo().resources[R::Wood].limit = 10;
  LogCapture logs;
  answer("error:server fault");
  EXPECT_TRUE(run_module(fortress::run, session));
  // The collection interval has to pass, or the next run would send nothing and could not fail.
  clock->advance(5min);
  answer("error:server fault");
  EXPECT_TRUE(run_module(fortress::run, session));
  clock->advance(5min);
  answer("error:not enough stone");
  EXPECT_TRUE(run_module(fortress::run, session));
  // The same fault came twice but is warned of once. Being short of a resource is ordinary and
  // goes to the debug lines instead.
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            Lines{"Fortress: Server responded with error: server fault"});
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(),
            "Fortress: Server responded with error: not enough stone");

  // From here on state() and fo() must not be used, as there is no game state behind them.
  session->session.gamestate.reset();
  EXPECT_EQ(tend().error().to_string(), "Received an empty response from the server");
  // The switch is looked at before the game state, so a module that is off succeeds even without
  // one.
  settings.auto_fortress = false;
  EXPECT_TRUE(tend());
}

// ---- attacks

class FortressAttackTest : public FortressTest {
 protected:
  // Runs after FortressTest's constructor has switched everything off, so attacks are the one step
  // on. The loot checks are off too, and each test adds the rule it is about.
  FortressAttackTest() {
    settings.fortress_attacks = true;
    settings.fortress_attack_only_if_worth = false;
    settings.fortress_attack_min_loot_per_soldier = 0;
    settings.fortress_partner_max_rerolls = 3;
    soldiers(5);
  }
  void soldiers(std::uint16_t n) { fo().units[U::Soldier].count = n; }
  // Puts the player into the lookup and books them as the target, so with several calls the last
  // one is the enemy faced. The fortress is otherwise left at its defaults, so there is nothing to
  // loot.
  void enemy(std::uint32_t id, std::string name, std::uint16_t advice = 0) {
    gs::OtherPlayer p;
    p.player_id = id;
    p.name = std::move(name);
    p.level = 30;
    p.fortress = gs::OtherFortress{};
    p.fortress->soldier_advice = advice;
    state().lookup.insert_player(std::move(p));
    fo().attack_target = id;
  }
};

TEST_F(FortressAttackTest, WithoutAnythingToCheckTheEnemyIsAttackedUnseen) {
  // 77 is not in the lookup, but with no rule that needs the enemy's name or fortress there is no
  // reason to look.
  fo().attack_target = 77;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressAttack:5"});
  EXPECT_EQ(notice_texts(), Lines{"Attacking the fortress with {soldiers} soldiers [info] soldiers=5"});
  // An enemy missing from the lookup is looked at once when a name matters.
  settings.fortress_protect_chars = {"Bob"};
  fo().attack_target = 88;
  ASSERT_TRUE(tend());
  // The look is answered without the player's data, so the name stays unknown and the attack goes
  // ahead after that one look.
  EXPECT_EQ(take(), (Lines{"PlayerLookAt:88", "FortressAttack:5"}));
}

// A fortress answer that names this enemy (the rest of the section at 0).
std::string fortress_naming(std::uint32_t enemy) {
  std::string out = "fortress:";
  // The enemy's id is the number at index 19 of the 26, counted from 0.
  for (int i = 0; i < 26; ++i)
    out += (i ? "/" : "") + std::to_string(i == 19 ? enemy : 0);
  return out;
}

TEST_F(FortressAttackTest, ProtectedEnemiesAreRerolledOrLeftAlone) {
  settings.fortress_protect_chars = {"Bob"};
  // 77 comes last so that it is the one booked at the start. The others must already be in the
  // lookup, so that their names are known when a reroll brings them.
  for (std::uint32_t id : {78u, 79u, 80u, 77u})
    enemy(id, "Bob");
  for (std::uint32_t id : {78u, 79u, 80u})
    answer(fortress_naming(id));
  LogCapture logs;
  // The free reroll is due: three rerolls, each answered with another Bob, then the protected enemy is
  // left alone.
  ASSERT_TRUE(tend());
  // Three is the limit set in the constructor. Each answer books a different Bob, so the limit
  // ends the series and not the check for an unchanged enemy.
  EXPECT_EQ(take(), Lines(3, "FortressEnemy:0"));
  EXPECT_EQ(logs.messages(kTarget, Level::Info).front(),
            "Fortress: rerolling enemy Some(\"Bob\") (protected=true, partner=\"\", reroll 1/3)");
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(),
            "Fortress: protected enemy remains after rerolls: skipping attack");
  // The free reroll spent and mushroom rerolls off: no attack; an unprotected enemy is attacked.
  fo().attack_free_reroll = now() + 1h;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(),
            "Fortress: enemy is protected but no free reroll available. Not attacking");
  // The last Bob is still booked and the free reroll still spent. Nothing but the protected name
  // changes, and that is enough for the attack.
  settings.fortress_protect_chars = {"Carl"};
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressAttack:5"});
}

// A reroll whose answer still shows the same enemy is not repeated in the run: it would fare no better.
TEST_F(FortressAttackTest, ARerollAnsweredWithTheSameEnemyIsNotRepeated) {
  settings.fortress_protect_chars = {"Bob"};
  enemy(77, "Bob");
  LogCapture logs;
  // The reroll has no scripted answer, so 77 stays booked. One request goes out although the limit
  // would allow three.
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressEnemy:0"});
  EXPECT_EQ(logs.messages(kTarget, Level::Info).back(),
            "Fortress: the reroll's answer still shows the same enemy; not rerolling again now");
}

TEST_F(FortressAttackTest, NoRerollsLeaveAProtectedEnemyAloneAndAttackAMerelyUnwantedOne) {
  // With no rerolls allowed, the two reasons for refusing an enemy part ways: a protected one is
  // spared, while one who is merely not the wanted partner is fought.
  settings.fortress_partner_max_rerolls = 0;
  settings.fortress_protect_chars = {"Bob"};
  enemy(77, "Bob");
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  settings.fortress_protect_chars = {};
  settings.fortress_attack_partner = "Alice";
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressAttack:5"});
  // With a token force set, the unwanted enemy gets the token.
  settings.fortress_attack_loose_1_soldier_min = 2;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressAttack:2"});
}

TEST_F(FortressAttackTest, TheArmyFollowsTheAdviceAndTheLimits) {
  settings.fortress_attack_use_advice = true;
  // The enemy's advice of 30 plus 10 percent makes 33, which the 40 soldiers at hand cover.
  settings.fortress_attack_advice_margin_pct = 10;
  enemy(77, "Bob", 30);
  soldiers(40);
  const struct {
    // A maximum of 0 sets no limit. With a maximum of 20 the army shrinks to 20, and if the
    // minimum is 25 that is too few, so nobody goes.
    std::uint32_t max, min;
    Lines sent;
  } cases[] = {{0, 0, {"FortressAttack:33"}}, {20, 0, {"FortressAttack:20"}}, {20, 25, {}}};
  for (const auto& c : cases) {
    settings.fortress_attack_max_soldier = c.max;
    settings.fortress_attack_min_soldier = c.min;
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), c.sent) << c.max << " " << c.min;
  }
  // Too few soldiers at hand for the start share: nothing.
  settings.fortress_attack_min_soldier = 0;
  // Half of the limit of 100 is 50, more than the 40 standing, so no attack starts.
  settings.fortress_attack_min_start_soldiers_pct = 50;
  fo().units[U::Soldier].limit = 100;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
}

TEST_F(FortressAttackTest, AHopelessFightGetsATokenForce) {
  settings.fortress_attack_token_when_hopeless = true;
  settings.fortress_attack_loose_1_soldier_min = 1;
  // An advice of 50 against 10 soldiers is what makes the fight hopeless.
  enemy(77, "Bob", 50);
  soldiers(10);
  LogCapture logs;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressAttack:1"});
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            (Lines{"Fortress: this enemy takes about 50 soldiers and we have 10," + std::string(22, ' ') +
                       "so a token force goes instead of the army",
                   "Fortress: throwing the fight with 1 soldier(s) to draw a new enemy"}));
}

TEST_F(FortressAttackTest, WorthlessEnemiesAreSkippedWithTheirReasons) {
  settings.fortress_attack_only_if_worth = true;
  settings.fortress_attack_min_res_enabled = true;
  settings.fortress_attack_min_res_wood = 5;
  settings.fortress_attack_min_loot_per_soldier = 3;
  // One reroll is allowed and its answer changes nothing, so the worthless enemy is still there
  // afterwards and gets the token force.
  settings.fortress_partner_max_rerolls = 1;
  settings.fortress_attack_loose_1_soldier_min = 1;
  enemy(77, "Bob");
  LogCapture logs;
  ASSERT_TRUE(tend());
  // One reroll, then the token force.
  EXPECT_EQ(take(), (Lines{"FortressEnemy:0", "FortressAttack:1"}));
  const auto debug = logs.messages(kTarget, Level::Debug);
  // All three checks report, and not just the first that fails. The iterator arithmetic relies on
  // at least three debug lines having been logged.
  const Lines reasons(debug.begin(), debug.begin() + 3);
  EXPECT_EQ(
      reasons,
      (Lines{
          "Fortress: skipping 77: 0 wood + 0 stone across 5 soldiers is 0 each, under the 3 it has to be worth",
          "Fortress: skipping 77: nothing to loot",
          "Fortress: skipping 77: 0 wood / 0 stone is" + std::string(34, ' ') + "below the 5 / 0 minimum"}));
}

TEST_F(FortressAttackTest, WithoutAnEnemyTheFreeRerollIsAskedAMinuteApartThenHourlyOnceThreeBroughtNone) {
  LogCapture logs;
  // (The first answer moves the state this test wrote by hand; the three after it move nothing.)
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), Lines{"FortressEnemy:0"}) << i;
    // The free reroll still looks due in the state, so the minute's pause has to come from the
    // module's memory.
    ASSERT_TRUE(tend());  // within the minute: nothing
    EXPECT_EQ(take(), Lines{}) << i;
    clock->advance(1min);
  }
  // Three answers in a row brought no enemy: the engine holds the reroll for the hour after the last, and
  // the step neither counts nor announces one that would not go out.
  for (int minute = 1; minute < 60; ++minute) {
    ASSERT_TRUE(tend());
    EXPECT_EQ(take(), Lines{}) << minute;
    clock->advance(1min);
  }
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressEnemy:0"});
  const std::string asking =
      "Fortress: no opponent is booked, so there is nothing to attack. Asking for one with the free reroll; the attack follows next cycle.";
  const std::string held =
      "Fortress: no opponent is booked, and the last 3 free rerolls asked for brought none. Asking again once an hour.";
  auto lines = logs.messages(kTarget, Level::Info);
  // Four requests in the first loop and one after the hour, so each line matches a request that
  // was really sent.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), asking), 5);
  // Announced once, though 59 runs met the pause.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), held), 1);
  // A booked enemy is attacked, and once it is gone a reroll is asked for again past the engine's hour.
  fo().attack_target = 5;
  ASSERT_TRUE(tend());
  fo().attack_target.reset();
  clock->advance(61min);
  ASSERT_TRUE(tend());
  // Holds the commands of both runs: the attack on the booked enemy and, past the hour, the reroll
  // once it is gone.
  EXPECT_EQ(take(), (Lines{"FortressAttack:5", "FortressEnemy:0"}));
}

TEST_F(FortressAttackTest, WithoutSoldiersNoEnemyIsLookedUpOrRerolled) {
  settings.fortress_protect_chars = {"Bob"};
  soldiers(0);
  fo().attack_target = 88;  // not in the lookup: a look would be needed for the name
  // The minutes between the runs rule out a short pause as the reason for the silence.
  for (int cycle = 0; cycle < 6; ++cycle) {
    ASSERT_TRUE(tend());
    clock->advance(1min);
  }
  EXPECT_EQ(take(), Lines{});
  fo().attack_target.reset();  // nor is a free reroll spent to book one
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
  // Short of the start share the same.
  soldiers(5);
  // Half of 100 is 50 and 5 are standing. No target is booked either, so the start share must be
  // checked before a reroll is asked for.
  settings.fortress_attack_min_start_soldiers_pct = 50;
  fo().units[U::Soldier].limit = 100;
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{});
}

TEST_F(FortressAttackTest, AnUnpaidRerollTheMushroomGateHoldsIsNeverSent) {
  settings.fortress_protect_chars = {"Bob"};
  settings.fortress_partner_use_mushroom_reroll = true;
  // The paid reroll is allowed by its own switch above, so the reserve is the only thing that
  // holds it.
  settings.min_mushrooms = 1000;  // the gate holds every mushroom
  enemy(77, "Bob");
  // The free reroll is a day away, which leaves the paid one as the only way to another enemy.
  fo().attack_free_reroll = now() + 24h;
  refusal = "need more mushrooms";
  LogCapture logs;
  for (int cycle = 0; cycle < 6; ++cycle) {
    ASSERT_TRUE(tend());
    clock->advance(5s);
  }
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(),
            "Fortress: enemy is protected and the mushroom gate holds the paid reroll. Not attacking");
  // An enemy that is merely unwanted is attacked instead.
  settings.fortress_protect_chars = {};
  settings.fortress_attack_partner = "Alice";
  // Lets the attack be answered normally again.
  refusal.reset();
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressAttack:5"});
}

TEST_F(FortressAttackTest, RefusedAttacksAskForAnEnemyOrWaitQuietly) {
  fo().attack_target = 77;
  LogCapture logs;
  // This refusal means that no enemy is booked, whatever the state says, so the free reroll is
  // asked for in the same run.
  answer("error:Please select an enemy first");
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), (Lines{"FortressAttack:5", "FortressEnemy:0"}));
  // The same refusal again, but the free reroll has just been used, so the attack stands alone and
  // the log says that it waits.
  answer("error:Please select an enemy first");
  ASSERT_TRUE(tend());
  EXPECT_EQ(take(), Lines{"FortressAttack:5"});
  answer("error:boom");
  ASSERT_TRUE(tend());
  // The same refusal twice in a row gives one line, as the list below shows.
  answer("error:boom");
  ASSERT_TRUE(tend());
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      (Lines{
          "Fortress: no enemy was booked, so the attack was refused. Asking for one with the free reroll; the attack follows next cycle.",
          "Fortress: no enemy is booked and the free reroll is spent, so there is nothing to attack. Waiting for it to come back rather than paying for one.",
          "Fortress: the attack was refused (Server responded with error: boom)."}));
}

TEST(FortressGems, TheFoundGemIsTheOneNewPair) {
  const GemSnapshot before = {{"Luck Gem", 10}, {"Strength Gem", 20}};
  // Equal gems are compared by how many there are, so a second Luck Gem of 10 counts as new
  // although the pair was there before.
  EXPECT_EQ(new_gems(before, {{"Luck Gem", 10}, {"Luck Gem", 10}, {"Strength Gem", 20}}), "Luck Gem");
  EXPECT_EQ(new_gems(before, before), std::nullopt);
  // Two new gems leave open which one was found, so no name is given.
  EXPECT_EQ(new_gems({}, {{"Luck Gem", 1}, {"All Gem", 2}}), std::nullopt);
  // Works on descriptions of the whole bag, not just gems, and takes the one entry that was added.
  EXPECT_EQ(found_gem_name({"Hat", "Luck Gem"}, {"Hat", "Luck Gem", "Legendary Gem"}), "Legendary Gem");
  EXPECT_EQ(found_gem_name({"Hat"}, {"Hat"}), std::nullopt);
  gs::Item gem{};
  gem.typ = gs::ItemType::of(gs::ItemType::Kind::Gem);
  gem.typ.gem = {gs::GemType::Dexterity, 77};
  // The empty slot must be skipped in both lists, so that neither gets an entry for it.
  const gs::Backpack bag = {std::nullopt, gem};
  EXPECT_EQ(gem_snapshot(bag), (GemSnapshot{{"Dexterity Gem", 77}}));
  EXPECT_EQ(item_descriptions(bag), std::vector<std::string>{"Dexterity Gem"});
}

}  // namespace
}  // namespace korva_sf_lib::bot::fortress
