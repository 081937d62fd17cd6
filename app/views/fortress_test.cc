// The fortress page: its rows, the default pick, the Custom-order walk and the reason order.
#include "app/views/fortress.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/bot/guild/fortress/fortress_plan.h"
#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views::fortress {
namespace {

namespace gs = korva_sf_core::gamestate;
using B = gs::FortressBuildingType;
using U = gs::FortressUnitType;

// Fortress 12, every other building at 5; building i (in building order) costs 100 (i + 1) wood,
// 50 (i + 1) stone and 1000 (i + 1) silver. 10000 wood and stone in stores of 20000, 100000 silver:
// everything can be paid for.
gs::GameState state_with_fortress() {
  // The tests change single fields of this state, so their expected picks depend on its numbers.
  // Raising a price above 100000 silver, or above 10000 wood or stone, is enough to make a
  // building unaffordable.
  gs::GameState s;
  s.character.silver = 100000;
  gs::Fortress& fo = s.fortress.emplace();
  std::uint64_t i = 0;
  // Walks the entries the map already holds, so a default fortress must come with its buildings
  // filled in.
  for (auto& [b, building] : fo.buildings) {
    building.level = b == B::Fortress ? 12 : 5;
    // With i = 0 the first building costs one minute, 100 wood, 50 stone and 1000 silver. Silver
    // differs from building to building, which leaves the cheapest one unambiguous.
    building.upgrade_cost = {std::chrono::minutes(i + 1), 100 * (i + 1), 50 * (i + 1), 1000 * (i + 1)};
    ++i;
  }
  // Experience is left out and keeps its defaults, since no building price asks for it.
  for (auto r : {gs::FortressResourceType::Wood, gs::FortressResourceType::Stone}) {
    fo.resources[r].current = 10000;
    fo.resources[r].limit = 20000;
    fo.resources[r].production.per_hour = 100;
  }
  return s;
}

// Starts from the defaults, so the module and its upgrade switch stay on and the reason texts
// speak about the pick.
config::BotConfig custom_order(std::vector<std::string> names) {
  config::BotConfig c = config::BotConfig::defaults();
  c.fortress_building_order = config::BuildingOrder::Custom;
  c.fortress_custom_order = std::move(names);
  return c;
}

const FortressBuildingRow& row(const FortressView& v, std::string_view name) {
  for (const auto& b : v.buildings)
    if (b.name == name) return b;
  // Records a failure but still has to return a reference, so the first row stands in; the list
  // must not be empty.
  ADD_FAILURE() << "no row " << name;
  return v.buildings.front();
}

// A fixed noon on 1 January 2025; the finish times in the tests below lie later the same day.
std::unique_ptr<korva_testing::FakeClock> new_year() {
  return test::clock_at(korva_testing::utc_date(2025, 1, 1, 12));
}

// Written out again because the constant in the view is local to its source file; a change of
// wording there has to be repeated here.
constexpr std::string_view kSavingText =
    "it is saving up for the first building in your own order, and builds nothing else while          that one is first. Move it further down the order if you would rather it built what it          can pay for now";
constexpr std::string_view kPastCapText =
    "the only thing it could pay for is wood or stone production past level 10, which this bot leaves alone while anything else still needs building. Raise the Fortress and the rest will open up";

TEST(FortressView, NoFortressIsNull) {
  auto clock = new_year();
  // The default state holds no fortress, so the view has no value, and its JSON must be null.
  auto v = fortress_view(gs::GameState{}, config::BotConfig::defaults(), *clock);
  EXPECT_FALSE(v);
  EXPECT_TRUE(FortressView::serialize_to_value(v).is_null());
}

TEST(FortressView, DefaultPickIsTheCheapestLegalAffordableBuildingBelowTheProductionCap) {
  auto clock = new_year();
  gs::GameState s = state_with_fortress();
  auto v = fortress_view(s, config::BotConfig::defaults(), *clock);
  ASSERT_TRUE(v);
  // Twelve rows even though nothing was bought or blocked: the list follows the variants of the
  // type, and the names at both ends show the sorting.
  ASSERT_EQ(v->buildings.size(), 12u);
  EXPECT_EQ(v->buildings.front().name, "Academy");
  EXPECT_EQ(v->buildings.back().name, "WoodcuttersHut");
  // At 1000 silver the Fortress is the cheapest building, and its level 12 is no obstacle because
  // the production cap applies to two other buildings.
  EXPECT_EQ(v->would_build, "Fortress");
  EXPECT_EQ(v->saving_for, std::nullopt);
  EXPECT_EQ(v->would_build_reason, "it can pay for this one and the game allows it");

  // Equal prices go to the first by name.
  s.fortress->buildings[B::Fortress].upgrade_cost.silver = 2000;  // as LaborersQuarters
  // Both now cost 2000, and "Fortress" sorts before "LaborersQuarters".
  EXPECT_EQ(fortress_view(s, config::BotConfig::defaults(), *clock)->would_build, "Fortress");
  // 200000 is more than the 100000 held, so the Fortress is no longer affordable and the next
  // price, 2000, wins.
  s.fortress->buildings[B::Fortress].upgrade_cost.silver = 200000;
  EXPECT_EQ(fortress_view(s, config::BotConfig::defaults(), *clock)->would_build, "LaborersQuarters");
}

// The page's cheapest pick is its own rule: under the Quillbay order the module raises the Laborers'
// Quarters first, while the page names the cheaper Fortress.
TEST(FortressView, ThePickMayDifferFromTheModules) {
  auto clock = new_year();
  // Clears module memories first, so that nothing left by another test can bear on the planner's
  // choice.
  bot::module::forget_all_memories_for_tests();
  const gs::GameState s = state_with_fortress();
  config::BotConfig settings = config::BotConfig::defaults();
  settings.fortress_building_order = config::BuildingOrder::Quillbay;
  const gs::Fortress& fo = *s.fortress;
  // The planner gets the same fortress, settings, silver and clock as the view, so a different
  // answer can only come from a different rule. at() is used because the state is const.
  const bot::fortress::FortressPlanInput in{fo,
                                            settings,
                                            "https://s1.example.net/|Hero",
                                            fo.resources.at(gs::FortressResourceType::Wood).current,
                                            fo.resources.at(gs::FortressResourceType::Stone).current,
                                            s.character.silver,
                                            {},
                                            *clock};
  EXPECT_EQ(bot::fortress::choose_building(in), B::LaborersQuarters);
  EXPECT_EQ(fortress_view(s, settings, *clock)->would_build, "Fortress");
}

TEST(FortressView, WoodcuttersHutPastLevelTenIsNeverPicked) {
  auto clock = new_year();
  gs::GameState s = state_with_fortress();
  // With no silver, a price of 0 is still affordable and a price of 1 is not, which leaves the
  // WoodcuttersHut as the one building that can be paid for.
  s.character.silver = 0;
  for (auto& [b, building] : s.fortress->buildings)
    building.upgrade_cost.silver = b == B::WoodcuttersHut ? 0 : 1;
  // 10 is the first level that counts as past the cap; the Quarry, still at 5, is below it.
  s.fortress->buildings[B::WoodcuttersHut].level = 10;
  auto v = fortress_view(s, config::BotConfig::defaults(), *clock);
  ASSERT_TRUE(v);
  EXPECT_TRUE(row(*v, "WoodcuttersHut").affordable);
  EXPECT_TRUE(row(*v, "WoodcuttersHut").past_cap);
  EXPECT_FALSE(row(*v, "Quarry").past_cap);
  // The one affordable row is past the cap, so there is no pick, and the reason names the cap
  // instead of telling the user to wait.
  EXPECT_EQ(v->would_build, std::nullopt);
  EXPECT_EQ(v->would_build_reason, kPastCapText);
}

// Runs the rows of a table against a fresh state. A row gives the typed order, an optional change
// to the state, and the two outcomes, of which one has a value and the other is empty.
TEST(FortressView, CustomOrderWalk) {
  auto clock = new_year();
  struct Case {
    // Printed with a failed check, to tell which row it was.
    const char* what;
    std::vector<std::string> order;
    std::function<void(gs::GameState&)> change;
    std::optional<std::string> would_build;
    std::optional<std::string> saving_for;
  };
  // Silver isn't part of the reachability test, so the Quarry at 200000 stays chosen and is saved
  // for instead of being passed over.
  auto quarry_short_of_silver = [](gs::GameState& s) {
    s.fortress->buildings[B::Quarry].upgrade_cost.silver = 200000;
  };
  const Case cases[] = {
      {"the first legal reachable building that cannot be paid for is saved for",
       {"quarry", "Wall"},
       quarry_short_of_silver,
       std::nullopt,
       "Quarry"},
      {"a legal reachable building that can be paid for is built",
       {"quarry", "Wall"},
       nullptr,
       "Quarry",
       std::nullopt},
      {"names match A-Z without case and otherwise exactly",
       {"Woodcutters Hut", "WALL"},
       nullptr,
       "Wall",
       std::nullopt},
      {"a blocked building is passed over",
       {"Smithy", "Wall"},
       [](gs::GameState& s) { s.fortress->buildings[B::Barracks].level = 0; },
       "Wall",
       std::nullopt},
      {"wood over a non-zero limit, less stored: passed over",
       {"Academy", "Wall"},
       [](gs::GameState& s) { s.fortress->buildings[B::Academy].upgrade_cost.wood = 30000; },
       "Wall",
       std::nullopt},
      {"wood over a zero limit can still be gathered",
       {"Academy", "Wall"},
       [](gs::GameState& s) {
         // 30000 wood is above the 10000 held, so the Academy can't be paid for now.
         s.fortress->buildings[B::Academy].upgrade_cost.wood = 30000;
         // Lifts the limit of 20000 that would rule out this price; as wood is still produced at
         // 100 per hour, the Academy is saved for.
         s.fortress->resources[gs::FortressResourceType::Wood].limit = 0;
       },
       std::nullopt,
       "Academy"},
      {"stone not produced and not enough with what waits: passed over",
       {"Academy", "Wall"},
       [](gs::GameState& s) {
         // The price is below the limit of 20000, so the outcome hangs on what is held and
         // produced.
         s.fortress->buildings[B::Academy].upgrade_cost.stone = 10500;
         auto& stone = s.fortress->resources[gs::FortressResourceType::Stone];
         stone.production.per_hour = 0;
         // 10000 held plus 400 waiting is 10400, short of 10500, and with no production the gap
         // never closes.
         stone.production.last_collectable = 400;
       },
       "Wall",
       std::nullopt},
      {"stone not produced but covered with what waits: saved for",
       {"Academy", "Wall"},
       [](gs::GameState& s) {
         // The same price as in the row above, so that the two differ in the waiting amount alone.
         s.fortress->buildings[B::Academy].upgrade_cost.stone = 10500;
         auto& stone = s.fortress->resources[gs::FortressResourceType::Stone];
         stone.production.per_hour = 0;
         // 10000 plus 500 is exactly 10500, which counts as covered. The store alone still falls
         // short, so the building is saved for and not built.
         stone.production.last_collectable = 500;
       },
       std::nullopt,
       "Academy"},
      {"no name matches: the default pick", {"Castle"}, nullptr, "Fortress", std::nullopt},
      {"an empty order: the default pick", {}, nullptr, "Fortress", std::nullopt},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so that a change made by one row can't leak into the next.
    gs::GameState s = state_with_fortress();
    // A row with nullptr holds an empty function, and calling that would throw.
    if (c.change) c.change(s);
    auto v = fortress_view(s, custom_order(c.order), *clock);
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->would_build, c.would_build) << c.what;
    EXPECT_EQ(v->saving_for, c.saving_for) << c.what;
    // The other rows leave the reason unchecked; it is covered by the test of the reason order.
    if (c.saving_for) {
      EXPECT_EQ(v->would_build_reason, kSavingText) << c.what;
    }
  }
  // The same order under Even is not walked.
  gs::GameState s = state_with_fortress();
  // The list stays filled while the order is switched, which shows that the setting decides and
  // not the presence of names. Walking it would have given "Wall".
  config::BotConfig even = custom_order({"Wall"});
  even.fortress_building_order = config::BuildingOrder::Even;
  EXPECT_EQ(fortress_view(s, even, *clock)->would_build, "Fortress");
}

