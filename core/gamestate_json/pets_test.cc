/*
 * Pins the JSON of the pets state, writing each value through both to get the unsorted dump and
 * the sorted view. Small values are compared as whole texts, which fixes key names, order and
 * nulls. The full pets object is checked by picking members out of the parsed value, with the dump
 * used where order matters.
 */
#include "core/gamestate_json/pets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

namespace gs = gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::keys_in_order;

TEST(PetsJson, ExplorationIsTagged) {
  FakeClock clock;
  auto finished = both(clock, gs::HabitatExploration{true, 0, 0});
  EXPECT_EQ(finished.dump, R"("Finished")");
  auto exploring = both(clock, gs::HabitatExploration{false, 12, 140});
  EXPECT_EQ(exploring.dump, R"({"Exploring":{"fights_won":12,"next_fight_lvl":140}})");
  EXPECT_EQ(exploring.view, R"({"Exploring":{"fights_won":12,"next_fight_lvl":140}})");
}

// The same pet is written first without stats, giving null, then with them.
TEST(PetsJson, PetWithAndWithoutStats) {
  FakeClock clock;
  gs::Pet pet;
  pet.id = 41;
  pet.level = 0;
  pet.element = gs::HabitatType::Fire;
  EXPECT_EQ(both(clock, pet).dump,
            R"({"id":41,"level":0,"fruits_today":0,"element":"Fire","stats":null,"can_be_found":false})");

  gs::PetStats stats;
  // Larger than 32 bits can hold, so a narrowed id would show up as a different number.
  stats.id = 9000000000ULL;
  stats.level = 100;
  stats.armor = 50;
  stats.class_ = gs::Class::Scout;
  stats.attributes.values = {1, 2, 3, 4, 5};
  stats.min_damage = 10;
  stats.max_damage = 20;
  // Differs from the pet's own Fire, so mixing up the two element fields would be noticed. The
  // bonus attributes are left unset and come out as five zeros.
  stats.element = gs::HabitatType::Water;
  pet.stats = stats;
  pet.can_be_found = true;
  auto b = both(clock, pet);
  EXPECT_EQ(b.dump,
            R"({"id":41,"level":0,"fruits_today":0,"element":"Fire","stats":{"id":9000000000,"level":100,)"
            R"("armor":50,"class":"Scout","attributes":{"Strength":1,"Dexterity":2,"Intelligence":3,)"
            R"("Constitution":4,"Luck":5},"bonus_attributes":{"Strength":0,"Dexterity":0,"Intelligence":0,)"
            R"("Constitution":0,"Luck":0},"min_damage":10,"max_damage":20,"element":"Water"},)"
            R"("can_be_found":true})");
  EXPECT_EQ(b.view,
            R"({"can_be_found":true,"element":"Fire","fruits_today":0,"id":41,"level":0,"stats":{"armor":50,)"
            R"("attributes":{"Constitution":4,"Dexterity":2,"Intelligence":3,"Luck":5,"Strength":1},)"
            R"("bonus_attributes":{"Constitution":0,"Dexterity":0,"Intelligence":0,"Luck":0,"Strength":0},)"
            R"("class":"Scout","element":"Water","id":9000000000,"level":100,"max_damage":20,)"
            R"("min_damage":10}})");
}

TEST(PetsJson, FiveHabitatsOfTwentyAndTheOpponent) {
  FakeClock clock;
  gs::Pets pets;
  pets.rank = 0;
  // Only Earth gets progress of its own. The other habitats stay as default construction leaves
  // them.
  pets.habitats[gs::HabitatType::Earth].exploration = {false, 3, 7};
  auto b = both(clock, pets);

  // Order has to be read from the dump, because the view would list Earth first.
  const std::vector<std::string> order = keys_in_order(b.dump, "habitats");
  EXPECT_EQ(order, (std::vector<std::string>{"Shadow", "Light", "Earth", "Fire", "Water"}));
  for (const char* h : {"Shadow", "Light", "Earth", "Fire", "Water"}) {
    // Stops the test on a wrong size before slot 19 is read. Indexing past the end of a non-const
    // JSON array would quietly extend it with nulls.
    ASSERT_EQ(b.value["habitats"][h]["pets"].size(), 20u) << h;
    // The last slot already carries its habitat's element, although the test never sets it.
    EXPECT_EQ(b.value["habitats"][h]["pets"][19]["element"], h);
  }
  EXPECT_EQ(b.value["habitats"]["Earth"]["exploration"]["Exploring"]["fights_won"], 3);
  EXPECT_EQ(b.value["rank"], 0);
  // Objects compare by content here, so the key order in this text does not matter.
  EXPECT_EQ(b.value["opponent"],
            nlohmann::json::parse(R"({"id":0,"pet_count":0,"level_total":0,"next_free_battle":null,)"
                                  R"("reroll_date":null,"habitat":null})"));
  EXPECT_TRUE(b.value["next_free_exploration"].is_null());
  EXPECT_EQ(b.value["atr_bonus"].size(), 5u);
  // rfind with position 0 can match only at the start, so a result of 0 means the dump begins with
  // this prefix.
  EXPECT_EQ(b.dump.rfind(R"({"total_collected":0,"rank":0,"honor":0,"max_pet_level":0,"opponent":{)", 0), 0u);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
