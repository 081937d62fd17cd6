// The calculator: effect factors, projected health, the estimate and the fight-or-flee verdict with its
// German line, the re-entry target, and learning with the file it rewrites.
#include "app/bot/dungeons/legendary_dungeon/calculator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/store_fault_test_util.h"
#include "core/gamestate/legendary_dungeon.h"
#include "core/json/writer.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
using gs::DungeonEffectType;
using gs::GemOfFateEffect;
using korva_testing::TempDir;
using StatusKind = gs::LegendaryDungeonStatus::Kind;

// Both health values default to 100, so a test that passes only a floor works at full health and
// one point of health equals one per cent. Tests about rounding or scale pass larger values.
gs::LegendaryDungeon run_at(std::uint32_t floor, std::int64_t hp = 100, std::int64_t max_hp = 100) {
  gs::LegendaryDungeon run;
  run.current_floor = floor;
  run.current_hp = hp;
  run.max_hp = max_hp;
  return run;
}

// Remaining and maximum uses get the same number, so `uses` = 0 stands for an effect that still
// sits in its slot but is used up.
gs::DungeonEffect effect(DungeonEffectType typ, std::uint32_t strength, std::uint32_t uses = 1) {
  return gs::DungeonEffect{.typ = typ, .remaining_uses = uses, .max_uses = uses, .strength = strength};
}

// Each side of a gem is optional. A test about one side passes std::nullopt with power 0 for the
// other, which has to leave the factors alone.
gs::GemOfFate gem(std::optional<GemOfFateEffect> adv, std::int64_t adv_pwr,
                  std::optional<GemOfFateEffect> dis, std::int64_t dis_pwr) {
  gs::GemOfFate g;
  g.advantage = adv;
  g.advantage_pwr = adv_pwr;
  g.disadvantage = dis;
  g.disadvantage_pwr = dis_pwr;
  return g;
}

// Each row starts from a plain run and names only the factors that differ from neutral, so an
// omitted field in `want` also checks that the effect did not leak into another factor. The
// strength 0 rows pin a fallback: broken armor still gives 1.5 and escape assistant still gives
// 1.25, while strength 250 is held at 100 and gives 2.0.
TEST(EffectFactorsTest, GemsCursesAndBlessings) {
  struct Case {
    const char* what;
    gs::LegendaryDungeon run;
    EffectFactors want;
  };
  // Builds a fresh run for each row and returns it by value, so a curse or blessing set for one
  // case cannot carry over into the next.
  auto with = [](auto&& change) {
    gs::LegendaryDungeon r = run_at(1);
    change(r);
    return r;
  };
  const Case cases[] = {
      {"nothing", run_at(1), {}},
      {"broken armor of strength 0",
       with([](auto& r) { r.curses[1] = effect(DungeonEffectType::BrokenArmor, 0); }),
       {.monster_damage = 1.5}},
      {"broken armor beyond 100",
       with([](auto& r) { r.curses[0] = effect(DungeonEffectType::BrokenArmor, 250); }),
       {.monster_damage = 2.0}},
      {"panderous of strength 0",
       with([](auto& r) { r.curses[2] = effect(DungeonEffectType::Panderous, 0); }),
       {.escape_chance = 0.75}},
      {"escape assistant of strength 0",
       with([](auto& r) { r.blessings[0] = effect(DungeonEffectType::EscapeAssistant, 0); }),
       {.escape_chance = 1.25}},
      {"one hit wonder with uses",
       with([](auto& r) { r.blessings[1] = effect(DungeonEffectType::OneHitWonder, 5); }),
       {.one_hit = true}},
      {"one hit wonder used up",
       with([](auto& r) { r.blessings[1] = effect(DungeonEffectType::OneHitWonder, 5, 0); }),
       {}},
      {"gems",
       with([](auto& r) {
         // Factors of several gems multiply. The disadvantage of 150 is capped at 100 and doubles
         // monster damage, the advantage of 25 then takes a quarter off: 2.0 * 0.75. The negative
         // power of -5 counts as no change, so escape damage stays 1.0. Escape chance gets 1.2
         // from one gem and 0.5 from another, and the key effect touches none of the factors.
         r.active_gems = {gem(GemOfFateEffect::EscapeChance, 20, GemOfFateEffect::DamageFromMonsters, 150),
                          gem(GemOfFateEffect::DamageFromEscape, -5, GemOfFateEffect::EscapeChance, 50),
                          gem(GemOfFateEffect::DamageFromMonsters, 25, GemOfFateEffect::ChanceOfKeys, 90)};
       }),
       {.monster_damage = 2.0 * 0.75, .escape_damage = 1.0, .escape_chance = 1.2 * 0.5}},
  };
  for (const Case& c : cases) {
    // All four fields are compared for each row, and the row's name is attached to a failure
    // because the loop shares its lines between the cases.
    const EffectFactors f = effect_factors(c.run);
    EXPECT_DOUBLE_EQ(f.monster_damage, c.want.monster_damage) << c.what;
    EXPECT_DOUBLE_EQ(f.escape_damage, c.want.escape_damage) << c.what;
    EXPECT_DOUBLE_EQ(f.escape_chance, c.want.escape_chance) << c.what;
    EXPECT_EQ(f.one_hit, c.want.one_hit) << c.what;
  }
}

