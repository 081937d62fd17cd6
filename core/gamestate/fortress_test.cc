/*
 * These tests feed hand-built number lists to the readers of `Fortress`, `FortressCost`,
 * `OtherFortress` and `Underworld` and check which position ends up in which field. Many lists
 * hold numbers that follow from their position, so an expected value also tells where it was read.
 * Cut lists check the error's kind, name and index together with the fields already written before
 * the failure, since the readers store values as they go. `LogCapture` is created before the call
 * whose log lines a test examines.
 */
#include "core/gamestate/fortress.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using namespace std::chrono_literals;

// The price fields are unsigned, and a negative price in a list is expected to come out as this
// largest value.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Builds a list of zeros with a few positions filled in, so a test names just the positions it
// cares about. The positions are not checked against `size`, so each must be below it.
std::vector<std::int64_t> numbers(std::size_t size,
                                  std::initializer_list<std::pair<std::size_t, std::int64_t>> set) {
  // Parentheses matter here: `n{size, 0}` would make a list of two numbers instead of `size`
  // zeros.
  std::vector<std::int64_t> n(size, 0);
  for (auto [i, v] : set)
    n[i] = v;
  return n;
}

TEST(FortressUpdate, ReadsEveryFieldOfAFullList) {
  LogCapture logs;
  Fortress f;
  // Positions left out stay zero, among them 24, and the test expects `gem_search.start` to be
  // empty. Position 12 holds 8, which names the eighth building. That is the Barracks, whose level
  // 15 stands at position 7.
  auto n = numbers(26, {{0, 20},
                        {7, 15},
                        {11, 9},
                        {12, 8},
                        {13, 1700003600},
                        {14, 1700000000},
                        {15, 123},
                        {16, 4567},
                        {17, 3},
                        {18, 1700000100},
                        {19, 4242},
                        {22, 2},
                        {23, 1700007200},
                        {25, 17}});
  ASSERT_TRUE(f.update(n, 0));
  EXPECT_EQ(f.buildings[FortressBuildingType::Fortress].level, 20);
  EXPECT_EQ(f.buildings[FortressBuildingType::Barracks].level, 15);
  EXPECT_EQ(f.buildings[FortressBuildingType::Wall].level, 9);
  EXPECT_EQ(f.building_upgrade.target, FortressBuildingType::Barracks) << "number n is building n-1";
  EXPECT_EQ(f.building_upgrade.finish, clock::LocalTime(1700003600s));
  EXPECT_EQ(f.building_upgrade.start, clock::LocalTime(1700000000s));
  EXPECT_EQ(f.upgrades, 123);
  EXPECT_EQ(f.honor, 4567u);
  EXPECT_EQ(f.rank, 3u);
  EXPECT_EQ(f.attack_free_reroll, clock::LocalTime(1700000100s));
  EXPECT_EQ(f.attack_target, 4242u);
  EXPECT_EQ(f.gem_search_target_raw, 2);
  EXPECT_EQ(f.gem_search.finish, clock::LocalTime(1700007200s));
  EXPECT_FALSE(f.gem_search.start);
  EXPECT_EQ(f.hall_of_knights_level, 17);
  EXPECT_TRUE(logs.messages("korva_sf_core::gamestate::fortress").empty());
}

// Twelve numbers are just enough for the building levels at positions 0 to 11. The upgrade number
// at position 12 is then the first one missing, so the error carries index 12 while the twelve
// levels stay written.
TEST(FortressUpdate, TwelveNumbersSetTheBuildingsAndFailAtTheUpgrade) {
  Fortress f;
  std::vector<std::int64_t> n(12, 4);
  auto r = f.update(n, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::ResponseTooShort);
  EXPECT_EQ(r.error().name(), "fortress building upgrade");
  EXPECT_EQ(r.error().index(), 12u);
  for (const auto& [type, building] : f.buildings)
    EXPECT_EQ(building.level, 4) << static_cast<int>(type);
}

