/*
 * Feeds hand-built number lists to the run, time, merchant, gem and item readers and compares the
 * resulting fields, then sets up runs by hand to ask the two queries, healing progress and event
 * status. The lists are mostly zeros with a few slots overwritten, so an expectation can be traced
 * back to the numbers set just above it. Log capture is used where a reader accepts an odd number,
 * since the message is then the main sign that it was noticed.
 */
#include "core/gamestate/legendary_dungeon.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using Nums = std::vector<std::int64_t>;
using namespace std::chrono_literals;

// Builds the shortest list the run reader accepts: 48 numbers pass, while 47 fail in
// HitPointsAndShortList. Tests overwrite the slots they care about, and the zeros elsewhere must
// stay readable.
Nums run_list() {
  Nums n(48, 0);
  n[2] = 500;
  n[4] = 900;
  return n;
}

// A packed number holds the type above and the strength in its low digits, so 30025 gives strength
// 25. Uses and maximum come from separate slots: zero uses empty the slot even with 99999 in it,
// while an unknown type with uses left is still kept.
TEST(LegendaryDungeonRun, EffectSlots) {
  Nums n = run_list();
  n[11] = 30025, n[5] = 3, n[42] = 5;     // blessing 0
  n[12] = 99999, n[6] = 0;                // empty whatever U holds
  n[13] = 1, n[7] = 7000;                 // unknown type
  n[14] = 20001, n[8] = 101, n[45] = -1;  // curse 0
  LegendaryDungeon run;
  ASSERT_TRUE(run.update_from_list(n));
  ASSERT_TRUE(run.blessings[0]);
  EXPECT_EQ(run.blessings[0]->typ, DungeonEffectType::EscapeAssistant);
  EXPECT_EQ(run.blessings[0]->strength, 25u);
  EXPECT_EQ(run.blessings[0]->remaining_uses, 3u);
  EXPECT_EQ(run.blessings[0]->max_uses, 5u);
  EXPECT_FALSE(run.blessings[1]);
  ASSERT_TRUE(run.blessings[2]);
  EXPECT_EQ(run.blessings[2]->typ, DungeonEffectType::Unknown);
  ASSERT_TRUE(run.curses[0]);
  EXPECT_EQ(run.curses[0]->typ, DungeonEffectType::BrokenArmor);
  EXPECT_EQ(run.curses[0]->max_uses, 0u) << "a negative maximum does not fit";
  EXPECT_EQ(run.curses[0]->remaining_uses, 2u);
}

// Both values are -5, yet current_hp is raised to 0 and pre_battle_hp keeps its sign. The error
// for the short list names 47, the first index that is absent.
TEST(LegendaryDungeonRun, HitPointsAndShortList) {
  Nums n = run_list();
  n[2] = -5;
  n[3] = -5;
  LegendaryDungeon run;
  ASSERT_TRUE(run.update_from_list(n));
  EXPECT_EQ(run.current_hp, 0);
  EXPECT_EQ(run.pre_battle_hp, -5);

  Nums shorter(47, 0);
  auto r = run.update_from_list(shorter);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::ResponseTooShort);
  EXPECT_EQ(r.error().index(), 47u);
}

