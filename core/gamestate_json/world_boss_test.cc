/*
 * Checks the world boss JSON from an absent record up to one with a battle, offers, a catapult and
 * ammunition. Each test has the record written in both forms: the dump keeps the declaration
 * order, the view sorts its keys, and value is the parsed object for looking up members. Records
 * are filled by position in places, so the expected texts also pin down which number lands under
 * which key.
 */
#include "core/gamestate_json/world_boss.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/gamestate/unlockables.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace korva_sf_core::gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::local;
using testing::write_both_with;

TEST(WorldBossJson, AbsentIsNull) {
  FakeClock clock;
  auto b = both(clock, std::optional<WorldBoss>{});
  EXPECT_EQ(b.dump, "null");
  EXPECT_EQ(b.view, "null");
}

TEST(WorldBossJson, BareRecord) {
  FakeClock clock;
  WorldBoss w;
  w.catalysts = 5;
  // Four different counters, so that a swapped key would show. The fifth key is expected as 0
  // although nothing is set for it.
  w.daily_chests = {1, 2, 3, 4};
  auto b = both(clock, w);
  // No battle, catapult or ammunition; the fixed maps keep every key.
  EXPECT_EQ(
      b.dump,
      R"({"catalysts":5,"medals":0,"rank":0,"current_segment":"Top","battle_reward_chests":0,)"
      R"("attack_timer":null,"next_battle_loot_issued":null,"damage_per_hour":0,"damage_per_attack":0,)"
      R"("damage_comparative":0,"loot_per_hour":0,"battle":null,"projectile_offers":[],"upgrade_offers":[],)"
      R"("catapult":null,"projectile":null,"max_international_ranks":null,"max_world_ranks":null,)"
      R"("max_fighter_ranks":null,"available_daily_chests":{"BattleLoot":1,"WeakPointChest":2,)"
      R"("KillStealChest":3,"DamageMasterChest":4,"SingleHitChest":0}})");
  // Sorting moves DamageMasterChest up to second place, and its 4 moves with it.
  EXPECT_EQ(
      b.value["available_daily_chests"].dump(),
      R"({"BattleLoot":1,"DamageMasterChest":4,"KillStealChest":3,"SingleHitChest":0,"WeakPointChest":2})");
  // All 20 members are there even in a bare record, as null, 0, an empty array or a map of zeros.
  EXPECT_EQ(b.value.size(), 20u);
}