// Upgrade numbers 1 to 12 name a building and 0 means that none is being upgraded. Numbers outside
// that range, 13 and -2 here, also give no target but leave a debug line.
TEST(FortressUpdate, UpgradeTargetRankAndAttackTargetEdges) {
  struct Case {
    std::int64_t upgrade;
    std::optional<FortressBuildingType> target;
    // Whether the number is expected to be reported as a possible new building.
    bool debug_line;
  };
  for (const Case& c : {Case{0, std::nullopt, false}, Case{1, FortressBuildingType::Fortress, false},
                        Case{12, FortressBuildingType::Wall, false}, Case{13, std::nullopt, true},
                        Case{-2, std::nullopt, true}}) {
    LogCapture logs;
    Fortress f;
    // Target and rank start with values, so that finding them empty afterwards proves that the
    // update clears them and does not merely leave them untouched.
    f.building_upgrade.target = FortressBuildingType::Quarry;
    f.rank = 9;
    // Position 17 is the rank and position 19 the attack target. The -5 is dropped with a log
    // message, yet the update as a whole still succeeds.
    ASSERT_TRUE(f.update(numbers(26, {{12, c.upgrade}, {17, 0}, {19, -5}}), 0));
    EXPECT_EQ(f.building_upgrade.target, c.target) << c.upgrade;
    const auto debug = logs.messages("korva_sf_core::misc", log::Level::Debug);
    EXPECT_EQ(!debug.empty(), c.debug_line) << c.upgrade;
    // The check on `debug[0]` runs just for the cases that expect a line. It relies on the debug
    // lines of this target holding the upgrade message first.
    if (c.debug_line) {
      EXPECT_EQ(debug[0], "There might be a new fortress building upgrade -> " + std::to_string(c.upgrade));
    }
    EXPECT_FALSE(f.rank) << "rank 0 is no rank";
    EXPECT_FALSE(f.attack_target);
    EXPECT_TRUE(logs.contains("Invalid value for fortress enemy in server response: -5"));
  }
}

// A list of 27 numbers is read silently, and the 28th triggers one warning that quotes the list.
// The update succeeds in both cases, so a longer list from the server does not stop the reading.
TEST(FortressUpdate, TwentyEightNumbersWarnAboutNewValues) {
  for (std::size_t size : {27u, 28u}) {
    LogCapture logs;
    Fortress f;
    ASSERT_TRUE(f.update(std::vector<std::int64_t>(size, 0), 0));
    const auto warns = logs.messages("korva_sf_core::gamestate::fortress", log::Level::Warn);
    if (size == 27) {
      EXPECT_TRUE(warns.empty());
    } else {
      ASSERT_EQ(warns.size(), 1u);
      // `rfind` with start 0 can match at the beginning alone, which makes this a prefix test. The
      // rest of the quoted list is left unchecked.
      EXPECT_EQ(warns[0].rfind("fortress update has new values: [0, 0", 0), 0u);
    }
  }
}

// A cost is four numbers in the order time, silver, wood, stone. In {-3, -1, 5, -7} the time falls
// back to zero, silver and stone become `kMax`, and wood stays 5.
TEST(FortressCost, NegativePricesAreTheLargestValue) {
  const std::vector<std::int64_t> n{-3, -1, 5, -7};
  auto c = FortressCost::parse(n);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->time, clock::Nanos(0)) << "a negative time takes the default";
  EXPECT_EQ(c->silver, kMax);
  EXPECT_EQ(c->wood, 5u);
  EXPECT_EQ(c->stone, kMax);
  const std::vector<std::int64_t> m{60, 1, 2, 3};
  c = FortressCost::parse(m);
  EXPECT_EQ(c->time, clock::Nanos(60s));
  EXPECT_EQ(c->silver, 1u);
  EXPECT_EQ(c->wood, 2u);
  EXPECT_EQ(c->stone, 3u);
}

TEST(FortressCost, TimesPastWhatTheClockHoldsAreCapped) {
  // The cap is rounded down to whole seconds because list times are in seconds. With 64-bit
  // nanoseconds it is 9223372036 seconds, and the 17000000060 below is past it, so converting
  // without a cap would overflow.
  const auto longest = std::chrono::duration_cast<std::chrono::seconds>(clock::Nanos::max());
  const std::vector<std::int64_t> n{17000000060, 1, 2, 3};
  auto c = FortressCost::parse(n);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->time, longest);
  Underworld u;
  // Thirty numbers make ten groups of three. The Keeper is the tenth building, so its time comes
  // from the last group, and the cap holds in this reader as well.
  ASSERT_TRUE(
      u.update_building_prices(std::vector<std::int64_t>(30, std::numeric_limits<std::int64_t>::max())));
  EXPECT_EQ(u.buildings[UnderworldBuildingType::Keeper].upgrade_cost.time, longest);
}

