/*
 * Checks dungeon progress, the portal and the companions at two levels: directly on Dungeons and
 * Portal with number lists, and through GameState::update() with answer text. In the progress
 * lists the index is the number of the dungeon, so tests choose a dungeon by position. A FakeClock
 * fixes the day for the portal, and a LogCapture shows which values were reported. Some tests send
 * several answers to one GameState, because what a later answer replaces or removes is the point.
 */
#include "core/gamestate/dungeons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gamestate/game_state.h"
#include "core/gamestate/test_answers.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::FakeClock;
using korva_testing::LogCapture;
using test::answer;
using test::join;
using namespace std::chrono_literals;

using P = DungeonProgress;
// Equality compares the count too, so both constants carry the 0 that is stored with Locked and
// Finished.
constexpr P kLocked{P::Kind::Locked, 0};
constexpr P kFinished{P::Kind::Finished, 0};
constexpr P open(std::uint16_t n) {
  return P{P::Kind::Open, n};
}

constexpr std::string_view kTarget = "korva_sf_core::gamestate::dungeons";

TEST(DungeonProgress, LightListSkipsPosition17AndReachesTheLastDungeon) {
  LogCapture logs;
  Dungeons d;
  std::vector<std::int64_t> n(37);
  // Each value equals its position, so an entry stored under the wrong dungeon shows in its count.
  for (std::size_t p = 0; p < n.size(); ++p)
    n[p] = static_cast<std::int64_t>(p);
  n[0] = -1;
  // The loop has already put 10 here; it is spelled out because 10 is the value that reads as
  // Finished.
  n[10] = 10;
  d.update_progress(n, DungeonWorld::Light);
  // 37 positions less the gap. The size is checked before the lookups with [], which would insert
  // a missing dungeon.
  EXPECT_EQ(d.light.size(), 36u) << "every light dungeon but the gap at 17";
  EXPECT_EQ(d.light[LightDungeon::DesecratedCatacombs], kLocked);
  EXPECT_EQ(d.light[LightDungeon::CircusOfHorror], kFinished);
  EXPECT_EQ(d.light[LightDungeon::Hemorridor], open(16));
  EXPECT_EQ(d.light[LightDungeon::NordicGods], open(18));
  EXPECT_EQ(d.light[LightDungeon::MeetingRoom], open(36));
  EXPECT_FALSE(d.light.count(LightDungeon::Unknown));
  EXPECT_TRUE(logs.messages(kTarget).empty()) << "a gap below the last dungeon is no news";
}

TEST(DungeonProgress, PositionsPastTheKnownDungeonsAreNamedOnce) {
  LogCapture logs;
  Dungeons d;
  // Positions 0 to 39, with 36 the last known one. The gap at 17 lies below it and is missing from
  // the message.
  d.update_progress(std::vector<std::int64_t>(40, 1), DungeonWorld::Light);
  EXPECT_EQ(logs.messages(kTarget, log::Level::Debug),
            std::vector<std::string>{
                "Der Server schickt 40 Verliese, die Nummern [37, 38, 39] kennt dieser Build nicht."});
}

TEST(DungeonProgress, ValuesAndTheTowerAndTwisterRules) {
  struct Case {
    DungeonWorld world;
    std::size_t position;
    std::int64_t value;
    P expected;
  };
  // Pairs on both sides of a limit: 100 at position 14 and at 13, 999 and 1000 for shadow 14, 20
  // and 21 for shadow 17. Shadow 16 with 21 shows that the limit of 20 belongs to 17 alone.
  const Case cases[] = {
      {DungeonWorld::Light, 14, 100, kFinished},  // the Tower counts to 100
      {DungeonWorld::Light, 13, 100, open(100)},  {DungeonWorld::Light, 3, 70000, open(0)},
      {DungeonWorld::Light, 3, -2, open(0)},      {DungeonWorld::Shadow, 14, 100, kFinished},
      {DungeonWorld::Shadow, 14, 999, open(999)}, {DungeonWorld::Shadow, 14, 1000, kFinished},
      {DungeonWorld::Shadow, 17, 21, kFinished},  {DungeonWorld::Shadow, 17, 20, open(20)},
      {DungeonWorld::Shadow, 16, 21, open(21)},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so the warning count below belongs to one value.
    LogCapture logs;
    Dungeons d;
    // Just long enough to reach the position. The zeros before it read as Open 0 and log nothing.
    std::vector<std::int64_t> n(c.position + 1, 0);
    n[c.position] = c.value;
    d.update_progress(n, c.world);
    // at() throws when the dungeon is absent, where [] would hide that by inserting a Locked one.
    const P got = c.world == DungeonWorld::Light ? d.light.at(static_cast<LightDungeon>(c.position))
                                                 : d.shadow.at(static_cast<ShadowDungeon>(c.position));
    EXPECT_EQ(got, c.expected) << c.position << " = " << c.value;
    // -1 is the one negative value with a meaning, Locked, so the invalid ones start at -2.
    const bool invalid = c.value < -1 || c.value > 65535;
    EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Warn).size(), invalid ? 1u : 0u) << c.value;
  }
}

