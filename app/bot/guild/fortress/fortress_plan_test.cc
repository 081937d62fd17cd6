// The build planner: the four orders over small fortresses, the typed names and level caps, the refusal
// stamps against the monotonic clock, and the lines of the Custom order and of the idle explanation.
// The building blockers: which rule applies first, and the training and gem-search rules against now.
#include "app/bot/guild/fortress/fortress_plan.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/fortress.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::fortress {
namespace {

namespace gs = korva_sf_core::gamestate;
using B = gs::FortressBuildingType;
using R = gs::FortressResourceType;
using korva_testing::LogCapture;
using Level = korva_sf_core::log::Level;
// Lines are read back by this target, so if the planner logged under another one, the exact-line
// checks would find an empty list.
constexpr std::string_view kPlanTarget = "korva_sf_lib::bot::fortress";
// Refusal stamps and the pauses between repeated log lines are held under this key, so a test that
// reuses it also meets what earlier calls left there.
constexpr std::string_view kKey = "http://s1.example|hero";

// Holds a fortress, settings and a hand-moved clock that each test bends before asking the
// planner. The constructor's values are the baseline for the expected picks, so changing a level,
// price or stock there shifts results in many tests at once.
class PlanTest : public ::testing::Test {
 protected:
  PlanTest() {
    // The memories outlive a fixture. Without this, a refusal stamped or a line logged by one test
    // under the same key would still hold in the next and change its pick or swallow its log line.
    bot::module::forget_all_memories_for_tests();
    // F 10, every other building at level 5, each costing 100 wood / 100 stone / 100 silver.
    for (auto& [b, building] : fo.buildings) {
      // With F at 10 and the rest at 5, no building stands at the Fortress's own level, so nothing
      // is blocked by that rule until a test raises it.
      building.level = b == B::Fortress ? 10 : 5;
      // After the leading empty member the numbers are wood, stone and silver, the same order that
      // price() fills.
      building.upgrade_cost = {{}, 100, 100, 100};
    }
    // These three numbers decide whether a price is reachable: up to 1000 is affordable now, up to
    // 5000 can be saved for, and more than 5000 never fits. The hourly 10 keeps waiting
    // meaningful.
    for (auto r : {R::Wood, R::Stone}) {
      fo.resources[r].current = 1000;
      fo.resources[r].limit = 5000;
      fo.resources[r].production.per_hour = 10;
    }
  }
  // Called anew for each choice, because held wood, held stone and the exclusion list are taken
  // from fo and settings at the moment of the call. The silver argument stands for what may be
  // spent, 1000 unless a test says otherwise.
  FortressPlanInput input(std::uint64_t silver = 1000) {
    return FortressPlanInput{fo,
                             settings,
                             kKey,
                             fo.resources[R::Wood].current,
                             fo.resources[R::Stone].current,
                             silver,
                             buildings_from_names(settings.fortress_exclude),
                             clock};
  }
  void level(B b, std::uint16_t l) { fo.buildings[b].level = l; }
  void price(B b, std::uint64_t wood, std::uint64_t stone, std::uint64_t silver) {
    fo.buildings[b].upgrade_cost = {{}, wood, stone, silver};
  }

