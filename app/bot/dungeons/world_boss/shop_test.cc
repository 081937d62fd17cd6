// Scripted runs of the World Boss upgrade work: the decision report, purchases between balance samples,
// the mushroom latch, the purchase spacing, refusals and their holds, rerolls and the shop hold-off.
#include "app/bot/dungeons/world_boss/shop.h"

#include <gtest/gtest.h>

#include "app/bot/dungeons/world_boss/test_support.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/store_test_util.h"
#include "app/records/keyed_table.h"

namespace korva_sf_lib::bot::world_boss {
namespace {

using gs::CatapultUpgradeType;
using korva_sf_core::log::Level;
using std::chrono::seconds;
using Strings = std::vector<std::string>;
using testing::resources;

// "wbupgradestore" for offers of (kind, restriction, effect, gold, mushrooms, target, top level).
std::string store(std::initializer_list<std::array<int, 7>> offers) {
  // All numbers go into one flat list joined by "/", with no separate mark between offers, so a
  // reader must count seven fields per offer. One offer {1, 2, 7, 30, 5, 2, 10} gives
  // "wbupgradestore:1/2/7/30/5/2/10".
  std::string text = "wbupgradestore:";
  bool first = true;
  for (const auto& o : offers)
    for (int v : o) {
      text += (first ? "" : "/") + std::to_string(v);
      first = false;
    }
  return text;
}
// Only the first field, the catalyst count, varies. Joined with "&" to a resources text, it lets
// one answer change the balances and the catalysts together.
std::string catalysts(std::uint32_t n) {
  return fmt::format("wbcharacter:{}/0/0/1/0/0/0/0/0/0/0/0/0/0/0", n);
}

// value3 is the gold price, value4 the mushroom price, value5 the target level and value6 the top
// level, in the order that store() writes them. The target stays 2 whatever is installed, so tests
// can tell it from the level worked out from the slot.
gs::WorldBossUpgradeOffer shop_offer(CatapultUpgradeType kind, std::uint8_t restriction, std::uint32_t gold) {
  gs::WorldBossUpgradeOffer o;
  o.kind = kind;
  o.restriction = restriction;
  o.value2 = 7;
  o.value3 = gold;
  o.value4 = 5;
  o.value5 = 2;
  o.value6 = 10;
  return o;
}

// Starts each test with one upgrade that can be bought at once: a Motor of level 1 in slot 0, an
// unrestricted Motor offer at 30 gold, and 10000 silver, which is 100 gold. The tests queue the
// server's answers in the order the module sends its requests, so a request added to or dropped
// from a run shifts every answer after it.
class WorldBossShopTest : public testing::WorldBossRun {
 protected:
  WorldBossShopTest() {
    with_battle();
    with_catapult();
    boss().ammo.amount = 6;  // enough ammunition: the steps go straight to the upgrades
    boss().catalysts = 50;
    state().character.silver = 10000;
    state().character.mushrooms = 20;
    boss().catapult.slots[0] = gs::CatapultSlot{CatapultUpgradeType::Motor, 0, 1, 12};
    boss().upgrade_offers = {shop_offer(CatapultUpgradeType::Motor, 0, 30)};
    // The loot chest and the shop refresh have had their turn.
    cooldown_elapsed(module::memory_of(f.key()), Cooldown::WbLoot, 30, *f.clock);
    // With this cooldown already running, the first run sends no shop refresh before its steps, so
    // the answer after the event poll goes to the balance sample.
    cooldown_elapsed(module::memory_of(f.key()), Cooldown::WbShop, 10, *f.clock);
  }
  // Queued in the place of the balance sample before a purchase. The report is logged before that
  // sample, so the test gets its lines while the purchase is skipped.
  void end_after_report() { f.answer("error:sample failed"); }
  // The upgrade purchases and rerolls sent.
  Strings buys() {
    // Reads through texts(), which empties the record of sent commands. A second call sees only
    // what was sent in between, and a later texts() no longer finds these commands.
    Strings out;
    for (const auto& t : texts())
      if (t.starts_with("WorldBossUpgradeBuy:") || t.starts_with("WorldBossUpgradeReroll:")) out.push_back(t);
    return out;
  }
  Strings decide_lines() {
    Strings out;
    for (const auto& m : logged(Level::Info))
      if (m.starts_with("[WB DECIDE]")) out.push_back(m);
    return out;
  }
  // One purchase's answers: the sample, the shop, the purchase, the sample after it, the refresh.
  void purchase_answers(std::uint32_t mushrooms_after, const std::string& bought,
                        const std::string& refresh) {
    // The order is fixed by the requests of one purchase: event poll, sample, shop, purchase,
    // sample, shop. Silver falls from 10000 to 7000 between the two samples, which the log shows
    // as 30 gold.
    f.answer("a:1");  // WorldBossEventPoll
    f.answer(resources(20, 10000));
    f.answer("a:1");
    f.answer(bought);
    f.answer(resources(mushrooms_after, 7000));
    f.answer(refresh);
  }
};

// One offer for each verdict. Offer 4 is chosen over offer 3 although it stands later and costs
// more gold (34 against 33), so the ranking follows neither position nor lowest price.
TEST_F(WorldBossShopTest, TheDecisionReportGivesEveryVerdict) {
  f.settings.world_boss_max_upgrade_level = 5;
  level(25);  // the fortress stays in the state from level 25 on
  state().character.mushrooms = 20;
  state().fortress.emplace();
  // Wood 3, stone 4, metal 5 and arcane 6 all differ, so a swapped pair in the report's header
  // line would show.
  state().fortress->resources[gs::FortressResourceType::Wood].current = 3;
  state().fortress->resources[gs::FortressResourceType::Stone].current = 4;
  state().blacksmith = gs::Blacksmith{5, 6, 0, std::nullopt};
  boss().catapult.slots[0] = gs::CatapultSlot{CatapultUpgradeType::Motor, 3, 5, 12};
  // This Thread has restriction 2 and the Thread offer has 0. An offer matches a slot only when
  // kind and restriction both agree, so the report shows that offer as a new part, "-->1", and not
  // as 2->3.
  boss().catapult.slots[1] = gs::CatapultSlot{CatapultUpgradeType::Thread, 2, 2, 3};
  boss().upgrade_offers = {
      shop_offer(CatapultUpgradeType::Motor, 3, 30), shop_offer(CatapultUpgradeType::Bowl, 2, 31),
      shop_offer(CatapultUpgradeType::AimingDevice, 0, 32), shop_offer(CatapultUpgradeType::Thread, 0, 33),
      shop_offer(CatapultUpgradeType::Bowl, 0, 34)};
  // The hold ends 600 s from the current clock reading, which the report prints as 10m.
  hold_offer(f.key(), boss().upgrade_offers[2], {f.clock->monotonic() + seconds(600), false, 0}, *f.clock);
  f.answer("a:1");
  end_after_report();
  EXPECT_TRUE(run());
  // The new level is the installed 5 plus 1, not the offer's own target of 2. Offer 0 also fails
  // on its segment, and the report joins both reasons with "; ".
  const std::string cap_reason =
      "level 6 > cap 5 (past the free tier: only the mushroom button buys this, and we never press it)";
  EXPECT_EQ(
      decide_lines(),
      (Strings{
          "[WB DECIDE] [hero] gold=100 catalysts=50 mushrooms=20 wood=3 stone=4 metal=5 arcane=6 aiming=Top level_cap=5 | buy: ready",
          "[WB DECIDE] [hero]   catapult: 2/4 slots | [0] Motor lvl5 +12 (Bottom)  [1] Thread lvl2 +3 (Middle)  [2] empty  [3] empty",
          "[WB DECIDE] [hero]   offer[0] Motor lvl 5->6 base=30 gold + catalysts (mushroom alt 5) segment=Bottom :: " +
              cap_reason + "; restricted to Bottom, aiming Top",
          "[WB DECIDE] [hero]   offer[1] Bowl lvl -->1 base=31 gold + catalysts (mushroom alt 5) segment=Middle :: restricted to Middle, aiming Top",
          "[WB DECIDE] [hero]   offer[2] AimingDevice lvl -->1 base=32 gold + catalysts (mushroom alt 5) segment=any :: server said \"cannot do this right now\". Not retrying for 10m",
          "[WB DECIDE] [hero]   offer[3] Thread lvl -->1 base=33 gold + catalysts (mushroom alt 5) segment=any :: skipped (another offer ranked higher)",
          "[WB DECIDE] [hero]   offer[4] Bowl lvl -->1 base=34 gold + catalysts (mushroom alt 5) segment=any :: <- BUYING",
      }));
  // "BUYING" in the report is a verdict, not a purchase. Without a fresh sample there is nothing
  // to measure the cost against, so no purchase goes out, and the run still succeeds.
  EXPECT_TRUE(logs.contains(
      "World Boss: could not sample the balance before buying (Server responded with error: sample failed): skipping the purchase rather than measuring against a stale value"));
  EXPECT_TRUE(buys().empty());
}

TEST_F(WorldBossShopTest, TheReportsBuyStateAndNothingBuyableSuffixes) {
  const std::string finished =
      " and no reroll could help: every slot is filled and at the level cap, so this catapult is finished";
  const struct {
    std::string what;
    bool catapult, reroll, stamped, latched;
    std::string buy, last;
  } cases[] = {
      {"no catapult", false, true, false, false, "ready", "nothing buyable" + finished},
      {"reroll permitted", true, true, false, false, "ready", "nothing buyable rerolling for new goods"},
      {"rate limited", true, false, true, false, "RATE LIMITED: 11s until the next attempt is allowed",
       "nothing buyable and the buy rate limit is still running"},
      {"reroll off", true, false, false, false, "ready",
       "nothing buyable and the reroll budget is spent or disabled"},
      {"latched", true, true, false, true, "BLOCKED (mushroom safety latch: clear it in the Events page)",
       "nothing buyable and the buy rate limit is still running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This also drops the loot and shop refresh stamps set by the fixture, so those requests can
    // come due again in each row.
    bot::module::forget_all_memories_for_tests();
    world_boss_latch::reset_for_tests();
    logs.clear();
    {
      // Answers left over from the row before would otherwise be handed to this row's requests.
      // The script is shared with the server side, hence the lock.
      std::lock_guard lock(f.mu);
      f.script.clear();
    }
    boss().upgrade_offers.clear();
    // Clearing the catapult also clears its break time, which is what with_catapult() sets to make
    // it count as built. Without that the report says "NONE BUILT".
    boss().catapult = {};
    if (c.catapult) {
      with_catapult();
      boss().catapult.slots[0] = gs::CatapultSlot{CatapultUpgradeType::Motor, 0, 1, 12};
    }
    f.settings.world_boss_reroll_upgrade_shop = c.reroll;
    // The clock does not move between the stamp and the report, so the full spacing of 11 s is
    // still left.
    if (c.stamped) stamp_buy(f.key(), *f.clock);
    // This row is latched and also inside the purchase spacing. The header shows BLOCKED, so the
    // latch is reported ahead of the rate limit.
    if (c.latched) {
      world_boss_latch::set(f.key());
      stamp_buy(f.key(), *f.clock);
    }
    f.answer("a:1");
    // Errors keep a refresh from bringing offers and make the sample before a reroll fail. That is
    // why even the row that reports "rerolling for new goods" sends no reroll.
    f.answer("error:stop here", 3);
    (void)run();
    const Strings lines = decide_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().ends_with("| buy: " + c.buy)) << lines.front();
    // Each expected text starts with "nothing buyable", which is 15 characters. substr(15) cuts
    // that off before the full prefix is put in front again.
    EXPECT_EQ(lines.back(), "[WB DECIDE] [hero]   nothing buyable" + c.last.substr(15));
    EXPECT_TRUE(logs.contains(
        "[WB DECIDE] [hero]   shop: EMPTY: the offers only arrive with a WorldBossEnter, so this means one has not landed yet this run"));
    EXPECT_TRUE(logs.contains(
        c.catapult
            ? "[WB DECIDE] [hero]   catapult: 1/4 slots | [0] Motor lvl1 +12  [1] empty  [2] empty  [3] empty"
            : "[WB DECIDE] [hero]   catapult: NONE BUILT"));
    EXPECT_TRUE(buys().empty());
  }
}

TEST_F(WorldBossShopTest, APurchaseBetweenTwoSamplesLogsItsCostAndIsCounted) {
  // The last refresh leaves nothing eligible. With rerolls on, the run would go on to reroll and
  // ask for more answers than are queued.
  f.settings.world_boss_reroll_upgrade_shop = false;
  // The purchase answer lowers the catalysts from 50 to 40 and the silver by 3000, hence "gold
  // -30, catalysts -10". The refresh then offers a Motor with restriction 2 (Middle) while the aim
  // is Top, so the run finds nothing more to buy.
  purchase_answers(20, resources(20, 7000) + "&" + catalysts(40), store({{1, 2, 7, 30, 5, 2, 10}}));
  EXPECT_TRUE(run());
  // The shop is fetched again between the first sample and the purchase, and once more after the
  // second sample.
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "Poll:", "WorldBossEnter:", "WorldBossUpgradeBuy:1/1",
                              "Poll:", "WorldBossEnter:"}));
  const Strings info = logged(Level::Info);
  const Strings expected = {
      "[WB SHOP] [hero] catalysts=50 aiming=Top picking offer 0 of 1",
      "[WB SHOP]   [0] <- CHOSEN typ=Motor(1) restriction=0 effect=7" + std::string(30, ' ') +
          "gold=30 mushroom_price=5 target_level=2 max_level=10",
      "[WB SLOT] [hero] 1 of 4 slots filled",
      "[WB SLOT] [hero]   [0] typ=Motor(1) level=1 effect=12 restriction=0",
      "[WB SLOT] [hero]   [1] EMPTY",
      "[WB SLOT] [hero]   [2] EMPTY",
      "[WB SLOT] [hero]   [3] EMPTY",
      "[WB BUY] [hero] attempting offer 0 :: Some(Motor) -> level 2" + std::string(22, ' ') +
          ":: gold=100 wood=0 stone=0 catalysts=50 mushrooms=20 :: wire WorldBossUpgradeBuy:1/1",
      "[WB BUY] [hero] PURCHASE COMPLETED :: wire WorldBossUpgradeBuy:1/1 :: cost: gold -30, catalysts -10",
      "World Boss: catapult upgrade #1 bought (offer 0)",
  };
  // Each line only has to be present. Order and additional Info lines are not checked.
  for (const auto& line : expected)
    EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
  EXPECT_TRUE(logged(Level::Warn).empty());
  EXPECT_EQ(upgrades_bought(f.key()), 1u);
  const auto told = notices(f.key());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].template_text, "Catapult upgrade #{n} bought");
  EXPECT_EQ(told[0].kind, "world_boss");
  EXPECT_EQ(told[0].params, (std::vector<std::pair<std::string, std::string>>{{"n", "1"}}));
  EXPECT_FALSE(shop::unverified(f.key()));
}