// Twelve buildings take four numbers each. The 47 numbers fill eleven groups and leave three over,
// so the reader stops at position 44, where the twelfth group starts. The Smithy is the eleventh
// group, positions 40 to 43, which explains time 40 and silver 41.
TEST(FortressPrices, UpgradePricesElevenOfTwelveThenTooShort) {
  Fortress f;
  std::vector<std::int64_t> n(47);
  for (std::size_t i = 0; i < n.size(); ++i)
    n[i] = static_cast<std::int64_t>(i);
  auto r = f.update_upgrade_prices(n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::ResponseTooShort);
  EXPECT_EQ(r.error().name(), "fortress unit prices");
  EXPECT_EQ(r.error().index(), 44u);
  EXPECT_EQ(f.buildings[FortressBuildingType::Smithy].upgrade_cost.silver, 41u);
  EXPECT_EQ(f.buildings[FortressBuildingType::Smithy].upgrade_cost.time, clock::Nanos(40s));
  EXPECT_EQ(f.buildings[FortressBuildingType::Wall].upgrade_cost.silver, 0u) << "the twelfth is not set";

  // Twelve groups take 48 numbers, and the gem search cost takes the next four, positions 48 to
  // 51. Growing the list to 52 completes it, while 50 leaves just two of the four and moves the
  // failure to the gem search cost.
  n.resize(52, 9);
  ASSERT_TRUE(f.update_upgrade_prices(n));
  EXPECT_EQ(f.gem_search.cost.stone, 9u);
  n.resize(50);
  r = f.update_upgrade_prices(n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "gem_search_cost");
}

TEST(FortressUnits, UnitsResourcesLevelsAndPrices) {
  Fortress f;
  // The twelve numbers are grouped by field and not by unit: three counts, three amounts in
  // training, three start times and three finish times, in the order Soldier, Magician, Archer.
  // Position 7 is therefore the Magician's start and position 11 the Archer's finish.
  ASSERT_TRUE(
      f.update_units(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 0, 1700000000, 0, 0, 0, 1700003600}, 0));
  EXPECT_EQ(f.units[FortressUnitType::Soldier].count, 1);
  EXPECT_EQ(f.units[FortressUnitType::Archer].in_training, 6);
  EXPECT_EQ(f.units[FortressUnitType::Magician].training.start, clock::LocalTime(1700000000s));
  EXPECT_EQ(f.units[FortressUnitType::Archer].training.finish, clock::LocalTime(1700003600s));

  std::vector<std::int64_t> storage(16);
  // Position i holds 100 + i, so an expected 112 means position 12. Position 11 is replaced below
  // because it is read as a time.
  for (std::size_t i = 0; i < storage.size(); ++i)
    storage[i] = static_cast<std::int64_t>(100 + i);
  storage[11] = 1700000000;
  ASSERT_TRUE(f.update_resources(storage, 0));
  const FortressResource& wood = f.resources[FortressResourceType::Wood];
  const FortressResource& stone = f.resources[FortressResourceType::Stone];
  const FortressResource& xp = f.resources[FortressResourceType::Experience];
  EXPECT_EQ(wood.production.last_collectable, 100u);
  EXPECT_EQ(stone.production.limit, 104u);
  EXPECT_EQ(wood.limit, 106u);
  EXPECT_EQ(stone.limit, 107u);
  EXPECT_EQ(xp.production.per_hour, 110u);
  EXPECT_EQ(wood.limit_next_level, 112u);
  EXPECT_EQ(stone.secret_storage.limit, 115u);
  EXPECT_EQ(xp.limit, 0u) << "experience has no storage limits";
  EXPECT_EQ(f.last_collectable_updated, clock::LocalTime(1700000000s));

  // Wood is read whole before Stone: a list cut at 13 sets Wood's next-level limit and fails on its
  // secret storage.
  Fortress g;
  storage.resize(13);
  auto r = g.update_resources(storage, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().index(), 14u);
  EXPECT_EQ(g.resources[FortressResourceType::Wood].limit_next_level, 112u);
  EXPECT_EQ(g.resources[FortressResourceType::Stone].limit, 0u) << "Stone is not reached";

  // The leading 99 is not a level: the Soldier's level comes from position 1 and the Archer's from
  // position 3.
  ASSERT_TRUE(f.update_unit_levels(std::vector<std::int64_t>{99, 4, 5, 6}));
  EXPECT_EQ(f.units[FortressUnitType::Soldier].level, 4);
  EXPECT_EQ(f.units[FortressUnitType::Archer].level, 6);
  // Upgrade prices come in groups of three, starting with the next level and ending with the stone
  // price. The Magician's group starts at position 3, hence next level 4.
  ASSERT_TRUE(f.update_unit_upgrade_prices(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(f.units[FortressUnitType::Magician].upgrade_next_lvl, 4u);
  EXPECT_EQ(f.units[FortressUnitType::Archer].upgrade_cost.stone, 9u);
  // Training prices are groups of four like a `FortressCost`. The Archer's group ends in -1, which
  // shows that the rule for negative prices applies here too.
  ASSERT_TRUE(f.update_unit_prices(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1}));
  EXPECT_EQ(f.units[FortressUnitType::Archer].training.cost.stone, kMax);
}

