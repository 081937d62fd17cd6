/*
 * Checks the JSON of daily and event tasks, their reward chests and the task types. Values are
 * built in memory and run through `both`, which gives the text in write order (`dump`), the tree
 * (`value`) and the text with sorted keys (`view`). The tests go from an empty state to a filled
 * one and then to single task types.
 */
#include "core/gamestate_json/tasks.h"

#include <gtest/gtest.h>

#include "core/gamestate/rewards.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace korva_sf_core::gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::local;

// The chests are fixed slots and not a list that grows, so an empty state still shows three of
// them on each side, while the task lists are empty.
TEST(TasksJson, EmptyTasksStillHaveThreeChestsOnEachSide) {
  FakeClock clock;
  auto b = both(clock, Tasks{});
  // The chest text serves both forms, since `opened`, `required_points` and `rewards` are already
  // in alphabetical order.
  const std::string chest = R"({"opened":false,"required_points":0,"rewards":[]})";
  const std::string chests = "[" + chest + "," + chest + "," + chest + "]";
  EXPECT_EQ(b.dump, R"({"daily":{"tasks":[],"rewards":)" + chests +
                        R"(},"event":{"theme":"Unknown","start":null,"end":null,"tasks":[],"rewards":)" +
                        chests + "}}");
  // With sorted keys `rewards` moves ahead of `tasks`, and `theme` goes last on the event side.
  EXPECT_EQ(b.view, R"({"daily":{"rewards":)" + chests + R"(,"tasks":[]},"event":{"end":null,"rewards":)" +
                        chests + R"(,"start":null,"tasks":[],"theme":"Unknown"}})");
}

TEST(TasksJson, TasksChestsAndDates) {
  FakeClock clock;
  Tasks t;
  // The numbers are `current`, `target` and `point_reward` in that order. Progress 7 is above the
  // target of 3 on purpose: it must come out unchanged.
  t.daily.tasks.push_back({TaskType::of(TaskType::Kind::DrinkBeer), 7, 3, 10});
  t.daily.tasks.push_back({TaskType::of(TaskType::Kind::BuyFromShop, ShopType::Magic), 0, 1, 5});
  // Only the middle chest is filled. The first and the last keep their defaults, so a mix-up of
  // positions would show.
  t.daily.rewards[1] = {true, 40, {{RewardType::of(RewardType::Kind::Silver), 500}}};
  t.event.theme = EventTaskTheme::Hellevator;
  t.event.start = local(2025, 3, 1);
  t.event.end = local(2025, 3, 8, 23, 59, 59);
  // Both counters hold the largest unsigned 64-bit number and the points the largest unsigned
  // 32-bit one, so a narrower or signed type on the way out would change the digits.
  t.event.tasks.push_back({TaskType::of(TaskType::Kind::Upgrade, AttributeType::Luck), 18446744073709551615u,
                           18446744073709551615u, 4294967295u});
  auto b = both(clock, t);
  // A task type with data is an object with one key, {"BuyFromShop":"Magic"}, next to the bare
  // string of DrinkBeer.
  EXPECT_EQ(b.value["daily"]["tasks"].dump(),
            R"([{"current":7,"point_reward":10,"target":3,"typ":"DrinkBeer"},)"
            R"({"current":0,"point_reward":5,"target":1,"typ":{"BuyFromShop":"Magic"}}])");
  EXPECT_EQ(b.value["daily"]["rewards"][1].dump(),
            R"({"opened":true,"required_points":40,"rewards":[{"amount":500,"typ":"Silver"}]})");
  EXPECT_EQ(b.value["event"]["theme"], "Hellevator");
  EXPECT_EQ(b.value["event"]["start"], "2025-03-01T00:00:00Z");
  EXPECT_EQ(b.value["event"]["end"], "2025-03-08T23:59:59Z");
  EXPECT_EQ(b.value["event"]["tasks"][0].dump(),
            R"({"current":18446744073709551615,"point_reward":4294967295,"target":18446744073709551615,)"
            R"("typ":{"Upgrade":"Luck"}})");
  // The text searched for runs from the opening brace to the comma after the second chest. It
  // fixes the key order within a task as well as the place of the filled chest behind the default
  // one.
  EXPECT_NE(
      b.dump.find(R"({"daily":{"tasks":[{"typ":"DrinkBeer","current":7,"target":3,"point_reward":10},)"
                  R"({"typ":{"BuyFromShop":"Magic"},"current":0,"target":1,"point_reward":5}],"rewards":[)"
                  R"({"opened":false,"required_points":0,"rewards":[]},)"
                  R"({"opened":true,"required_points":40,"rewards":[{"typ":"Silver","amount":500}]},)"),
      std::string::npos);
  // On the event side the theme and the two dates must come before the tasks.
  EXPECT_NE(b.dump.find(R"("event":{"theme":"Hellevator","start":"2025-03-01T00:00:00Z",)"
                        R"("end":"2025-03-08T23:59:59Z","tasks":[{"typ":{"Upgrade":"Luck"},)"),
            std::string::npos);
}

TEST(TasksJson, TaskKindsWithData) {
  FakeClock clock;
  struct Case {
    TaskType typ;
    const char* want;
  };
  // The rows take one example for each sort of data a task can carry here, such as a location, a
  // class, a dungeon or a habitat, and end with types that have none and give a bare string.
  const Case cases[] = {
      {TaskType::of(TaskType::Kind::TravelTo, Location::SkullIsland), R"({"TravelTo":"SkullIsland"})"},
      {TaskType::of(TaskType::Kind::WinFightsAgainst, Class::Bloodweaver),
       R"({"WinFightsAgainst":"Bloodweaver"})"},
      {TaskType::of(TaskType::Kind::DefeatMonstersLightDungeon, LightDungeon::MinesOfGloria),
       R"({"DefeatMonstersLightDungeon":"MinesOfGloria"})"},
      {TaskType::of(TaskType::Kind::DrinkPotion, PotionType::EternalLife),
       R"({"DrinkPotion":"EternalLife"})"},
      {TaskType::of(TaskType::Kind::FeedPetType, HabitatType::Water), R"({"FeedPetType":"Water"})"},
      {TaskType::of(TaskType::Kind::UpgradeArenaManagerBuilding, IdleBuildingType::Seat),
       R"({"UpgradeArenaManagerBuilding":"Seat"})"},
      {TaskType::of(TaskType::Kind::AddSocketToItem), R"("AddSocketToItem")"},
      {TaskType::of(TaskType::Kind::EarnMoneyFromExpeditions), R"("EarnMoneyFromExpeditions")"},
      {TaskType::of(TaskType::Kind::Unknown), R"("Unknown")"},
  };
  for (const Case& c : cases) {
    // One expected text serves both forms, because an object with a single key looks the same
    // sorted or not.
    auto b = both(clock, c.typ);
    EXPECT_EQ(b.dump, c.want);
    EXPECT_EQ(b.view, c.want);
  }
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
