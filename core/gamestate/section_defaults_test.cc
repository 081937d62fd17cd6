/*
 * Checks that the maps of a dropped section come back in their own nodes with nothing left of the
 * old values. Two tests drive the spares template directly with small maps; the third goes through
 * drop_section and compares the JSON text of new sections before and after. Spares are kept per
 * thread and per key and value type, so the two direct tests use different value types and cannot
 * take each other's maps.
 */
#include "core/gamestate/section_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/gamestate/fortress.h"
#include "core/gamestate/unlockables.h"
#include "core/gamestate_json/fortress.h"
#include "core/gamestate_json/out_testing.h"
#include "core/gamestate_json/pets.h"
#include "core/gamestate_json/underworld.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate {
namespace {

using namespace std::chrono_literals;

template <class T>
std::string text_of(const T& value) {
  korva_testing::FakeClock clock;
  return gamestate_json::testing::both(clock, value).dump;
}

// Trivially copyable in spite of its member initialisers, so give_back resets it by memcpy; the
// std::string maps of the next test go through plain assignment.
struct Plain {
  int a = 0;
  long b = 7;
};

TEST(SectionSpares, AGivenBackMapReturnsWithTheDefaultsInItsOwnNodes) {
  using Spares = section_defaults::Spares<int, Plain>;
  const std::map<int, Plain> defaults{{1, {}}, {2, {3, 4}}, {5, {6, 7}}};
  std::map<int, Plain> used = Spares::take(defaults);
  used[1].a = 9;
  used[5].b = -1;
  // Moving a std::map keeps its nodes, so this address stays valid through give_back and take; a
  // copy would show another one.
  const Plain* node = &used.at(2);
  Spares::give_back(used, defaults);
  EXPECT_TRUE(used.empty());

  std::map<int, Plain> again = Spares::take(defaults);
  EXPECT_EQ(&again.at(2), node);
  ASSERT_EQ(again.size(), 3u);
  for (const auto& [key, value] : defaults) {
    EXPECT_EQ(again.at(key).a, value.a) << key;
    EXPECT_EQ(again.at(key).b, value.b) << key;
  }
  // None left: a copy.
  std::map<int, Plain> copy = Spares::take(defaults);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.at(5).b, 7);
}

TEST(SectionSpares, OnlyMapsWithTheDefaultKeysAreKeptAndOnlyAFew) {
  using Spares = section_defaults::Spares<int, std::string>;
  const std::map<int, std::string> defaults{{1, "one"}, {2, "two"}};
  // Has the size of the defaults, so it is refused only at its second key (3 against 2), after the
  // value of key 1 was already set back. The other two fail the size check.
  std::map<int, std::string> other_key{{1, "x"}, {3, "y"}};
  std::map<int, std::string> extra_key{{1, "x"}, {2, "y"}, {3, "z"}};
  std::map<int, std::string> missing_key{{2, "y"}};
  for (auto* odd : {&other_key, &extra_key, &missing_key}) {
    const auto before = odd->size();
    Spares::give_back(*odd, defaults);
    EXPECT_EQ(odd->size(), before);  // left to the caller
  }
  std::map<int, std::string> a{{1, "a"}, {2, "b"}};
  std::map<int, std::string> b{{1, "c"}, {2, "d"}};
  std::map<int, std::string> c{{1, "e"}, {2, "f"}};
  Spares::give_back(a, defaults);
  Spares::give_back(b, defaults);
  Spares::give_back(c, defaults);
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.size(), 2u);  // the spares were full
  // Two takes empty the spares and the third copies the defaults; the results must not differ.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Spares::take(defaults), defaults) << i;
  }
}

TEST(SectionSpares, ADroppedSectionLeavesTheNextOneAsNew) {
  // Taken before this test drops anything, as the reference for the comparisons at its end.
  const std::string fresh_fortress = text_of(Fortress{});
  const std::string fresh_underworld = text_of(Underworld{});
  const std::string fresh_pets = text_of(Pets{});

  std::optional<Fortress> fortress(std::in_place);
  fortress->buildings[FortressBuildingType::Barracks].level = 7;
  fortress->units[FortressUnitType::Archer].training.finish = clock::LocalTime(5s);
  fortress->resources[FortressResourceType::Wood].current = 900;
  fortress->honor = 5;
  drop_section(fortress);
  EXPECT_FALSE(fortress);

  std::optional<Underworld> underworld(std::in_place);
  underworld->buildings[UnderworldBuildingType::HeartOfDarkness].level = 3;
  underworld->units[UnderworldUnitType::Goblin].count = 4;
  underworld->production[UnderworldResourceType::Souls].per_hour = 11;
  drop_section(underworld);
  EXPECT_FALSE(underworld);

  std::optional<Pets> pets(std::in_place);
  pets->habitats[HabitatType::Water].fruits = 9;
  // A change one level down, inside a habitat, must be undone as well.
  pets->habitats[HabitatType::Light].pets[4].level = 12;
  pets->habitats[HabitatType::Light].pets[4].stats.emplace().armor = 3;
  pets->rank = 2;
  drop_section(pets);
  EXPECT_FALSE(pets);

  EXPECT_EQ(text_of(Fortress{}), fresh_fortress);
  EXPECT_EQ(text_of(Underworld{}), fresh_underworld);
  EXPECT_EQ(text_of(Pets{}), fresh_pets);

  // Nothing to drop: nothing happens.
  std::optional<Pets> none;
  drop_section(none);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace korva_sf_core::gamestate