// Both samples read 20 mushrooms and 10000 silver. An accepted purchase with no visible cost could
// have been paid in a way the samples missed, so the character counts as unverified.
TEST_F(WorldBossShopTest, NothingMovedLeavesTheAccountUnverifiedAndItThenBuysOnlyWithoutMushrooms) {
  f.settings.world_boss_reroll_upgrade_shop = false;
  f.answer("a:1");
  f.answer(resources(20, 10000));
  f.answer("a:1");
  f.answer("a:1");  // the purchase moves nothing
  f.answer(resources(20, 10000));
  f.answer(store({{1, 2, 7, 30, 5, 2, 10}}));
  EXPECT_TRUE(run());
  EXPECT_TRUE(logs.contains(
      "[WB BUY] [hero] PURCHASE COMPLETED :: wire WorldBossUpgradeBuy:1/1 :: cost: nothing moved"));
  // The logged sentence has a run of 26 spaces in two places, and the comparison is exact.
  const std::string gap(26, ' ');
  EXPECT_EQ(logged(Level::Warn),
            Strings{"[WB BUY] [hero] no balance moved across that purchase. The cost" + gap +
                    "could not be measured, so this account stays UNVERIFIED and will" + gap +
                    "only keep buying while it has no mushrooms to lose"});
  EXPECT_TRUE(shop::unverified(f.key()));
  (void)texts();

  // With mushrooms in hand nothing is bought; with none, the purchase goes ahead again.
  f.clock->advance(seconds(60));
  // The last refresh left only an offer for another segment. An open one is put in its place, so
  // that the mushrooms in hand are the only thing in the way.
  boss().upgrade_offers = {shop_offer(CatapultUpgradeType::Thread, 0, 30)};
  f.answer("a:1");
  EXPECT_TRUE(run());
  // Not even a balance sample goes out, so the purchase is ruled out before any request for it is
  // made.
  EXPECT_EQ(texts(), Strings{"WorldBossEventPoll:"});
  state().character.mushrooms = 0;
  f.answer("a:1");
  f.answer(resources(0, 10000));
  f.answer("a:1");
  f.answer(resources(0, 7000));
  f.answer(resources(0, 7000));
  f.answer(store({{1, 2, 7, 30, 5, 2, 10}}));
  EXPECT_TRUE(run());
  EXPECT_EQ(buys(), Strings{"WorldBossUpgradeBuy:1/1"});
  EXPECT_FALSE(shop::unverified(f.key()));  // a measured purchase
}