// Each row starts from the state in which the Fortress can be built and changes one thing. In the
// first three the pick stays "Fortress" while the reason speaks of something else, because the
// reason has its own order of tests and doesn't withdraw the pick.
TEST(FortressView, ReasonsInTheirOrder) {
  auto clock = new_year();
  const auto upgrading = [](gs::GameState& s) {
    s.fortress->building_upgrade.target = B::Wall;
    // The end time makes the upgrade count as running; a later row sets the target alone and gets
    // the ordinary reason.
    s.fortress->building_upgrade.finish = test::local(2025, 1, 1, 14);
  };
  struct Case {
    const char* what;
    // Takes both the state and the settings, as some rows flip a switch and others alter the
    // fortress or the silver.
    std::function<void(gs::GameState&, config::BotConfig&)> change;
    std::optional<std::string> would_build;
    std::string_view reason;
  };
  const Case cases[] = {
      {"module off", [](gs::GameState&, config::BotConfig& c) { c.auto_fortress = false; }, "Fortress",
       "the fortress module is switched off"},
      {"building off",
       [](gs::GameState&, config::BotConfig& c) { c.auto_fortress_upgrade_buildings = false; }, "Fortress",
       "upgrading buildings is switched off"},
      {"an upgrade runs", [&](gs::GameState& s, config::BotConfig&) { upgrading(s); }, "Fortress",
       "something is already being built, and only one thing can be"},
      {"an upgrade without a known end does not count",
       [](gs::GameState& s, config::BotConfig&) { s.fortress->building_upgrade.target = B::Wall; },
       "Fortress", "it can pay for this one and the game allows it"},
      {"nothing affordable", [](gs::GameState& s, config::BotConfig&) { s.character.silver = 0; },
       std::nullopt, "everything legal is out of reach for now \u2014 this one is a matter of waiting"},
      {"every building at the server's cap",
       [](gs::GameState& s, config::BotConfig&) { s.fortress->building_max_lvl = 5; }, std::nullopt,
       "nothing is both legal and unfinished: every building is at its ceiling or blocked by a rule, and a rule is not fixed by waiting"},
  };
  for (const Case& c : cases) {
    gs::GameState s = state_with_fortress();
    // Fresh settings as well, so that a switch turned off by one row is on again for the next.
    config::BotConfig settings = config::BotConfig::defaults();
    c.change(s, settings);
    auto v = fortress_view(s, settings, *clock);
    ASSERT_TRUE(v) << c.what;
    // Checked apart from the reason: a building is still named under a switched-off module.
    EXPECT_EQ(v->would_build, c.would_build) << c.what;
    EXPECT_EQ(v->would_build_reason, c.reason) << c.what;
  }
}