// The projection counts every remaining use of an effect at once, as a percentage of maximum
// health, and clamps the result at the end. Poison of strength 10 with 2 uses takes 2 * 100 from
// 1000 and leaves 800.
TEST(ProjectedHpTest, PoisonAndHealingWithinZeroAndTheMaximum) {
  gs::LegendaryDungeon run = run_at(1, 1000, 1000);
  run.curses[0] = effect(DungeonEffectType::Poisoned, 10, 2);
  EXPECT_EQ(projected_hp(run), 800);
  // With the poison still active the sum is 1000 + 1000 - 200 = 1800, which the maximum cuts back
  // to 1000.
  run.blessings[2] = effect(DungeonEffectType::RoadToRecovery, 300, 1);  // strength capped at 100
  EXPECT_EQ(projected_hp(run), 1000);
  run.current_hp = 500;
  EXPECT_EQ(projected_hp(run), 1000);  // 1000 healing + 500 - 200, capped
  run.blessings[2].reset();
  // The healing is gone and both poisons run: 500 - 200 - 9000 is far below zero, so the result
  // stops at 0 instead of turning negative.
  run.curses[1] = effect(DungeonEffectType::Poisoned, 100, 9);
  EXPECT_EQ(projected_hp(run), 0);
  // Health that is already negative, and a maximum below zero in the next case, must also come out
  // as 0, because shares are later computed from this value.
  run = run_at(1, -50, 100);
  EXPECT_EQ(projected_hp(run), 0);
  run = run_at(1, 5, -1);
  EXPECT_EQ(projected_hp(run), 0);
  // The largest 64-bit health times 100 per cent times four billion uses does not fit in 64 bits.
  // A product that wrapped could look like healing, so the expected result is plain 0.
  run = run_at(1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max());
  run.curses[0] = effect(DungeonEffectType::Poisoned, 100, 4000000000u);  // no overflow
  EXPECT_EQ(projected_hp(run), 0);
}

