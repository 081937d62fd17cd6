/*
 * Checks the JSON of the dungeon event and its run, from an empty event through a default run to
 * one with many members set. Whole texts are compared where the order of keys matters. The fuller
 * run is mostly checked piece by piece through the JSON value, whose keys are sorted, with two
 * searches in dump for the written order. The last test goes through single names, including the
 * fallback ones.
 */
#include "core/gamestate_json/legendary_dungeon.h"

#include <gtest/gtest.h>

#include "core/gamestate/legendary_dungeon.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace korva_sf_core::gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::local;

// A default event must still write all five keys, each with null. Setting the theme and dates
// leaves "active" null, so an event can be announced without a run in it.
TEST(LegendaryDungeonJson, NoEventAndEventWithoutRun) {
  FakeClock clock;
  auto none = both(clock, LegendaryDungeonEvent{});
  EXPECT_EQ(none.dump, R"({"theme":null,"start":null,"end":null,"close":null,"active":null})");
  EXPECT_EQ(none.view, R"({"active":null,"close":null,"end":null,"start":null,"theme":null})");

  LegendaryDungeonEvent e;
  e.theme = LegendaryDungeonTheme::VileVacation;
  e.start = local(2025, 3, 1);
  // The fourth argument is the hour, which appears as T12:00:00Z; the other dates leave it out and
  // get midnight.
  e.end = local(2025, 3, 8, 12);
  e.close = local(2025, 3, 9);
  auto open = both(clock, e);
  EXPECT_EQ(open.dump,
            R"({"theme":"VileVacation","start":"2025-03-01T00:00:00Z","end":"2025-03-08T12:00:00Z",)"
            R"("close":"2025-03-09T00:00:00Z","active":null})");
}

TEST(LegendaryDungeonJson, BareRun) {
  FakeClock clock;
  LegendaryDungeonEvent e;
  // Puts a default run in place, so the text below shows what an untouched run looks like.
  e.active.emplace();
  auto b = both(clock, e);
  // Both doors are written even when nothing is known about them, so the same text is used twice.
  // Blessings and curses likewise keep three places filled with null, while the offers, gems and
  // pending items start as empty arrays.
  const std::string door = R"({"typ":"Unknown","trap":null})";
  EXPECT_EQ(
      b.dump,
      R"({"theme":null,"start":null,"end":null,"close":null,"active":{)"
      R"("stats":{"items_found":0,"epics_found":0,"keys_found":0,"silver_found":0,"attempts":0},)"
      R"("total_stats":{"legendaries_found":0,"attempts_best_run":0,"enemies_defeated":0,"epics_found":0,)"
      R"("gold_found":0},"current_hp":0,"pre_battle_hp":0,"max_hp":0,)"
      R"("blessings":[null,null,null],"curses":[null,null,null],"stage":"NotEntered","current_floor":0,)"
      R"("max_floor":0,"keys":0,"heal_quarter_cost":0,"merchant_offers":[],"active_gems":[],"doors":[)" +
          door + "," + door +
          R"(],"room_type":"Unknown","encounter":"Unknown","pending_items":[],"available_gems":[],)"
          R"("health_status":0,"healing_start":null}})");
  // One key for each field call of the run's writer; a member added there changes this number as
  // well as the text above.
  EXPECT_EQ(b.value["active"].size(), 21u);
  EXPECT_EQ(b.value["active"]["stats"].dump(),
            R"({"attempts":0,"epics_found":0,"items_found":0,"keys_found":0,"silver_found":0})");
}