TEST(WorldBossJson, BattleShopsCatapultAndAmmunition) {
  FakeClock clock;
  WorldBoss w;
  w.current_segment = WorldBossTarget::Bottom;
  // Set to 0 on purpose: it must come out as 0, while the same member left unset gives null in the
  // bare record.
  w.max_world_ranks = 0;
  WorldBossBattle& battle = w.battle.emplace();
  battle.boss_nr = 2;
  battle.unknown = -7;
  battle.weak_point = 2;
  battle.segments[0].most_damage_heroes.push_back({"ann", 300});
  // Name, level and count; the count is signed, and the -1 has to survive.
  battle.segments[2].most_special_atk_heroes.push_back({"bob", 12, -1});
  battle.segments[2].remaining_health = 18446744073709551615u;
  w.ammo_offers.push_back({2, 10, 100, -50, 60, 500});
  // Code 4 comes out as Unknown, and an offer full of zeros still writes both buy options.
  w.ammo_offers.push_back({4, 0, 0, 0, 0, 0});
  w.upgrade_offers.push_back({CatapultUpgradeType::Bowl, 0, -3, 1000, 20, 4, 5});
  // Restriction 3 is expected as Bottom, while the 0 of the offer before it gives null.
  w.upgrade_offers.push_back({CatapultUpgradeType::Unknown, 3, 8, 1, 2, 3, 4});
  // Needed for the slots to show at all, since without a break time the whole catapult is null.
  w.catapult.breaks = local(2025, 3, 7, 13, 5, 9);
  // Filled in the order kind, restriction, amount, effect: 1 is the restriction and gives Top, 7
  // is the amount. The output puts the amount before the restriction.
  w.catapult.slots[1] = CatapultSlot{CatapultUpgradeType::Motor, 1, 7, -2};
  // Kind 1, six pieces, 30 extra damage. An amount of 0 would make the whole projectile null.
  w.ammo = {1, 6, 30};
  auto b = both(clock, w);
  const nlohmann::json& v = b.value;
  EXPECT_EQ(v["current_segment"], "Bottom");
  EXPECT_EQ(v["max_world_ranks"], 0);
  EXPECT_EQ(v["battle"]["weak_point"], "Middle");
  EXPECT_EQ(v["battle"]["unknown"], -7);
  // In the sorted form level comes before name; the dump checked further down has name first.
  EXPECT_EQ(v["battle"]["segments"]["Top"]["most_damage_heroes"].dump(), R"([{"level":300,"name":"ann"}])");
  EXPECT_EQ(v["battle"]["segments"]["Bottom"]["most_special_atk_heroes"].dump(),
            R"([{"count":-1,"level":12,"name":"bob"}])");
  EXPECT_EQ(v["projectile_offers"].dump(),
            R"([{"buy_options":{"Large":{"amount":60,"price":500},"Small":{"amount":10,"price":100}},)"
            R"("effect_val":-50,"typ":"Biting"},)"
            R"({"buy_options":{"Large":{"amount":0,"price":0},"Small":{"amount":0,"price":0}},)"
            R"("effect_val":0,"typ":"Unknown"}])");
  EXPECT_EQ(v["upgrade_offers"].dump(),
            R"([{"effect_val":-3,"max_level":5,"price_gold":1000,"price_mushrooms":20,"restriction":null,)"
            R"("target_level":4,"typ":"Bowl"},)"
            R"({"effect_val":8,"max_level":4,"price_gold":1,"price_mushrooms":2,"restriction":"Bottom",)"
            R"("target_level":3,"typ":"Unknown"}])");
  EXPECT_EQ(v["catapult"].dump(),
            R"({"breaks":"2025-03-07T13:05:09Z","upgrades":[null,)"
            R"({"amount":7,"effect_val":-2,"restriction":"Top","typ":"Motor"},null,null]})");
  EXPECT_EQ(v["projectile"].dump(), R"({"amount":6,"extra_dmg":30,"typ":"Impacting"})");

  // The dump writes the same values in declaration order.
  EXPECT_NE(b.dump.find(R"("battle":{"boss_nr":2,"unknown":-7,"weak_point":"Middle","weak_point_hit":false,)"
                        R"("segments":{"Top":{"signed_up_heroes":0,"joint_damage":0,"max_health":0,)"
                        R"("remaining_health":0,"active_special_attacks":0,)"
                        R"("most_damage_heroes":[{"name":"ann","level":300}],"most_special_atk_heroes":[]},)"
                        R"("Middle":{)"),
            std::string::npos);
  // Here Small precedes Large, and typ opens the object; the sorted text above has both the other
  // way round.
  EXPECT_NE(
      b.dump.find(R"("projectile_offers":[{"typ":"Biting","buy_options":{"Small":{"amount":10,"price":100},)"
                  R"("Large":{"amount":60,"price":500}},"effect_val":-50},)"),
      std::string::npos);
  EXPECT_NE(b.dump.find(R"("upgrade_offers":[{"typ":"Bowl","restriction":null,"price_gold":1000,)"
                        R"("price_mushrooms":20,"effect_val":-3,"target_level":4,"max_level":5},)"),
            std::string::npos);
  EXPECT_NE(b.dump.find(R"("catapult":{"breaks":"2025-03-07T13:05:09Z","upgrades":[null,)"
                        R"({"typ":"Motor","amount":7,"restriction":"Top","effect_val":-2},null,null]},)"
                        R"("projectile":{"typ":"Impacting","amount":6,"extra_dmg":30},)"),
            std::string::npos);
}

TEST(WorldBossJson, TargetNames) {
  FakeClock clock;
  auto b = write_both_with(clock, [](Out& out) {
    out.begin_array();
    // Takes the three known codes and, around them, 0, 4 and -1, which all fall to Bottom.
    for (int code : {0, 1, 2, 3, 4, -1})
      world_boss_target(out, code);
    for (int code : {0, 1, 3})
      optional_world_boss_target(out, code);
    out.end_array();
  });
  // The first six names come from the plain form and the last three from the optional one, so code
  // 0 shows up once as Bottom and once as null.
  EXPECT_EQ(b.dump, R"(["Bottom","Top","Middle","Bottom","Bottom","Bottom",null,"Top","Bottom"])");
  // Sorting touches object keys only, so an array reads the same in both forms.
  EXPECT_EQ(b.view, b.dump);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
