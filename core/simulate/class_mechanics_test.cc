// The per-class rules of a duel, through the hooks the duel loop calls.
#include <gtest/gtest.h>

#include <cmath>

#include "core/simulate/battle.h"

namespace korva_sf_core::simulate {
namespace {

// The large default life lets a defender outlast thousands of attacks, so a rate or damage test is
// not cut short by a death. Both weapon ends are equal and attributes are left alone; a test that
// needs Luck or armour sets it on the returned fighter.
Fighter fighter(Class c, std::uint16_t level = 100, double life = 1e12) {
  Fighter f;
  f.name = std::make_shared<const std::string>("F");
  f.class_ = c;
  f.level = level;
  f.life = life;
  f.first_weapon = {100, 100, 0, kNoElement};
  f.id = draw_fighter_id();
  return f;
}

// Both states are built from the members xf and yf, because the parameters have already been moved
// from when the body runs.
struct Pair {
  Fighter xf, yf;
  DuelState x, y;
  Pair(Fighter a, Fighter b) : xf(std::move(a)), yf(std::move(b)) {
    x = class_state(xf, yf, false);
    y = class_state(yf, xf, false);
  }
};

// Estimates the chance that hit_test reports a miss. The fixed seed makes the estimate repeatable.
// For a true rate of 0.5 and 20000 trials the standard error is about 0.0035, so the callers'
// tolerance of 0.015 is more than four of them.
double evade_rate(DuelState& defender, std::uint64_t seed, int trials = 20000) {
  Wyrand rng(seed);
  int missed = 0;
  for (int i = 0; i < trials; ++i) {
    missed += !hit_test(defender, rng);
    // A miss can leave this flag set, as it does for a Druid. Clearing it keeps the trials
    // independent and hands the state back without a pending dodge.
    defender.class_state.dodged = false;
  }
  return static_cast<double>(missed) / trials;
}

TEST(Evasion, RatesByClass) {
  const Fighter scout = fighter(Class::Scout);
  struct Case {
    Fighter defender;
    double want;
  } cases[] = {
      {fighter(Class::Warrior), 0.25},     {fighter(Class::Bloodweaver), 0.0},
      {fighter(Class::Scout), 0.5},        {fighter(Class::Assassin), 0.5},
      {fighter(Class::Druid), 0.35},       {fighter(Class::Paladin), 0.30},
      {fighter(Class::PlagueDoctor), 0.2}, {fighter(Class::Mage), 0.0},
      {fighter(Class::BattleMage), 0.0},   {fighter(Class::Berserker), 0.0},
      {fighter(Class::DemonHunter), 0.0},  {fighter(Class::Bard), 0.0},
      {fighter(Class::Necromancer), 0.0},
  };
  for (Case& c : cases) {
    DuelState s = class_state(c.defender, scout, false);
    EXPECT_NEAR(evade_rate(s, 1), c.want, 0.015) << gamestate::variant_name(c.defender.class_);
  }
  Fighter companion = fighter(Class::Warrior);
  companion.is_companion = true;
  DuelState s = class_state(companion, scout, false);
  // The 0.25 that an ordinary Warrior reaches in the table above comes from its block chance,
  // which a companion does not get.
  EXPECT_EQ(s.class_state.block_chance, 0);
  EXPECT_EQ(evade_rate(s, 2), 0.0);
}

TEST(Evasion, StateDependentRules) {
  const Fighter scout = fighter(Class::Scout);
  const Fighter paladin = fighter(Class::Paladin);
  DuelState p = class_state(paladin, scout, false);
  // The table above measured the starting stance at 0.30. Here the stance is set by hand, so the
  // result does not depend on the roll that changes it.
  p.class_state.stance = 1;
  EXPECT_EQ(evade_rate(p, 3), 0.0);
  p.class_state.stance = 2;
  EXPECT_NEAR(evade_rate(p, 3), 0.25, 0.015);

  const Fighter plague = fighter(Class::PlagueDoctor);
  DuelState d = class_state(plague, scout, false);
  // Evasion rises by 0.15 for each poison turn left, from 0.35 at one turn to 0.65 at three. Four
  // turns lies outside that range and gives the same 0.20 as no poison.
  for (auto [turns, want] : {std::pair{3, 0.65}, {2, 0.50}, {1, 0.35}, {4, 0.20}}) {
    d.class_state.poison_turns = turns;
    EXPECT_NEAR(evade_rate(d, 4), want, 0.015) << turns;
  }

  const Fighter necro = fighter(Class::Necromancer);
  DuelState n = class_state(necro, scout, false);
  // Only minion type 2 blocks for its owner. Type 1 takes away no hits, and against a Mage even
  // type 2 blocks nothing.
  n.class_state.minion = 2;
  EXPECT_NEAR(evade_rate(n, 5), 0.25, 0.015);
  n.class_state.minion = 1;
  EXPECT_EQ(evade_rate(n, 5), 0.0);
  DuelState n_vs_mage = class_state(necro, fighter(Class::Mage), false);
  n_vs_mage.class_state.minion = 2;
  EXPECT_EQ(evade_rate(n_vs_mage, 5), 0.0);

  // A dodging Druid turns into a bear, which is always hit.
  const Fighter druid = fighter(Class::Druid);
  DuelState dr = class_state(druid, scout, false);
  Wyrand rng(6);
  // Repeats until the first miss, about one try in three at a rate of 0.35, and leaves the dodged
  // flag as that miss set it.
  while (hit_test(dr, rng)) {
  }
  EXPECT_TRUE(dr.class_state.dodged);
  dr.class_state.bear_form = true;
  EXPECT_EQ(evade_rate(dr, 7), 0.0);
}

TEST(Setup, OpponentDependentValues) {
  Fighter bm = fighter(Class::BattleMage, 100, 10000);
  // The attacker has 10000 life. The fireball is a tenth of that against a Bard and a quarter
  // against a Warrior, while a weak opponent limits it: 3000 life allows only 1000.
  EXPECT_EQ(class_state(bm, fighter(Class::Bard, 100, 30000), false).class_state.fireball, 1000);
  EXPECT_EQ(class_state(bm, fighter(Class::Mage, 100, 30000), false).class_state.fireball, 0);
  EXPECT_EQ(class_state(bm, fighter(Class::Warrior, 100, 30000), false).class_state.fireball, 2500);
  Fighter companion = fighter(Class::Warrior, 100, 30000);
  companion.is_companion = true;
  EXPECT_EQ(class_state(bm, companion, false).class_state.fireball, 3050);
  EXPECT_EQ(class_state(bm, fighter(Class::Scout, 100, 3000), false).class_state.fireball, 1000);  // a third

  Fighter druid = fighter(Class::Druid);
  druid.attributes[kLuck] = 1000;
  const ClassState d = class_state(druid, fighter(Class::Scout), false).class_state;
  // 1000 Luck against level 100 gives a normal critical chance of 1000 * 5 / 200 / 100 = 0.25, and
  // rage adds 0.10. With 100000 Luck the rage chance stops at 0.75, where the normal one stops at
  // 0.5.
  EXPECT_DOUBLE_EQ(d.rage_crit_chance, 0.35);
  EXPECT_NEAR(d.swoop_factor, 3.4, 1e-12);
  EXPECT_DOUBLE_EQ(d.swoop_chance, 0.15);
  druid.attributes[kLuck] = 100000;
  EXPECT_DOUBLE_EQ(class_state(druid, fighter(Class::Scout), false).class_state.rage_crit_chance, 0.75);

  Fighter paladin = fighter(Class::Paladin);
  paladin.armor = 3000;
  // 3000 armour / level 100 / 100 = 0.3. Ten times the armour would give 3.0, which is held at the
  // Paladin's limit of 0.45. A Mage ignores armour altogether.
  EXPECT_DOUBLE_EQ(class_state(paladin, fighter(Class::Scout), false).class_state.armor_reduction, 0.3);
  paladin.armor = 30000;
  EXPECT_DOUBLE_EQ(class_state(paladin, fighter(Class::Scout), false).class_state.armor_reduction, 0.45);
  EXPECT_EQ(class_state(paladin, fighter(Class::Mage), false).class_state.armor_reduction, 0.0);

  const ClassState pd = class_state(fighter(Class::PlagueDoctor), fighter(Class::Scout), false).class_state;
  // The index is the number of poison turns left, so the factor falls from 0.84 on the first tick
  // to 0.28 on the last.
  EXPECT_DOUBLE_EQ(pd.poison_factors[1], 0.28);
  EXPECT_DOUBLE_EQ(pd.poison_factors[2], 0.56);
  EXPECT_DOUBLE_EQ(pd.poison_factors[3], 0.84);

  EXPECT_DOUBLE_EQ(class_state(fighter(Class::Necromancer), fighter(Class::DemonHunter), false)
                       .class_state.class_multiplier,
                   0.5555555555555556 + 0.1);
}

TEST(TakeDamage, DemonHunterRevivesAtMostFourTimes) {
  const Fighter hunter = fighter(Class::DemonHunter, 100, 1000);
  const Fighter scout = fighter(Class::Scout);
  Wyrand rng(9);
  int most = 0;
  int revived[5] = {};
  for (int trial = 0; trial < 20000; ++trial) {
    DuelState s = class_state(hunter, scout, false);
    std::uint32_t step = 0;
    // take_damage returns true only when the fighter stays dead. A blow of 1e9 always exceeds the
    // 1000 life, so each pass through the body is one successful revival.
    while (!take_damage(s, step, rng, 1e9)) {
      // Each revival also advances the shared attack counter by one, so later blows in a duel grow
      // stronger.
      ASSERT_EQ(step, static_cast<std::uint32_t>(s.class_state.revives));
      // The first revival restores 900 life, the second 800, and the fourth 600.
      EXPECT_DOUBLE_EQ(s.health, 1000 * (0.9 - 0.1 * (s.class_state.revives - 1)));
    }
    most = std::max(most, s.class_state.revives);
    ++revived[s.class_state.revives];
  }
  EXPECT_EQ(most, 4);
  EXPECT_NEAR(revived[0] / 20000.0, 0.56, 0.015);  // the first revival succeeds 44 % of the time

  // Against a Mage there is no revival: the first deadly blow ends it and the counter stays put.
  DuelState vs_mage = class_state(hunter, fighter(Class::Mage), false);
  std::uint32_t step = 0;
  EXPECT_TRUE(take_damage(vs_mage, step, rng, 1e9));
  EXPECT_EQ(step, 0U);
}

TEST(TakeDamage, Paladin) {
  Fighter paladin = fighter(Class::Paladin, 100, 1000);
  paladin.armor = 50000;
  Pair p(paladin, fighter(Class::Scout));
  ASSERT_DOUBLE_EQ(p.x.class_state.armor_reduction, 0.45);
  Wyrand rng(10);
  std::uint32_t step = 0;
  p.x.class_state.stance = 2;
  take_damage(p.x, step, rng, 55);
  // The incoming 55 already includes the 0.45 armour reduction. Dividing by 0.55 recovers 100, and
  // stance 2 then lets 80 % of it through, so 80 life is lost.
  EXPECT_DOUBLE_EQ(1000 - p.x.health, 55 * 0.8 / 0.55);

  // Stance 1 turns half of the hits into healing of 30 %, never above the maximum.
  p.x.class_state.stance = 1;
  int healed = 0;
  for (int i = 0; i < 10000; ++i) {
    // Resetting the life before each hit leaves just two outcomes: 500 + 30 after a heal or 500 -
    // 100 after a plain hit.
    p.x.health = 500;
    take_damage(p.x, step, rng, 100);
    if (p.x.health > 500) {
      EXPECT_DOUBLE_EQ(p.x.health, 530);
      ++healed;
    } else {
      EXPECT_DOUBLE_EQ(p.x.health, 400);
    }
  }
  EXPECT_NEAR(healed / 10000.0, 0.5, 0.02);
  p.x.health = 990;
  // Hits that hurt leave 890 and the loop tries again. The first heal would give 990 + 30 = 1020
  // and must stop at 1000.
  while (p.x.health <= 990) {
    p.x.health = 990;
    take_damage(p.x, step, rng, 100);
  }
  EXPECT_DOUBLE_EQ(p.x.health, 1000);

  // Against a Mage the stance never heals.
  Pair m(paladin, fighter(Class::Mage));
  m.x.class_state.stance = 1;
  for (int i = 0; i < 100; ++i)
    take_damage(m.x, step, rng, 1);
  // One hundred hits of 1 must cost exactly 100 life, so a single heal would show up here.
  EXPECT_DOUBLE_EQ(m.x.health, 900);
}

TEST(Frenzy, BerserkerTakesAtMostFourteenAttacks) {
  Pair p(fighter(Class::Berserker), fighter(Class::Scout));
  Wyrand rng(12);
  int run = 0, longest = 0;
  // The run length is kept in the Berserker's own state, so every call uses the same p.x. Long
  // runs are rare, and the check below needs the limit to be reached as well as never passed,
  // hence the many calls.
  for (int i = 0; i < 1'000'000; ++i) {
    if (berserker_frenzy(p.x, rng)) {
      longest = std::max(longest, ++run);
    } else {
      run = 0;
    }
  }
  EXPECT_EQ(longest, 14);

  Pair m(fighter(Class::Berserker), fighter(Class::Mage));
  for (int i = 0; i < 1000; ++i)
    ASSERT_FALSE(berserker_frenzy(m.x, rng));
  EXPECT_FALSE(berserker_frenzy(p.y, rng));  // only Berserkers frenzy
}

// A defender that is always hit and draws nothing when taking damage.
Fighter target() {
  return fighter(Class::Berserker, 100, 1e12);
}

TEST(Attack, BardSongs) {
  Pair p(fighter(Class::Bard), target());
  Wyrand rng(13);
  std::uint32_t n = 0;
  attack(p.x, p.y, n, rng);  // the first attack always starts a song
  // A reference, so the checks below see the song state after each later attack.
  const ClassState& c = p.x.class_state;
  EXPECT_EQ(c.turns_to_next_song, 3);
  EXPECT_NE(c.song_factor, 1.0);
  EXPECT_EQ(n, 0U);  // a Bard does not advance the counter

  // Sing a 3-turn song: three attacks at its factor, one at 1, then a new song.
  p.x.class_state.song_turns_left = 0;
  // With no turns left to wait, the next attack starts a new song.
  p.x.class_state.turns_to_next_song = 0;
  std::vector<double> factors;
  for (int i = 0; i < 40; ++i) {
    attack(p.x, p.y, n, rng);
    factors.push_back(c.song_factor);
    // Three turns to the next song means one has just started, and two turns left after its first
    // attack means it lasts three. Songs start every fourth attack, so 40 attacks give about ten
    // chances.
    if (c.song_turns_left == 2 && c.turns_to_next_song == 3 && c.song_factor != 1.6) break;
  }
  for (int i = 0; i < 3; ++i)
    attack(p.x, p.y, n, rng), factors.push_back(c.song_factor);
  // One attack from the loop plus the three after it make four, a whole song cycle. The last one
  // falls after the song has run out.
  ASSERT_GE(factors.size(), 4U);
  EXPECT_EQ(factors[factors.size() - 1], 1.0);
  EXPECT_NE(factors[factors.size() - 2], 1.0);
  attack(p.x, p.y, n, rng);
  EXPECT_EQ(c.turns_to_next_song, 3);  // a new song

  // Against a Mage a Bard makes plain attacks.
  Pair m(fighter(Class::Bard), fighter(Class::Mage, 100, 1e12));
  attack(m.x, m.y, n, rng);
  EXPECT_EQ(m.x.class_state.song_turns_left, -1);
}

TEST(Attack, NecromancerMinion) {
  Pair p(fighter(Class::Necromancer), target());
  ClassState& c = p.x.class_state;
  // Setting the minion by hand avoids waiting for a random summons.
  c.minion = 1;
  c.minion_turns = 2;
  Wyrand rng(14);
  std::uint32_t n = 0;
  attack(p.x, p.y, n, rng);  // own strike and the minion's
  EXPECT_EQ(n, 2U);
  EXPECT_EQ(c.minion, 1);
  EXPECT_EQ(c.minion_turns, 1);

  // Its last turn: it leaves with a zero-damage blow, so only the own strike (r1, r2) hurts.
  Wyrand copy = rng;
  const double r1 = copy.real(), r2 = copy.real();
  // The counter is 2 here, so the roll is scaled by 1 + 2/6, about 1.33.
  double own = (p.x.min_damage + (p.x.max_damage + 1 - p.x.min_damage) * r1) * (1 + n / 6.0);
  if (r2 < p.x.crit_chance) own *= p.x.crit_multiplier;
  const double before = p.y.health;
  attack(p.x, p.y, n, rng);
  // Near 1e12 neighbouring doubles are about 0.0001 apart, so the difference of two healths cannot
  // be more exact than this tolerance allows.
  EXPECT_NEAR(before - p.y.health, own, 1e-3);
  EXPECT_EQ(c.minion, kNoMinion);
  // The departing minion's zero-damage blow still advances the counter.
  EXPECT_EQ(n, 4U);

  // Summons happen and each type keeps its turns.
  int summoned[3] = {};
  for (int i = 0; i < 3000; ++i) {
    c.minion = kNoMinion;
    attack(p.x, p.y, n, rng);
    if (c.minion != kNoMinion) {
      ++summoned[c.minion];
      // The summoned minion strikes within the same attack, so the full stays are 3, 2 and 4
      // turns.
      const int turns[3] = {2, 1, 3};  // already used one
      EXPECT_EQ(c.minion_turns, turns[c.minion]);
    }
  }
  for (int k : summoned)
    EXPECT_GT(k, 300);
}

TEST(Attack, PlagueDoctorPoison) {
  Pair p(fighter(Class::PlagueDoctor), target());
  Wyrand rng(15);
  std::uint32_t n = 0;
  // Stops right after the attack that infects, before any tick has used up a turn.
  while (p.x.class_state.poison_turns == 0)
    attack(p.x, p.y, n, rng);
  EXPECT_EQ(p.x.class_state.poison_turns, 3U);
  attack(p.x, p.y, n, rng);  // a tick and a normal attack
  EXPECT_EQ(p.x.class_state.poison_turns, 2U);

  // Ticks hit a Paladin straight: in stance 1 it would heal half of the hits it takes.
  Wyrand a(16);
  for (int i = 0; i < 200; ++i) {
    Pair q(fighter(Class::PlagueDoctor), fighter(Class::Paladin, 100, 1));
    q.x.class_state.poison_turns = 1;
    q.y.class_state.stance = 1;
    std::uint32_t m = 0;
    // The tick alone must kill the one-life Paladin. A healing stance would spare it in about half
    // of the 200 trials, and a counter of 1 shows that no normal attack followed.
    ASSERT_TRUE(attack(q.x, q.y, m, a));
    EXPECT_EQ(m, 1U);
  }
}

TEST(Attack, PoisonTicksByTurnsLeft) {
  // A tick is the poison factor of the turns left times a roll, then a normal attack follows.
  Pair p(fighter(Class::PlagueDoctor), target());
  for (auto [turns, factor] : {std::pair{3, 0.84}, {2, 0.56}, {1, 0.28}}) {
    p.x.class_state.poison_turns = static_cast<std::uint64_t>(turns);
    // A smaller life than the default keeps the subtraction fine enough for a tolerance of 1e-6.
    p.y.health = 1e6;
    Wyrand rng(40 + static_cast<std::uint64_t>(turns));
    Wyrand copy = rng;
    const auto roll = [&](std::uint32_t n) {
      const double r1 = copy.real();
      // The roll must still be drawn, or the copy would fall out of step with rng for the next
      // strike.
      copy.real();  // the critical roll; no Luck, no critical hit
      return (p.x.min_damage + (p.x.max_damage + 1 - p.x.min_damage) * r1) * (1 + n / 6.0);
    };
    // The tick has to be rolled before the normal attack, as both draw from the same copy. Their
    // scales are 1 + 4/6 and 1 + 5/6, since the tick advances the counter too.
    const double tick = roll(4);
    const double normal = roll(5);
    std::uint32_t n = 4;
    attack(p.x, p.y, n, rng);
    EXPECT_NEAR(1e6 - p.y.health, factor * tick + normal, 1e-6) << turns;
    EXPECT_EQ(p.x.class_state.poison_turns, static_cast<std::uint64_t>(turns - 1));
    EXPECT_EQ(n, 6U);
  }
}

TEST(Attack, PaladinStancesAndMageCancel) {
  Pair p(fighter(Class::Paladin), target());
  Wyrand rng(17);
  std::uint32_t n = 0;
  int seen[3] = {};
  for (int i = 0; i < 300; ++i)
    attack(p.x, p.y, n, rng), ++seen[p.x.class_state.stance];
  for (int k : seen)
    EXPECT_GT(k, 50);

  Pair m(fighter(Class::Paladin), fighter(Class::Mage, 100, 1e12));
  for (int i = 0; i < 300; ++i)
    attack(m.x, m.y, n, rng);
  EXPECT_EQ(m.x.class_state.stance, 0);
}

TEST(Attack, DruidForms) {
  Pair p(fighter(Class::Druid), target());
  Wyrand rng(18);
  std::uint32_t n = 0;
  // Stands in for a dodge in hit_test. The next attack uses the flag up and switches to bear form,
  // and the attack after that leaves it.
  p.x.class_state.dodged = true;
  attack(p.x, p.y, n, rng);
  EXPECT_TRUE(p.x.class_state.bear_form);
  EXPECT_FALSE(p.x.class_state.dodged);
  EXPECT_EQ(n, 1U);
  attack(p.x, p.y, n, rng);
  EXPECT_FALSE(p.x.class_state.bear_form);
  // Swoops grow more likely up to one in two.
  for (int i = 0; i < 500; ++i)
    attack(p.x, p.y, n, rng);
  // The chance starts at 0.15 and must end exactly on its limit, even after 500 attacks.
  EXPECT_DOUBLE_EQ(p.x.class_state.swoop_chance, 0.5);
}

TEST(Duel, BattleMageOpensWithItsFireball) {
  const Fighter bm = fighter(Class::BattleMage, 100, 3000);
  // A tenth of the BattleMage's own 3000 life, well below a third of the Bard's 2000.
  EXPECT_EQ(class_state(bm, fighter(Class::Bard, 100, 2000), false).class_state.fireball, 300);

  // Whoever strikes first, a one-life opponent dies to the opening fireball.
  const Fighter frail = fighter(Class::Scout, 100, 1);
  Wyrand rng(19);
  for (int i = 0; i < 100; ++i) {
    DuelState a = class_state(bm, frail, false), b = class_state(frail, bm, false);
    ASSERT_EQ(duel(a, b, rng), DuelOutcome::AWins);
    // Full life shows that the opponent never landed a blow, even in duels where it would have
    // struck first.
    EXPECT_EQ(a.health, 3000);
  }
}

}  // namespace
}  // namespace korva_sf_core::simulate