TEST(FortressView, BlockedMaxedAndTheGemMineDuringASearch) {
  auto clock = new_year();
  gs::GameState s = state_with_fortress();
  // An unbuilt Wall is what blocks the Smithy below, while the Wall itself stays free to build.
  s.fortress->buildings[B::Wall].level = 0;
  s.fortress->buildings[B::Treasury].level = 7;
  // The Treasury stands exactly at this cap, the Fortress at 12 lies above it, and the Wall at 0
  // is below: the three cases of the level comparison.
  s.fortress->building_max_lvl = 7;
  s.fortress->gem_search.target = gs::GemType::Legendary;
  s.fortress->gem_search.finish = test::local(2025, 1, 1, 13);
  config::BotConfig settings = config::BotConfig::defaults();
  // Set to show that it makes no difference here: the view asks the blocker with searches
  // disallowed, so the Gem Mine is still reported as busy.
  settings.fortress_mine_upgrade_during_search = true;
  auto v = fortress_view(s, settings, *clock);
  ASSERT_TRUE(v);
  EXPECT_EQ(row(*v, "GemMine").blocked, std::string(bot::fortress::kBusy));
  EXPECT_EQ(row(*v, "Smithy").blocked, std::string(bot::fortress::kSmithyNeedsOthers));
  EXPECT_EQ(row(*v, "Wall").blocked, std::nullopt);
  EXPECT_TRUE(row(*v, "Treasury").maxed);
  EXPECT_FALSE(row(*v, "Wall").maxed);
  EXPECT_TRUE(row(*v, "Fortress").maxed);
  EXPECT_EQ(v->gem_search, "Legendary");
  // The time is given as text with its offset from UTC, which is zero for this clock.
  EXPECT_EQ(v->gem_search_finishes, "2025-01-01T13:00:00+00:00");
}

