/*
 * Checks the dungeon holds against a clock moved by hand, so that limits of an hour or a quarter
 * of one are tried at their exact second. The memories outlast a single test, so the fixture
 * empties them on both sides of each one. Game states come from state_with, whose level of 120 is
 * the one the hold-back cases are built around. A second character appears throughout to show that
 * holds do not cross over. The Quest module's 180-second wait is tested here too, because
 * clear_hold must end it together with the hold-back.
 */
#include "app/bot/dungeons/dungeon/holds.h"

#include <gtest/gtest.h>

#include "app/bot/module/memory.h"
#include "app/bot/upkeep/tavern/quest.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::bot::dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
using namespace std::chrono_literals;
using korva_testing::FakeClock;
using P = gs::DungeonProgress;

// Two characters whose keys differ in the name alone, so a mix-up of keys on the same server would
// show.
constexpr std::string_view kHero = "https://s1.example.net/|Hero";
constexpr std::string_view kOther = "https://s1.example.net/|Other";
const P kLocked{P::Kind::Locked, 0};
const P kFinished{P::Kind::Finished, 0};
// The floors land in the finished field, which open_class_dungeons passes on for class dungeons.
P open(std::uint16_t floors) {
  return {P::Kind::Open, floors};
}

class DungeonMemoryTest : public ::testing::Test {
 protected:
  // Clearing at the start as well keeps out whatever a test without this fixture may have left
  // behind.
  DungeonMemoryTest() { bot::module::forget_all_memories_for_tests(); }
  ~DungeonMemoryTest() override { bot::module::forget_all_memories_for_tests(); }
  FakeClock clock;
};