TEST_F(WorldBossShopTest, AMushroomDropLatchesUpgradesOffForGood) {
  // A drop of a single mushroom out of 500 is enough for the latch. There is no tolerance.
  state().character.mushrooms = 500;
  f.answer("a:1");
  f.answer(resources(500, 10000));
  f.answer("a:1");
  f.answer(resources(499, 7000));
  f.answer(resources(499, 7000));
  EXPECT_TRUE(run());
  EXPECT_EQ(
      logged(Level::Error),
      Strings{
          "World Boss: a catapult upgrade charged MUSHROOMS (balance went 500 -> 499; the drop attributable to this purchase is at most 1). Upgrade buying is now disabled for this account. Mushrooms are real money. Buy catapult upgrades manually in-game."});
  EXPECT_TRUE(world_boss_latch::is_set(f.key()));
  // The latch file holds one character key per line.
  EXPECT_EQ(korva_testing::read_file(*world_boss_latch::path()), f.key() + "\n");
  // A purchase that cost mushrooms is not counted as an upgrade bought.
  EXPECT_EQ(upgrades_bought(f.key()), 0u);
  (void)texts();

  // Later runs (a restart too: the latch is read back from its file) neither buy nor reroll.
  world_boss_latch::reset_for_tests();
  // Purchase spacing, holds and the hold-off are forgotten too, so the block reported below comes
  // from the latch alone.
  bot::module::forget_all_memories_for_tests();
  cooldown_elapsed(module::memory_of(f.key()), Cooldown::WbLoot, 30, *f.clock);
  f.clock->advance(seconds(3600));
  logs.clear();
  f.answer("a:1", 2);
  EXPECT_TRUE(run());
  EXPECT_TRUE(buys().empty());
  const Strings lines = decide_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().ends_with("| buy: BLOCKED (mushroom safety latch: clear it in the Events page)"));
  boss().upgrade_offers.clear();  // nothing buyable: still no reroll
  EXPECT_TRUE(run());
  EXPECT_TRUE(buys().empty());
}

