// Scripted runs of the World Boss module against the loopback game server: the start checks and the
// unlock probe, the join and loot gates, and the actions of the step loop.
#include "app/bot/dungeons/world_boss/module.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/bot/dungeons/world_boss/test_support.h"
#include "app/bot/module/memory.h"
#include "app/records/keyed_table.h"

namespace korva_sf_lib::bot::world_boss {
namespace {

using korva_sf_core::log::Level;
using std::chrono::minutes;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

class WorldBossModuleTest : public testing::WorldBossRun {
 protected:
  WorldBossModuleTest() { f.settings.world_boss_auto_upgrade = false; }
  void open_window() {
    gs::EventStatus e;
    e.typ.kind = gs::EventKind::Kind::WorldBoss;
    e.start = f.clock->local() - std::chrono::hours(1);
    e.end = f.clock->local() + std::chrono::hours(1);
    state().event_status = e;
  }
  // The poll, then a loot chest whose answer moves the state: one that moved nothing would leave the
  // reward chests, the same request to the game, unasked within the hour.
  void poll_and_loot() {
    f.answer("a:1");
    f.answer("wbammo:1/3/0");
  }
};

TEST_F(WorldBossModuleTest, SwitchedOffTakesNoLockAndSendsNothing) {
  f.settings.auto_world_boss = false;
  f.set_watch(session);
  std::unique_lock held(session->lock);  // a run that took the lock would hang here
  EXPECT_TRUE(run());
  held.unlock();
  EXPECT_TRUE(names().empty());
}

TEST_F(WorldBossModuleTest, NoGameStateIsTheEmptyAnswerError) {
  session->session.gamestate.reset();
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

// Only the server's fresh word that no event runs ends the run at the start while the event looks open;
// a missing record in an open window is joined, and a missing record outside it is probed.
TEST_F(WorldBossModuleTest, TheStartCheckOverRecordMemoAndWindow) {
  const struct {
    bool record, fresh, window;
    Strings sent;
    std::string line;
  } cases[] = {
      {true, true, false, {}, "World Boss: the event is not running. Skipping"},
      {true, false, false, {"WorldBossEnter", "WorldBossOpenChest"}, "World Boss: entering/joining event"},
      {false, true, true, {}, "World Boss: the event is not running. Skipping"},
      {false, false, true, {"WorldBossEnter", "WorldBossOpenChest"}, "World Boss: entering/joining event"},
      {false, true, false, {}, "World Boss: the server said the event is not running. Skipping"},
      {false,
       false,
       false,
       {"WorldBossEnter"},
       "World Boss: not detected yet but level 10 >= 5: probing with an enter (the server only reveals the event once you have joined)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.record << c.fresh << c.window);
    // A moment of its own: the enter of the case before, which moved nothing, is an hour past.
    f.clock->advance(std::chrono::hours(1));
    bot::module::forget_all_memories_for_tests();
    logs.clear();
    state().world_boss.reset();
    state().event_status.reset();
    if (c.record) boss();
    if (c.window) open_window();
    if (c.fresh) note_not_running(f.key(), *f.clock);
    EXPECT_TRUE(run());
    EXPECT_EQ(names(), c.sent);
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
  }
}

TEST_F(WorldBossModuleTest, TheUnlockProbeWaitsForLevelFiveAndTenMinutesAndHearsANoEvent) {
  level(4);
  EXPECT_TRUE(run());
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(logged(Level::Debug), Strings{"World Boss: level 4 is below the unlock level, skipping"});

  level(5);
  f.answer("error:EVENT NOT ACTIVE");
  EXPECT_TRUE(run());
  EXPECT_EQ(names(), Strings{"WorldBossEnter"});
  EXPECT_TRUE(logs.contains(
      "World Boss: unlock probe refused (Server responded with error: EVENT NOT ACTIVE): will retry later"));
  EXPECT_TRUE(latch_is_fresh(f.key(), *f.clock));

  logs.clear();
  f.clock->advance(seconds(599));
  EXPECT_TRUE(run());  // the memo speaks first
  EXPECT_EQ(logged(Level::Debug), Strings{"World Boss: the server said the event is not running. Skipping"});
  f.clock->advance(seconds(3001));  // 3600 s after the answer
  logs.clear();
  f.answer("error:server busy");
  EXPECT_TRUE(run());
  EXPECT_EQ(names(), Strings{"WorldBossEnter"});
  EXPECT_FALSE(latch_is_fresh(f.key(), *f.clock));  // another refusal text stamps nothing

  logs.clear();
  f.clock->advance(seconds(599));
  EXPECT_TRUE(run());
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(logged(Level::Debug), Strings{"World Boss: unlock probe on cooldown, skipping"});

  // Accepted, and the answer shows the record: the run goes on to join.
  f.clock->advance(seconds(1));
  logs.clear();
  f.answer("wbcharacter:0/0/0/1/0/0/0/0/0/0/0/0/0/0/0");
  EXPECT_TRUE(run());
  EXPECT_TRUE(logs.contains("World Boss: unlock probe accepted (event now DETECTED)"));
  EXPECT_EQ(names(), (Strings{"WorldBossEnter", "WorldBossEnter", "WorldBossOpenChest"}));
}

// No event to be seen: each cycle sends nothing but the probe, whose answer shows no event either and moves
// nothing, so it goes out once an hour, not every ten minutes; nothing is joined, collected or bought.
TEST_F(WorldBossModuleTest, WithoutAnEventInSightOnlyTheProbeGoesOutOnceAnHour) {
  f.settings.world_boss_auto_upgrade = true;
  for (int cycle = 0; cycle <= 12; ++cycle) {
    EXPECT_TRUE(run());
    f.clock->advance(minutes(10));
  }
  EXPECT_EQ(names(), (Strings{"WorldBossEnter", "WorldBossEnter", "WorldBossEnter"}));
  EXPECT_TRUE(logs.contains("World Boss: unlock probe accepted (event now still not visible)"));
}

// The server reveals the event once the character joins: the answer to the probe carries the battle
// ("wbtower"), a catapult with a free slot, an upgrade on offer and the money for it (the mushrooms as
// before: a drop would hold the next enter back). The battle's own steps run on it, up to the purchase.
TEST_F(WorldBossModuleTest, TheBattleOfTheJoinAnswerLeadsToThePurchase) {
  f.settings.world_boss_auto_upgrade = true;
  f.settings.world_boss_reroll_upgrade_shop = false;
  f.answer(
      "wbcharacter:50/0/0/1/0/0/0/0/0/0/0/0/0/0/0&wbtower:3/0/1/0&wbupgrade:1800000000/1/0/1/12/0/0/0/0/0/0/0/0/0/0/0/0&wbupgradestore:1/0/7/30/5/2/10&" +
      testing::resources(30, 10000));
  EXPECT_TRUE(run());
  ASSERT_TRUE(state().world_boss && state().world_boss->battle);
  EXPECT_EQ(state().world_boss->battle->boss_nr, 3u);
  const Strings sent = names();
  auto poll = std::find(sent.begin(), sent.end(), "WorldBossEventPoll");
  EXPECT_NE(poll, sent.end());
  EXPECT_NE(std::find(poll, sent.end(), "WorldBossUpgradeBuy"), sent.end()) << ::testing::PrintToString(sent);
}

TEST_F(WorldBossModuleTest, ARefusedJoinSayingNoEventStampsTheMemoAndIsTheRunsError) {
  boss();
  f.answer("error:No Event running");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Server responded with error: No Event running");
  EXPECT_TRUE(latch_is_fresh(f.key(), *f.clock));
}

// A record without a battle is joined at most every five minutes, and a join whose answer moved nothing
// is not asked again within the hour; the loot gate is stamped when the chest is refused.
TEST_F(WorldBossModuleTest, AJoinThatMovedNothingWaitsTheHourAndTheLootGateIsStampedWhenRefused) {
  boss();
  const struct {
    int minutes;  // since the row before
    Strings answers;
    Strings sent;
    std::string line;  // logged, or the run's error
    bool ok;
  } rows[] = {
      {0,
       {"a:1", "error:nothing to open"},
       {"WorldBossEnter:", "WorldBossOpenChest:0"},
       "World Boss: no battle loot to collect (Server responded with error: nothing to open)",
       true},
      {5, {}, {}, "World Boss: the last enter moved nothing. Asking again within the hour", true},
      {54, {}, {}, "World Boss: the last enter moved nothing. Asking again within the hour", true},
      // The hour is over; this answer moves the record.
      {1,
       {"wbcharacter:7/0/0/1/0/0/0/0/0/0/0/0/0/0/0", "a:1"},
       {"WorldBossEnter:", "WorldBossOpenChest:0"},
       "World Boss: collecting battle loot chest",
       true},
      {4, {}, {}, "", true},  // the join gate of five minutes
      {1, {"error:boom"}, {"WorldBossEnter:"}, "Server responded with error: boom", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.sent) + row.line);
    logs.clear();
    f.clock->advance(minutes(row.minutes));
    for (const auto& a : row.answers)
      f.answer(a);
    auto r = run();
    EXPECT_EQ(texts(), row.sent);
    EXPECT_EQ(r.has_value(), row.ok);
    if (!row.ok && !r) EXPECT_EQ(r.error().to_string(), row.line);
    if (row.ok && !row.line.empty()) EXPECT_TRUE(logs.contains(row.line)) << row.line;
  }
}

TEST_F(WorldBossModuleTest, RewardChestsThatStayAreAskedOnceARunAndARefusalWaitsItsHold) {
  with_battle();
  with_catapult();
  boss().battle_reward_chests = 3;
  poll_and_loot();
  f.answer("error:empty");
  EXPECT_TRUE(run());
  // The loot chest, then the reward chests once: refused, the run goes on without them.
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossOpenChest:0", "WorldBossOpenChest:0"}));
  ASSERT_EQ(f.waiter->waits().size(), 1u);
  EXPECT_EQ(f.waiter->waits()[0], std::chrono::milliseconds(120));
  EXPECT_EQ(logged(Level::Debug).back(),
            "World Boss: no battle loot to collect (Server responded with error: empty)");
  // The refusal holds them for the back-off of its words.
  f.clock->advance(seconds(30));
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), Strings{"WorldBossEventPoll:"});
  f.clock->advance(seconds(30));
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossOpenChest:0"}));
  // Taken, the answer still shows them: asked again next cycle, not on every step.
  EXPECT_EQ(logged(Level::Debug).back(),
            "World Boss: the 3 reward chest(s) are still there after collecting; next cycle again");
}

TEST_F(WorldBossModuleTest, RefusedDailyChestsAreLeftAloneForHalfAnHour) {
  with_battle();
  with_catapult();
  boss().daily_chests[2] = 1;
  poll_and_loot();
  f.answer("error:not yet");
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossOpenChest:0", "WorldBossOpenChest:1"}));
  EXPECT_TRUE(logs.contains(
      "World Boss: daily chests not collectable (Server responded with error: not yet): skipping them for 30m"));
  EXPECT_TRUE(f.waiter->waits().empty());  // the refusal goes on without a pause

  f.clock->advance(seconds(1799));
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), Strings{"WorldBossEventPoll:"});
  f.clock->advance(seconds(1));
  f.answer("a:1", 2);
  f.answer("error:not yet");
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossOpenChest:0", "WorldBossOpenChest:1"}));
}