// With nothing learned the estimate consists of priors. The expected escape loss is 0.4 * 13.0 =
// 5.2, and the way to the boss counts half of the 24 floors as escapes: 17.9 + 12 * 5.2 = 80.3. A
// change to a prior in the first band shows up here first.
TEST(CalculatorTest, PriorsOnTheFirstFloor) {
  const auto settings = config::BotConfig::defaults();
  const LdEstimate e = calculate_with(Gelernt{}, run_at(1), settings);
  EXPECT_EQ(e.hp, 100);
  EXPECT_DOUBLE_EQ(e.fight_damage, 13.5);
  EXPECT_DOUBLE_EQ(e.fight_worst, 14.9);
  EXPECT_DOUBLE_EQ(e.boss_damage, 17.9);
  EXPECT_DOUBLE_EQ(e.boss_worst, 19.6);
  EXPECT_DOUBLE_EQ(e.escape_fail, 0.4);
  EXPECT_DOUBLE_EQ(e.escape_damage, 13.0);
  EXPECT_DOUBLE_EQ(e.escape_expected, 5.2);
  EXPECT_EQ(e.floors_to_boss, 24u);
  EXPECT_DOUBLE_EQ(e.to_boss, 17.9 + 12 * 5.2);
  EXPECT_EQ(e.keep_keys, 1u);
  EXPECT_EQ(e.escape_hp_percent, 25u);
  EXPECT_TRUE(e.climb);
  EXPECT_TRUE(e.rechner);

  // Samples are blended with the prior rather than replacing it. The fight prior weighs as much as
  // 5 samples, so five fights of 20 move 13.5 to (67.5 + 100) / 10 = 16.75. The escape prior
  // weighs as much as 10 tries, so ten failures out of ten move 0.4 to (4 + 10) / 20 = 0.7.
  Gelernt learned;
  learned.kampf_n[0] = 5;
  learned.kampf_summe[0] = 5 * 20.0;
  learned.flucht_versuche[0] = 10;
  learned.flucht_fehl[0] = 10;
  const LdEstimate l = calculate_with(learned, run_at(1), settings);
  EXPECT_DOUBLE_EQ(l.fight_damage, (13.5 * 5 + 100) / 10);
  EXPECT_DOUBLE_EQ(l.escape_fail, (0.4 * 10 + 10) / 20);
}

// A band spans 25 floors and ends with its boss floor: 25 is still band 0 and 26 opens band 1. On
// a boss floor the distance is 0, and floors past 100 stay in band 3 with distance 0.
TEST(CalculatorTest, BandsAndFloorsToTheBoss) {
  struct Case {
    std::uint32_t floor, band, to_boss;
    double fight_damage, boss_worst;
    std::uint8_t reentry;
  };
  // The re-entry target is the worst boss loss plus the expected escapes on the way plus 5,
  // rounded up and capped at 100. Floor 1 gives 19.6 + 12 * 5.2 + 5 = 87, floor 50 gives 28.1 + 5
  // = 33.1 and so 34, and floor 100 gives 57.5 and so 58.
  const Case cases[] = {
      {0, 0, 0, 13.5, 19.6, 25},    {1, 0, 24, 13.5, 19.6, 87},  {25, 0, 0, 13.5, 19.6, 25},
      {26, 1, 24, 14.5, 28.1, 100}, {50, 1, 0, 14.5, 28.1, 34},  {60, 2, 15, 14.0, 28.1, 100},
      {76, 3, 24, 20.0, 52.5, 100}, {100, 3, 0, 20.0, 52.5, 58}, {4000000000u, 3, 0, 20.0, 52.5, 58},
  };
  const auto settings = config::BotConfig::defaults();
  for (const Case& c : cases) {
    EXPECT_EQ(floor_band(c.floor), c.band) << c.floor;
    EXPECT_EQ(floors_to_boss(c.floor), c.to_boss) << c.floor;
    const LdEstimate e = calculate_with(Gelernt{}, run_at(c.floor), settings);
    EXPECT_DOUBLE_EQ(e.fight_damage, c.fight_damage) << c.floor;
    EXPECT_DOUBLE_EQ(e.boss_worst, c.boss_worst) << c.floor;
    EXPECT_EQ(reentry_target_with(Gelernt{}, run_at(c.floor)), c.reentry) << c.floor;
  }
  // The curse doubles the worst boss loss, 52.5 * 2 + 5 = 110, so this case covers the upper cap
  // that a share of health needs.
  gs::LegendaryDungeon armoured = run_at(100);
  armoured.curses[0] = effect(DungeonEffectType::BrokenArmor, 100);
  EXPECT_EQ(reentry_target_with(Gelernt{}, armoured), 100);  // 110 lowered to 100
  gs::LegendaryDungeon lucky = run_at(25);
  lucky.active_gems = {gem(GemOfFateEffect::DamageFromMonsters, 100, std::nullopt, 0)};
  EXPECT_EQ(reentry_target_with(Gelernt{}, lucky), 5);  // no boss loss left: 0 + 5
}