// Slot 19 changes meaning with the stage in slot 15: at stage 1 it is the first door, at stage 10
// the room type. Setting room_type beforehand shows that the door reading does not touch it.
TEST(LegendaryDungeonRun, DoorsInDoorSelectAndRoomOtherwise) {
  LogCapture logs;
  Nums n = run_list();
  n[15] = 1;
  n[19] = 1004, n[25] = 0;
  n[20] = 6, n[26] = -1;
  LegendaryDungeon run;
  run.room_type = RoomType::Generic;
  ASSERT_TRUE(run.update_from_list(n));
  EXPECT_EQ(run.stage, LegendaryDungeonStage::DoorSelect);
  EXPECT_EQ(run.doors[0].typ, DoorType::EpicDoor);
  EXPECT_FALSE(run.doors[0].trap);
  EXPECT_EQ(run.doors[1].typ, DoorType::Unknown);
  EXPECT_EQ(run.doors[1].trap, TrapType::Unknown);
  EXPECT_EQ(run.room_type, RoomType::Generic) << "the room is left as it was";

  n[25] = 12;
  ASSERT_TRUE(run.update_from_list(n));
  EXPECT_FALSE(run.doors[0].trap);

  n[15] = 10;
  n[19] = 0;
  ASSERT_TRUE(run.update_from_list(n));
  EXPECT_EQ(run.room_type, RoomType::Unknown);
  // Cleared so that the message found below can come from the 318 update alone.
  logs.clear();
  n[19] = 318;
  ASSERT_TRUE(run.update_from_list(n));
  EXPECT_EQ(run.room_type, RoomType::Unknown);
  EXPECT_TRUE(logs.contains("There might be a new ld room type -> 318"));
}

// Negative numbers are monsters with the sign removed, so -42 gives id 42. 70000 does not fit the
// 16-bit id and becomes 0. Comparing the whole message list also proves that the monster cases log
// nothing under this target.
TEST(LegendaryDungeonRun, Encounters) {
  LogCapture logs;
  EXPECT_EQ(RoomEncounter::from_number(-70000), (RoomEncounter{RoomEncounter::Kind::Monster, 0}));
  EXPECT_EQ(RoomEncounter::from_number(-42), (RoomEncounter{RoomEncounter::Kind::Monster, 42}));
  EXPECT_EQ(RoomEncounter::from_number(301).kind, RoomEncounter::Kind::WarriorSkeleton);
  EXPECT_EQ(RoomEncounter::from_number(7).kind, RoomEncounter::Kind::Unknown);
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::legendary_dungeon"),
            std::vector<std::string>{"Unknown room encounter: 7"});
}

TEST(LegendaryDungeonEvent, ThemeAndTimes) {
  LogCapture logs;
  LegendaryDungeonEvent e;
  ASSERT_TRUE(e.read_times(Nums{9, 0, 0, 0}, 0));
  EXPECT_FALSE(e.theme);
  EXPECT_FALSE(e.start);
  EXPECT_TRUE(logs.contains("There might be a new ld theme -> 9"));
  ASSERT_TRUE(e.read_times(Nums{-1, 1700000000, 1700100000, 1700200000}, 0));
  EXPECT_EQ(e.theme, LegendaryDungeonTheme::Unknown);
  EXPECT_TRUE(e.close);
  EXPECT_FALSE(e.read_times(Nums{1, 0}, 0));
}

// An item that cannot be parsed is logged and left out, and the call still succeeds. The
// statistics turn the negative silver into 0 but reject a list that is too short.
TEST(LegendaryDungeonRun, PendingItemsAndStats) {
  LogCapture logs;
  LegendaryDungeon run;
  Nums n(1 + 19 + 5, 0);
  n[0] = 1;
  ASSERT_TRUE(run.read_pending_items(n));
  EXPECT_TRUE(run.pending_items.empty());
  EXPECT_TRUE(logs.contains("Could not parse pending ld item"));
  n[0] = 0;
  ASSERT_TRUE(run.read_pending_items(n));

  auto stats = Stats::parse(Nums{1, 2, 3, -4, 5});
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->silver_found, 0u);
  EXPECT_EQ(stats->attempts, 5u);
  EXPECT_FALSE(TotalStats::parse(Nums{1, 2}));
}

