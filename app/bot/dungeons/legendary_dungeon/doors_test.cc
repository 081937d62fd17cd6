// Door scores of the Legendary Dungeon under the three climbing policies.
#include "app/bot/dungeons/legendary_dungeon/doors.h"

#include <gtest/gtest.h>

#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "core/gamestate/legendary_dungeon.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
using gs::DoorType;
using gs::TrapType;
using Score = std::optional<std::int32_t>;

// Scoring only asks whether a trap is present, so a value-initialised TrapType stands for
// whichever trap.
gs::Door door(DoorType t, bool trapped = false) {
  gs::Door d;
  d.typ = t;
  if (trapped) d.trap = TrapType{};
  return d;
}

// Gives each test its own empty configuration directory, so the learned statistics come from the
// priors unless the test writes a file there.
class LdDoorsTest : public ::testing::Test {
 protected:
  LdDoorsTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // Comes after the variable is set, so that nothing read from an earlier directory carries over
    // into this test.
    legendary_dungeon::reset_learned_for_tests();
  }
  // The body runs before dir is destroyed, so the statistics are reset while the directory still
  // exists.
  ~LdDoorsTest() override { legendary_dungeon::reset_learned_for_tests(); }
  // Being a member, it is constructed before the constructor body asks for its path.
  korva_testing::TempDir dir;
};