// The lines are compared as whole strings, so they pin the rounding, the order of the parts and
// which parts are left out. The key part is missing when keys are plentiful, and the death part is
// missing when neither choice can kill.
TEST(FightOrFleeTest, VerdictsAndTheGermanLine) {
  const auto settings = config::BotConfig::defaults();
  struct Case {
    const char* what;
    gs::LegendaryDungeon run;
    const char* line;
  };
  gs::LegendaryDungeon one_hit = run_at(1);
  one_hit.blessings[0] = effect(DungeonEffectType::OneHitWonder, 1);
  gs::LegendaryDungeon rich = run_at(60, 70);
  rich.keys = 9;
  // At full health a fight costs 13.5 - 2.7 = 10.8 against 5.2 for fleeing, so the verdict is to
  // flee. The one-hit blessing brings the fight loss to 0 and turns the verdict. At 13 % health
  // the shown fight loss is limited to the 13.0 that is left to lose.
  const Case cases[] = {
      {"full health", run_at(1),
       "Etage 1, 100 % LP: Kampf 13.5 % \u2212 Schl\u00fcssel 2.7 % gegen Flucht 40 % \u00d7 13.0 % = 5.2 % \u2192 Flucht"},
      {"low health", run_at(1, 13),
       "Etage 1, 13 % LP: Kampf 13.0 % \u2212 Schl\u00fcssel 2.7 % gegen Flucht 40 % \u00d7 13.0 % = 5.2 % (Tod: Kampf 68 %, Flucht 20 %) \u2192 Flucht"},
      {"keys to spare", rich,
       "Etage 60, 70 % LP: Kampf 14.0 % gegen Flucht 58 % \u00d7 17.5 % = 10.1 % \u2192 Flucht"},
      {"one hit", one_hit,
       "Etage 1, 100 % LP: Kampf 0.0 % \u2212 Schl\u00fcssel 2.7 % gegen Flucht 40 % \u00d7 13.0 % = 5.2 % \u2192 Kampf"},
  };
  for (const Case& c : cases) {
    const LdEstimate e = calculate_with(Gelernt{}, c.run, settings);
    EXPECT_EQ(format_estimate(fight_or_flee(e), e), c.line) << c.what;
  }
  // The chance of death grows with how far health lies below the worst loss: 14.9 - 13 = 1.9 over
  // 2.8, which is twice the gap between the worst loss 14.9 and the mean 13.5. That is the 68 % in
  // the line above.
  const LdEstimate low = calculate_with(Gelernt{}, run_at(1, 13), settings);
  const FightOrFlee f = fight_or_flee(low);
  EXPECT_DOUBLE_EQ(f.fight_death, 1.9 / 2.8);
  EXPECT_DOUBLE_EQ(f.hp_share, 13.0);
  EXPECT_DOUBLE_EQ(f.key_bonus, 0.52 * 5.2);

  // Health exactly at the worst fight loss: no death.
  LdEstimate at_worst = calculate_with(Gelernt{}, run_at(1), settings);
  // 149 of 1000 is a share of 14.9, the same as the worst loss on floor 1. The comparison has to
  // treat equality as survival.
  at_worst.hp = 149;
  at_worst.max_hp = 1000;
  EXPECT_EQ(fight_or_flee(at_worst).fight_death, 0);

  // Equal costs flee.
  LdEstimate even;
  even.hp = 100;
  even.max_hp = 100;
  even.fight_damage = 5;
  even.fight_worst = 5;
  even.escape_fail = 1;
  even.escape_damage = 5;
  even.keys = 100;
  const FightOrFlee tie = fight_or_flee(even);
  EXPECT_DOUBLE_EQ(tie.fight_cost, tie.flee_cost);
  EXPECT_FALSE(tie.fight);

  // The key reserve saturates: keep_keys near the top still counts the keys as below it.
  LdEstimate reserve = calculate_with(Gelernt{}, run_at(1), settings);
  // The margin added on top of keep_keys would wrap around to a tiny number here, the keys would
  // then look plentiful and the bonus would drop to 0.
  reserve.keep_keys = std::numeric_limits<std::uint32_t>::max() - 1;
  reserve.keys = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_GT(fight_or_flee(reserve).key_bonus, 0);
  // A maximum of 0 must give a share of 0 instead of a division by zero.
  reserve.max_hp = 0;
  EXPECT_EQ(fight_or_flee(reserve).hp_share, 0);
}

