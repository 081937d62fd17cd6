/*
 * Checks the JSON form of the Hall of Fame, once with nothing but a total and once with rows in
 * every list. Each test builds a HallOfFames, passes it to both() and compares the dump, which has
 * keys in the order written, with the sorted form in view or value.
 */
#include "core/gamestate_json/hall_of_fame.h"

#include <gtest/gtest.h>

#include "core/gamestate/social.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace korva_sf_core::gamestate;
using korva_testing::FakeClock;
using testing::both;

// Only the players' total is set, so 12 stands beside an empty list and the other five totals must
// be null.
TEST(HallOfFameJson, EmptyListsAndUnsetTotals) {
  FakeClock clock;
  HallOfFames h;
  h.players_total = 12;
  auto b = both(clock, h);
  EXPECT_EQ(b.dump,
            R"({"players_total":12,"players":[],"guilds_total":null,"guilds":[],"fortresses_total":null,)"
            R"("fortresses":[],"pets_total":null,"pets":[],"hellevator_total":null,"hellevator":[],)"
            R"("underworlds_total":null,"underworlds":[]})");
  EXPECT_EQ(b.view,
            R"({"fortresses":[],"fortresses_total":null,"guilds":[],"guilds_total":null,"hellevator":[],)"
            R"("hellevator_total":null,"pets":[],"pets_total":null,"players":[],"players_total":12,)"
            R"("underworlds":[],"underworlds_total":null})");
}

// One row or more for each list, with values picked at the edges: missing guilds and flags, a
// quoted name, a negative number and the ends of integer ranges.
TEST(HallOfFameJson, RowsOfEveryList) {
  FakeClock clock;
  HallOfFames h;
  h.players_total = 2;
  h.players.push_back({1, "Ann \"A\"", "Knights", 300, 9000, Class::Bard, Flag::Albania});
  h.players.push_back({2, "Bob", std::nullopt, 12, 0, Class::Warrior, std::nullopt});
  h.guilds_total = 1;
  h.guilds.push_back({"Knights", 4, "Ann", 50, 777, true});
  // A total of 0 beside one row shows that the total is written as held and not counted from the
  // list.
  h.fortresses_total = 0;
  h.fortresses.push_back({"Cid", 3, std::nullopt, 20, 100});
  h.pets_total = 5;
  h.pets.push_back({"Dee", 7, "Owls", 80, 55, -3});
  h.hellevator_total = 9;
  // 4294967295 is the largest unsigned 32-bit number and must not turn negative or be cut.
  h.hellevator.push_back({4294967295u, "Eve", 12});
  h.underworlds_total = 1;
  // The smallest signed 64-bit number. It is written as a subtraction because 9223372036854775808
  // does not fit a long long literal.
  h.underworlds.push_back({1, "Fay", std::nullopt, 33, 44, -9223372036854775807LL - 1});
  // Added after the other lists were filled, yet it must come third among the players.
  h.players.push_back({3, "Gus", std::nullopt, 1, 1, Class::Mage, Flag::World});
  auto b = both(clock, h);
  EXPECT_EQ(
      b.dump,
      R"({"players_total":2,"players":[)"
      R"({"rank":1,"name":"Ann \"A\"","guild":"Knights","level":300,"honor":9000,"class":"Bard","flag":"Albania"},)"
      R"({"rank":2,"name":"Bob","guild":null,"level":12,"honor":0,"class":"Warrior","flag":null},)"
      R"({"rank":3,"name":"Gus","guild":null,"level":1,"honor":1,"class":"Mage","flag":"World"}],)"
      R"("guilds_total":1,"guilds":[{"name":"Knights","rank":4,"leader":"Ann","member_count":50,"honor":777,)"
      R"("is_attacked":true}],)"
      R"("fortresses_total":0,"fortresses":[{"name":"Cid","rank":3,"guild":null,"upgrade":20,"honor":100}],)"
      R"("pets_total":5,"pets":[{"name":"Dee","rank":7,"guild":"Owls","collected":80,"honor":55,"unknown":-3}],)"
      R"("hellevator_total":9,"hellevator":[{"rank":4294967295,"name":"Eve","tokens":12}],)"
      R"("underworlds_total":1,"underworlds":[{"rank":1,"name":"Fay","guild":null,"upgrade":33,"honor":44,)"
      R"("unknown":-9223372036854775808}]})");
  // The view sorts every row's keys; the lists keep their order.
  EXPECT_EQ(
      b.value["players"][0].dump(),
      R"({"class":"Bard","flag":"Albania","guild":"Knights","honor":9000,"level":300,"name":"Ann \"A\"","rank":1})");
  // Sorting touches the keys of objects only, so Gus is still at index 2.
  EXPECT_EQ(b.value["players"][2]["name"], "Gus");
  EXPECT_EQ(b.value["hellevator"][0].dump(), R"({"name":"Eve","rank":4294967295,"tokens":12})");
  EXPECT_EQ(b.value["pets"][0]["unknown"], -3);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