TEST(FortressView, FullStoresAndUnits) {
  auto clock = new_year();
  gs::GameState s = state_with_fortress();
  gs::Fortress& fo = *s.fortress;
  // Equal to the limit, which already counts as full; wood at 10000 of 20000 doesn't.
  fo.resources[gs::FortressResourceType::Stone].current = 20000;
  fo.resources[gs::FortressResourceType::Experience].current = 5;  // no limit: never full
  // A limit of 0 means no limit is known, so 0 of 0 isn't full.
  fo.units[U::Soldier] = {.level = 3, .count = 0, .in_training = 0, .limit = 0};
  // 3 present plus 2 in training reach the limit of 5, so those in training have to be counted.
  fo.units[U::Magician] = {.level = 3, .count = 3, .in_training = 2, .limit = 5};
  // The sum of 131070 doesn't fit in 16 bits; wrapped it would be 65534, below the limit, and the
  // unit would wrongly look open.
  fo.units[U::Archer] = {.level = 3, .count = 65535, .in_training = 65535, .limit = 65535};
  fo.units[U::Magician].training.finish = test::local(2025, 1, 1, 12, 30);
  auto v = fortress_view(s, config::BotConfig::defaults(), *clock);
  ASSERT_TRUE(v);
  // Fatal on a mismatch, since the rows are then read by index, in the order of the variants and
  // not by name.
  ASSERT_EQ(v->resources.size(), 3u);
  EXPECT_FALSE(v->resources[0].full);
  EXPECT_TRUE(v->resources[1].full);
  EXPECT_FALSE(v->resources[2].full);
  ASSERT_EQ(v->units.size(), 3u);
  EXPECT_EQ(v->units[0].name, "Soldier");
  EXPECT_FALSE(v->units[0].full);
  EXPECT_TRUE(v->units[1].full);
  EXPECT_EQ(v->units[1].training_finishes, "2025-01-01T12:30:00+00:00");
  EXPECT_TRUE(v->units[2].full);
  // A magician in training holds the Mages' Tower.
  EXPECT_EQ(row(*v, "MagesTower").blocked, std::string(bot::fortress::kBusy));
}

}  // namespace
}  // namespace korva_sf_lib::views::fortress