// The learned numbers and the module memories outlive a single test, so they are cleared before
// and after each one. The config directory is redirected before the reset, so that the first look
// at the file in a test already goes to its own temporary directory.
class LearningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset_learned_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  void TearDown() override {
    reset_learned_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  // The status keeps a pointer to `run`, so the run passed in has to outlive the status. The tests
  // therefore hold their runs in named variables.
  static gs::LegendaryDungeonStatus status(StatusKind kind, const gs::LegendaryDungeon& run,
                                           gs::RoomType typ = gs::RoomType::Encounter) {
    gs::LegendaryDungeonStatus s;
    s.kind = kind;
    s.dungeon = &run;
    s.typ = typ;
    return s;
  }
  // Takes the lock that learned_locked expects to be held and returns a copy, so the comparison in
  // the test runs without the lock.
  static Gelernt learned() {
    auto& l = learned_stats();
    std::lock_guard lock(l.mu);
    return learned_locked(l);
  }
  std::filesystem::path file() const { return dir / "korva-sf/ld_rechner.json"; }
  TempDir dir;
};

// Each row learns one sample into an empty record, and the whole record is compared, so a sample
// booked in the wrong band or counter fails as well. Floor 30 is in band 1, hence the index 1
// throughout. Losses are stored as per cent of maximum health: 1000 to 850 is 15.
TEST_F(LearningTest, SamplesByKind) {
  struct Case {
    const char* what;
    PreFightSnapshot before;
    std::int64_t hp_after, max_after;
    bool fight;
    Gelernt want;
  };
  auto g = [](auto&& change) {
    Gelernt x;
    change(x);
    return x;
  };
  // The snapshot carries the factors that held before the fight, because a loss is divided by its
  // factor before it is stored. Under broken armor the 15 becomes 15 / 1.5 = 10, and with halved
  // escape damage the 20 becomes 20 / 0.5 = 40.
  PreFightSnapshot plain{.factors = {}, .hp = 1000, .max_hp = 1000, .floor = 30, .boss = false};
  PreFightSnapshot boss = plain;
  boss.boss = true;
  PreFightSnapshot armoured = plain;
  armoured.factors.monster_damage = 1.5;
  PreFightSnapshot one_hit = plain;
  one_hit.factors.one_hit = true;
  PreFightSnapshot gemmed = plain;
  gemmed.factors.escape_chance = 1.2;
  gemmed.factors.escape_damage = 0.5;
  // Several outcomes teach nothing about fights: a death hides the full loss, a loss of zero or a
  // one-hit win says nothing about damage, and a changed maximum makes the two health values
  // incomparable. An escape that loses 4 of 1000 still counts as clean. An escape into death
  // counts as failed but adds no damage, and under a chance effect the try itself is not counted,
  // as it would distort the base rate.
  const Case cases[] = {
      {"fight", plain, 850, 1000, true, g([](Gelernt& x) { x.kampf_n[1] = 1, x.kampf_summe[1] = 15; })},
      {"boss fight", boss, 700, 1000, true, g([](Gelernt& x) { x.boss_n[1] = 1, x.boss_summe[1] = 30; })},
      {"fight under broken armor", armoured, 850, 1000, true,
       g([](Gelernt& x) { x.kampf_n[1] = 1, x.kampf_summe[1] = 10; })},
      {"lost fight", plain, 0, 1000, true, {}},
      {"fight without loss", plain, 1000, 1000, true, {}},
      {"one hit", one_hit, 900, 1000, true, {}},
      {"other maximum", plain, 500, 2000, true, {}},
      {"clean escape", plain, 996, 1000, false, g([](Gelernt& x) { x.flucht_versuche[1] = 1; })},
      {"failed escape", plain, 800, 1000, false, g([](Gelernt& x) {
         x.flucht_versuche[1] = 1, x.flucht_fehl[1] = 1, x.flucht_schaden_n[1] = 1,
         x.flucht_schaden_summe[1] = 20;
       })},
      {"escape into death", plain, -5, 1000, false,
       g([](Gelernt& x) { x.flucht_versuche[1] = 1, x.flucht_fehl[1] = 1; })},
      {"escape with a chance effect", gemmed, 800, 1000, false,
       g([](Gelernt& x) { x.flucht_schaden_n[1] = 1, x.flucht_schaden_summe[1] = 40; })},
  };
  for (const Case& c : cases) {
    Gelernt x;
    gs::LegendaryDungeon after = run_at(30, c.hp_after, c.max_after);
    learn_into(x, c.before, status(StatusKind::Room, after), c.fight);
    EXPECT_EQ(x, c.want) << c.what;
  }
  Gelernt x;
  gs::LegendaryDungeon after = run_at(30, 850, 1000);
  // The status kind decides as well: the same loss of 15 per cent is ignored once the run has
  // ended, and the return value reports that nothing was learned.
  gs::LegendaryDungeonStatus ended = status(StatusKind::Ended, after);
  EXPECT_FALSE(learn_into(x, plain, ended, true));
  EXPECT_EQ(x, Gelernt{});
}