TEST(DungeonProgress, ShadowGapsAndUntouchedDungeons) {
  LogCapture logs;
  Dungeons d;
  d.shadow[ShadowDungeon::MeetingRoom] = open(3);
  // Ends at position 32, which is known; that is why the gaps at 30 and 31 are not reported.
  std::vector<std::int64_t> n(33, 2);
  d.update_progress(n, DungeonWorld::Shadow);
  EXPECT_FALSE(d.shadow.count(static_cast<ShadowDungeon>(30)));
  EXPECT_FALSE(d.shadow.count(static_cast<ShadowDungeon>(31)));
  EXPECT_EQ(d.shadow[ShadowDungeon::ArcadeOfTheOldPixelIcons], open(2));
  EXPECT_EQ(d.shadow[ShadowDungeon::MeetingRoom], open(3)) << "dungeons past the list keep their progress";
  EXPECT_TRUE(logs.messages(kTarget).empty());
}

TEST(Portal, FightsHpAndTheDayOfTheLastFight) {
  // Noon leaves room to cross midnight with an offset: 13 hours later it is 1:00 on February 2,
  // day 33.
  FakeClock clock(korva_testing::utc_date(2024, 2, 1, 12));  // day 32
  struct Case {
    std::int64_t day;
    std::int64_t offset;
    bool can_fight;
  };
  for (const Case& c : {Case{32, 0, false}, Case{31, 0, true}, Case{33, 0, true},
                        Case{33, 13 * 3600, false}}) {  // the server is already on the next day
    Portal p;
    ASSERT_TRUE(p.update(std::vector<std::int64_t>{5, 40, c.day}, c.offset, clock));
    EXPECT_EQ(p.finished, 5);
    EXPECT_EQ(p.enemy_hp_percentage, 40);
    EXPECT_EQ(p.can_fight, c.can_fight) << c.day << " offset " << c.offset;
  }
  // 146000 days are about 12.6 billion seconds, while 64 bits of nanoseconds end near 9.2 billion.
  // The shifted date is October 27, 2423, so day 1 is another day and a fight is allowed.
  Portal far;
  ASSERT_TRUE(far.update(std::vector<std::int64_t>{5, 40, 1}, 400LL * 365 * 86400, clock))
      << "an offset past what a nanosecond clock holds still gives a day";
  EXPECT_TRUE(far.can_fight);
  Portal p;
  LogCapture logs;
  // 70000 does not fit 16 bits and 300 does not fit 8, so each field takes its own fallback, 10000
  // and 0, and the update still succeeds.
  ASSERT_TRUE(p.update(std::vector<std::int64_t>{70000, 300, 1}, 0, clock));
  EXPECT_EQ(p.finished, 10000) << "out of range fights count as all";
  EXPECT_EQ(p.enemy_hp_percentage, 0);
  auto r = p.update(std::vector<std::int64_t>{1, 2}, 0, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "portal day");
}