TEST(LegendaryDungeonJson, RunInFull) {
  FakeClock clock;
  LegendaryDungeon d;
  // This is 2^64 - 1, so it must stay an unsigned 64-bit integer all the way. Passing through a
  // double would round it to 2^64, and a signed type could not hold it.
  d.stats.silver_found = 18446744073709551615u;
  // Negative on purpose: the health must keep its sign, as must health_status below.
  d.current_hp = -4;
  d.max_hp = 9000;
  // The numbers are remaining uses, maximum uses and strength. All three differ, so a mix-up would
  // show in the expected text. The effect is put in the middle place to show that positions are
  // kept.
  d.blessings[1] = DungeonEffect{DungeonEffectType::RoadToRecovery, 2, 3, 40};
  d.curses[2] = DungeonEffect{DungeonEffectType::BrokenArmor, 1, 1, 5};
  d.stage = LegendaryDungeonStage::Healing;
  // The numbers are maximum uses, strength and keys: 3, 10, 2.
  d.merchant_offers.push_back({DungeonEffectType::KeyMoment, 3, 10, 2});
  // Each strength follows its own effect, so 25 belongs to HealingFromBlessings and -10 to
  // ChanceOfKeys. The closing nullopt is the side effect, which the gem below has instead of the
  // other two.
  d.active_gems.push_back({GemOfFateType::SaphireOfTheMisadventurer, GemOfFateEffect::HealingFromBlessings,
                           25, GemOfFateEffect::ChanceOfKeys, -10, std::nullopt});
  d.available_gems.push_back({GemOfFateType::DiamondOfTheTimetraveler, std::nullopt, 0, std::nullopt, 0,
                              GemOfFateSideEffect::TrapsInflictCurse});
  d.doors[0] = Door{DoorType::Blocked, TrapType::Shark};
  d.doors[1] = Door{DoorType::TrialRoomExit, std::nullopt};
  d.room_type = RoomType::Armory;
  d.encounter = RoomEncounter{RoomEncounter::Kind::Monster, 65535};
  d.health_status = -1;
  d.healing_start = local(2025, 3, 7, 13, 5, 9);
  auto b = both(clock, d);
  // Dumps taken from this value have sorted keys, so the strings below start with "advantage" or
  // "max_uses" and not with "typ".
  const nlohmann::json& v = b.value;
  EXPECT_EQ(v["blessings"].dump(),
            R"([null,{"max_uses":3,"remaining_uses":2,"strength":40,"typ":"RoadToRecovery"},null])");
  EXPECT_EQ(v["curses"].dump(),
            R"([null,null,{"max_uses":1,"remaining_uses":1,"strength":5,"typ":"BrokenArmor"}])");
  EXPECT_EQ(v["stage"], "Healing");
  EXPECT_EQ(v["merchant_offers"].dump(), R"([{"keys":2,"max_uses":3,"strength":10,"typ":"KeyMoment"}])");
  EXPECT_EQ(v["active_gems"].dump(),
            R"([{"advantage":"HealingFromBlessings","advantage_pwr":25,"disadvantage":"ChanceOfKeys",)"
            R"("disadvantage_effect":null,"disadvantage_pwr":-10,"typ":"SaphireOfTheMisadventurer"}])");
  EXPECT_EQ(
      v["available_gems"].dump(),
      R"([{"advantage":null,"advantage_pwr":0,"disadvantage":null,"disadvantage_effect":"TrapsInflictCurse",)"
      R"("disadvantage_pwr":0,"typ":"DiamondOfTheTimetraveler"}])");
  EXPECT_EQ(v["doors"].dump(), R"([{"trap":"Shark","typ":"Blocked"},{"trap":null,"typ":"TrialRoomExit"}])");
  EXPECT_EQ(v["room_type"], "Armory");
  EXPECT_EQ(v["encounter"].dump(), R"({"Monster":65535})");
  EXPECT_EQ(v["health_status"], -1);
  EXPECT_EQ(v["current_hp"], -4);
  EXPECT_EQ(v["stats"]["silver_found"], 18446744073709551615u);
  EXPECT_EQ(v["healing_start"], "2025-03-07T13:05:09Z");
  // The lookups above cannot notice a change in the order of keys. These two searches do, by
  // finding the gem and then the doors, room and encounter in the order in which they were
  // written.
  EXPECT_NE(
      b.dump.find(R"("active_gems":[{"typ":"SaphireOfTheMisadventurer","advantage":"HealingFromBlessings",)"
                  R"("advantage_pwr":25,"disadvantage":"ChanceOfKeys","disadvantage_pwr":-10,)"
                  R"("disadvantage_effect":null}])"),
      std::string::npos);
  EXPECT_NE(b.dump.find(R"("doors":[{"typ":"Blocked","trap":"Shark"},{"typ":"TrialRoomExit","trap":null}],)"
                        R"("room_type":"Armory","encounter":{"Monster":65535},)"),
            std::string::npos);
}

TEST(LegendaryDungeonJson, CodesToNames) {
  FakeClock clock;
  // The parameter is auto so that the same helper takes the enums and the RoomEncounter struct. A
  // lone name has no keys to sort, so view is enough.
  auto name_of = [&](auto e) { return both(clock, e).view; };
  EXPECT_EQ(name_of(LegendaryDungeonStage::RoomFinished), R"("RoomFinished")");
  EXPECT_EQ(name_of(LegendaryDungeonStage::Finished), R"("Finished")");
  EXPECT_EQ(name_of(LegendaryDungeonStage::Unknown), R"("Unknown")");
  EXPECT_EQ(name_of(DoorType::Blocked), R"("Blocked")");
  EXPECT_EQ(name_of(RoomType::Empty), R"("Empty")");
  EXPECT_EQ(name_of(DungeonEffectType::BrokenArmor), R"("BrokenArmor")");
  EXPECT_EQ(name_of(LegendaryDungeonTheme::Unknown), R"("Unknown")");
  EXPECT_EQ(name_of(GemOfFateSideEffect::Unknown), R"("Unknown")");
  // The encounters picked are the first name in the table, the last one before Monster, and the
  // closing "Unknown". A shift in the table would move at least one of them.
  EXPECT_EQ(name_of(RoomEncounter{RoomEncounter::Kind::BronzeChest, 0}), R"("BronzeChest")");
  EXPECT_EQ(name_of(RoomEncounter{RoomEncounter::Kind::SatedChest, 0}), R"("SatedChest")");
  EXPECT_EQ(name_of(RoomEncounter{RoomEncounter::Kind::Unknown, 0}), R"("Unknown")");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