// The limits are multiples of building levels: three Soldiers per Barracks level (5 gives 15), one
// Magician per MagesTower level (4 gives 4) and two Archers per ArcheryGuild level (3 gives 6).
TEST(FortressUnits, LimitsFollowTheBuildings) {
  Fortress f;
  f.buildings[FortressBuildingType::Barracks].level = 5;
  f.buildings[FortressBuildingType::MagesTower].level = 4;
  f.buildings[FortressBuildingType::ArcheryGuild].level = 3;
  f.derive_unit_limits();
  EXPECT_EQ(f.units[FortressUnitType::Soldier].limit, 15);
  EXPECT_EQ(f.units[FortressUnitType::Magician].limit, 4);
  EXPECT_EQ(f.units[FortressUnitType::Archer].limit, 6);
}

TEST(OtherFortress, InfoFillsSixFields) {
  OtherFortress o;
  ASSERT_TRUE(o.update(std::vector<std::int64_t>{7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(o.upgrade_count, 7u);
  EXPECT_EQ(o.fortifications_level, 8);
  EXPECT_EQ(o.mage_count, 9);
  EXPECT_EQ(o.soldier_advice, 10);
  EXPECT_EQ(o.lootable_wood, 11u);
  EXPECT_EQ(o.lootable_stone, 12u);
  // Five numbers leave the sixth field without a value, and the update reports a failure.
  EXPECT_FALSE(o.update(std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// An "owntower" list: buildings at 448, units at 146 + 148k, production from 459.
std::vector<std::int64_t> tower(std::size_t size) {
  // `size` must be at least 446, because the unit loop writes up to position 445 without checking.
  std::vector<std::int64_t> n(size, 0);
  for (std::size_t i = 0; i < 10 && 448 + i < size; ++i)
    n[448 + i] = static_cast<std::int64_t>(i + 1);
  for (std::size_t k = 0; k < 3; ++k) {
    // Unit k gets 10k + 1 to 10k + 4, so the tens digit tells the unit and the last digit the
    // field. The second unit, the Troll, gets 11 to 14 at positions 294 to 297.
    n[146 + 148 * k] = static_cast<std::int64_t>(10 * k + 1);
    n[147 + 148 * k] = static_cast<std::int64_t>(10 * k + 2);
    n[148 + 148 * k] = static_cast<std::int64_t>(10 * k + 3);
    n[149 + 148 * k] = static_cast<std::int64_t>(10 * k + 4);
  }
  // From 459 on a position holds its own number, so an expected 463 names the position that was
  // read.
  for (std::size_t i = 459; i < size && i <= 475; ++i)
    n[i] = static_cast<std::int64_t>(i);
  // Positions 467 to 470 need real times and a building number. Number 10 is the Keeper, and the
  // zero at 469 makes the finish time empty. The size check keeps these writes inside a short
  // list.
  if (size > 472) {
    n[467] = 1700000000;
    n[468] = 10;
    n[469] = 0;
    n[470] = 1700000000;
  }
  return n;
}

TEST(UnderworldUpdate, FullTowerList) {
  Underworld u;
  ASSERT_TRUE(u.update(tower(476), 0));
  EXPECT_EQ(u.buildings[UnderworldBuildingType::HeartOfDarkness].level, 1);
  EXPECT_EQ(u.buildings[UnderworldBuildingType::Keeper].level, 10);
  const UnderworldUnit& troll = u.units[UnderworldUnitType::Troll];
  EXPECT_EQ(troll.upgraded_amount, 11);
  EXPECT_EQ(troll.count, 12);
  EXPECT_EQ(troll.total_attributes, 13u);
  EXPECT_EQ(troll.level, 14);
  EXPECT_EQ(u.units[UnderworldUnitType::Keeper].level, 24);
  EXPECT_EQ(u.production[UnderworldResourceType::Souls].last_collectable, 459u);
  EXPECT_EQ(u.production[UnderworldResourceType::Souls].limit, 460u);
  EXPECT_EQ(u.souls_limit, 461u);
  EXPECT_EQ(u.production[UnderworldResourceType::Souls].per_hour, 463u);
  EXPECT_EQ(u.production[UnderworldResourceType::Silver].per_hour, 466u);
  EXPECT_EQ(u.production[UnderworldResourceType::ThirstForAdventure].last_collectable, 473u);
  EXPECT_EQ(u.production[UnderworldResourceType::ThirstForAdventure].per_hour, 475u);
  EXPECT_EQ(u.last_collectable_update, clock::LocalTime(1700000000s));
  EXPECT_EQ(u.upgrade_building, UnderworldBuildingType::Keeper) << "number 10 is the Keeper";
  EXPECT_FALSE(u.upgrade_finish);
  EXPECT_EQ(u.upgrade_begin, clock::LocalTime(1700000000s));
  EXPECT_EQ(u.lure_level, 471);
  EXPECT_EQ(u.lured_today, 472);
}

TEST(UnderworldUpdate, ShortTowerFailsAfterTheUnits) {
  Underworld u;
  // With 460 numbers the last position is 459. The buildings, the units and the first souls value
  // are read, then position 460 is missing.
  auto r = u.update(tower(460), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::ResponseTooShort);
  EXPECT_EQ(r.error().name(), "uu sould max in building");
  EXPECT_EQ(r.error().index(), 460u);
  EXPECT_EQ(u.buildings[UnderworldBuildingType::GoldPit].level, 3);
  EXPECT_EQ(u.units[UnderworldUnitType::Keeper].count, 22);
  EXPECT_EQ(u.production[UnderworldResourceType::Souls].last_collectable, 459u);
}

TEST(UnderworldUpdate, UpgradeBuildingNumbers) {
  struct Case {
    std::int64_t number;
    std::optional<UnderworldBuildingType> building;
    bool debug_line;
  };
  for (const Case& c : {Case{0, std::nullopt, false}, Case{1, UnderworldBuildingType::HeartOfDarkness, false},
                        Case{10, UnderworldBuildingType::Keeper, false}, Case{11, std::nullopt, true}}) {
    LogCapture logs;
    auto n = tower(476);
    n[468] = c.number;
    // The building number is read from position 468 by a static function, so these cases need
    // neither an `Underworld` object nor a check of the other fields.
    auto b = Underworld::upgrade_building_from_list(n);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, c.building) << c.number;
    EXPECT_EQ(logs.contains("There might be a new u building upgrade -> 11"), c.debug_line) << c.number;
  }
}

TEST(UnderworldPrices, BuildingPricesStopOnACutGroup) {
  Underworld u;
  // Prices are groups of three: time, silver, souls. The 29 numbers fill nine groups and two
  // thirds of the tenth, so the Adventuromatic in ninth place keeps 24, 25 and 26 while the Keeper
  // fails on its souls.
  std::vector<std::int64_t> n(29);
  for (std::size_t i = 0; i < n.size(); ++i)
    n[i] = static_cast<std::int64_t>(i);
  n[1] = -1;
  auto r = u.update_building_prices(n);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::ResponseTooShort);
  EXPECT_EQ(r.error().name(), "u sould cost");
  EXPECT_EQ(r.error().index(), 2u) << "the position within the group";
  EXPECT_EQ(u.buildings[UnderworldBuildingType::HeartOfDarkness].upgrade_cost.silver, kMax);
  EXPECT_EQ(u.buildings[UnderworldBuildingType::Adventuromatic].upgrade_cost.souls, 26u);
  EXPECT_EQ(u.buildings[UnderworldBuildingType::Adventuromatic].upgrade_cost.time, clock::Nanos(24s));
  EXPECT_EQ(u.buildings[UnderworldBuildingType::Keeper].upgrade_cost.souls, 0u) << "the tenth is not set";

  n.resize(28);
  r = u.update_building_prices(n);
  EXPECT_EQ(r.error().name(), "u silver cost");
  EXPECT_EQ(r.error().index(), 1u);
  // With 27 numbers the tenth group is missing altogether. The error then names the list, and its
  // index counts from the start of the list instead of from the start of the group.
  n.resize(27);
  r = u.update_building_prices(n);
  EXPECT_EQ(r.error().name(), "underworld building prices");
  EXPECT_EQ(r.error().index(), 27u);
}

TEST(UnderworldPrices, UnitPrices) {
  Underworld u;
  ASSERT_TRUE(u.update_unit_prices(std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(u.units[UnderworldUnitType::Goblin].upgrade_next_lvl, 1);
  EXPECT_EQ(u.units[UnderworldUnitType::Troll].upgrade_cost.silver, 5u);
  EXPECT_EQ(u.units[UnderworldUnitType::Keeper].upgrade_cost.souls, 9u);
  // Four numbers cover the Goblin and the Troll's next level. The missing silver price is reported
  // at index 4, counted over the whole list, unlike in a cut group of building prices.
  auto r = u.update_unit_prices(std::vector<std::int64_t>{1, 2, 3, 4});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().index(), 4u);
}

}  // namespace
}  // namespace korva_sf_core::gamestate