  gs::Fortress fo;
  config::BotConfig settings = config::BotConfig::defaults();
  korva_testing::FakeClock clock;
};

// Case, spaces, underscores and the apostrophe make no difference, but the whole name is needed:
// "Archery" alone matches nothing, and neither does an empty string.
TEST_F(PlanTest, TypedNamesReadAsBuildings) {
  EXPECT_EQ(building_from_name("Archery Guild"), B::ArcheryGuild);
  EXPECT_EQ(building_from_name("archery_guild"), B::ArcheryGuild);
  EXPECT_EQ(building_from_name("ArcheryGuild"), B::ArcheryGuild);
  EXPECT_EQ(building_from_name("Laborers' Quarters"), B::LaborersQuarters);
  EXPECT_EQ(building_from_name("Archery"), std::nullopt);
  EXPECT_EQ(building_from_name(""), std::nullopt);
  // Unknown names drop out, while the order typed and duplicates survive, so four entries give
  // three buildings with the Wall twice.
  EXPECT_EQ(buildings_from_names({"wall", "nonsense", "Gem Mine", "WALL"}),
            (std::vector<B>{B::Wall, B::GemMine, B::Wall}));
}

// Walks the tie-breaks one at a time. Each step keeps the state of the one before, so the steps
// can't be reordered without new expectations.
TEST_F(PlanTest, EvenGoesLowestThenCheapestThenFirst) {
  settings.fortress_building_order = config::BuildingOrder::Even;
  // Laborers' Quarters below F and affordable goes first, even past a lower building.
  level(B::Quarry, 2);
  EXPECT_EQ(choose_building(input()), B::LaborersQuarters);
  // At 10 the Laborers' Quarters stand level with F and drop out, which leaves the Quarry at 2 as
  // the lowest building.
  level(B::LaborersQuarters, 10);
  EXPECT_EQ(choose_building(input()), B::Quarry);
  // Two at the same level: the cheaper in silver; at the same price the lower index.
  level(B::Wall, 2);
  // Wood and stone stay equal at 100 for both, so silver alone, 90 against 80, decides between the
  // two buildings at level 2.
  price(B::Quarry, 100, 100, 90);
  price(B::Wall, 100, 100, 80);
  EXPECT_EQ(choose_building(input()), B::Wall);
  price(B::Wall, 100, 100, 90);
  EXPECT_EQ(choose_building(input()), B::Quarry);
  // Harvomint chooses as Even does.
  settings.fortress_building_order = config::BuildingOrder::Harvomint;
  EXPECT_EQ(choose_building(input()), B::Quarry);
  // Laborers' Quarters unaffordable falls back to the ordinary choice.
  level(B::LaborersQuarters, 1);
  // At level 1 the Laborers' Quarters would win both by their own rule and as the lowest building,
  // but 5000 silver against 1000 spendable rules them out.
  price(B::LaborersQuarters, 100, 100, 5000);
  EXPECT_EQ(choose_building(input()), B::Quarry);
  // Nothing affordable: nothing.
  EXPECT_EQ(pick_even(input(0)), std::nullopt);
}

TEST_F(PlanTest, QuillbayLeavesProductionPastTenForLast) {
  settings.fortress_building_order = config::BuildingOrder::Quillbay;
  // F has to rise above 10, or the production buildings at level 10 would be blocked for standing
  // at F's level and the second pass would have nothing to take.
  level(B::Fortress, 15);
  // Level with F, so the Laborers' Quarters are no candidate in either pass.
  level(B::LaborersQuarters, 15);
  level(B::WoodcuttersHut, 10);
  level(B::Quarry, 10);
  // Wood alone, 99999 against 1000 held, keeps the Fortress from going first until the end of the
  // test.
  price(B::Fortress, 99999, 0, 0);
  // The Gem Mine is busy with a search, so the Barracks is the first of the list that passes.
  fo.gem_search.finish = clock.local() + std::chrono::hours(1);
  EXPECT_EQ(choose_building(input()), B::Barracks);
  // With everything else priced out, the second pass takes the Woodcutter's Hut.
  for (B b : {B::Barracks, B::ArcheryGuild, B::MagesTower, B::Academy, B::Smithy, B::Wall, B::Treasury})
    price(b, 99999, 0, 0);
  // Passing false leaves out the Woodcutter's Hut and the Quarry at level 10 although both are
  // affordable. The choice below finds them only because a further pass lets them in.
  EXPECT_EQ(quillbay_pass(input(), false), std::nullopt);
  EXPECT_EQ(choose_building(input()), B::WoodcuttersHut);
  // The Fortress goes first when it can.
  price(B::Fortress, 1, 1, 1);
  EXPECT_EQ(choose_building(input()), B::Fortress);
}

// An entry that can be paid for later blocks everything behind it: the affordable Wall is not
// built while the Treasury is being saved for.
TEST_F(PlanTest, CustomStopsAtTheFirstReachableUnaffordableEntry) {
  settings.fortress_building_order = config::BuildingOrder::Custom;
  settings.fortress_custom_building_fallback = false;
  // The unknown name is dropped, which makes the Treasury the effective first entry.
  settings.fortress_custom_order = {"no such hut", "Treasury", "Wall"};
  // 2000 wood is under the limit of 5000, and the missing 1000 arrives at 10 per hour. That takes
  // 100 hours, yet it still counts as saving up and not as unreachable.
  price(B::Treasury, 2000, 100, 100);  // production covers it in time
  LogCapture logs;
  EXPECT_EQ(choose_building(input()), std::nullopt);
  EXPECT_EQ(choose_building(input()), std::nullopt);
  // Two choices were made above but one line is expected, since the saving line is held back while
  // it is fresh.
  const std::vector<std::string> saving = {
      "Fortress: saving up for Treasury (next in your build order): needs 2000 wood / 100 stone / 100 silver, have 1000 / 1000 / 1000. Nothing else is built while it is first in the list."};
  EXPECT_EQ(logs.messages(kPlanTarget, Level::Info), saving);
  // Half an hour later the same line is due again, which brings the count to two.
  clock.advance(std::chrono::minutes(30));
  EXPECT_EQ(choose_building(input()), std::nullopt);
  EXPECT_EQ(logs.messages(kPlanTarget, Level::Info).size(), 2u);

  // Affordable first entry is chosen; a blocked one is passed over.
  price(B::Treasury, 100, 100, 100);
  EXPECT_EQ(choose_building(input()), B::Treasury);
  // An excluded building is blocked, not saved for, so the order moves on to the Wall instead of
  // stopping.
  settings.fortress_exclude = {"treasury"};
  EXPECT_EQ(choose_building(input()), B::Wall);
}

// A list with no known name in it is not the same as an empty list: it yields nothing unless the
// fallback is allowed, while an empty list works as Even with the fallback off.
TEST_F(PlanTest, CustomWithOnlyUnknownNamesFallsBackOnlyWhenAllowed) {
  settings.fortress_building_order = config::BuildingOrder::Custom;
  settings.fortress_custom_order = {"castle", "moat"};
  settings.fortress_custom_building_fallback = false;
  EXPECT_EQ(choose_building(input()), std::nullopt);
  settings.fortress_custom_building_fallback = true;
  EXPECT_EQ(choose_building(input()), B::LaborersQuarters);
  // An empty list is Even.
  settings.fortress_custom_building_fallback = false;
  settings.fortress_custom_order = {};
  EXPECT_EQ(choose_building(input()), B::LaborersQuarters);
}

// Covers the two ways a price can be out of reach for good, over the storage limit or short with
// no production. Both entries are skipped with a warning, where a reachable one would stop the
// order.
TEST_F(PlanTest, CustomWarnsOfEntriesThatCanNeverBePaid) {
  settings.fortress_building_order = config::BuildingOrder::Custom;
  settings.fortress_custom_building_fallback = false;
  settings.fortress_custom_order = {"Treasury", "Academy", "Wall"};
  price(B::Treasury, 9000, 100, 100);  // more than the warehouse holds
  // With the Quarry at 0 per hour, the 500 stone missing for the Academy never arrive, even though
  // 1500 would fit into the warehouse.
  fo.resources[R::Stone].production.per_hour = 0;
  price(B::Academy, 100, 1500, 100);  // more stone than held and nothing produces it
  LogCapture logs;
  EXPECT_EQ(choose_building(input()), B::Wall);
  const std::vector<std::string> warnings = {
      "Fortress: Treasury needs 9000 wood / 100 stone, but the warehouse only holds 5000 / 5000: it can never be paid for at this storage level. Skipping it and building further down your order; upgrade the Fortress itself to raise the limit.",
      "Fortress: Academy needs 100 wood / 1500 stone, we hold 1000 / 1000, and nothing produces the rest (Woodcutter's Hut 10 per hour, Quarry 0 per hour). Waiting would never end, so it is skipped and the next building in your order comes first."};
  EXPECT_EQ(logs.messages(kPlanTarget, Level::Warn), warnings);
  EXPECT_EQ(choose_building(input()), B::Wall);
  EXPECT_EQ(logs.messages(kPlanTarget, Level::Warn).size(), 2u);  // at most every 30 minutes
  // The flags come back in the order of the list passed in, so index 0 is the unpayable Treasury
  // and index 2 the affordable Wall. The last two flags are what tells them apart.
  const auto flags = custom_order_flags(input(), {B::Treasury, B::Academy, B::Wall});
  EXPECT_EQ(flags[0], (CustomFlags{false, false, false}));
  EXPECT_EQ(flags[2], (CustomFlags{false, true, true}));
}

// A building is capped once its level reaches the typed number, 20 at a cap of 20, and is free
// again at 19. A building without an entry has no cap.
TEST_F(PlanTest, LevelCapsByTypedName) {
  level(B::GemMine, 20);
  level(B::Fortress, 25);
  settings.fortress_max_levels = {{"Gem Mine", 20}};
  EXPECT_TRUE(capped_by_max_levels(fo, settings, B::GemMine));
  EXPECT_FALSE(capped_by_max_levels(fo, settings, B::Quarry));
  level(B::GemMine, 19);
  EXPECT_FALSE(capped_by_max_levels(fo, settings, B::GemMine));
  level(B::GemMine, 30);
  // A cap of 0 means no cap, and "gems" names no building, so its cap of 1 is ignored even with
  // the mine at 30.
  settings.fortress_max_levels = {{"Gem Mine", 0}, {"gems", 1}};
  EXPECT_FALSE(capped_by_max_levels(fo, settings, B::GemMine));
}

// Stamps belong to one key and one building, last 30 minutes on the clock, and can be lifted early
// by clear_refusal.
TEST_F(PlanTest, RefusalStampsHoldForHalfAnHour) {
  settings.fortress_building_order = config::BuildingOrder::Even;
  stamp_refusal(kKey, B::LaborersQuarters, clock);
  EXPECT_TRUE(recently_refused(kKey, B::LaborersQuarters, clock));
  EXPECT_FALSE(recently_refused("other|hero", B::LaborersQuarters, clock));
  // With the Laborers' Quarters passed over, the rest tie at level 5 and the same price, so the
  // lowest index wins.
  EXPECT_EQ(choose_building(input()), B::WoodcuttersHut);
  clock.advance(std::chrono::minutes(29));
  EXPECT_TRUE(recently_refused(kKey, B::LaborersQuarters, clock));
  // The limit is exclusive: at exactly 30 minutes the stamp no longer holds and the old first
  // choice returns.
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(choose_building(input()), B::LaborersQuarters);
  EXPECT_FALSE(recently_refused(kKey, B::LaborersQuarters, clock));
  stamp_refusal(kKey, B::Wall, clock);
  clear_refusal(kKey, B::Wall);
  EXPECT_FALSE(recently_refused(kKey, B::Wall, clock));
}

TEST_F(PlanTest, GemSearchYieldsToAnAffordableMineUpgrade) {
  settings.fortress_building_order = config::BuildingOrder::Even;
  fo.buildings[B::LaborersQuarters].level = 10;  // at F: the Even order does not take it first
  fo.buildings[B::GemMine].level = 4;            // the lowest: the planner's next pick
  // The starting point for the table below: everything allows the mine upgrade and it is the
  // planner's next pick, so the search yields. Each case then breaks one condition.
  EXPECT_TRUE(gem_search_should_yield(fo, settings, kKey, 1000, clock));
  struct Case {
    const char* what;
    // Receives copies of the fixture's fortress and settings, so a case can't leak its change into
    // the next one.
    std::function<void(gs::Fortress&, config::BotConfig&)> change;
  };
  const Case cases[] = {
      {"upgrades during a search allowed",
       [](auto&, auto& s) { s.fortress_mine_upgrade_during_search = true; }},
      {"building upgrades off", [](auto&, auto& s) { s.auto_fortress_upgrade_buildings = false; }},
      {"an upgrade under way", [](auto& f, auto&) { f.building_upgrade.target = B::Wall; }},
      {"server cap reached", [](auto& f, auto&) { f.building_max_lvl = 4; }},
      {"F 2", [](auto& f, auto&) { f.buildings[B::Fortress].level = 2; }},
      {"mine at F", [](auto& f, auto&) { f.buildings[B::GemMine].level = 10; }},
      {"excluded", [](auto&, auto& s) { s.fortress_exclude = {"gem mine"}; }},
      {"capped",
       [](auto&, auto& s) {
         // The cap equals the mine's level of 4, so the upgrade is not allowed and the search has
         // nothing to wait for.
         s.fortress_max_levels = {{"GemMine", 4}};
       }},
      {"short of stone", [](auto& f, auto&) { f.buildings[B::GemMine].upgrade_cost.stone = 1001; }},
      {"the planner picks another building", [](auto& f, auto&) { f.buildings[B::Wall].level = 3; }},
  };
  for (const auto& c : cases) {
    auto f = fo;
    auto s = settings;
    c.change(f, s);
    EXPECT_FALSE(gem_search_should_yield(f, s, kKey, 1000, clock)) << c.what;
  }
  // The mine costs 100 silver, so 99 is one short and the search goes ahead.
  EXPECT_FALSE(gem_search_should_yield(fo, settings, kKey, 99, clock));
  // An upgrade whose finish has passed is no longer under way.
  fo.building_upgrade.target = B::Wall;
  // A target alone counted as an upgrade under way in the table. A finish one second in the past
  // ends that, even though the target is still set.
  fo.building_upgrade.finish = clock.local() - std::chrono::seconds(1);
  EXPECT_TRUE(gem_search_should_yield(fo, settings, kKey, 1000, clock));
  // A refused mine is passed over by the planner, so holding the search back for it would gain
  // nothing.
  stamp_refusal(kKey, B::GemMine, clock);
  EXPECT_FALSE(gem_search_should_yield(fo, settings, kKey, 1000, clock));
}

TEST_F(PlanTest, ExplainIdleNamesTheReasonOncePerFiveMinutes) {
  struct Case {
    const char* what;
    std::function<void(gs::Fortress&, config::BotConfig&)> change;
    // Spendable is what the shortfall is measured against, and silver is the whole balance. The
    // difference between them is what the Save Money note reports.
    std::uint64_t spendable, silver;
    std::string line;
  };
  // Leaves the Fortress alone, so that each case decides for itself whether F is still a
  // candidate.
  auto all = [](gs::Fortress& f, std::uint16_t l) {
    for (auto& [b, building] : f.buildings)
      if (b != B::Fortress) building.level = l;
  };
  const Case cases[] = {
      {"shortfalls with the Save Money note",
       [](auto& f, auto& s) {
         for (auto& [b, building] : f.buildings)
           building.upgrade_cost = {{}, 5000, 5000, 5000};
         // The Wall is much closer to being paid than the others at 5000 each, so it is the one
         // named. It lacks 1500 - 1000 = 500 wood and 800 - 300 = 500 silver, while 200 stone is
         // covered. The note adds 1000 - 300 = 700 held back.
         f.buildings[B::Wall].upgrade_cost = {{}, 1500, 200, 800};
         s.save_money = true;
       },
       300, 1000,
       "Fortress: waiting to upgrade Wall: still needs 500 wood (have 1000), 500 silver (spendable 300) (Save Money is holding back 700 silver of your 1000)."},
      {"affordable but not started", [](auto&, auto&) {}, 1000, 1000,
       "Fortress: Fortress looks affordable but was not started. A gem search or the build order is holding it back. See the lines above."},
      {"everything held back",
       [all](auto& f, auto& s) {
         // At level 3 the eleven others could all rise, so the exclusion list is what holds them.
         // F at the server's cap of 10 takes the Fortress itself out of the count.
         all(f, 3);
         f.building_max_lvl = 10;
         f.buildings[B::Fortress].level = 10;
         s.fortress_exclude = {"Laborers Quarters", "Woodcutters Hut", "Quarry",   "Gem Mine",
                               "Academy",           "Archery Guild",   "Barracks", "Mages Tower",
                               "Treasury",          "Smithy",          "Wall"};
       },
       1000, 1000,
       "Fortress: nothing is being built because every building that could be is on" + std::string(18, ' ') +
           "the \"never upgrade\" list or held at its chosen level (11 of them). Change" +
           std::string(18, ' ') + "that in Settings to let the fortress move again."},
      {"everything at its maximum",
       [all](auto& f, auto&) {
         // F is already at 10 from the fixture, so with a server cap of 10 all twelve buildings
         // are finished.
         all(f, 10);
         f.building_max_lvl = 10;
       },
       1000, 1000, "Fortress: every building is at its maximum level. Nothing left to upgrade."},
  };
  for (const auto& c : cases) {
    // All cases share one key and the clock stands still, so without this the five-minute pause
    // would swallow the line of every case after the first.
    bot::module::forget_all_memories_for_tests();
    auto f = fo;
    auto s = settings;
    c.change(f, s);
    LogCapture logs;
    const std::uint16_t level = level_of(f, B::Fortress);
    explain_idle(f, s, level, 1000, 1000, c.spendable, c.silver, kKey, clock);
    // The same call again at the same moment must add no line, which the count of one below
    // confirms.
    explain_idle(f, s, level, 1000, 1000, c.spendable, c.silver, kKey, clock);
    const auto lines = logs.messages(kPlanTarget, Level::Info);
    // An assertion and not an expectation, because lines[0] below must not be read from an empty
    // list.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], c.line) << c.what;
  }
}

TEST_F(PlanTest, ExplainIdleLinesOfLevelsAndTheFortressPrice) {
  LogCapture logs;
  // F 1: every remaining building needs more (the Fortress itself is capped by the server).
  gs::Fortress low = fo;
  for (auto& [b, building] : low.buildings)
    building.level = b == B::Fortress ? 1 : 0;
  low.building_max_lvl = 1;
  // These four are raised to F's own level so that none of them is left as a building that might
  // still go up. The line then speaks for the others at level 0.
  low.buildings[B::LaborersQuarters].level = 1;
  low.buildings[B::WoodcuttersHut].level = 1;
  low.buildings[B::Quarry].level = 1;
  low.buildings[B::Smithy].level = 1;
  explain_idle(low, settings, 1, 0, 0, 0, 0, kKey, clock);
  // Everything at F 10 below the server's cap of 20.
  gs::Fortress at = fo;
  for (auto& [b, building] : at.buildings)
    building.level = 10;
  at.building_max_lvl = 20;
  // Prices of 7, 8 and 9 against holdings of 1, 2 and 3 make a swapped number visible in the text.
  // The total silver of 4 must not appear, since the line shows what is spendable.
  at.buildings[B::Fortress].upgrade_cost = {{}, 7, 8, 9};
  // The Fortress stays a candidate; take it out with the exclusion list.
  settings.fortress_exclude = {"fortress"};
  // Both calls use one key, so the second line appears only once the five minutes are over.
  clock.advance(std::chrono::minutes(5));
  explain_idle(at, settings, 10, 1, 2, 3, 4, kKey, clock);
  EXPECT_EQ(
      logs.messages(kPlanTarget, Level::Info),
      (std::vector<std::string>{
          "Fortress: nothing can be upgraded yet: every remaining building needs a higher fortress level than 1. Upgrade the Fortress itself first.",
          "Fortress: 11 building(s) already stand at the Fortress's own level (10) and nothing may exceed it, so the Fortress itself has to go up first. That costs 7 wood / 8 stone / 9 silver, and we hold 1 / 2 / 3 spendable."}));
}

using U = gs::FortressUnitType;
using korva_sf_core::clock::LocalTime;

// building_blocker takes the time as an argument, so a fixed moment does instead of a clock, and
// finishes can be placed on either side of it.
const LocalTime kNow{std::chrono::hours(24 * 20000)};

// Every building but the Fortress stands at level 1, so the Smithy's requirements are met and a
// test has to take one away to see that rule.
gs::Fortress fortress_at(std::uint16_t f) {
  gs::Fortress fo;
  for (auto& [b, building] : fo.buildings)
    building.level = b == B::Fortress ? f : 1;
  return fo;
}

// The second case is the one that fixes the order: at F 2 a Mages' Tower of level 2 breaks both
// the level rule and the lowest-level rule, and the level rule has to give the reason.
TEST(BuildingBlocker, TheFirstRuleThatAppliesGivesTheReason) {
  struct Case {
    const char* what;
    std::uint16_t f;
    B building;
    std::uint16_t level;
    // Empty means that nothing blocks the upgrade.
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"the Fortress itself", 10, B::Fortress, 10, std::nullopt},
      {"level at F comes before the lowest level", 2, B::MagesTower, 2, kAtFortressLevel},
      {"Academy's lowest level is 6", 6, B::Academy, 0, std::nullopt},
      {"Mages' Tower's lowest level is 7", 6, B::MagesTower, 0, kFortressTooLow},
      {"plain building below F", 6, B::Treasury, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    auto fo = fortress_at(c.f);
    fo.buildings[c.building].level = c.level;
    EXPECT_EQ(building_blocker(fo, c.building, false, kNow), c.reason) << c.what;
  }
}

TEST(BuildingBlocker, SmithyNeedsTheFourOthers) {
  auto fo = fortress_at(10);
  EXPECT_EQ(building_blocker(fo, B::Smithy, false, kNow), std::nullopt);
  for (B other : {B::Wall, B::Barracks, B::ArcheryGuild, B::MagesTower}) {
    // A fresh copy for each round, so exactly one of the four is missing at a time and each is
    // shown to be needed by itself.
    auto without = fo;
    without.buildings[other].level = 0;
    EXPECT_EQ(building_blocker(without, B::Smithy, false, kNow), kSmithyNeedsOthers);
  }
}

// The flag passed to building_blocker lifts only the gem search's hold on the mine. The training
// cases pass true and are still busy.
TEST(BuildingBlocker, TrainingAndGemSearchKeepTheirBuildingBusy) {
  auto fo = fortress_at(10);
  const struct {
    B building;
    U unit;
  } pairs[] = {{B::Barracks, U::Soldier}, {B::MagesTower, U::Magician}, {B::ArcheryGuild, U::Archer}};
  for (const auto& p : pairs) {
    auto f = fo;
    f.units[p.unit].training.finish = kNow + std::chrono::minutes(1);
    EXPECT_EQ(building_blocker(f, p.building, true, kNow), kBusy);
    // A finish in the past frees the building even though the state still carries it, and no
    // finish at all does the same.
    f.units[p.unit].training.finish = kNow - std::chrono::minutes(1);
    EXPECT_EQ(building_blocker(f, p.building, true, kNow), std::nullopt);
    f.units[p.unit].training.finish.reset();
    EXPECT_EQ(building_blocker(f, p.building, true, kNow), std::nullopt);
  }
  fo.gem_search.finish = kNow + std::chrono::hours(1);
  EXPECT_EQ(building_blocker(fo, B::GemMine, false, kNow), kBusy);
  EXPECT_EQ(building_blocker(fo, B::GemMine, true, kNow), std::nullopt);
  // Soldiers in training do not hold the Mages' Tower.
  fo.units[U::Soldier].training.finish = kNow + std::chrono::minutes(1);
  EXPECT_EQ(building_blocker(fo, B::MagesTower, false, kNow), std::nullopt);
}

}  // namespace
}  // namespace korva_sf_lib::bot::fortress
