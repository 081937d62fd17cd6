/*
 * Checks the JSON form of the Hellevator from no event at all up to a running one with most parts
 * filled. Each test passes a record to both() with a fake clock; dump shows the keys in the order
 * written, while view and value have them sorted. The clock's local offset decides how the dates
 * end, so the full test sets it before writing.
 */
#include "core/gamestate_json/hellevator.h"

#include <gtest/gtest.h>

#include "core/gamestate/unlockables.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace korva_sf_core::gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::local;

// Without an event the four keys are still there, each of them null.
TEST(HellevatorJson, NoEvent) {
  FakeClock clock;
  auto b = both(clock, Hellevator{});
  EXPECT_EQ(b.dump, R"({"start":null,"end":null,"collect_time_end":null,"active":null})");
  EXPECT_EQ(b.view, R"({"active":null,"collect_time_end":null,"end":null,"start":null})");
}

// A running event with default values only. It shows which parts become null, which become empty
// lists and which are written with zeros.
TEST(HellevatorJson, RunningEventWithoutExtras) {
  FakeClock clock;
  Hellevator h;
  h.start = local(2025, 3, 1);
  // Makes active present with its defaults, which is enough to get the nested object in place of
  // null.
  h.active.emplace();
  auto b = both(clock, h);
  // The raid times are always written, the shop always has three treats.
  const std::string treat =
      R"({"is_special":false,"typ":"Unknown","price":0,"duration":0,"effect_strength":0})";
  // The local start at midnight ends in Z because the clock's offset was not changed.
  EXPECT_EQ(
      b.dump,
      R"({"start":"2025-03-01T00:00:00Z","end":null,"collect_time_end":null,"active":{)"
      R"("key_cards":0,"current_floor":0,"points":0,"has_final_reward":false,"guild_points_today":0,)"
      R"("guild_rank":0,"guild_rank_of":0,"guild_raid_floors":[],)"
      R"("guild_raid_signup_start":"1970-01-01T00:00:00Z","guild_raid_start":"1970-01-01T00:00:00Z",)"
      R"("monster_rewards":[],"own_best_floor":0,"shop_items":[)" +
          treat + "," + treat + "," + treat +
          R"(],"current_treat":null,"next_card_generated":null,"next_reset":null,)"
          R"("start_contrib_date":null,"rewards_yesterday":null,"rewards_today":null,"rewards_next":null,)"
          R"("daily_treat_bonus":null,"current_monster":null,"earned_today":0,"earned_yesterday":0,)"
          R"("brackets":[]}})");
  EXPECT_EQ(b.value["active"]["shop_items"][2].dump(),
            R"({"duration":0,"effect_strength":0,"is_special":false,"price":0,"typ":"Unknown"})");
}