// The text is compared byte by byte, which fixes the order of the keys, the indentation and the
// number format: whole sums keep their ".0", and very small or large ones use an exponent. The
// counter 4294967295 is the largest 32-bit value and has to survive unchanged.
TEST_F(LearningTest, TheFileIsAPrettyGoldenTheReaderReadsBack) {
  Gelernt g;
  g.kampf_n = {1, 2, 3, 4294967295u};
  g.kampf_summe = {1, 2.5, 0.1, 1e-7};
  g.boss_summe = {1e20, 0, 0, 0};
  g.flucht_schaden_summe = {std::numeric_limits<double>::infinity(), 0, 0, 0};
  const std::string text = g.to_json();
  EXPECT_EQ(text,
            "{\n"
            "  \"kampf_n\": [\n    1,\n    2,\n    3,\n    4294967295\n  ],\n"
            "  \"kampf_summe\": [\n    1.0,\n    2.5,\n    0.1,\n    1e-7\n  ],\n"
            "  \"boss_n\": [\n    0,\n    0,\n    0,\n    0\n  ],\n"
            "  \"boss_summe\": [\n    1e20,\n    0.0,\n    0.0,\n    0.0\n  ],\n"
            "  \"flucht_versuche\": [\n    0,\n    0,\n    0,\n    0\n  ],\n"
            "  \"flucht_fehl\": [\n    0,\n    0,\n    0,\n    0\n  ],\n"
            "  \"flucht_schaden_summe\": [\n    null,\n    0.0,\n    0.0,\n    0.0\n  ],\n"
            "  \"flucht_schaden_n\": [\n    0,\n    0,\n    0,\n    0\n  ]\n"
            "}");
  // A non-finite sum is written as null, and a null slot does not read: such a file starts from zeros.
  EXPECT_FALSE(Gelernt::from_json(text));
  // Replacing the infinite sum makes the record finite again, and the same record then has to come
  // back equal.
  g.flucht_schaden_summe[0] = 3;
  auto back = Gelernt::from_json(g.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, g);
  // The first "1.0" in the text is the first slot of kampf_summe. Written as the integer 1 it
  // still has to be read as a sum, so a file with whole numbers is accepted.
  auto ints = Gelernt::from_json(g.to_json().replace(g.to_json().find("1.0"), 3, "1"));
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->kampf_summe[0], 1.0);
}

