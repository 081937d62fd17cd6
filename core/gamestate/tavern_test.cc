/*
 * Feeds hand-built number lists to the tavern readers and checks the fields they fill, the
 * fallbacks they choose and the messages they log. The positions set in each list show the layout
 * a reader expects. Tests that check messages create their LogCapture before the first parse, and
 * messages are asked for by log target. The query tests pass the time in through at_secs, so their
 * results do not depend on the real clock.
 */
#include "core/gamestate/tavern.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using Nums = std::vector<std::int64_t>;

clock::LocalTime at_secs(std::int64_t secs) {
  return clock::LocalTime(std::chrono::seconds(secs));
}

TEST(TavernQuests, GroupsOfSevenFromIndexTwo) {
  LogCapture logs;
  Tavern t;
  // Fifteen numbers hold one whole group at 2 to 8 and six numbers of a second at 9 to 14. The
  // missing last number is why quests[1] must keep the 7 set below.
  Nums n(2 + 13, 0);
  n[2 + 2] = -139, n[2 + 3] = 2, n[2 + 4] = 600, n[2 + 5] = 50, n[2 + 6] = 100;
  t.quests[1].base_silver = 7;
  ASSERT_TRUE(t.update_quests(n));
  EXPECT_EQ(t.quests[0].monster_id, 139);
  EXPECT_EQ(t.quests[0].location_id, Location::SkullIsland);
  EXPECT_EQ(t.quests[0].base_length, 600u);
  EXPECT_EQ(t.quests[0].base_experience, 50u);
  EXPECT_EQ(t.quests[0].base_silver, 100u);
  EXPECT_EQ(t.quests[1].base_silver, 7u) << "an incomplete group leaves its quest";

  Quest q;
  const Nums g1{0, 0, 5, 0, -1, 0, 0};
  q.update(g1);
  EXPECT_EQ(q.monster_id, 0);
  EXPECT_EQ(q.base_length, 100000u);
  EXPECT_EQ(q.location_id, Location::SprawlingJungle);
  // Drops what the first update logged, so the message about location 22 can only come from the
  // second.
  logs.clear();
  const Nums g2{0, 0, 0, 22, 1, 1, 1};
  q.update(g2);
  EXPECT_EQ(q.location_id, Location::SprawlingJungle);
  EXPECT_TRUE(logs.contains("There might be a new quest location id -> 22"));
}

TEST(TavernAction, Parse) {
  LogCapture logs;
  auto guard = CurrentAction::parse(1, 300, at_secs(5000));
  EXPECT_EQ(guard.kind, CurrentAction::Kind::CityGuard);
  EXPECT_EQ(guard.hours, 10);
  EXPECT_TRUE(logs.contains("Invalid value for city guard time in server response: 300"));
  auto quest = CurrentAction::parse(2, 1, std::nullopt);
  EXPECT_EQ(quest.quest_idx, 1);
  EXPECT_EQ(quest.busy_until, clock::LocalTime{});
  EXPECT_EQ(CurrentAction::parse(4, 0, at_secs(1)).kind, CurrentAction::Kind::Expedition);
  // The unknown kind gets a busy_until although no time is passed in. Its message is the only one
  // under the tavern target, so the guard warning above must go to another target.
  auto unknown = CurrentAction::parse(3, 7, std::nullopt);
  EXPECT_EQ(unknown.kind, CurrentAction::Kind::Unknown);
  EXPECT_TRUE(unknown.busy_until);
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::tavern"),
            std::vector<std::string>{"Unknown action id combination: 3, 7"});
}

TEST(TavernExpeditions, OffersAndOnceReportedTargets) {
  // Reported targets are remembered for the whole process; without this reset an earlier report of
  // target 4 would silence the message expected below.
  tavern::reset_reported_targets();
  LogCapture logs;
  // Two offers of eight numbers, at 0 and 8, plus one left over that sets off the size warning.
  // The -1 at index 6 becomes 600 seconds.
  Nums n(17, 0);
  n[0] = 22, n[4] = 3, n[5] = 99, n[6] = -1, n[7] = 1;
  n[8] = 4, n[15] = 2;
  auto offers = AvailableExpedition::list_from_numbers(n);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].target, ExpeditionThing::Dragon);
  EXPECT_EQ(offers[0].location_1, Location::EvernightForest);
  EXPECT_EQ(offers[0].thirst_for_adventure_sec, 600u);
  EXPECT_EQ(offers[0].special, ExpeditionSpecial::Egg);
  EXPECT_EQ(offers[1].target, ExpeditionThing::Unknown);
  EXPECT_EQ(offers[1].special, ExpeditionSpecial::DailyTask);
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::tavern").size(), 1u) << "the weird-size warning";
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate"),
            std::vector<std::string>{"Expedition target 4 is not in ExpeditionThing yet"});
  AvailableExpedition::list_from_numbers(Nums{4, 0, 0, 0, 1, 1, 1, 0});
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate").size(), 1u) << "reported once per process";
}