// An empty shop leads straight to a reroll. The mushrooms go from 10 to 9 between the samples
// around it, which sets the same latch as a purchase would.
TEST_F(WorldBossShopTest, ARerollThatCostMushroomsLatchesToo) {
  boss().upgrade_offers.clear();
  state().character.mushrooms = 10;
  f.answer("a:1");
  f.answer(resources(10));
  f.answer("a:1");
  f.answer(resources(9));
  EXPECT_TRUE(run());
  // Unlike a purchase, a reroll has no shop fetch after its first sample. Nothing follows the
  // second sample either, although the run's budget of two rerolls has one left.
  EXPECT_EQ(texts(), (Strings{"WorldBossEventPoll:", "Poll:", "WorldBossUpgradeReroll:", "Poll:"}));
  EXPECT_EQ(
      logged(Level::Error),
      Strings{
          "World Boss: rerolling the upgrade shop charged MUSHROOMS (balance went 10 -> 9). Upgrade automation is now disabled for this account. Mushrooms are real money."});
  EXPECT_TRUE(world_boss_latch::is_set(f.key()));
}

TEST_F(WorldBossShopTest, TwoPurchasesInOneRunAreElevenSecondsApart) {
  f.settings.world_boss_reroll_upgrade_shop = false;
  // The refresh after the first purchase offers a second upgrade; after the second, nothing eligible.
  purchase_answers(20, resources(20, 7000), store({{2, 0, 7, 30, 5, 1, 10}}));
  // The second purchase starts at its sample, because the event poll is sent once per run and not
  // once per step. Its silver goes from 7000 to 4000.
  f.answer(resources(20, 7000));
  f.answer("a:1");
  f.answer(resources(20, 4000));
  f.answer(resources(20, 4000));
  f.answer(store({{1, 2, 7, 30, 5, 2, 10}}));
  EXPECT_TRUE(run());
  // Both offers stand at index 0 but are of different kinds (1, then 2). The equal texts show that
  // the kind is not part of the request.
  EXPECT_EQ(buys(), (Strings{"WorldBossUpgradeBuy:1/1", "WorldBossUpgradeBuy:1/1"}))
      << ::testing::PrintToString(logs.messages(testing::kTarget));
  const auto waits = f.waiter->waits();
  // The pause follows each purchase, the last one included, because the next step finds out only
  // afterwards that nothing is left to buy.
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{seconds(11), seconds(11)}));
  EXPECT_EQ(upgrades_bought(f.key()), 2u);
}