// The unreadable content is kept under the name ending in .bad, and learning starts from zeros.
// Floor 3 is in band 0 and 1000 to 850 is a loss of 15, so the new file holds exactly one fight
// with that sum. No temporary file may remain next to it.
TEST_F(LearningTest, LearningWritesTheFileAndACorruptOneIsMovedAside) {
  dir.write("korva-sf/ld_rechner.json", "{ not json");
  EXPECT_EQ(learned(), Gelernt{});
  gs::LegendaryDungeon after = run_at(3, 850, 1000);
  learn(PreFightSnapshot{.factors = {}, .hp = 1000, .max_hp = 1000, .floor = 3, .boss = false},
        status(StatusKind::Room, after), true);
  EXPECT_EQ(korva_testing::read_file(dir / "korva-sf/ld_rechner.json.bad"), "{ not json");
  auto saved = Gelernt::from_json(korva_testing::read_file(file()));
  ASSERT_TRUE(saved);
  Gelernt want;
  want.kampf_n[0] = 1;
  want.kampf_summe[0] = 15;
  EXPECT_EQ(*saved, want);
  EXPECT_FALSE(std::filesystem::exists(dir / "korva-sf/ld_rechner.json.tmp"));
  // A second sample must build on the first and leave the moved file untouched, so the count
  // becomes 2.
  learn(PreFightSnapshot{.factors = {}, .hp = 1000, .max_hp = 1000, .floor = 3, .boss = false},
        status(StatusKind::Room, after), true);
  EXPECT_EQ(korva_testing::read_file(dir / "korva-sf/ld_rechner.json.bad"), "{ not json");  // only once
  EXPECT_EQ(Gelernt::from_json(korva_testing::read_file(file()))->kampf_n[0], 2u);
}

// A file that cannot be read at the first look is kept while it still does not read; once it reads, what
// was learned meanwhile joins what it then holds, once, and later samples are written as usual.
TEST_F(LearningTest, AFileThatCouldNotBeReadIsJoinedOnceItReads) {
  Gelernt on_disk;
  on_disk.kampf_n = {5, 0, 0, 0};
  on_disk.kampf_summe = {50, 0, 0, 0};
  struct Case {
    const char* what;
    std::optional<std::string> then;  // what the file holds when it reads again; none: it is gone
    std::uint32_t fights;             // in the file after the join
  };
  // Two fights are learned by the time of the join, one during the failing reads and one after
  // them. Joined with the 5 on disk that makes 7. When the file is gone or does not parse, the two
  // stand alone.
  const Case cases[] = {
      {"the same records", on_disk.to_json(), 7},
      {"no file any more", std::nullopt, 2},
      {"content that does not read", "{ not json", 2},
  };
  gs::LegendaryDungeon after = run_at(3, 850, 1000);
  const PreFightSnapshot before{.factors = {}, .hp = 1000, .max_hp = 1000, .floor = 3, .boss = false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgetting the learned numbers makes each case look at the file for the first time again.
    // The moved file of an earlier case is removed too, since its absence is checked below.
    reset_learned_for_tests();
    std::filesystem::remove(dir / "korva-sf/ld_rechner.json.bad");
    dir.write("korva-sf/ld_rechner.json", on_disk.to_json());
    {
      store::StoreFaults faults;
      // Exactly two reads fail: the first look in learned() and the retry inside learn(). The
      // check that no faults are left shows that both really happened, so the retry is not
      // skipped.
      faults.fail(store::Call::Read, file(), EIO, 2);
      EXPECT_EQ(learned(), Gelernt{});
      learn(before, status(StatusKind::Room, after), true);  // the read again fails too: nothing written
      EXPECT_EQ(faults.left(), 0);
    }
    // While the file does not read, writing would replace five recorded fights with one. The bytes
    // on disk therefore have to be the same as before.
    EXPECT_EQ(korva_testing::read_file(file()), on_disk.to_json());
    if (c.then)
      dir.write("korva-sf/ld_rechner.json", *c.then);
    else
      std::filesystem::remove(file());
    learn(before, status(StatusKind::Room, after), true);
    auto saved = Gelernt::from_json(korva_testing::read_file(file()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->kampf_n[0], c.fights);
    // Memory and file must agree after the join, otherwise the next write would add or lose
    // samples.
    EXPECT_EQ(*saved, learned());
    // One more sample raises the count by one, not by the joined amount again, which is how a
    // second join would show.
    learn(before, status(StatusKind::Room, after), true);
    EXPECT_EQ(Gelernt::from_json(korva_testing::read_file(file()))->kampf_n[0], c.fights + 1);
    const bool aside = c.then && *c.then == "{ not json";
    EXPECT_EQ(std::filesystem::exists(dir / "korva-sf/ld_rechner.json.bad"), aside);
    if (aside) {
      EXPECT_EQ(korva_testing::read_file(dir / "korva-sf/ld_rechner.json.bad"), "{ not json");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "korva-sf/ld_rechner.json.bad.1"));
  }
}