// A step whose answer moves nothing is not taken again: not on the next step of the run, not in the next
// cycle within the hour, and so never as a request the engine's watch would refuse.
TEST_F(WorldBossModuleTest, AStepWhoseAnswerMovedNothingIsNotTakenAgainWithinTheHour) {
  const struct {
    std::string what;
    std::function<void()> shape;
    std::string sent;
  } cases[] = {
      {"daily chests", [this] { boss().daily_chests[2] = 1; }, "WorldBossOpenChest:1"},
      {"aim", [this] { boss().battle->weak_point = 2; }, "WorldBossChangeLevel:2"},
      {"ammunition",
       [this] {
         boss().catalysts = 100;
         boss().ammo_offers = {gs::WorldBossAmmoOffer{1, 1, 5, 10, 2, 8}};
       },
       "WorldBossAmmoBuy:1/2"},
      {"catapult", [this] { boss().catapult = {}; }, "WorldBossUpgradeUnlock:10"},
      {"shop refresh",
       [this] {
         f.settings.world_boss_auto_upgrade = true;
         f.settings.world_boss_reroll_upgrade_shop = false;
       },
       "WorldBossEnter:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.clock->advance(std::chrono::hours(1));  // a moment of its own
    bot::module::forget_all_memories_for_tests();
    state().world_boss.reset();
    with_battle();
    with_catapult();
    f.settings.world_boss_auto_upgrade = false;
    c.shape();
    logs.clear();
    EXPECT_TRUE(run());
    EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossOpenChest:0", c.sent}));
    f.clock->advance(minutes(10));  // the shop's refresh gate
    EXPECT_TRUE(run());
    EXPECT_EQ(texts(), Strings{"WorldBossEventPoll:"});
    EXPECT_FALSE(logs.contains("held back"));
  }
}

TEST_F(WorldBossModuleTest, AimsAtTheWeakPointUnlessAlreadyThere) {
  with_battle();
  with_catapult();
  boss().battle->weak_point = 2;
  // The answer moves the aim, so the next step finds nothing more to do.
  f.answer("a:1", 2);
  f.answer("wbcharacter:0/0/0/2/0/0/0/0/0/0/0/0/0/0/0");
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossOpenChest:0", "WorldBossChangeLevel:2"}));
  EXPECT_TRUE(logs.contains("World Boss: targeting weak-point segment Middle"));
  EXPECT_EQ(f.waiter->waits().size(), 1u);

  EXPECT_TRUE(run());  // weak point equals the aim
  EXPECT_EQ(texts(), Strings{"WorldBossEventPoll:"});

  boss().battle->weak_point = 3;
  f.answer("a:1");
  f.answer("error:locked");
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossChangeLevel:3"}));
  EXPECT_TRUE(logs.contains("World Boss: could not re-aim (Server responded with error: locked)"));
}

TEST_F(WorldBossModuleTest, AmmunitionByValuePerCatalystWithinTheBudget) {
  auto offer = [](std::uint32_t small_amount, std::uint32_t small_price, std::int64_t effect,
                  std::uint32_t large_amount, std::uint32_t large_price) {
    return gs::WorldBossAmmoOffer{1, small_amount, small_price, effect, large_amount, large_price};
  };
  const struct {
    std::string what;
    std::uint32_t catalysts, limit, loaded;
    std::vector<gs::WorldBossAmmoOffer> offers;
    std::string bought;  // empty: nothing
  } cases[] = {
      {"budget 0", 0, 1000, 0, {offer(1, 1, 10, 5, 5)}, ""},
      {"limit caps the budget", 100, 4, 0, {offer(1, 5, 10, 5, 50)}, ""},
      {"limit 0: all catalysts", 60, 0, 0, {offer(1, 5, 10, 5, 50)}, "WorldBossAmmoBuy:1/1"},
      {"only Large affordable", 60, 0, 0, {offer(1, 70, 10, 5, 50)}, "WorldBossAmmoBuy:1/2"},
      {"loaded 5 still buys", 100, 1000, 5, {offer(1, 1, 10, 0, 0)}, "WorldBossAmmoBuy:1/1"},
      {"loaded 6 does not", 100, 1000, 6, {offer(1, 1, 10, 0, 0)}, ""},
      {"price 0 never", 100, 1000, 0, {offer(1, 0, 10, 0, 0)}, ""},
      {"Large before Small on a tie", 100, 1000, 0, {offer(2, 4, 10, 2, 4)}, "WorldBossAmmoBuy:1/2"},
      {"a greater amount wins the tie", 100, 1000, 0, {offer(4, 8, 10, 2, 4)}, "WorldBossAmmoBuy:1/1"},
      {"full tie: the first offer",
       100,
       1000,
       0,
       {offer(0, 0, 10, 2, 4), offer(0, 0, 10, 2, 4)},
       "WorldBossAmmoBuy:1/2"},
      {"better ratio later",
       100,
       1000,
       0,
       {offer(0, 0, 10, 2, 4), offer(0, 0, 30, 2, 4)},
       "WorldBossAmmoBuy:2/2"},
      {"negative effect counts as 0",
       100,
       1000,
       0,
       {offer(0, 0, -5, 2, 1), offer(0, 0, 1, 2, 4)},
       "WorldBossAmmoBuy:2/2"},
      {"huge values compare exactly",
       4000000000u,
       0,
       0,
       {offer(0, 0, INT64_MAX, 4000000000u, 4000000000u), offer(0, 0, INT64_MAX, 3999999999u, 3999999998u)},
       "WorldBossAmmoBuy:2/2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A moment of its own, not the next cycle of the case before: its loot chest, which moved nothing, is
    // an hour past.
    f.clock->advance(std::chrono::hours(1));
    bot::module::forget_all_memories_for_tests();
    with_battle();
    with_catapult();
    boss().catalysts = c.catalysts;
    boss().ammo.amount = c.loaded;
    boss().ammo_offers = c.offers;
    f.settings.world_boss_max_catalysts_spend = c.limit;
    f.answer("a:1", 2);
    f.answer("error:refused");  // ends the run after one purchase
    EXPECT_TRUE(run());
    Strings expected = {"WorldBossEventPoll:", "WorldBossOpenChest:0"};
    if (!c.bought.empty()) expected.push_back(c.bought);
    EXPECT_EQ(texts(), expected);
    {
      std::lock_guard lock(f.mu);
      f.script.clear();
    }
  }
  EXPECT_TRUE(logs.contains("World Boss: buying ammunition (offer 1, Large)"));
  EXPECT_TRUE(
      logs.contains("World Boss: ammunition purchase refused (Server responded with error: refused)"));
}

TEST_F(WorldBossModuleTest, RefusedCatapultsAskForOneHourLessDownToFourAndWarnWhileLowering) {
  with_battle();
  Strings lengths;
  for (int i = 0; i < 8; ++i) {
    f.answer("a:1");
    if (i == 0) f.answer("a:1");  // the loot chest of the first run
    f.answer("error:cannot do this right now");
    auto r = run();
    ASSERT_FALSE(r);
    for (const auto& t : texts())
      if (t.starts_with("WorldBossUpgradeUnlock:")) lengths.push_back(t.substr(23));
  }
  EXPECT_EQ(lengths, (Strings{"10", "9", "8", "7", "6", "5", "4", "4"}));
  Strings expected;
  for (int h = 10; h >= 5; --h)
    expected.push_back(fmt::format(
        "World Boss: catapult at {}h refused (Server responded with error: cannot do this right now): trying {}h next",
        h, h - 1));
  EXPECT_EQ(logged(Level::Warn), expected);
  EXPECT_TRUE(logs.contains("World Boss: building catapult (10h)"));

  // A refusal saying no event runs stands down instead.
  f.answer("a:1");
  f.answer("error:event not active");
  EXPECT_TRUE(run());
  EXPECT_TRUE(logs.contains("World Boss: the event is not running. Standing down"));
  EXPECT_TRUE(latch_is_fresh(f.key(), *f.clock));
}

TEST_F(WorldBossModuleTest, AStopDuringAPauseEndsTheRun) {
  with_battle();
  with_catapult();
  boss().battle_reward_chests = 1;
  poll_and_loot();
  f.waiter->set_hook([this](std::size_t, std::chrono::nanoseconds) { f.stop.request_stop(); });
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "WorldBossOpenChest:0", "WorldBossOpenChest:0"}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::world_boss