TEST_F(WorldBossShopTest, RefusalsHoldTheOfferFiveOrTenMinutesAcrossRuns) {
  f.settings.world_boss_reroll_upgrade_shop = false;
  const struct {
    std::string error;
    int hold_secs;
  } cases[] = {{"need more resources", 300}, {"cannot do this right now", 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Removes the holds, the spacing and the hold-off of the case before, but not the services'
    // cooldowns for the loot chest and the shop refresh.
    testing::forget_world_boss_memory(f.key());
    logs.clear();
    (void)texts();
    f.answer("a:1");
    f.answer(resources(20, 10000));
    f.answer("a:1");
    f.answer("error:" + c.error);
    EXPECT_TRUE(run());
    EXPECT_TRUE(logs.contains(
        "[hero] World Boss: catapult upgrade REFUSED by server: \"Server responded with error: " + c.error +
        "\"\n[hero]   wire: WorldBossUpgradeBuy:1/1\n[hero]   offer[0]: typ=Motor(1) restriction=0 effect=7 price_gold=30 price_mushrooms=5 shop_level=2 max_level=10 installed=Some(1) resulting=2 | catalysts=50\n[hero]   balances: gold=100 mushrooms=20"));
    // The hold-off of the whole shop is 10 minutes in both cases, apart from the refused offer's
    // own hold of 300 or 600 s.
    EXPECT_TRUE(logs.contains(
        "[hero] World Boss: no buyable upgrade offer left (1 refused): leaving the shop alone for 10m"));
    EXPECT_EQ(retry_hold_text(f.key(), boss().upgrade_offers[0], *f.clock),
              "server said \"cannot do this right now\". Not retrying for 10m");
    // The next runs see the hold (the hold-off ended first), until the hold's own time is up.
    f.clock->advance(seconds(c.hold_secs - 1));
    // The hold-off would still be running at 299 and at 599 s and would stop purchases by itself.
    // Ending it leaves the offer's own hold as the reason that nothing is bought.
    end_shop_hold_off(f.key());
    (void)texts();
    f.answer("a:1");
    EXPECT_TRUE(run());
    EXPECT_TRUE(buys().empty());
    // The hold is over at exactly 300 or 600 s, not one second later.
    f.clock->advance(seconds(1));
    EXPECT_EQ(retry_hold_text(f.key(), boss().upgrade_offers[0], *f.clock), std::nullopt);
  }
}

TEST_F(WorldBossShopTest, AtMostTwoRerollsARunAndTenAnHour) {
  boss().upgrade_offers.clear();
  // Each reroll's answer moves the game (here its silver), as the game's new goods do; none is buyable.
  std::uint64_t silver = 0;
  auto reroll_answers = [&](int n) {
    for (int i = 0; i < n; ++i) {
      f.answer(resources(20));
      // The counter gives each reroll answer a silver value not used before. An answer that
      // changed nothing would bar further rerolls for an hour and the limits would not be reached.
      f.answer(resources(20, ++silver));
      f.answer(resources(20));
    }
  };
  // Draining the sent commands makes this a count since the last call, not a total for the test.
  auto rerolls_sent = [&] {
    std::size_t n = 0;
    for (const auto& t : texts())
      n += t == "WorldBossUpgradeReroll:";
    return n;
  };
  f.answer("a:1");
  reroll_answers(2);
  EXPECT_TRUE(run());
  // Two is the reroll budget a run starts with. The shop is still empty after both, so the closing
  // rule starts the hold-off.
  EXPECT_EQ(rerolls_sent(), 2u);
  EXPECT_TRUE(logs.contains(
      "[hero] World Boss: rerolled the shop and still nothing is buyable. leaving it alone for 10m"));
  EXPECT_TRUE(shop_hold_off_left(f.key(), *f.clock).has_value());

  // Four more runs (each after its hold-off) bring the hour to ten; the next is refused until the first
  // reroll is an hour old.
  for (int run_no = 0; run_no < 4; ++run_no) {
    // 600 s is exactly the length of the hold-off, so each run starts just as it ends.
    f.clock->advance(seconds(600));
    f.answer("a:1");
    reroll_answers(2);
    EXPECT_TRUE(run());
  }
  // Two rerolls at 0 s and two each at 600, 1200, 1800 and 2400 s make ten. The count below is 8
  // because the first two were already drained.
  EXPECT_EQ(rerolls_last_hour(f.key(), *f.clock), 10u);
  EXPECT_EQ(rerolls_sent(), 8u);
  // Now at 3000 s all ten are still less than an hour old, so the hourly limit refuses the run's
  // first reroll.
  f.clock->advance(seconds(600));
  f.answer("a:1");
  EXPECT_TRUE(run());
  EXPECT_EQ(rerolls_sent(), 0u);
  EXPECT_TRUE(
      logs.contains("[WB DECIDE] [hero]   nothing buyable and the reroll budget is spent or disabled"));
  f.clock->advance(seconds(600));  // 3600 s since the first two
  f.answer("a:1");
  reroll_answers(2);
  EXPECT_TRUE(run());
  // The two from 0 s have dropped out of the hour. Eight remain, which leaves room for exactly
  // two.
  EXPECT_EQ(rerolls_sent(), 2u);
}

// A reroll whose answer brought nothing new is not asked again within the hour: neither it nor the balance
// samples around one go out, and the engine's watch never has one to refuse.
TEST_F(WorldBossShopTest, ARerollWhoseAnswerMovedNothingWaitsTheHourWithTheLooksAroundIt) {
  boss().upgrade_offers.clear();
  auto reroll = [&] {
    f.answer(resources(20));
    f.answer("a:1");
    f.answer(resources(20));
  };
  // Added up, the rows run at 0, 600, 3599 and 3600 s. The reroll made at 0 s blocks the next two
  // and has lapsed exactly on the hour.
  const struct {
    int after;  // seconds since the row before
    bool rerolled;
  } rows[] = {{0, true}, {600, false}, {2999, false}, {1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.after);
    f.clock->advance(seconds(row.after));
    f.answer("a:1");
    if (row.rerolled) reroll();
    logs.clear();
    EXPECT_TRUE(run());
    const std::vector<std::string> sent = texts();
    // One and not two, although the run's budget would allow a second: the unchanged answer stops
    // further rerolls within the same run as well.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "WorldBossUpgradeReroll:"), row.rerolled ? 1 : 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Poll:"), row.rerolled ? 2 : 0);
    if (!row.rerolled)
      EXPECT_TRUE(
          logs.contains("[WB DECIDE] [hero]   nothing buyable and the reroll budget is spent or disabled"));
    {
      std::lock_guard lock(f.mu);
      f.script.clear();
    }
  }
}

TEST_F(WorldBossShopTest, DuringAHoldOffTheShopIsNeitherRefreshedNorReported) {
  bot::module::forget_all_memories_for_tests();  // the shop refresh gate is open
  // The loot chest is kept on cooldown so that it sends nothing and the request list below shows
  // the shop's part alone.
  cooldown_elapsed(module::memory_of(f.key()), Cooldown::WbLoot, 30, *f.clock);
  start_shop_hold_off(f.key(), *f.clock);
  f.answer("a:1");
  EXPECT_TRUE(run());
  EXPECT_EQ(texts(), Strings{"WorldBossEventPoll:"});
  EXPECT_TRUE(decide_lines().empty());

  // Once it is over, the shop is refreshed and reported again.
  f.clock->advance(seconds(600));
  // One answer is for the event poll and one for the shop refresh. The failing sample queued next
  // keeps the fixture's Motor offer from being bought.
  f.answer("a:1", 2);
  end_after_report();
  EXPECT_TRUE(run());
  const Strings sent = texts();
  // Stops the test here if the refresh was not sent, since sent[1] would then be read past the
  // end.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[1], "WorldBossEnter:");
  EXPECT_FALSE(decide_lines().empty());
}

}  // namespace
}  // namespace korva_sf_lib::bot::world_boss