// Each row checks both positions at once, and many sit on or right beside a limit, so shifting a
// comparison by one breaks a named row.
TEST_F(LdDoorsTest, TableOfDoorsAndJudgements) {
  LdDoorParams off;
  LdDoorParams simple;
  simple.climb = true;
  // Below the hp 50 of the rows that use it, so the floor's threshold decides there and not the
  // escape check.
  simple.escape_hp_percent = 40;
  LdDoorParams keep2 = off;
  keep2.keep_keys = 2;
  LdDoorParams keep2_climb = simple;
  keep2_climb.keep_keys = 2;
  // Lowered from 40 so that hp 35 and 36 get past the escape check and reach the floor 25
  // threshold: 36 - 14 = 22 just meets it, 21 does not. With keep_keys at 2 the key reserve is 5.
  keep2_climb.escape_hp_percent = 10;
  LdDoorParams trial = off;
  trial.trial_risk = 50;
  LdDoorParams escape50 = simple;
  // hp 50 on floor 24 would pass the threshold with 36 against 24, so only the escape check, which
  // includes equality, can give 22 for both doors.
  escape50.escape_hp_percent = 50;
  LdDoorParams hungry = off;
  hungry.take_hungry = true;

  struct Case {
    const char* what;
    DoorType a, b;
    // Applies to the first door alone; the second is built without a trap in every row.
    bool a_trapped;
    std::uint32_t keys, hp, floor;
    LdDoorParams params;
    // Scores in the order of the doors; nullopt means the door must not be taken.
    Score want_a, want_b;
  };
  const Case cases[] = {
      {"climb off", DoorType::Monster1, DoorType::BlessingDoor, false, 0, 1, 10, off, 50, 80},
      {"climb off, trapped", DoorType::Monster3, DoorType::BlessingDoor, true, 0, 1, 10, off, 35, 80},
      {"health rule, floor 10: threshold 52", DoorType::Monster2, DoorType::BlessingDoor, false, 0, 50, 10,
       simple, 22, 22},
      {"health rule, floor 24: threshold 24", DoorType::Monster2, DoorType::BlessingDoor, false, 2, 50, 24,
       simple, 50, 80},
      {"health rule, keys at the reserve", DoorType::Monster2, DoorType::BlessingDoor, false, 3, 50, 24,
       simple, 22, 80},
      {"health rule, floor 25: threshold 22", DoorType::Monster1, DoorType::BlessingDoor, false, 0, 36, 25,
       keep2_climb, 50, 80},
      {"health rule, floor 25, one below", DoorType::Monster1, DoorType::BlessingDoor, false, 0, 35, 25,
       keep2_climb, 22, 22},
      {"hp equal to the escape percent", DoorType::Monster1, DoorType::BlessingDoor, false, 0, 50, 24,
       escape50, 22, 22},
      {"two Sacrificial doors", DoorType::SacrificialDoor, DoorType::SacrificialDoor, false, 0, 50, 1, off,
       10, 10},
      {"Sacrificial beside an open door", DoorType::SacrificialDoor, DoorType::OpenDoor, false, 0, 50, 1, off,
       std::nullopt, 30},
      {"Cursed beside a blocked door", DoorType::CursedDoor, DoorType::Blocked, false, 0, 50, 1, off, 1,
       std::nullopt},
      {"Wood beside Stone", DoorType::Wood, DoorType::Stone, false, 0, 50, 1, off, std::nullopt,
       std::nullopt},
      {"Wood beside Stone, hungry", DoorType::Wood, DoorType::Stone, false, 0, 50, 1, hungry, 8, 8},
      {"Locked at keep_keys", DoorType::LockedDoor, DoorType::EpicDoor, false, 2, 50, 1, keep2, std::nullopt,
       90},
      {"Locked at keep_keys, climbing at hp 24", DoorType::LockedDoor, DoorType::Wheel, false, 2, 24, 1,
       keep2_climb, 40, 20},
      {"Locked above keep_keys, double below", DoorType::LockedDoor, DoorType::DoubleLockedDoor, false, 3, 50,
       1, keep2, 40, std::nullopt},
      {"no key", DoorType::LockedDoor, DoorType::EpicDoor, false, 0, 50, 1, off, std::nullopt, std::nullopt},
      {"Trial room 3 at risk 50, hp 50", DoorType::TrialRoom3, DoorType::TrialRoomExit, false, 0, 50, 1,
       trial, 55, 45},
      {"Trial room 3 at risk 50, hp 49", DoorType::TrialRoom3, DoorType::TrialRoom5, false, 0, 49, 1, trial,
       20, 55},
      {"Trial room at risk 0", DoorType::TrialRoom1, DoorType::Unknown, false, 0, 100, 1, off, 20, 28},
      {"the rest", DoorType::Boss1, DoorType::GoldenDoor, true, 0, 50, 1, off, 85, 60},
      {"the rest 2", DoorType::MysteryDoor, DoorType::KeyMasterShop, false, 0, 50, 1, off, 25, 70},
  };
  for (const auto& c : cases) {
    const auto [a, b] =
        legendary_dungeon_door_scores({door(c.a, c.a_trapped), door(c.b)}, c.keys, c.hp, c.floor, c.params);
    EXPECT_EQ(a, c.want_a) << c.what;
    EXPECT_EQ(b, c.want_b) << c.what;
  }
  LdDoorParams all_risk = off;
  // The highest risk skips the health comparison, so even room 5 at hp 0 scores 55.
  all_risk.trial_risk = 100;
  EXPECT_EQ(
      legendary_dungeon_door_scores({door(DoorType::TrialRoom5), door(DoorType::Blocked)}, 0, 0, 1, all_risk),
      (LdDoorScores{55, std::nullopt}));
}