// Fills the nested records with edge values, then checks them one by one in sorted form and some
// again in written order.
TEST(HellevatorJson, RunningEventInFull) {
  FakeClock clock;
  // Puts local time an hour ahead of UTC. The time 14:05:09 set below keeps its digits and gains
  // +01:00; it is not shifted.
  clock.set_local_offset(std::chrono::hours(1));
  Hellevator h;
  HellevatorActive& a = h.active.emplace();
  a.key_cards = 3;
  // Takes a negative floor value, the largest unsigned 64-bit silver amount, a name with a quote
  // in it and an empty list for yesterday.
  a.guild_raid_floors.push_back({-5, 7, 10, 18446744073709551615u, {"ann", "b\"o"}, {}});
  a.guild_raid_signup_start = local(2025, 3, 7, 14, 5, 9);
  // The two rewards differ in form: Fruit must carry its habitat, while Souls must drop the Shadow
  // it was given.
  a.monster_rewards.push_back({{HellevatorMonsterRewardType::Kind::Fruit, HabitatType::Fire}, 2});
  a.monster_rewards.push_back({{HellevatorMonsterRewardType::Kind::Souls, HabitatType::Shadow}, 900});
  // Only slots 1 and 2 are changed, and the checks below read them by the same index.
  a.shop_items[1] = {true, HellevatorTreatType::ChocolateGoldCoin, 4, 5, 6};
  a.shop_items[2].typ = static_cast<HellevatorTreatType>(77);  // a code nobody named
  a.current_treat = HellevatorTreat{false, HellevatorTreatType::Electroshock, 0, 2, 9};
  a.rewards_today = HellevatorDailyReward{1, 10, 2, 300, 1, 40, 50, 3, 60, 70};
  a.daily_treat_bonus = HellevatorTreatBonus{HellevatorTreatBonusType::ExtraDamage, 15};
  a.current_monster = HellevatorMonster{-1, 200, MonsterElement::Cold};
  a.brackets = {1, 10, 100};
  auto b = both(clock, h);
  const nlohmann::json& v = b.value["active"];
  EXPECT_EQ(v["guild_raid_floors"].dump(),
            R"([{"point_reward":10,"silver_reward":18446744073709551615,"today":-5,)"
            R"("today_assigned":["ann","b\"o"],"yesterday":7,"yesterday_assigned":[]}])");
  EXPECT_EQ(v["guild_raid_signup_start"], "2025-03-07T14:05:09+01:00");
  EXPECT_EQ(v["monster_rewards"].dump(),
            R"([{"amount":2,"typ":{"Fruit":"Fire"}},{"amount":900,"typ":"Souls"}])");
  EXPECT_EQ(v["shop_items"][1]["typ"], "ChocolateGoldCoin");
  EXPECT_EQ(v["shop_items"][2]["typ"], "Unknown");
  EXPECT_EQ(v["current_treat"].dump(),
            R"({"duration":2,"effect_strength":9,"is_special":false,"price":0,"typ":"Electroshock"})");
  // Only today's rewards were set, so the days beside it must stay null.
  EXPECT_TRUE(v["rewards_yesterday"].is_null());
  EXPECT_TRUE(v["rewards_next"].is_null());
  EXPECT_EQ(v["daily_treat_bonus"].dump(), R"({"amount":15,"typ":"ExtraDamage"})");
  EXPECT_EQ(v["current_monster"].dump(), R"({"id":-1,"level":200,"typ":"Cold"})");
  EXPECT_EQ(v["brackets"].dump(), "[1,10,100]");
  // The dump keeps declaration order inside the nested records.
  EXPECT_NE(
      b.dump.find(R"("monster_rewards":[{"typ":{"Fruit":"Fire"},"amount":2},{"typ":"Souls","amount":900}])"),
      std::string::npos);
  // The ten values given in order above land under ten keys, so two swapped fields in the writer
  // would show here.
  EXPECT_NE(b.dump.find(
                R"("rewards_today":{"start_level":1,"end_level":10,"gold_chests":2,"silver":300,)"
                R"("fortress_chests":1,"wood":40,"stone":50,"blacksmith_chests":3,"arcane":60,"metal":70})"),
            std::string::npos);
  EXPECT_NE(b.dump.find(R"("current_monster":{"id":-1,"level":200,"typ":"Cold"})"), std::string::npos);
}

// Looks only at the typ key of small records, to cover names that the larger tests do not reach.
TEST(HellevatorJson, NamesOfTheSmallKinds) {
  FakeClock clock;
  // Takes any record type that both() accepts and gives back the JSON under its typ key.
  auto typ = [&](auto v) { return both(clock, v).value["typ"]; };
  EXPECT_EQ(typ(HellevatorTreatBonus{HellevatorTreatBonusType::Unknown, 0}), "Unknown");
  EXPECT_EQ(typ(HellevatorMonster{0, 0, MonsterElement::Fire}), "Fire");
  EXPECT_EQ(typ(HellevatorMonster{0, 0, MonsterElement::Lightning}), "Lightning");
  // An unknown element takes the default branch of the switch and still gets a name, not null.
  EXPECT_EQ(typ(HellevatorMonster{0, 0, MonsterElement::Unknown}), "Unknown");
  EXPECT_EQ(typ(HellevatorTreat{false, HellevatorTreatType::Unknown, 0, 0, 0}), "Unknown");
  EXPECT_EQ(typ(HellevatorTreat{false, HellevatorTreatType::ChocolateChilliPepper, 0, 0, 0}),
            "ChocolateChilliPepper");
  EXPECT_EQ(typ(HellevatorMonsterReward{gt_reward_kind(1), 0}), "Points");
  // Unknown is the last name in the table. It must come out as a plain string although a habitat
  // is set.
  EXPECT_EQ(
      typ(HellevatorMonsterReward{{HellevatorMonsterRewardType::Kind::Unknown, HabitatType::Shadow}, 0}),
      "Unknown");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