TEST(DungeonKeys, ClassDungeonsPortalLevelAndPruning) {
  GameState s;
  // Set before the answer, because the portal is dropped below level 99, as the end of this test
  // shows.
  s.character.level = 120;
  // One answer with three keys: & separates the keys, a colon ends the name and slashes divide the
  // list.
  ASSERT_TRUE(
      s.update(answer("dungeonprogressclass:-1/3/10&classportalprogress:4/-5&singleportalenemylevel:x")));
  ASSERT_TRUE(s.dungeons.class_dungeons);
  EXPECT_EQ(s.dungeons.class_dungeons->progress, (std::vector<P>{kLocked, open(3), kFinished}));
  EXPECT_EQ(s.dungeons.class_dungeons->portal_progress, (std::vector<std::int64_t>{4, -5}));
  ASSERT_TRUE(s.dungeons.portal);
  EXPECT_EQ(s.dungeons.portal->enemy_level, 4294967295u) << "an unreadable level is dropped, not an error";
  ASSERT_TRUE(s.update(answer("dungeonprogressclass:2")));
  EXPECT_EQ(s.dungeons.class_dungeons->progress, std::vector<P>{open(2)}) << "the list is replaced";

  // One below the limit, so the next answer removes the portal even though it brings a readable
  // level.
  s.character.level = 98;
  ASSERT_TRUE(s.update(answer("singleportalenemylevel:5")));
  EXPECT_FALSE(s.dungeons.portal) << "no portal below level 99";
}

TEST(DungeonKeys, TowerFillsCompanionsThenTheUnderworld) {
  GameState s;
  // The companions lie 148 numbers apart, with levels at 3, 151 and 299. The five attributes start
  // four places after the level: 7 to 11 for the warrior, 303 to 307 for the scout.
  std::vector<std::int64_t> n(476, 0);
  n[3] = 101;
  n[7] = 11;
  n[11] = 15;
  n[151] = 102;
  n[299] = 103;
  n[307] = 35;
  n[448] = 4;  // the Heart of Darkness keeps the underworld
  ASSERT_TRUE(s.update(answer("owntower:" + join(n))));
  ASSERT_TRUE(s.dungeons.companions);
  auto& c = *s.dungeons.companions;
  EXPECT_EQ(c[CompanionClass::Warrior].level, 101);
  EXPECT_EQ(c[CompanionClass::Warrior].attributes.values[0], 11u);
  EXPECT_EQ(c[CompanionClass::Warrior].attributes.values[4], 15u);
  EXPECT_EQ(c[CompanionClass::Mage].level, 102);
  EXPECT_EQ(c[CompanionClass::Scout].level, 103);
  EXPECT_EQ(c[CompanionClass::Scout].attributes.values[4], 35u);
  ASSERT_TRUE(s.underworld);
  EXPECT_EQ(s.underworld->buildings[UnderworldBuildingType::HeartOfDarkness].level, 4);

  // Everything else stays the same, so the missing underworld follows from this one number.
  n[448] = 0;
  ASSERT_TRUE(s.update(answer("owntower:" + join(n))));
  EXPECT_FALSE(s.underworld) << "no underworld without its first building";

  GameState t;
  // 200 numbers hold the levels at 3 and 151 but not the third, and the error carries the index
  // that was asked for, 299.
  auto r = t.update(answer("owntower:" + join(std::vector<std::int64_t>(200, 1))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "comp level");
  EXPECT_EQ(r.error().index(), 299u);
}

TEST(DungeonKeys, CompanionEquipment) {
  GameState s;
  ASSERT_TRUE(s.update(answer("companionequipment:")));
  EXPECT_FALSE(s.dungeons.companions) << "an empty list changes nothing";

  // Three blocks of 190 numbers, for warrior, mage and scout. The scout's block from 380 on stays
  // zero and so gives no hat.
  std::vector<std::int64_t> n(570, 0);
  n[0] = 1;  // a hat for the warrior
  n[3] = 5;
  n[190] = 1;  // and one for the mage
  n[193] = 7;
  ASSERT_TRUE(s.update(answer("companionequipment:" + join(n))));
  ASSERT_TRUE(s.dungeons.companions);
  auto& c = *s.dungeons.companions;
  EXPECT_TRUE(c[CompanionClass::Warrior].equipment[EquipmentSlot::Hat]);
  EXPECT_TRUE(c[CompanionClass::Mage].equipment[EquipmentSlot::Hat]);
  EXPECT_FALSE(c[CompanionClass::Scout].equipment[EquipmentSlot::Hat]);

  // Cuts the list 120 numbers into the scout's block.
  n.resize(500);
  EXPECT_FALSE(s.update(answer("companionequipment:" + join(n)))) << "no whole number of items";
}

}  // namespace
}  // namespace korva_sf_core::gamestate