// The two Pyramids spellings differ in one capital letter, so these dungeons have separate labels
// and are parked separately, unlike MinesOfGloria below.
TEST(DungeonLabelTest, NamesOfTheThreeWorlds) {
  struct Case {
    gs::Dungeon dungeon;
    std::string_view want;
  } cases[] = {
      {{gs::LightDungeon::DesecratedCatacombs}, "DesecratedCatacombs"},
      {{gs::LightDungeon::PyramidsofMadness}, "PyramidsofMadness"},
      {{gs::ShadowDungeon::PyramidsOfMadness}, "PyramidsOfMadness"},
      {{gs::LightDungeon::Tower}, "Tower"},
      {{gs::ShadowDungeon::Twister}, "Twister"},
      {{gs::LightDungeon::TavernoftheDarkDoppelgangers}, "TavernoftheDarkDoppelgangers"},
      {{gs::ShadowDungeon::ThirdLeagueofSuperheroes}, "ThirdLeagueofSuperheroes"},
      {{gs::LightDungeon::MeetingRoom}, "MeetingRoom"},
      {{gs::ClassDungeon::Warrior}, "Class World Warrior"},
      {{gs::ClassDungeon::Necromancer}, "Class World Necromancer"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dungeon_label(c.dungeon), c.want) << gs::to_string(c.dungeon);
}

TEST_F(DungeonMemoryTest, ParkedForOneHourSharedByLightAndShadowSpelling) {
  // Parked under the light dungeon's label and asked for under the shadow one's.
  park(kHero, dungeon_label({gs::LightDungeon::MinesOfGloria}), clock);
  EXPECT_TRUE(is_parked(kHero, dungeon_label({gs::ShadowDungeon::MinesOfGloria}), clock));
  EXPECT_FALSE(is_parked(kOther, "MinesOfGloria", clock)) << "another character";
  EXPECT_FALSE(is_parked(kHero, "RuinsOfGnark", clock));

  // The last whole second inside the hour; one more makes the age 3600 s, which no longer counts.
  clock.advance(3599s);
  EXPECT_TRUE(is_parked(kHero, "MinesOfGloria", clock));
  clock.advance(1s);
  EXPECT_FALSE(is_parked(kHero, "MinesOfGloria", clock)) << "3600 s old";

  // Parking another dungeon drops the expired entry; a later stamp ahead of the clock still counts.
  park(kHero, "Hell", clock);
  // Hell's stamp now lies 10 s ahead. MinesOfGloria would be 3590 s old and count again if its
  // entry were still there, so the false below proves that it was removed.
  clock.advance(-10s);
  EXPECT_TRUE(is_parked(kHero, "Hell", clock));
  EXPECT_FALSE(is_parked(kHero, "MinesOfGloria", clock));
}

TEST_F(DungeonMemoryTest, HoldBackEndsAtNineHundredSecondsOrOnAnyChange) {
  struct Case {
    // May be negative, which sets the clock back behind the stamp.
    std::chrono::seconds after;
    std::uint16_t level;
    std::uint64_t count;
    bool want;
  } cases[] = {
      {0s, 120, 14, true},  {899s, 120, 14, true}, {900s, 120, 14, false}, {0s, 121, 14, false},
      {0s, 120, 15, false}, {0s, 119, 14, false},  {-5s, 120, 14, true},  // a stamp ahead of the clock cannot
                                                                          // be aged
  };
  for (const Case& c : cases) {
    // A new clock for each case keeps the advances from adding up, and each hold_back overwrites
    // the record of the case before.
    FakeClock at;
    hold_back(kHero, 120, 14, at);
    at.advance(c.after);
    EXPECT_EQ(held_back(kHero, c.level, c.count, at), c.want)
        << c.after.count() << "s level " << c.level << " count " << c.count;
  }
  EXPECT_FALSE(held_back(kOther, 120, 14, clock));
}

TEST_F(DungeonMemoryTest, PortalDayWithAndWithoutLevel) {
  // The day is handed over as a plain number, so tomorrow is today + 1 and the clock need not
  // move.
  const std::int32_t today = local_day_number(clock);
  note_portal_day(kHero, today, 100);
  EXPECT_TRUE(portal_blocked_today(kHero, today, 99));
  EXPECT_TRUE(portal_blocked_today(kHero, today, 100));
  EXPECT_FALSE(portal_blocked_today(kHero, today, 101)) << "levelled past the refusal";
  EXPECT_FALSE(portal_blocked_today(kHero, today + 1, 100));

  // Replaces the note with level 100 on the same day.
  note_portal_day(kHero, today, std::nullopt);
  // 65535 is the highest level the type can hold, so no level gets past a note without one.
  EXPECT_TRUE(portal_blocked_today(kHero, today, 65535));
  EXPECT_FALSE(portal_blocked_today(kHero, today + 1, 1));
  EXPECT_FALSE(portal_blocked_today(kOther, today, 1));
}

TEST_F(DungeonMemoryTest, PortalMemoryLeftByAFailedHolderReadsEmpty) {
  const std::int32_t today = local_day_number(clock);
  // Noted first, so that the false after the failure comes from the failed lock and not from a
  // missing note.
  note_portal_day(kHero, today, std::nullopt);
  fail_inside_portal_lock_for_tests(kHero);
  EXPECT_FALSE(portal_blocked_today(kHero, today, 1));
  note_portal_day(kHero, today, std::nullopt);
  EXPECT_FALSE(portal_blocked_today(kHero, today, 1)) << "stores nothing";
  note_portal_day(kOther, today, std::nullopt);
  EXPECT_TRUE(portal_blocked_today(kOther, today, 1)) << "another character's memory has its own lock";
}

TEST(DungeonDayNumberTest, CountsLocalDays) {
  // 1 January 1970 is day 0, so half past eleven at night on the 2nd is still day 1. With one hour
  // of offset the local time is 00:30 on the 3rd, day 2.
  FakeClock clock(korva_testing::utc_date(1970, 1, 2, 23, 30));
  EXPECT_EQ(local_day_number(clock), 1);
  clock.set_local_offset(1h);
  EXPECT_EQ(local_day_number(clock), 2) << "already the next local day";
}

// A character with light 0..2, shadow 0..1 and the four class dungeons given.
gs::GameState state_with(std::vector<P> light, std::vector<P> shadow, std::optional<std::vector<P>> classes) {
  gs::GameState s;
  // fight_due reads the level from the state, so holds meant to match it must be stored with 120.
  s.character.level = 120;
  // The list index is the enum position, and the result is dereferenced unchecked, so a list must
  // not be longer than its enum.
  for (std::size_t i = 0; i < light.size(); ++i)
    s.dungeons.light[*gs::from_position<gs::LightDungeon>(i)] = light[i];
  for (std::size_t i = 0; i < shadow.size(); ++i)
    s.dungeons.shadow[*gs::from_position<gs::ShadowDungeon>(i)] = shadow[i];
  // Without a list the class world stays unset, which is a different case from a world whose
  // dungeons are all locked.
  if (classes) {
    s.dungeons.class_dungeons.emplace();
    s.dungeons.class_dungeons->progress = *classes;
  }
  return s;
}

TEST(DungeonCountTest, OpenClassDungeonsAndCount) {
  using C = gs::ClassDungeon;
  // Class positions 1 and 3 are the open ones among the first four; the open entry with 9 floors
  // is the fifth.
  gs::GameState s = state_with({open(3), kFinished, kLocked}, {kLocked, open(0)},
                               std::vector<P>{kLocked, open(2), kFinished, open(5), open(9)});
  EXPECT_EQ(open_class_dungeons(s), (std::vector<OpenClassDungeon>{{C::Mage, 2}, {C::Necromancer, 5}}))
      << "Finished ones and entries past the fourth do not count";
  // Two light dungeons (open and finished), one shadow dungeon and two class dungeons make 5.
  EXPECT_EQ(open_dungeon_count(s), 2u + 1u + 2u);
  EXPECT_TRUE(open_class_dungeons(state_with({}, {}, std::nullopt)).empty());
  EXPECT_EQ(open_dungeon_count(state_with({}, {}, std::nullopt)), 0u);
}

TEST_F(DungeonMemoryTest, AllOpenParkedWalksEveryWorld) {
  // Four dungeons are not locked: light 0 and 1, shadow 1 and the Mage's. Three labels cover them.
  gs::GameState s =
      state_with({open(3), kFinished, kLocked}, {kLocked, open(1)}, std::vector<P>{kLocked, open(2)});
  // Asking before each park shows that the labels parked so far were not enough.
  for (std::string_view label : {"DesecratedCatacombs", "MinesOfGloria"}) {
    EXPECT_FALSE(all_open_parked(kHero, s, clock)) << "before " << label;
    park(kHero, label, clock);
  }
  // The shadow MinesOfGloria shares the light one's label; the class dungeon is still waiting.
  EXPECT_FALSE(all_open_parked(kHero, s, clock));
  park(kHero, "Class World Mage", clock);
  EXPECT_TRUE(all_open_parked(kHero, s, clock));
  EXPECT_FALSE(all_open_parked(kOther, s, clock));

  EXPECT_TRUE(all_open_parked(kOther, state_with({kLocked}, {kLocked}, std::vector<P>{kLocked}), clock))
      << "nothing open";
}

TEST_F(DungeonMemoryTest, FightDue) {
  using Mem = void (*)(const FakeClock&);
  // Taken from the local reading, the one fight_due compares the timer with.
  const auto now = clock.local();
  struct Case {
    std::string_view name;
    std::optional<gs::GameState> state;
    std::optional<korva_sf_core::clock::LocalTime> timer;
    // Sets up the holds for the case; null leaves the memories empty.
    Mem memories;
    bool want;
  };
  // Gives a count of 1 at level 120, the pair a stored hold-back has to match.
  gs::GameState one_finished = state_with({kFinished}, {}, std::nullopt);
  gs::GameState all_locked = state_with({kLocked, kLocked}, {kLocked}, std::vector<P>{kLocked});
  // In the hold-back cases 120 with 1 fits the state and holds, while 119 with 1 or 120 with 0
  // differs in one value and leaves the fight due.
  Case cases[] = {
      {"timer ahead by one second", one_finished, now + 1s, nullptr, false},
      {"timer ahead by a nanosecond", one_finished, now + 1ns, nullptr, false},
      {"timer equal to now", one_finished, now, nullptr, true},
      {"timer run out", one_finished, now - 1h, nullptr, true},
      {"no timer", one_finished, std::nullopt, nullptr, true},
      {"every dungeon locked", all_locked, std::nullopt, nullptr, false},
      {"finished and never parked", one_finished, std::nullopt, nullptr, true},
      {"finished and parked", one_finished, std::nullopt,
       [](const FakeClock& c) { park(kHero, "DesecratedCatacombs", c); }, false},
      {"held back", one_finished, std::nullopt, [](const FakeClock& c) { hold_back(kHero, 120, 1, c); },
       false},
      {"held back at a lower level", one_finished, std::nullopt,
       [](const FakeClock& c) { hold_back(kHero, 119, 1, c); }, true},
      {"held back with fewer dungeons", one_finished, std::nullopt,
       [](const FakeClock& c) { hold_back(kHero, 120, 0, c); }, true},
      {"timer ahead while held back", one_finished, now + 1s,
       [](const FakeClock& c) { hold_back(kHero, 120, 1, c); }, false},
  };
  for (Case& c : cases) {
    // The fixture clears around the whole test, not between cases; without this a label parked in
    // one case would still answer for the next.
    bot::module::forget_all_memories_for_tests();
    c.state->dungeons.next_free_fight = c.timer;
    if (c.memories) c.memories(clock);
    EXPECT_EQ(fight_due(kHero, *c.state, clock), c.want) << c.name;
  }
}

TEST_F(DungeonMemoryTest, ClearHoldEndsTheHoldBackAndTheFirstWait) {
  clear_hold(kHero);  // nothing to clear
  gs::GameState s = state_with({open(0)}, {}, std::nullopt);
  hold_back(kHero, 120, open_dungeon_count(s), clock);
  hold_back(kOther, 120, open_dungeon_count(s), clock);
  // Shows the hold at work first, so that the true after clear_hold can be put down to the
  // clearing.
  EXPECT_FALSE(fight_due(kHero, s, clock));
  clear_hold(kHero);
  EXPECT_TRUE(fight_due(kHero, s, clock));
  EXPECT_FALSE(fight_due(kOther, s, clock)) << "only the one character";
}

TEST_F(DungeonMemoryTest, DungeonHoldRunsFor180SecondsFromTheFirstCall) {
  // The first call starts the window as well as answering, so the 180 s are counted from here.
  EXPECT_TRUE(quest::dungeon_hold_running(kHero, clock)) << "the first call";
  clock.advance(179s + 999ms);
  EXPECT_TRUE(quest::dungeon_hold_running(kHero, clock));
  // The other character's window starts with this call, 179.999 s after the first one's.
  EXPECT_TRUE(quest::dungeon_hold_running(kOther, clock)) << "its own window";
  clock.advance(1ms);
  EXPECT_FALSE(quest::dungeon_hold_running(kHero, clock)) << "180 s";
  EXPECT_FALSE(quest::dungeon_hold_running(kHero, clock)) << "stays over until cleared";

  // Reaches the stamp in the Quest module, so the next call starts counting anew.
  clear_hold(kHero);
  EXPECT_TRUE(quest::dungeon_hold_running(kHero, clock)) << "a fresh window";
  clock.advance(179s);
  EXPECT_TRUE(quest::dungeon_hold_running(kHero, clock));
  clock.advance(1s);
  EXPECT_FALSE(quest::dungeon_hold_running(kHero, clock));
}

}  // namespace
}  // namespace korva_sf_lib::bot::dungeon