TEST_F(LdDoorsTest, ZeroStatisticsGiveThePriorsAndTheBandsFollowTheFloor) {
  const legendary_dungeon::Gelernt zero;
  // Empty statistics leave the prior means; Z equals the prior worst loss because V has not moved
  // from its prior.
  const LdRates r = legendary_dungeon_rates(zero, 10);
  EXPECT_DOUBLE_EQ(r.p, 0.4);
  EXPECT_DOUBLE_EQ(r.V, 13.5);
  EXPECT_DOUBLE_EQ(r.W, 13.0);
  EXPECT_DOUBLE_EQ(r.Z, 14.9);
  EXPECT_DOUBLE_EQ(r.B, 17.9);
  struct Case {
    std::uint32_t floor, c, t, b;
  };
  // Pairs each boss floor with the one after it: 25 ends band 0 with no floors left, 26 opens band
  // 1 with 24 to go. The largest floor checks that adding its 5 remaining floors does not wrap.
  for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 0, 24, 0}, Case{25, 0, 0, 0}, Case{26, 1, 24, 1},
                        Case{75, 2, 0, 2}, Case{76, 3, 24, 3}, Case{4294967295u, 3, 5, 3}}) {
    const LdRates at = legendary_dungeon_rates(zero, c.floor);
    EXPECT_EQ(at.c, c.c) << c.floor;
    EXPECT_EQ(at.t, c.t) << c.floor;
    EXPECT_EQ(at.b, c.b) << c.floor;
  }
  legendary_dungeon::Gelernt learned;
  // Index 1 is the band of floor 26, which is also the band of its boss, so one floor reads both
  // the flee and the boss entries.
  learned.flucht_versuche[1] = 10;
  learned.flucht_fehl[1] = 30;  // more failures than attempts: the rate stops at 1
  learned.boss_n[1] = 5;
  learned.boss_summe[1] = 74.5;
  const LdRates learned_at_26 = legendary_dungeon_rates(learned, 26);
  EXPECT_DOUBLE_EQ(learned_at_26.p, 1.0);
  // The prior of 25.5 weighs as much as five bosses: (127.5 + 74.5) / 10 = 20.2.
  EXPECT_DOUBLE_EQ(learned_at_26.B, (25.5 * 5 + 74.5) / 10);
}

TEST_F(LdDoorsTest, TheLearnedEstimateReadsTheCalculatorsFile) {
  LdDoorParams p;
  // Both flags are needed: without climb the estimate is never consulted.
  p.climb = p.rechner = true;
  const std::array<gs::Door, 2> doors{door(DoorType::Monster1), door(DoorType::BlessingDoor)};
  // No file: the priors alone. At full health fleeing is cheaper than a fight, and there is health to spare.
  EXPECT_EQ(legendary_dungeon_door_scores(doors, 0, 100, 10, p), (LdDoorScores{22, 80}));
  // The boss needs about 56.9 health here, and 10 less the worst fight of 14.9 is negative, so the
  // Blessing door drops to 22.
  EXPECT_EQ(legendary_dungeon_door_scores(doors, 0, 10, 10, p), (LdDoorScores{22, 22}));
  // Makes full health count as escaping. The monster door already scored 22, so the change shows
  // in the Blessing door, from 80 to 22.
  p.escape_hp_percent = 100;
  EXPECT_EQ(legendary_dungeon_door_scores(doors, 0, 100, 10, p), (LdDoorScores{22, 22}));
  // Back to 0, or the escape check would hide the effect of the file below.
  p.escape_hp_percent = 0;

  // Fights that cost almost nothing make the fight worth it once the statistics are read.
  legendary_dungeon::reset_learned_for_tests();
  // The path is relative to the directory set as XDG_CONFIG_HOME. A thousand fights costing 1000
  // in total pull the mean loss in the first band, which holds floor 10, from 13.5 to near 1. The
  // null arrays check that missing flee damage does not spoil the rest.
  dir.write("korva-sf/ld_rechner.json",
            R"({"kampf_n":[1000,0,0,0],"kampf_summe":[1000,0,0,0],"boss_n":[0,0,0,0],"boss_summe":[0,0,0,0],)"
            R"("flucht_versuche":[0,0,0,0],"flucht_fehl":[0,0,0,0],"flucht_schaden_summe":null,)"
            R"("flucht_schaden_n":null})");
  // A fight now costs about 1 less a key credit of 5.2 * 0.52 = 2.7, well under the 5.2 expected
  // from fleeing.
  EXPECT_EQ(legendary_dungeon_door_scores(doors, 0, 100, 10, p), (LdDoorScores{50, 80}));
  EXPECT_EQ(legendary_dungeon_door_scores(doors, 0, 0, 10, p), (LdDoorScores{22, 22}));  // hp 0 escapes
}

}  // namespace
}  // namespace korva_sf_lib::bot
