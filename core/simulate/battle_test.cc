#include "core/simulate/battle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korva_sf_core::simulate {
namespace {

Fighter make(Class c, std::uint16_t level, std::uint32_t main = 0, double life = 1000) {
  Fighter f;
  f.name = std::make_shared<const std::string>("F");
  f.class_ = c;
  f.level = level;
  f.life = life;
  f.attributes[class_info(c).main_attribute] = main;
  f.id = draw_fighter_id();
  return f;
}

Fighter armed(Fighter f, double lo, double hi) {
  f.first_weapon = {lo, hi, 0, kNoElement};
  return f;
}

// Side effects of one attack on a defender that always gets hit and never draws (a Berserker).
struct AttackProbe {
  Fighter xf, yf;
  DuelState x, y;
  AttackProbe(Fighter attacker, Fighter defender = make(Class::Berserker, 100, 0, 1e12))
      : xf(std::move(attacker)), yf(std::move(defender)) {
    x = class_state(xf, yf, false);
    y = class_state(yf, xf, false);
  }
  double hit(std::uint32_t& n, Wyrand& rng) {
    const double before = y.health;
    attack(x, y, n, rng);
    return before - y.health;
  }
};

TEST(DamageRange, BaseRanges) {
  const Fighter bare_opponent = make(Class::Warrior, 50);
  EXPECT_EQ(damage_range(make(Class::Warrior, 10), bare_opponent, false), std::make_pair(1.0, 2.0));
  EXPECT_EQ(damage_range(make(Class::Mage, 1), bare_opponent, false), std::make_pair(1.0, 2.0));
  // e = 2 * 0.7 * 2.0 = 2.8
  EXPECT_EQ(damage_range(make(Class::Warrior, 11), bare_opponent, false), std::make_pair(2.0, 4.0));
  // e = 11 * 0.7 * 2.0 = 15.4: ceil(10.27) and round(20.53)
  const Fighter w20 = make(Class::Warrior, 20);
  EXPECT_EQ(damage_range(w20, bare_opponent, false), std::make_pair(11.0, 21.0));
  // Assassin: e = 91 * 0.875 * 2 = 159.25 main, 91 * 1.25 * 2 = 227.5 off hand; then its class
  // multiplier 0.625
  const Fighter assassin = make(Class::Assassin, 100);
  EXPECT_EQ(damage_range(assassin, bare_opponent, false), std::make_pair(107 * 0.625, 212 * 0.625));
  EXPECT_EQ(damage_range(assassin, bare_opponent, true), std::make_pair(152 * 0.625, 303 * 0.625));
}

TEST(DamageRange, WeaponAgainstBaseRange) {
  const Fighter o = make(Class::Warrior, 50);
  struct Case {
    double lo, hi, want_lo, want_hi;
  } cases[] = {
      {5, 8, 11, 21},  // both ends below the base: the base range
      {5, 25, 5, 25},  // only one end below: the weapon
      {12, 15, 12, 15},
      {5, 21, 5, 21},
  };
  for (const Case& c : cases) {
    const auto [lo, hi] = damage_range(armed(make(Class::Warrior, 20), c.lo, c.hi), o, false);
    EXPECT_EQ(lo, c.want_lo) << c.lo << "-" << c.hi;
    EXPECT_EQ(hi, c.want_hi) << c.lo << "-" << c.hi;
  }
}

TEST(DamageRange, Multipliers) {
  const Fighter base = armed(make(Class::Warrior, 100, 1000), 100, 200);
  Fighter o = make(Class::Scout, 100);
  o.attributes[kStrength] = 1000;  // max(500, 1000 - 500) / 10 + 1 = 51
  EXPECT_EQ(damage_range(base, o, false), std::make_pair(5100.0, 10200.0));
  o.attributes[kStrength] = 3000;  // A - D/2 would be negative: max(500, 0)
  EXPECT_EQ(damage_range(base, o, false).first, 5100.0);
  o.attributes[kStrength] = 0;  // max(500, 1000) / 10 + 1 = 101
  EXPECT_EQ(damage_range(base, o, false).first, 10100.0);

  Fighter portal = base;
  portal.portal_damage_bonus = 10;
  EXPECT_DOUBLE_EQ(damage_range(portal, o, false).first, 10100.0 * 1.1);

  Fighter fire = base;
  fire.first_weapon.element = 0;
  fire.first_weapon.rune_value = 50;
  Fighter resistant = o;
  resistant.resistances = {90, 0, 0};  // counts as 75: the rune adds 12.5 %
  EXPECT_DOUBLE_EQ(damage_range(fire, resistant, false).first, 10100.0 * 1.125);
  resistant.resistances = {0, 90, 0};
  EXPECT_DOUBLE_EQ(damage_range(fire, resistant, false).first, 10100.0 * 1.5);
}

TEST(DamageRange, Armour) {
  const auto reduction = [](Class attacker, Class defender) {
    Fighter f = armed(make(attacker, 100), 1000, 2000);
    Fighter o = make(defender, 100);
    const double plain = damage_range(f, o, false).first;
    o.armor = 5000;
    return 1.0 - damage_range(f, o, false).first / plain;
  };
  EXPECT_DOUBLE_EQ(reduction(Class::Scout, Class::Warrior), 0.5);
  EXPECT_DOUBLE_EQ(reduction(Class::Scout, Class::Mage), 0.1);
  EXPECT_DOUBLE_EQ(reduction(Class::Scout, Class::Berserker), 0.25);
  EXPECT_DOUBLE_EQ(reduction(Class::Mage, Class::Warrior), 0.0);
  // BattleMage defender: 5 * 5000 / 100 / 100 = 2.5, capped at 50 %
  EXPECT_DOUBLE_EQ(reduction(Class::Warrior, Class::BattleMage), 0.5);
}

TEST(DamageRange, ClassMultipliers) {
  struct Case {
    Class a, d;
    double want;
  } cases[] = {
      {Class::Assassin, Class::Warrior, 0.625},
      {Class::Berserker, Class::Mage, 1.25},
      {Class::PlagueDoctor, Class::DemonHunter, 1.25 * 1.06},
      {Class::Druid, Class::Mage, 0.3333333333333333 * 4 / 3},
      {Class::Druid, Class::DemonHunter, 0.3333333333333333 * 1.15},
      {Class::Bard, Class::PlagueDoctor, 1.125 * 1.05},
      {Class::Necromancer, Class::DemonHunter, 0.5555555555555556 + 0.1},
      {Class::Paladin, Class::Mage, 0.833 * 1.5},
      {Class::Paladin, Class::Scout, 0.833},
      {Class::Mage, Class::Paladin, 1.5},
      {Class::Bloodweaver, Class::Paladin, 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(class_damage_multiplier(make(c.a, 10), make(c.d, 10)), c.want)
        << static_cast<int>(c.a) << " vs " << static_cast<int>(c.d);
}

TEST(DuelState, CritChanceAndMultiplier) {
  Fighter f = make(Class::Scout, 100);
  f.attributes[kLuck] = 1000;
  f.crit_multiplier = 2.6;
  f.gladiator_level = 5;
  Fighter o = make(Class::Scout, 100);
  o.gladiator_level = 3;
  DuelState s = class_state(f, o, false);
  EXPECT_DOUBLE_EQ(s.crit_chance, 0.25);  // 1000 * 5 / 200 / 100
  EXPECT_DOUBLE_EQ(s.crit_multiplier, 2.6);
  EXPECT_DOUBLE_EQ(class_state(f, o, true).crit_multiplier, 2.6 - 0.33);
  f.attributes[kLuck] = 100000;
  EXPECT_DOUBLE_EQ(class_state(f, o, false).crit_chance, 0.5);
  EXPECT_EQ(s.health, f.life);
  EXPECT_EQ(s.max_health, f.life);
}

TEST(DuelState, SurvivorIsRetargeted) {
  Fighter paladin = armed(make(Class::Paladin, 100, 1000, 5000), 100, 200);
  paladin.armor = 3000;
  paladin.attributes[kLuck] = 400;
  paladin.gladiator_level = 4;
  Fighter scout = make(Class::Scout, 100);
  scout.gladiator_level = 1;
  Fighter mage = make(Class::Mage, 200);
  mage.gladiator_level = 3;
  DuelState s = class_state(paladin, scout, true);
  ASSERT_DOUBLE_EQ(s.class_state.armor_reduction, 0.3);
  s.health = 1234;
  s.class_state.stance = 2;

  retarget(s, mage);
  EXPECT_TRUE(s.opponent_is_mage);
  EXPECT_EQ(s.class_state.armor_reduction, 0.0);
  EXPECT_EQ(std::make_pair(s.min_damage, s.max_damage), damage_range(paladin, mage, false));
  EXPECT_DOUBLE_EQ(s.crit_chance, 0.05);  // 400 * 5 / 400 / 100
  EXPECT_DOUBLE_EQ(s.crit_multiplier, paladin.crit_multiplier - 0.33);
  // What the duel did to it stays.
  EXPECT_EQ(s.health, 1234);
  EXPECT_EQ(s.max_health, 5000);
  EXPECT_EQ(s.class_state.stance, 2);
}

TEST(Simulate, EachBattleHasItsOwnGenerator) {
  // Battle k is the duel replayed with the k-th output of the thread generator as the seed of its rolls.
  const Fighter a = armed(make(Class::Paladin, 150, 1500, 400000), 200, 400);
  const Fighter b = armed(make(Class::Druid, 150, 1500, 450000), 250, 500);
  thread_generator() = Wyrand(31);
  const SimulationResult r = simulate_battles(std::vector{a}, std::vector{b}, 300, false);
  Wyrand seeds(31);
  std::uint32_t won = 0;
  for (int k = 0; k < 300; ++k) {
    Wyrand rng(seeds.next());
    DuelState sa = class_state(a, b, false), sb = class_state(b, a, false);
    won += duel(sa, sb, rng) == DuelOutcome::AWins;
  }
  EXPECT_EQ(r, (SimulationResult{won / 300.0, won, 300}));
  EXPECT_GT(won, 30U);  // a fight either side can win
  EXPECT_LT(won, 270U);
  EXPECT_EQ(thread_generator().state(), seeds.state());  // one output per battle
}

TEST(Simulate, UndecidedDuelAfterWonBattles) {
  // Whoever of a1 and b1 strikes first kills the other. When b1 does, a2 (which strikes first and kills
  // with one blow) beats b1 and b2: a won battle. When a1 does, it cannot end its duel with b2, whose
  // blows heal: the simulation stops with the battles before.
  // Level 10, so that the weapons count and not the bare-hand range; a Mage's step scaling stays 5/6.
  const Fighter a1 = armed(make(Class::Mage, 10, 0, 1), 5, 5);
  Fighter a2 = armed(make(Class::Mage, 10, 0, 1), 1e8, 1e8);
  a2.has_reaction = true;
  Fighter b2 = armed(make(Class::Mage, 10, 0, 1e7), 5, 5);
  b2.portal_damage_bonus = -200;
  const std::vector<Fighter> a{a1, a2}, b{a1, b2};
  bool stopped_third = false;
  for (std::uint64_t seed = 1; seed <= 100 && !stopped_third; ++seed) {
    thread_generator() = Wyrand(seed);
    const SimulationResult r = simulate_battles(a, b, 3, false);
    EXPECT_EQ(r.won, r.fights);
    if (r.fights == 2) {
      EXPECT_EQ(r, (SimulationResult{1.0, 2, 2}));
      stopped_third = true;
    }
  }
  EXPECT_TRUE(stopped_third);
}

TEST(Attack, StepScalingAndCounters) {
  AttackProbe warrior(armed(make(Class::Warrior, 100), 100, 100));
  Wyrand r0(5), r6(5);
  std::uint32_t n0 = 0, n6 = 6;
  const double first = warrior.hit(n0, r0);
  const double seventh = warrior.hit(n6, r6);
  EXPECT_DOUBLE_EQ(seventh, 2 * first);  // the seventh attack (counter 6) is doubled
  EXPECT_EQ(n0, 1U);
  EXPECT_EQ(n6, 7U);

  // A Mage neither advances the counter nor is evaded, and scales by the counter before it.
  AttackProbe mage(armed(make(Class::Mage, 100), 100, 100), make(Class::Scout, 100, 0, 1e12));
  Wyrand m1(5), m7(5);
  std::uint32_t c1 = 1, c7 = 7;
  EXPECT_DOUBLE_EQ(mage.hit(c7, m7), 2 * mage.hit(c1, m1));
  EXPECT_EQ(c1, 1U);

  // An Assassin strikes twice and advances the counter twice.
  AttackProbe assassin(make(Class::Assassin, 100));
  Wyrand a(1);
  std::uint32_t n = 0;
  assassin.hit(n, a);
  EXPECT_EQ(n, 2U);
}

TEST(Duel, ReactionDecidesTheFirstStrike) {
  // Two Mages that kill with one blow: whoever strikes first wins.
  Fighter quick = armed(make(Class::Mage, 100, 0, 1), 10, 10);
  Fighter slow = quick;
  quick.has_reaction = true;
  Wyrand rng(11);
  int a_wins = 0;
  for (int i = 0; i < 2000; ++i) {
    DuelState a = class_state(quick, slow, false), b = class_state(slow, quick, false);
    ASSERT_EQ(duel(a, b, rng), DuelOutcome::AWins);
    DuelState c = class_state(slow, quick, false), d = class_state(quick, slow, false);
    a_wins += duel(c, d, rng) == DuelOutcome::AWins;
  }
  EXPECT_NEAR(a_wins / 2000.0, 0.5, 0.05);  // as side B the reaction is only a coin flip
}

TEST(Simulate, EmptyInputs) {
  const std::vector<Fighter> one{make(Class::Warrior, 10)};
  EXPECT_EQ(simulate_battles({}, one, 10, false), SimulationResult{});
  EXPECT_EQ(simulate_battles(one, {}, 10, false), SimulationResult{});
  EXPECT_EQ(simulate_battles(one, one, 0, false), SimulationResult{});
}

TEST(Simulate, SymmetricFightIsEven) {
  thread_generator() = Wyrand(2024);
  for (Class c : {Class::Warrior, Class::Mage, Class::Druid, Class::Necromancer}) {
    Fighter f = armed(make(c, 300, 3000, 0), 400, 800);
    f.attributes[kConstitution] = 3000;
    f.attributes[kLuck] = 1500;
    f.life = class_info(c).life_factor * 3000 * 301;
    Fighter g = f;
    g.id = draw_fighter_id();
    const std::vector<Fighter> a{f}, b{g};
    const SimulationResult r = simulate_battles(a, b, 20000, false);
    EXPECT_EQ(r.fights, 20000U);
    EXPECT_NEAR(r.win_ratio, 0.5, 0.02) << static_cast<int>(c);
  }
}

TEST(Simulate, FixedSeedIsReproducible) {
  Fighter a = armed(make(Class::Bard, 200, 2000, 600000), 300, 600);
  Fighter b = armed(make(Class::Paladin, 200, 2000, 1200000), 150, 300);
  const std::vector<Fighter> sa{a}, sb{b};
  thread_generator() = Wyrand(99);
  const SimulationResult first = simulate_battles(sa, sb, 500, false);
  thread_generator() = Wyrand(99);
  EXPECT_EQ(simulate_battles(sa, sb, 500, false), first);
  EXPECT_DOUBLE_EQ(first.win_ratio, static_cast<double>(first.won) / first.fights);
}

TEST(Simulate, UndecidedDuelStopsEarly) {
  Fighter harmless = make(Class::Mage, 100, 0, INFINITY);
  harmless.portal_damage_bonus = -200;  // its blows heal, and it cannot be killed
  Fighter hitter = armed(make(Class::Mage, 100, 0, 10), 5, 5);
  Fighter victim = armed(make(Class::Mage, 100, 0, 1), 5, 5);

  // Undecided in the first battle.
  EXPECT_EQ(simulate_battles(std::vector{hitter}, std::vector{harmless}, 3, false), SimulationResult{});

  // The hitter loses the battles in which the victim strikes first; once it wins a first duel, it meets
  // the harmless fighter and the simulation stops with the battles before that one.
  const std::vector<Fighter> a{hitter}, b{victim, harmless};
  int stopped_late = 0;
  for (std::uint64_t seed = 1; seed <= 10 && stopped_late < 2; ++seed) {
    thread_generator() = Wyrand(seed);
    const SimulationResult r = simulate_battles(a, b, 50, false);
    EXPECT_EQ(r.won, 0U);
    ASSERT_LT(r.fights, 50U);
    if (r.fights == 0) continue;
    ++stopped_late;
    thread_generator() = Wyrand(seed);
    EXPECT_EQ(simulate_battles(a, b, r.fights, false), (SimulationResult{0.0, 0, r.fights}));
  }
  EXPECT_GT(stopped_late, 0);
}

TEST(Simulate, AtMostFiveHundredDuels) {
  // A fighter with the reaction kills every one-life Mage at once and is never touched.
  Fighter champion = armed(make(Class::Mage, 100, 0, 1), 5, 5);
  champion.has_reaction = true;
  const Fighter victim = armed(make(Class::Mage, 100, 0, 1), 5, 5);
  const std::vector<Fighter> a{champion};
  EXPECT_EQ(simulate_battles(a, std::vector<Fighter>(499, victim), 4, false), (SimulationResult{1.0, 4, 4}));
  // The 500th duel ends the simulation even though it decides the battle.
  EXPECT_EQ(simulate_battles(a, std::vector<Fighter>(500, victim), 4, false), SimulationResult{});
}

TEST(Simulate, SurvivorCarriesItsHealth) {
  // A strong fighter against a list of weaker ones: the longer the list, the fewer battles it wins.
  Fighter hero = armed(make(Class::Scout, 100, 1000, 400000), 200, 400);
  Fighter foe = armed(make(Class::Scout, 100, 1000, 150000), 200, 400);
  const std::vector<Fighter> a{hero};
  thread_generator() = Wyrand(8);
  const double one = simulate_battles(a, std::vector{foe}, 2000, false).win_ratio;
  const double four = simulate_battles(a, std::vector<Fighter>(4, foe), 2000, false).win_ratio;
  EXPECT_GT(one, 0.9);
  EXPECT_LT(four, 0.5);
}

TEST(Describe, Rows) {
  Fighter f = make(Class::BattleMage, 42, 7, 1234);
  f.name = std::make_shared<const std::string>("Ann");
  f.armor = 99;
  const auto rows = describe_fighters(std::vector{f});
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].name, "Ann");
  EXPECT_EQ(rows[0].class_, "BattleMage");
  EXPECT_EQ(rows[0].attributes[0], (std::pair<std::string, std::uint32_t>{"Strength", 7}));
  EXPECT_EQ(rows[0].attributes[4].first, "Luck");
  EXPECT_EQ(rows[0].life, 1234);
  EXPECT_EQ(rows[0].armor, 99U);
  EXPECT_EQ(rows[0].level, 42);
}

}  // namespace
}  // namespace korva_sf_core::simulate