TEST(TavernExpeditions, StateBossHalftimeCrossroad) {
  LogCapture logs;
  Expedition x;
  // Ten numbers are too few: the reader fails at index 13, and the checks after it show that
  // fields read before that point keep their new values.
  Nums state(10, 0);
  state[0] = 3, state[2] = 4, state[3] = 22, state[7] = 300, state[8] = 5;
  auto r = x.update_state(state, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().index(), 13u);
  EXPECT_EQ(x.floor_stage, 4);
  EXPECT_EQ(x.target_thing, ExpeditionThing::Dragon);
  EXPECT_EQ(x.target_current, 100) << "300 does not fit";
  EXPECT_EQ(x.target_amount, 5);
  EXPECT_EQ(x.current_floor, 3);

  ASSERT_TRUE(x.update_boss(Nums{-77}));
  EXPECT_EQ(x.boss.id, 77);
  EXPECT_EQ(x.boss.items, 0);
  ASSERT_TRUE(x.update_boss(Nums{-1, 400}));
  EXPECT_EQ(x.boss.items, 3);
  EXPECT_FALSE(x.update_boss(Nums{}));

  // After the boss id come pairs, here 4, 100 and 3, -5; the negative amount is kept as 0.
  ASSERT_TRUE(x.update_halftime(Nums{-9, 4, 100, 3, -5}));
  EXPECT_EQ(x.halftime_for_boss_id, 9);
  ASSERT_EQ(x.rewards.size(), 2u);
  EXPECT_EQ(x.rewards[1].amount, 0u);

  x.update_encounters(Nums{22, 5, 9999, 7, 1});
  ASSERT_EQ(x.encounters.size(), 2u);
  EXPECT_EQ(x.encounters[1].typ, ExpeditionThing::Unknown);
  EXPECT_TRUE(logs.contains("weird encounters: [22, 5, 9999, 7, 1]"));
}

TEST(TavernQueries, StageOpenAndIdle) {
  Expedition x;
  // The same record answers by time: before 100 it waits, and after it floor 10 means finished and
  // floor 7 means encounters.
  x.floor_stage = 4;
  x.busy_until = at_secs(100);
  x.current_floor = 10;
  EXPECT_EQ(x.stage(at_secs(50)).kind, ExpeditionStage::Kind::Waiting);
  EXPECT_EQ(x.stage(at_secs(150)).kind, ExpeditionStage::Kind::Finished);
  x.current_floor = 7;
  EXPECT_EQ(x.stage(at_secs(150)).kind, ExpeditionStage::Kind::Encounters);
  x.floor_stage = 9;
  EXPECT_EQ(x.stage(at_secs(150)).kind, ExpeditionStage::Kind::Unknown);

  Expeditions e;
  EXPECT_FALSE(e.is_open(at_secs(5)));
  e.start = at_secs(1), e.end = at_secs(10);
  EXPECT_TRUE(e.is_open(at_secs(5)));
  EXPECT_FALSE(e.is_open(at_secs(10)));

  Tavern t;
  EXPECT_TRUE(t.is_idle(at_secs(0)));
  t.current_action.kind = CurrentAction::Kind::Quest;
  EXPECT_FALSE(t.is_idle(at_secs(0)));
  t.current_action.kind = CurrentAction::Kind::CityGuard;
  EXPECT_FALSE(t.is_idle(at_secs(0)));
  t.current_action.kind = CurrentAction::Kind::Expedition;
  EXPECT_TRUE(t.is_idle(at_secs(0))) << "no expedition record";
  t.expeditions.active = x;
  // x was left with stage 9 and floor 7 above, so the copy is set back to a state that waits until
  // 100 and is finished after it.
  t.expeditions.active->floor_stage = 4;
  t.expeditions.active->current_floor = 10;
  EXPECT_FALSE(t.is_idle(at_secs(50)));
  EXPECT_TRUE(t.is_idle(at_secs(150)));
}

TEST(TavernDice, Reward) {
  auto typ = DiceGame::reward_type_from_list(std::vector<std::uint32_t>{2, 100});
  ASSERT_TRUE(typ);
  EXPECT_EQ(*typ, DiceType::Silver);
  // The type is one below the raw number, so the error for 8 carries 7. The amount is read without
  // looking at the type.
  auto bad = DiceGame::reward_type_from_list(std::vector<std::uint32_t>{8, 100});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().name(), "dice reward");
  EXPECT_EQ(bad.error().value(), "7");
  EXPECT_EQ(DiceGame::reward_amount_from_list(std::vector<std::uint32_t>{8, 100}).value(), 100u);
  EXPECT_FALSE(DiceGame::reward_amount_from_list(std::vector<std::uint32_t>{8}));
  EXPECT_FALSE(DiceGame::reward_type_from_list(std::vector<std::uint32_t>{}));
}

}  // namespace
}  // namespace korva_sf_core::gamestate