// One thread books fights and the other failed escapes, so both write the same file from different
// counters. If a thread could save an older copy after the other had saved, the last round might
// lose a sample. The expected 20 in each counter and the equality with memory rule that out.
TEST_F(LearningTest, TwoThreadsLearningAtOnceBothReachTheFile) {
  gs::LegendaryDungeon fought = run_at(3, 900, 1000);
  gs::LegendaryDungeon fled = run_at(3, 800, 1000);
  const auto a = status(StatusKind::Room, fought);
  const auto b = status(StatusKind::Room, fled);
  const PreFightSnapshot before{.factors = {}, .hp = 1000, .max_hp = 1000, .floor = 3, .boss = false};
  for (int round = 0; round < 20; ++round) {
    std::thread one([&] { learn(before, a, true); });
    std::thread two([&] { learn(before, b, false); });
    one.join();
    two.join();
  }
  auto saved = Gelernt::from_json(korva_testing::read_file(file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->kampf_n[0], 20u);
  EXPECT_EQ(saved->flucht_versuche[0], 20u);
  EXPECT_EQ(saved->flucht_schaden_n[0], 20u);
  EXPECT_EQ(*saved, learned());
}

TEST_F(LearningTest, TheSnapshotLogsAndKeepsTheEstimateOutsideBossRooms) {
  korva_testing::LogCapture logs;
  auto settings = config::BotConfig::defaults();
  gs::LegendaryDungeon run = run_at(1);
  gs::LegendaryDungeon gone = run_at(1);
  // Neither status has a fight ahead, so no snapshot is made even though the status carries a run.
  EXPECT_FALSE(pre_fight_snapshot("s1|A", status(StatusKind::NotEntered, gone), settings));
  EXPECT_FALSE(pre_fight_snapshot("s1|A", status(StatusKind::Ended, gone), settings));

  // A boss room yields a snapshot to learn from, but there is no choice to flee there, so no
  // estimate is kept and no line is logged. The single message expected further down depends on
  // that.
  auto boss =
      pre_fight_snapshot("s1|A", status(StatusKind::Room, run, gs::RoomType::FinalBossRoom), settings);
  ASSERT_TRUE(boss);
  EXPECT_TRUE(boss->boss);
  EXPECT_FALSE(kept_estimate("s1|A"));

  auto monster = pre_fight_snapshot("s1|A", status(StatusKind::Room, run), settings);
  ASSERT_TRUE(monster);
  EXPECT_FALSE(monster->boss);
  EXPECT_EQ(monster->hp, 100);
  EXPECT_EQ(monster->floor, 1u);
  auto kept = kept_estimate("s1|A");
  ASSERT_TRUE(kept);
  EXPECT_DOUBLE_EQ(kept->estimate.fight_damage, 13.5);
  EXPECT_FALSE(kept->verdict.fight);
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::legendary_dungeon", korva_sf_core::log::Level::Info),
      std::vector<std::string>{
          "LD-Rechner: Etage 1, 100 % LP: Kampf 13.5 % \u2212 Schl\u00fcssel 2.7 % gegen Flucht 40 % \u00d7 13.0 % = 5.2 % \u2192 Flucht"});

  // With the calculator switched off the snapshot still exists, so learning can go on, but no
  // estimate is kept. A second character key is used because the first one already holds an
  // estimate.
  settings.legendary_dungeon_rechner = false;
  EXPECT_TRUE(pre_fight_snapshot("s1|B", status(StatusKind::DoorSelect, run), settings));
  EXPECT_FALSE(kept_estimate("s1|B"));
}

}  // namespace
}  // namespace korva_sf_lib::bot::legendary_dungeon
