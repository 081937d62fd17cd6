/*
 * Checks the built-in monster lists against fixed expected values, then the conversion of one
 * record into a Fighter, and last a run of battles between the two. The lists are asked for by
 * game number, which differs from the list index once a world has a gap in its numbers, so some
 * tests translate between the two. Adding, dropping or reordering rows in monsters.def can change
 * the sizes, the first and last rows and the element sets expected here.
 */
#include "core/simulate/constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/simulate/battle.h"

namespace korva_sf_core::simulate {
namespace {

using gamestate::Class;
using gamestate::ClassDungeon;
using gamestate::Dungeon;
using gamestate::LightDungeon;
using gamestate::ShadowDungeon;

// The int turns into std::size_t on the way, so a negative number would become a huge one and give
// an empty list.
std::span<const MonsterRecord> light(int n) {
  return constants::light_dungeon_monsters(n);
}
std::span<const MonsterRecord> shadow(int n) {
  return constants::shadow_dungeon_monsters(n);
}

TEST(Monsters, ListSizesAndLevelBounds) {
  for (int n = 0; n <= 36; ++n) {
    // Light number 31 is list 30, because the gap at 17 moves later lists down by one. Number 17
    // itself passes with 10 rows, the size of the first list it falls back to.
    const std::size_t want = n == 14 ? 100 : n == 31 ? 1000 : 10;
    EXPECT_EQ(light(n).size(), want) << n;
  }
  for (int n = 0; n <= 36; ++n) {
    const std::size_t want = n == 14 ? 1000 : n == 17 ? 30 : 10;
    EXPECT_EQ(shadow(n).size(), want) << n;
  }
  // The two numbered worlds end at 36, while the class world counts from 0 and ends at 3, so 37
  // and 4 are the first values past the end.
  EXPECT_TRUE(light(37).empty());
  EXPECT_TRUE(shadow(37).empty());
  EXPECT_TRUE(constants::class_dungeon_monsters(4).empty());

  // front() and back() are undefined on an empty span, so pass only lists that have rows.
  const auto bounds = [](std::span<const MonsterRecord> l) {
    return std::make_pair(l.front().level, l.back().level);
  };
  EXPECT_EQ(bounds(light(14)), std::make_pair(std::uint16_t{200}, std::uint16_t{398}));
  EXPECT_EQ(bounds(light(31)), std::make_pair(std::uint16_t{500}, std::uint16_t{833}));
  EXPECT_EQ(bounds(shadow(14)), std::make_pair(std::uint16_t{100}, std::uint16_t{501}));

  // The numbers without a dungeon fall back to the first list.
  EXPECT_EQ(light(17).data(), light(0).data());
  // Comparing data() shows that the very same records come back, not merely equal ones.
  EXPECT_EQ(shadow(30).data(), shadow(0).data());
  EXPECT_EQ(shadow(31).data(), shadow(0).data());
}

TEST(Monsters, TellingRows) {
  const MonsterRecord& first = light(0).front();
  EXPECT_EQ(first.level, 10);
  EXPECT_EQ(first.class_, Class::Mage);
  EXPECT_EQ(first.life, 1694U);
  EXPECT_EQ(first.attributes, (Attributes{48, 52, 104, 77, 47}));
  EXPECT_EQ(first.min_damage, 29U);
  EXPECT_EQ(first.max_damage, 52U);
  EXPECT_EQ(first.armor, 100U);
  EXPECT_EQ(first.element, kNoElement);
  const MonsterRecord& lord = light(0).back();
  EXPECT_EQ(lord.name, "Lord of Darkness");
  EXPECT_EQ(lord.level, 50);
  EXPECT_EQ(lord.class_, Class::Scout);
  EXPECT_EQ(lord.life, 114444U);

  const auto warriors = constants::class_dungeon_monsters(0);
  EXPECT_EQ(warriors.front().name, "Venturesome Viking");
  EXPECT_EQ(warriors.front().level, 250);
  EXPECT_EQ(warriors.front().life, 56475000U);
  EXPECT_EQ(warriors.back().name, "Ambessador of War");
  EXPECT_EQ(warriors.back().level, 335);
  EXPECT_EQ(warriors.back().life, 182700000U);

  EXPECT_EQ(light(8).back().name, "PyramidsofMadness monster #9");
  // 65535 is the largest value the 16-bit level can hold.
  EXPECT_EQ(light(8).back().level, 65535);
  EXPECT_EQ(shadow(8).back().name, "Shadow PyramidsOfMadness monster #9");
  EXPECT_EQ(shadow(8).back().level, 65535);
}

TEST(Monsters, ClassWorld) {
  const Class classes[] = {Class::Warrior, Class::Mage, Class::Scout, Class::Necromancer};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto list = constants::class_dungeon_monsters(i);
    // An empty list would let the loop below pass without checking anything, so the test stops
    // here.
    ASSERT_FALSE(list.empty());
    for (const MonsterRecord& m : list) {
      EXPECT_EQ(m.class_, classes[i]) << m.name;
      EXPECT_GE(m.level, 250);
      EXPECT_LE(m.level, 350);
    }
  }
}

TEST(Monsters, ElementsOnlyInTheirLists) {
  // By list number: light lists 17, 18, 20-24 and 30-35; shadow lists 18, 19, 21-25 and 30-34.
  const std::set<int> light_lists{17, 18, 20, 21, 22, 23, 24, 30, 31, 32, 33, 34, 35};
  const std::set<int> shadow_lists{18, 19, 21, 22, 23, 24, 25, 30, 31, 32, 33, 34};
  // A list must show all three elements or none at all. Single rows of an elemental list may still
  // have no element, since only the set gathered over the whole list is compared.
  const auto check = [](std::span<const MonsterRecord> list, bool elemental, const char* what, int n) {
    std::set<int> seen;
    for (const MonsterRecord& m : list) {
      if (m.element != kNoElement) seen.insert(m.element);
      EXPECT_TRUE(m.element <= 2 || m.element == kNoElement) << what << n;
    }
    if (elemental)
      EXPECT_EQ(seen, (std::set<int>{0, 1, 2})) << what << n;
    else
      EXPECT_TRUE(seen.empty()) << what << n;
  };
  // Undoes the shift of the lookup: list 17 is asked for as number 18. In the shadow world below,
  // list 30 is asked for as number 32, because 30 and 31 are skipped.
  for (int list = 0; list < 36; ++list)
    check(light(list < 17 ? list : list + 1), light_lists.count(list) > 0, "light ", list);
  for (int list = 0; list < 35; ++list)
    check(shadow(list < 30 ? list : list + 2), shadow_lists.count(list) > 0, "shadow ", list);
}

TEST(Monsters, ByDungeon) {
  EXPECT_EQ(constants::dungeon_monsters(Dungeon{LightDungeon::NordicGods}).data(), light(18).data());
  EXPECT_EQ(constants::dungeon_monsters(Dungeon{ShadowDungeon::MeetingRoom}).data(), shadow(36).data());
  EXPECT_EQ(constants::dungeon_monsters(Dungeon{ClassDungeon::Scout}).front().class_, Class::Scout);
  // Unknown must map to a number beyond 36, otherwise a real list would come back.
  EXPECT_TRUE(constants::dungeon_monsters(Dungeon{LightDungeon::Unknown}).empty());
}

TEST(FromMonster, Conversion) {
  // The record carries resistances and an element damage of 40 although it has no element, so the
  // zeros expected below show that the conversion drops them.
  MonsterRecord m{"Imp", 5000, {1, 2, 3, 4, 5}, 10, 20, 300, 40, {50, 60, 70}, kNoElement, 12, Class::Scout};
  Fighter f = Fighter::from_monster(m);
  EXPECT_EQ(f.display_name(), "Imp");
  EXPECT_EQ(f.life, 5000.0);
  EXPECT_EQ(f.attributes, (Attributes{1, 2, 3, 4, 5}));
  EXPECT_EQ(f.armor, 300U);
  EXPECT_EQ(f.resistances, (std::array<std::int32_t, 3>{0, 0, 0}));  // only with an element
  EXPECT_EQ(f.first_weapon.element, kNoElement);
  EXPECT_EQ(f.first_weapon.rune_value, 0U);
  EXPECT_EQ(f.second_weapon.element, kNoWeapon);
  // The damage range is filled in even for a fighter without a second weapon; the element marker
  // alone tells that there is none.
  EXPECT_EQ(f.second_weapon.min_damage, 10.0);
  EXPECT_EQ(f.crit_multiplier, 2.0);
  EXPECT_FALSE(f.has_reaction);

  m.element = 1;
  m.class_ = Class::Assassin;
  f = Fighter::from_monster(m);
  EXPECT_EQ(f.resistances, (std::array<std::int32_t, 3>{50, 60, 70}));
  EXPECT_EQ(f.first_weapon.element, 1);
  EXPECT_EQ(f.first_weapon.rune_value, 40U);
  EXPECT_EQ(f.second_weapon.element, 1);  // an Assassin's off hand
  EXPECT_EQ(f.second_weapon.max_damage, 20.0);
  // Each conversion draws a new id, even for the same record.
  EXPECT_NE(Fighter::from_monster(m).id, Fighter::from_monster(m).id);
}

TEST(FromMonster, DungeonGauntletRuns) {
  std::vector<Fighter> monsters;
  for (const MonsterRecord& m : light(0))
    monsters.push_back(Fighter::from_monster(m));
  Fighter hero = Fighter::from_monster(constants::class_dungeon_monsters(0).front());
  // Building the fighters above already drew ids from this generator. Seeding after that gives the
  // battles a fixed starting state, however many fighters were built.
  thread_generator() = Wyrand(5);
  EXPECT_EQ(simulate_battles(std::vector{hero}, monsters, 50, false).won, 50U);
  // The same fight with the sides swapped, so the first argument is now the losing side.
  EXPECT_EQ(simulate_battles(monsters, std::vector{hero}, 50, false).won, 0U);
}

}  // namespace
}  // namespace korva_sf_core::simulate