// The eight numbers make two groups and a dropped tail of two; the all-zero group gives no offer.
// In the other, 120034 splits into 12 uses and strength 34. The active gem checked below comes
// from the second group of six, as its power 5 shows.
TEST(LegendaryDungeonRun, MerchantAndGems) {
  LegendaryDungeon run;
  run.read_merchant_offers(Nums{0, 0, 0, 5, 120034, 300, 9, 9});
  ASSERT_EQ(run.merchant_offers.size(), 1u);
  EXPECT_EQ(run.merchant_offers[0].typ, DungeonEffectType::LockPick);
  EXPECT_EQ(run.merchant_offers[0].max_uses, 12u);
  EXPECT_EQ(run.merchant_offers[0].strength, 34u);
  EXPECT_EQ(run.merchant_offers[0].keys, 300u);

  run.read_gems_of_fate(Nums{0, 0, 0, 0, 0, 0, 0, 1, 5, 14, 0, -1});
  ASSERT_EQ(run.active_gems.size(), 1u);
  ASSERT_EQ(run.available_gems.size(), 1u);
  const GemOfFate& g = run.active_gems[0];
  EXPECT_EQ(g.typ, GemOfFateType::Unknown);
  EXPECT_EQ(g.advantage, GemOfFateEffect::ChanceOfKeys);
  EXPECT_EQ(g.advantage_pwr, 5);
  EXPECT_FALSE(g.disadvantage) << "code 14 names no effect";
  EXPECT_EQ(g.disadvantage_effect, GemOfFateSideEffect::Unknown);
}

clock::LocalTime at(std::int64_t secs) {
  return clock::LocalTime(std::chrono::seconds(secs));
}

// Twelve of 24 hours give 50 percent, and 30 hours stop at 100. A clock one hour before the start
// gives 0 but still reports the start as known.
TEST(LegendaryDungeonQueries, HealingProgress) {
  LegendaryDungeon run;
  EXPECT_EQ(run.healing_progress(at(1000)), (std::pair<bool, std::uint8_t>{false, 0}));
  run.healing_start = at(100000);
  EXPECT_EQ(run.healing_progress(at(100000 + 12 * 3600)).second, 50);
  EXPECT_EQ(run.healing_progress(at(100000 + 30 * 3600)).second, 100);
  EXPECT_EQ(run.healing_progress(at(100000 - 3600)), (std::pair<bool, std::uint8_t>{true, 0}));
}

TEST(LegendaryDungeonQueries, Status) {
  using K = LegendaryDungeonStatus::Kind;
  LegendaryDungeonEvent e;
  e.theme = LegendaryDungeonTheme::VileVacation;
  e.start = at(1000);
  e.end = at(2000);
  e.close = at(3000);
  EXPECT_EQ(e.status(at(500)).kind, K::Unavailable);
  EXPECT_EQ(e.status(at(1500)).kind, K::NotEntered);
  EXPECT_EQ(e.status(at(2500)).kind, K::Unavailable) << "between end and close without a run";
  EXPECT_EQ(e.status(at(3500)).kind, K::Unavailable);

  // From here a run exists, so the instant 2500, which gave Unavailable above, now yields the
  // run's stage. The returned status points into e.active and does not own it.
  e.active.emplace();
  e.active->stage = LegendaryDungeonStage::DoorSelect;
  auto s = e.status(at(2500));
  EXPECT_EQ(s.kind, K::DoorSelect);
  EXPECT_EQ(s.dungeon, &*e.active);

  e.active->stage = LegendaryDungeonStage::RoomSpecial;
  e.active->room_type = RoomType::BossRoom;
  EXPECT_EQ(e.status(at(1500)).kind, K::PickGem);
  e.active->room_type = RoomType::Generic;
  s = e.status(at(1500));
  EXPECT_EQ(s.kind, K::Room);
  EXPECT_EQ(s.status, RoomStatus::Special);

  e.active->stage = LegendaryDungeonStage::Healing;
  s = e.status(at(1500));
  EXPECT_EQ(s.kind, K::Healing);
  EXPECT_FALSE(s.started);

  e.active->pending_items.emplace_back();
  EXPECT_EQ(e.status(at(1500)).kind, K::TakeItem) << "pending items win over the stage";
}

}  // namespace
}  // namespace korva_sf_core::gamestate
