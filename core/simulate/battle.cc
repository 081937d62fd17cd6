#include "core/simulate/battle.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>

namespace korva_sf_core::simulate {
namespace {

constexpr std::uint32_t kMaxExchanges = 1'000'000;
constexpr std::uint32_t kMaxDuels = 500;
constexpr std::size_t kCacheSize = 11;

constexpr std::array<std::string_view, 5> kAttributeNames{"Strength", "Dexterity", "Intelligence",
                                                          "Constitution", "Luck"};

constexpr ClassKind kind_of(Class c) {
  switch (c) {
    case Class::Mage:
      return ClassKind::Mage;
    case Class::Scout:
      return ClassKind::Scout;
    case Class::Assassin:
      return ClassKind::Assassin;
    case Class::BattleMage:
      return ClassKind::BattleMage;
    case Class::Berserker:
      return ClassKind::Berserker;
    case Class::DemonHunter:
      return ClassKind::DemonHunter;
    case Class::Druid:
      return ClassKind::Druid;
    case Class::Bard:
      return ClassKind::Bard;
    case Class::Necromancer:
      return ClassKind::Necromancer;
    case Class::Paladin:
      return ClassKind::Paladin;
    case Class::PlagueDoctor:
      return ClassKind::PlagueDoctor;
    default:
      return ClassKind::Plain;
  }
}

// The classes whose special attack a Mage defender cancels.
constexpr bool cancelled_by_mage(ClassKind k) {
  return k == ClassKind::Druid || k == ClassKind::Bard || k == ClassKind::Necromancer ||
         k == ClassKind::Paladin || k == ClassKind::PlagueDoctor;
}

// A level of 0 never comes from the game; dividing by it would only give infinities.
inline double level_divisor(std::uint16_t level) {
  return level == 0 ? 1.0 : static_cast<double>(level);
}

inline double crit_chance_against(const Fighter& f, const Fighter& o) {
  return static_cast<double>(f.attributes[kLuck]) * 5.0 / (level_divisor(o.level) * 2.0) / 100.0;
}

// The duel rules below are templates on the class kinds of the two fighters, so that the exchange loop
// of a pair has no branch on class left: duel() picks the loop of its pair once (one of 144).
template <ClassKind K>
using KindTag = std::integral_constant<ClassKind, K>;

template <class F>
decltype(auto) with_kind(ClassKind k, F&& f) {
  switch (k) {
    case ClassKind::Mage:
      return f(KindTag<ClassKind::Mage>{});
    case ClassKind::Scout:
      return f(KindTag<ClassKind::Scout>{});
    case ClassKind::Assassin:
      return f(KindTag<ClassKind::Assassin>{});
    case ClassKind::BattleMage:
      return f(KindTag<ClassKind::BattleMage>{});
    case ClassKind::Berserker:
      return f(KindTag<ClassKind::Berserker>{});
    case ClassKind::DemonHunter:
      return f(KindTag<ClassKind::DemonHunter>{});
    case ClassKind::Druid:
      return f(KindTag<ClassKind::Druid>{});
    case ClassKind::Bard:
      return f(KindTag<ClassKind::Bard>{});
    case ClassKind::Necromancer:
      return f(KindTag<ClassKind::Necromancer>{});
    case ClassKind::Paladin:
      return f(KindTag<ClassKind::Paladin>{});
    case ClassKind::PlagueDoctor:
      return f(KindTag<ClassKind::PlagueDoctor>{});
    default:
      return f(KindTag<ClassKind::Plain>{});
  }
}

#define KORVA_INLINE inline __attribute__((always_inline))

// Choices made with masks instead of branches: hit tests and critical rolls are coins the branch
// predictor cannot learn. The doubles go through two-lane vectors, of which only the first lane counts.
using Lanes = double __attribute__((vector_size(16)));
using LaneMask = std::int64_t __attribute__((vector_size(16)));

// `yes` when a < b, else `no`.
KORVA_INLINE double pick_below(double a, double b, double yes, double no) {
  const LaneMask below = Lanes{a, a} < Lanes{b, b};
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(Lanes{yes, yes}) & below) |
                                 (reinterpret_cast<LaneMask>(Lanes{no, no}) & ~below))[0];
}

KORVA_INLINE std::uint64_t mask_of(bool c) {
  return std::uint64_t{0} - static_cast<std::uint64_t>(c);
}

// `value` when c holds, else +0.0.
KORVA_INLINE double keep_if(bool c, double value) {
  const auto m = static_cast<std::int64_t>(mask_of(c));
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(Lanes{value, value}) & LaneMask{m, m})[0];
}

// `ahead` when c holds, else `rng`: the generator after a draw that is kept only when c holds. The
// condition is a coin, so the choice is a conditional move; it also keeps the chain from one draw to the
// next short, as every hit test decides where the next draw starts.
KORVA_INLINE Wyrand kept_if(bool c, const Wyrand& ahead, const Wyrand& rng) {
  return Wyrand(__builtin_expect_with_probability(c, true, 0.5) ? ahead.state() : rng.state());
}

// A percent() drawn only when `draw`, read ahead so that nothing branches on `draw`; 0 when not drawn.
KORVA_INLINE std::uint32_t percent_if(bool draw, Wyrand& rng) {
  constexpr std::uint32_t kReject = static_cast<std::uint32_t>(-100U) % 100U;  // as Wyrand::below(100)
  Wyrand ahead = rng;
  const std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(ahead.next())) * 100U;
  if (static_cast<std::uint32_t>(m) < kReject) [[unlikely]]
    return draw ? rng.percent() : 0;
  rng = kept_if(draw, ahead, rng);
  return static_cast<std::uint32_t>(m >> 32) & static_cast<std::uint32_t>(mask_of(draw));
}

// Whether an attack hits defender y (of kind KD).
template <ClassKind KD>
KORVA_INLINE bool hits(DuelState& y, Wyrand& rng) {
  ClassState& c = y.class_state;
  if constexpr (KD == ClassKind::Plain) {
    return static_cast<std::int32_t>(rng.percent()) >= c.block_chance;
  } else if constexpr (KD == ClassKind::Scout || KD == ClassKind::Assassin) {
    return rng.bit() == 0;
  } else if constexpr (KD == ClassKind::Druid) {
    if (c.bear_form) return true;
    const bool dodge = rng.percent() < 35;
    c.dodged = c.dodged || dodge;
    return !dodge;
  } else if constexpr (KD == ClassKind::Necromancer) {
    if (y.opponent_is_mage || c.minion != 2) return true;
    return rng.percent() >= 25;
  } else if constexpr (KD == ClassKind::Paladin) {
    const bool may_block = c.stance != 1;
    return !may_block | (percent_if(may_block, rng) >= (c.stance == 0 ? 30U : 25U));
  } else if constexpr (KD == ClassKind::PlagueDoctor) {
    const std::uint64_t chance = c.poison_turns < 4 ? 20 + 15 * c.poison_turns : 20;
    return rng.percent() >= chance;
  } else {
    return true;
  }
}

// A Demon Hunter at no health left may rise again; true when it does.
KORVA_INLINE bool revives(DuelState& y, std::uint32_t& step, Wyrand& rng) {
  ClassState& c = y.class_state;
  if (y.opponent_is_mage) return false;
  const double chance = 0.44 - 0.11 * static_cast<double>(c.revives);
  if (chance <= 0) return false;
  if (chance <= rng.real()) return false;
  const double share = std::max(0.9 - 0.1 * static_cast<double>(c.revives), 0.1);
  ++c.revives;
  ++step;
  y.health = share * y.max_health;
  return true;
}

// Defender y (of kind KD) takes `damage`; true when it is dead.
template <ClassKind KD>
KORVA_INLINE bool takes(DuelState& y, std::uint32_t& step, Wyrand& rng, double damage) {
  ClassState& c = y.class_state;
  if constexpr (KD == ClassKind::DemonHunter) {
    y.health -= damage;
    if (y.health > 0) return false;
    return !revives(y, step, rng);
  } else {
    if constexpr (KD == ClassKind::Paladin) {
      if (c.stance == 2) {
        damage *= c.defensive_factor;
      } else if (c.stance == 1 && !y.opponent_is_mage && rng.percent() < 50) {
        y.health += std::min(0.3 * damage, std::max(y.max_health - y.health, 0.0));
        return false;
      }
    }
    y.health -= damage;
    return y.health <= 0;
  }
}

// Defender y (of kind KD) takes `damage` when `hit` and nothing on a miss; true when it is dead. Only
// the Paladin's stance rules still branch on the hit.
template <ClassKind KD>
KORVA_INLINE bool lands(bool hit, DuelState& y, std::uint32_t& step, Wyrand& rng, double damage) {
  if constexpr (KD == ClassKind::Paladin) {
    return hit && takes<KD>(y, step, rng, damage);
  } else if constexpr (KD == ClassKind::DemonHunter) {
    y.health -= keep_if(hit, damage);  // less +0.0 on a miss: unchanged
    if (!(hit & !(y.health > 0))) return false;
    return !revives(y, step, rng);
  } else {
    y.health -= keep_if(hit, damage);
    return hit & (y.health <= 0);
  }
}

// 1 + n / 6 for the step counters of ordinary duels, as exact as the division.
constexpr std::size_t kScales = 256;
constexpr std::array<double, kScales> kStepScale = [] {
  std::array<double, kScales> t{};
  for (std::size_t n = 0; n < kScales; ++n)
    t[n] = 1.0 + static_cast<double>(n) / 6.0;
  return t;
}();

KORVA_INLINE double step_scale(std::uint32_t n) {
  if (n < kScales) [[likely]]
    return kStepScale[n];
  return 1.0 + static_cast<double>(n) / 6.0;
}

// The damage and critical roll shared by all attacks: r1 picks the damage, r2 decides the critical hit.
KORVA_INLINE double roll(double lo, double hi, double scale, double crit_chance, double crit_factor,
                         Wyrand& rng) {
  const double r1 = rng.real();
  const double r2 = rng.real();
  return (lo + (hi + 1.0 - lo) * r1) * scale * pick_below(r2, crit_chance, crit_factor, 1.0);
}

// The roll of an attack that lands only when `hit`: its two draws are read ahead and kept only for a
// hit, so nothing branches on the hit test. What it gives for a miss is only to be dropped.
KORVA_INLINE double roll_if(bool hit, double lo, double hi, double scale, double crit_chance,
                            double crit_factor, Wyrand& rng) {
  Wyrand ahead = rng;
  const double r1 = static_cast<double>(ahead.next() >> 1) * 0x1p-63;
  const double r2 = static_cast<double>(ahead.next() >> 1) * 0x1p-63;
  if (std::max(r1, r2) >= 1.0) [[unlikely]]  // a draw real() takes again
    return hit ? roll(lo, hi, scale, crit_chance, crit_factor, rng) : 0.0;
  rng = kept_if(hit, ahead, rng);
  return (lo + (hi + 1.0 - lo) * r1) * scale * pick_below(r2, crit_chance, crit_factor, 1.0);
}

KORVA_INLINE double normal_roll(const DuelState& x, std::uint32_t n, Wyrand& rng) {
  return roll(x.min_damage, x.max_damage, step_scale(n), x.crit_chance, x.crit_multiplier, rng);
}

KORVA_INLINE double normal_roll_if(bool hit, const DuelState& x, std::uint32_t n, Wyrand& rng) {
  return roll_if(hit, x.min_damage, x.max_damage, step_scale(n), x.crit_chance, x.crit_multiplier, rng);
}

template <ClassKind KD>
KORVA_INLINE bool normal_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  const std::uint32_t n0 = n++;
  const bool hit = hits<KD>(y, rng);
  return lands<KD>(hit, y, n, rng, normal_roll_if(hit, x, n0, rng));
}

// A roll that does not advance the counter and scales by the counter before it.
KORVA_INLINE double unadvanced_scale(std::uint32_t n) {
  return n == 0 ? step_scale(0) - 1.0 / 6.0 : step_scale(n - 1);
}
KORVA_INLINE double unadvanced_roll(const DuelState& x, std::uint32_t n, Wyrand& rng) {
  return roll(x.min_damage, x.max_damage, unadvanced_scale(n), x.crit_chance, x.crit_multiplier, rng);
}

template <ClassKind KD>
KORVA_INLINE bool minion_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  ClassState& c = x.class_state;
  if (c.minion == kNoMinion) return false;
  const std::uint8_t type = c.minion;
  const std::int32_t t = c.minion_turns;
  const std::uint32_t m = n++;
  c.minion_turns = t - 1;
  bool left = false;
  if (t == 1) {
    left = type != 0 || c.minion_extensions > 0 || rng.bit() == 1;
    if (left) {
      c.minion = kNoMinion;
      c.minion_extensions = 0;
    } else {
      c.minion_turns = 1;
      ++c.minion_extensions;
    }
  }
  const bool hit = hits<KD>(y, rng);
  const double chance = type == 1 ? std::min(x.crit_chance + 0.1, 0.6) : x.crit_chance;
  const double factor = type == 1 ? 1.25 * x.crit_multiplier : x.crit_multiplier;
  double damage = roll_if(hit, x.min_damage, x.max_damage, step_scale(m), chance, factor, rng);
  const double cm = c.class_multiplier;
  if (left)
    damage = 0.0;
  else if (type == 0)
    damage *= (cm + 0.25) / cm;
  else if (type == 1)
    damage *= (cm + 1.0) / cm;
  return lands<KD>(hit, y, n, rng, damage);
}

template <ClassKind KD>
KORVA_INLINE bool necromancer_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  ClassState& c = x.class_state;
  const std::uint32_t n0 = n++;
  if (c.minion == kNoMinion && rng.bit() == 0) {
    static constexpr std::array<std::int32_t, 3> kTurns{3, 2, 4};
    c.minion = static_cast<std::uint8_t>(rng.below(3));
    c.minion_turns = kTurns[c.minion];
    return minion_attack<KD>(x, y, n, rng);
  }
  const bool hit = hits<KD>(y, rng);
  if (lands<KD>(hit, y, n, rng, normal_roll_if(hit, x, n0, rng))) return true;
  return minion_attack<KD>(x, y, n, rng);
}

template <ClassKind KD>
KORVA_INLINE bool druid_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  ClassState& c = x.class_state;
  if (c.dodged) {
    c.bear_form = true;
    c.dodged = false;
    const std::uint32_t n0 = n++;
    const bool hit = hits<KD>(y, rng);
    const double damage = roll_if(hit, x.min_damage, x.max_damage, step_scale(n0), c.rage_crit_chance,
                                  3.0 * x.crit_multiplier, rng);
    return lands<KD>(hit, y, n, rng, damage);
  }
  c.bear_form = false;
  const double r = rng.real();
  if (c.swoop_chance > r) {
    const std::uint32_t n0 = n++;
    c.swoop_chance = std::min(c.swoop_chance + 0.05, 0.5);
    const bool hit = hits<KD>(y, rng);
    if (lands<KD>(hit, y, n, rng, c.swoop_factor * normal_roll_if(hit, x, n0, rng))) return true;
  }
  return normal_attack<KD>(x, y, n, rng);
}

template <ClassKind KD>
KORVA_INLINE bool bard_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  ClassState& c = x.class_state;
  if (c.song_turns_left < 1 && c.turns_to_next_song < 1) {
    static constexpr std::array<double, 4> kFactor{1.4, 1.4, 1.2, 1.6};
    static constexpr std::array<std::int32_t, 4> kTurns{3, 3, 3, 4};
    const std::uint32_t i = static_cast<std::uint32_t>(rng.next()) >> 30;
    c.song_factor = kFactor[i];
    c.song_turns_left = kTurns[i];
    c.turns_to_next_song = 4;
  } else if (c.song_turns_left == 0) {
    c.song_factor = 1.0;
  }
  --c.song_turns_left;
  --c.turns_to_next_song;
  const bool hit = hits<KD>(y, rng);
  const double damage =
      roll_if(hit, x.min_damage, x.max_damage, unadvanced_scale(n), x.crit_chance, x.crit_multiplier, rng);
  return lands<KD>(hit, y, n, rng, c.song_factor * damage);
}

template <ClassKind KD>
KORVA_INLINE bool paladin_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  static constexpr std::array<double, 3> kStance{1.0, 0.6818727490996399, 1.504201680672269};
  ClassState& c = x.class_state;
  const std::uint32_t n0 = n++;
  static constexpr std::array<std::uint8_t, 3> kNextStance{1, 2, 0};
  const std::uint8_t changed = kNextStance[c.stance];
  const auto keep = static_cast<std::uint8_t>(rng.bit());  // the stance changes on a 0
  c.stance = static_cast<std::uint8_t>(changed ^ ((changed ^ c.stance) & (0U - keep)));
  const bool hit = hits<KD>(y, rng);
  return lands<KD>(hit, y, n, rng, kStance[c.stance] * normal_roll_if(hit, x, n0, rng));
}

template <ClassKind KD>
KORVA_INLINE bool plague_doctor_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  ClassState& c = x.class_state;
  const std::uint64_t k = c.poison_turns;
  if (k > 0) {
    const std::uint32_t n0 = n++;
    c.poison_turns = k - 1;
    const double damage = c.poison_factors[std::min<std::uint64_t>(k, 3)] * normal_roll(x, n0, rng);
    bool dead;
    if constexpr (KD == ClassKind::Paladin) {
      y.health -= damage;
      dead = y.health <= 0;
    } else {
      dead = takes<KD>(y, n, rng, damage);
    }
    if (dead) return true;
    return normal_attack<KD>(x, y, n, rng);
  }
  if (rng.bit() == 0) {
    const std::uint32_t n0 = n++;
    const bool hit = hits<KD>(y, rng);
    const double damage = c.poison_factors[3] * normal_roll_if(hit, x, n0, rng);
    c.poison_turns = hit ? 3 : 0;  // no poison was working
    return lands<KD>(hit, y, n, rng, damage);
  }
  return normal_attack<KD>(x, y, n, rng);
}

template <ClassKind KD>
KORVA_INLINE bool assassin_attack(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  const std::uint32_t n0 = n++;
  const bool hit = hits<KD>(y, rng);
  if (lands<KD>(hit, y, n, rng, normal_roll_if(hit, x, n0, rng))) return true;
  const std::uint32_t n1 = n++;
  const bool second_hit = hits<KD>(y, rng);
  const ClassState& c = x.class_state;
  const double damage = roll_if(second_hit, c.second_min_damage, c.second_max_damage, step_scale(n1),
                                x.crit_chance, x.crit_multiplier, rng);
  return lands<KD>(second_hit, y, n, rng, damage);
}

// Attacker x (of kind KA) attacks defender y (of kind KD); true when y is dead.
template <ClassKind KA, ClassKind KD>
KORVA_INLINE bool strike(DuelState& x, DuelState& y, std::uint32_t& n, Wyrand& rng) {
  if constexpr (cancelled_by_mage(KA)) {
    if (x.opponent_is_mage) return normal_attack<KD>(x, y, n, rng);
  }
  if constexpr (KA == ClassKind::Mage) {
    return takes<KD>(y, n, rng, unadvanced_roll(x, n, rng));
  } else if constexpr (KA == ClassKind::Assassin) {
    return assassin_attack<KD>(x, y, n, rng);
  } else if constexpr (KA == ClassKind::Druid) {
    return druid_attack<KD>(x, y, n, rng);
  } else if constexpr (KA == ClassKind::Bard) {
    return bard_attack<KD>(x, y, n, rng);
  } else if constexpr (KA == ClassKind::Necromancer) {
    return necromancer_attack<KD>(x, y, n, rng);
  } else if constexpr (KA == ClassKind::Paladin) {
    return paladin_attack<KD>(x, y, n, rng);
  } else if constexpr (KA == ClassKind::PlagueDoctor) {
    return plague_doctor_attack<KD>(x, y, n, rng);
  } else {
    return normal_attack<KD>(x, y, n, rng);
  }
}

// The Berserker frenzy of the waiting fighter (of kind K).
template <ClassKind K>
KORVA_INLINE bool frenzy(DuelState& waiting, Wyrand& rng) {
  if constexpr (K != ClassKind::Berserker) {
    return false;
  } else {
    if (waiting.opponent_is_mage) return false;
    std::int32_t& count = waiting.class_state.frenzy_count;
    if (count >= 14 || rng.bit() == 1) {
      count = 0;
      return false;
    }
    ++count;
    return true;
  }
}

// The opening strikes and the exchanges of one duel between `first` (kind KF) and `second` (kind KS):
// true when the first striker wins, false when the second does, none when undecided.
template <ClassKind KF, ClassKind KS>
KORVA_INLINE std::optional<bool> fight_loop(DuelState& first, DuelState& second, Wyrand& rng,
                                            std::uint32_t max_exchanges) {
  std::uint32_t n = 0;
  if constexpr (KF == ClassKind::BattleMage) {
    n = 1;
    if (takes<KS>(second, n, rng, first.class_state.fireball)) return true;
  }
  if constexpr (KS == ClassKind::BattleMage) {
    ++n;
    if (takes<KF>(first, n, rng, second.class_state.fireball)) return false;
  }
  for (std::uint32_t exchange = 0; exchange < max_exchanges; ++exchange) {
    if (frenzy<KS>(second, rng)) {
      if (strike<KS, KF>(second, first, n, rng)) return false;
    } else if (strike<KF, KS>(first, second, n, rng)) {
      return true;
    }
    if (frenzy<KF>(first, rng)) {
      if (strike<KF, KS>(first, second, n, rng)) return true;
    } else if (strike<KS, KF>(second, first, n, rng)) {
      return false;
    }
  }
  return std::nullopt;
}

template <ClassKind KF, ClassKind KS>
__attribute__((noinline)) std::optional<bool> fight_out(DuelState& first, DuelState& second, Wyrand& rng,
                                                        std::uint32_t max_exchanges) {
  Wyrand local = rng;  // a copy the loop can keep in a register
  const std::optional<bool> won = fight_loop<KF, KS>(first, second, local, max_exchanges);
  rng = local;
  return won;
}

#undef KORVA_INLINE

// The duel of a fighter of kind KA (side A) and one of kind KB, with either of them striking first. The
// loop of the pair is looked up once per pair of kinds, so that the coin for the first strike costs a
// plain branch here rather than a jump through a table chosen by it.
using PairFight = DuelOutcome (*)(DuelState& a, DuelState& b, bool a_first, Wyrand& rng,
                                  std::uint32_t max_exchanges);

template <ClassKind KA, ClassKind KB>
DuelOutcome fight_pair(DuelState& a, DuelState& b, bool a_first, Wyrand& rng, std::uint32_t max_exchanges) {
  const std::optional<bool> first_won =
      a_first ? fight_out<KA, KB>(a, b, rng, max_exchanges) : fight_out<KB, KA>(b, a, rng, max_exchanges);
  if (!first_won) return DuelOutcome::Undecided;
  return *first_won == a_first ? DuelOutcome::AWins : DuelOutcome::BWins;
}

constexpr std::size_t kKinds = static_cast<std::size_t>(ClassKind::PlagueDoctor) + 1;

template <std::size_t... I>
constexpr std::array<PairFight, sizeof...(I)> pair_fight_table(std::index_sequence<I...>) {
  return {&fight_pair<static_cast<ClassKind>(I / kKinds), static_cast<ClassKind>(I % kKinds)>...};
}
constexpr std::array<PairFight, kKinds* kKinds> kPairFights =
    pair_fight_table(std::make_index_sequence<kKinds * kKinds>{});

// A kind outside the enumeration duels as Plain, as with_kind() treats it.
inline std::size_t kind_index(ClassKind k) {
  const auto i = static_cast<std::size_t>(k);
  return i < kKinds ? i : static_cast<std::size_t>(ClassKind::Plain);
}

PairFight pair_fight(ClassKind a, ClassKind b) {
  return kPairFights[kind_index(a) * kKinds + kind_index(b)];
}

// What retarget() computes, copied from the fresh state of the same fighter against the new opponent:
// the damage range, the critical values, the opponent-dependent class values and the Mage flag. The class
// values of every kind are copied: those of other kinds hold their defaults in both states, and the
// Berserker's frenzy count is 0 in a fresh state, as a new opponent resets it.
void take_targeting(DuelState& s, const DuelState& fresh) {
  s.min_damage = fresh.min_damage;
  s.max_damage = fresh.max_damage;
  s.crit_chance = fresh.crit_chance;
  s.crit_multiplier = fresh.crit_multiplier;
  s.opponent_is_mage = fresh.opponent_is_mage;
  ClassState& c = s.class_state;
  const ClassState& f = fresh.class_state;
  c.second_min_damage = f.second_min_damage;
  c.second_max_damage = f.second_max_damage;
  c.fireball = f.fireball;
  c.frenzy_count = f.frenzy_count;
  c.rage_crit_chance = f.rage_crit_chance;
  c.swoop_factor = f.swoop_factor;
  c.class_multiplier = f.class_multiplier;
  c.armor_reduction = f.armor_reduction;
  c.defensive_factor = f.defensive_factor;
  c.poison_factors = f.poison_factors;
}

// One meeting of side A's fighter at position ia with side B's at ib, prepared once per call: both fresh
// duel states (each fighter against the other), the duel loop of their pair of kinds and whether A strikes
// first without a coin. A fighter new to the meeting starts from its fresh state; a survivor takes the
// opponent-dependent values from it.
struct Meeting {
  DuelState a, b;
  PairFight fight = nullptr;
  bool a_reacts_first = false;
};

// The meetings met so far, keyed by the two list positions (unique within a call, unlike the fighters'
// random ids); at most kCacheSize of them. The keys sit apart from the meetings, one word each, and a
// search starts after the last meeting found: a gauntlet asks for its meetings in the order they were
// added. A full table is still searched; a meeting it cannot hold is prepared again each time.
class Meetings {
 public:
  Meetings(std::span<const Fighter> side_a, std::span<const Fighter> side_b, bool relative_gladiator)
      : side_a_(side_a), side_b_(side_b), relative_gladiator_(relative_gladiator) {}

  const Meeting& at(std::size_t ia, std::size_t ib) {
    const std::uint64_t k = key(ia, ib);
    if (k != kNoKey) {
      std::size_t i = next_;
      for (std::size_t tried = 0; tried < size_; ++tried, ++i) {
        if (i == size_) i = 0;
        if (keys_[i] == k) {
          next_ = i + 1;
          return meetings_[i];
        }
      }
      if (size_ < kCacheSize) {
        keys_[size_] = k;
        prepare(meetings_[size_], ia, ib);
        next_ = size_ + 1;
        return meetings_[size_++];
      }
    }
    prepare(spare_, ia, ib);
    return spare_;
  }

 private:
  // Positions beyond 31 bits (never met in practice) get no key and are not kept.
  static constexpr std::uint64_t kNoKey = ~std::uint64_t{0};
  static std::uint64_t key(std::size_t ia, std::size_t ib) {
    if ((ia | ib) >> 31) return kNoKey;
    return static_cast<std::uint64_t>(ia) << 32 | ib;
  }

  void prepare(Meeting& m, std::size_t ia, std::size_t ib) const {
    const Fighter& fa = side_a_[ia];
    const Fighter& fb = side_b_[ib];
    m.a = class_state(fa, fb, relative_gladiator_);
    m.b = class_state(fb, fa, relative_gladiator_);
    m.fight = pair_fight(m.a.class_state.kind, m.b.class_state.kind);
    m.a_reacts_first = fa.has_reaction && !fb.has_reaction;
  }

  std::span<const Fighter> side_a_, side_b_;
  bool relative_gladiator_;
  std::array<std::uint64_t, kCacheSize> keys_;
  std::array<Meeting, kCacheSize> meetings_;
  Meeting spare_;
  std::size_t size_ = 0;
  std::size_t next_ = 0;  // where the next search starts
};

}  // namespace

double class_damage_multiplier(const Fighter& attacker, const Fighter& defender) {
  const double base = class_info(attacker.class_).damage_multiplier;
  const Class d = defender.class_;
  switch (attacker.class_) {
    case Class::PlagueDoctor:
      return d == Class::DemonHunter ? base * 1.06 : base;
    case Class::Druid:
      if (d == Class::Mage) return base * (4.0 / 3.0);
      return d == Class::DemonHunter ? base * 1.15 : base;
    case Class::Bard:
      return d == Class::PlagueDoctor ? base * 1.05 : base;
    case Class::Necromancer:
      return d == Class::DemonHunter ? base + 0.1 : base;
    case Class::Paladin:
      return d == Class::Mage ? base * 1.5 : base;
    case Class::Mage:
      return d == Class::Paladin ? base * 1.5 : base;
    default:
      return base;
  }
}

std::pair<double, double> damage_range(const Fighter& f, const Fighter& o, bool off_hand) {
  const ClassInfo& fi = class_info(f.class_);
  const ClassInfo& oi = class_info(o.class_);
  const WeaponProfile& w = off_hand ? f.second_weapon : f.first_weapon;

  double base_lo = 1, base_hi = 2;
  if (f.level > 10) {
    const double weight = f.class_ == Class::Assassin ? (off_hand ? 1.25 : 0.875) : 0.7;
    const double e = static_cast<double>(f.level - 9) * weight * fi.weapon_factor;
    base_lo = std::max(std::ceil(2.0 * e / 3.0), 1.0);
    base_hi = std::max(std::round(4.0 * e / 3.0), 2.0);
  }
  double lo = base_lo, hi = base_hi;
  if (w.element != kNoWeapon && !(w.min_damage < base_lo && w.max_damage < base_hi)) {
    lo = w.min_damage;
    hi = w.max_damage;
  }

  const double portal = 1.0 + f.portal_damage_bonus / 100.0;
  lo *= portal;
  hi *= portal;

  const std::uint32_t a = f.attributes[fi.main_attribute];
  const std::uint32_t d_half = o.attributes[fi.main_attribute] / 2;
  const std::uint32_t attribute = std::max(a / 2, a > d_half ? a - d_half : 0);
  const double attribute_factor = static_cast<double>(attribute) / 10.0 + 1.0;
  lo *= attribute_factor;
  hi *= attribute_factor;

  if (w.element <= 2) {
    const double r = static_cast<double>(std::min(o.resistances[w.element], 75));
    const double element = 1.0 + static_cast<double>(w.rune_value) / 100.0 * (100.0 - r) / 100.0;
    lo *= element;
    hi *= element;
  }

  if (f.class_ != Class::Mage && o.armor > 0) {
    const double t = std::min(oi.armor_weight * static_cast<double>(o.armor) / level_divisor(f.level) / 100.0,
                              oi.armor_cap / 100.0);
    lo *= 1.0 - t;
    hi *= 1.0 - t;
  }

  const double m = class_damage_multiplier(f, o);
  return {lo * m, hi * m};
}

void class_setup(ClassState& c, const Fighter& f, const Fighter& o) {
  switch (c.kind) {
    case ClassKind::Assassin: {
      const auto [lo, hi] = damage_range(f, o, true);
      c.second_min_damage = lo;
      c.second_max_damage = hi;
      break;
    }
    case ClassKind::BattleMage: {
      const double factor =
          o.class_ == Class::Warrior && o.is_companion ? 0.305 : class_info(o.class_).fireball_factor;
      c.fireball = std::min(std::ceil(o.life / 3.0), std::ceil(f.life * factor));
      break;
    }
    case ClassKind::Berserker:
      c.frenzy_count = 0;
      break;
    case ClassKind::Druid: {
      c.rage_crit_chance = std::min(crit_chance_against(f, o) + 0.1, 0.75);
      const double a = class_damage_multiplier(f, o);
      const double b = a / 0.3333333333333333;
      c.swoop_factor = b * (a / b + 0.8) / a;
      break;
    }
    case ClassKind::Necromancer:
      c.class_multiplier = class_damage_multiplier(f, o);
      break;
    case ClassKind::Paladin:
      c.armor_reduction = o.class_ == Class::Mage
                              ? 0.0
                              : std::min(static_cast<double>(f.armor) / level_divisor(o.level) / 100.0, 0.45);
      c.defensive_factor = (1.0 - std::min(c.armor_reduction, 0.2)) / (1.0 - c.armor_reduction);
      break;
    case ClassKind::PlagueDoctor: {
      const double a = class_damage_multiplier(f, o);
      const double cc = a / 1.25;
      c.poison_factors = {0.0, (a - 0.9 * cc) / a, (a - 0.55 * cc) / a, (a - 0.2 * cc) / a};
      break;
    }
    default:
      break;
  }
}

void retarget(DuelState& s, const Fighter& o) {
  const Fighter& f = *s.fighter;
  const auto [lo, hi] = damage_range(f, o, false);
  s.min_damage = lo;
  s.max_damage = hi;
  s.crit_chance = std::min(crit_chance_against(f, o), 0.5);
  s.crit_multiplier = f.crit_multiplier;
  if (s.relative_gladiator)
    s.crit_multiplier -= 0.11 * static_cast<double>(std::min(f.gladiator_level, o.gladiator_level));
  class_setup(s.class_state, f, o);
  s.opponent_is_mage = o.class_ == Class::Mage;
}

DuelState class_state(const Fighter& f, const Fighter& opponent, bool relative_gladiator) {
  DuelState s;
  s.fighter = &f;
  s.max_health = s.health = f.life;
  s.class_ = f.class_;
  s.has_reaction = f.has_reaction;
  s.relative_gladiator = relative_gladiator;
  s.class_state.kind = kind_of(f.class_);
  if (f.class_ == Class::Warrior && !f.is_companion) s.class_state.block_chance = 25;
  retarget(s, opponent);
  return s;
}

bool hit_test(DuelState& defender, Wyrand& rng) {
  return with_kind(defender.class_state.kind,
                   [&](auto kd) { return hits<decltype(kd)::value>(defender, rng); });
}

bool take_damage(DuelState& defender, std::uint32_t& step, Wyrand& rng, double damage) {
  return with_kind(defender.class_state.kind,
                   [&](auto kd) { return takes<decltype(kd)::value>(defender, step, rng, damage); });
}

bool attack(DuelState& attacker, DuelState& defender, std::uint32_t& step, Wyrand& rng) {
  return with_kind(attacker.class_state.kind, [&](auto ka) {
    return with_kind(defender.class_state.kind, [&](auto kd) {
      return strike<decltype(ka)::value, decltype(kd)::value>(attacker, defender, step, rng);
    });
  });
}

bool berserker_frenzy(DuelState& waiting, Wyrand& rng) {
  return waiting.class_state.kind == ClassKind::Berserker && frenzy<ClassKind::Berserker>(waiting, rng);
}

DuelOutcome duel(DuelState& a, DuelState& b, Wyrand& rng, std::uint32_t max_exchanges) {
  const bool a_first = (a.has_reaction && !b.has_reaction) || rng.bit() == 0;
  return pair_fight(a.class_state.kind, b.class_state.kind)(a, b, a_first, rng, max_exchanges);
}

SimulationResult simulate_battles(std::span<const Fighter> side_a, std::span<const Fighter> side_b,
                                  std::uint32_t battles, bool relative_gladiator) {
  SimulationResult result;
  if (side_a.empty() || side_b.empty() || battles == 0) return result;

  Meetings meetings(side_a, side_b, relative_gladiator);

  const auto finish = [&result] {
    result.win_ratio =
        result.fights == 0 ? 0.0 : static_cast<double>(result.won) / static_cast<double>(result.fights);
    return result;
  };

  Wyrand& seeds = thread_generator();
  DuelState sa, sb;  // every battle starts them afresh from the table
  for (std::uint32_t battle = 0; battle < battles; ++battle) {
    Wyrand rng(seeds.next());
    std::size_t ia = 0, ib = 0;
    bool new_a = true, new_b = true;
    std::uint32_t duels = 0;
    bool a_won = false;
    for (;;) {
      const Meeting& m = meetings.at(ia, ib);
      if (new_a)
        sa = m.a;
      else
        take_targeting(sa, m.a);
      if (new_b)
        sb = m.b;
      else
        take_targeting(sb, m.b);
      new_a = new_b = false;

      const bool a_first = m.a_reacts_first || rng.bit() == 0;
      const DuelOutcome outcome = m.fight(sa, sb, a_first, rng, kMaxExchanges);
      if (outcome == DuelOutcome::Undecided) return finish();
      if (++duels >= kMaxDuels) return finish();
      if (outcome == DuelOutcome::AWins) {
        new_b = true;
        if (++ib == side_b.size()) {
          a_won = true;
          break;
        }
      } else {
        new_a = true;
        if (++ia == side_a.size()) break;
      }
    }
    ++result.fights;
    if (a_won) ++result.won;
  }
  return finish();
}

std::vector<FighterSummary> describe_fighters(std::span<const Fighter> fighters) {
  std::vector<FighterSummary> out;
  out.reserve(fighters.size());
  for (const Fighter& f : fighters) {
    FighterSummary s;
    s.name = f.display_name();
    s.class_ = std::string(gamestate::variant_name(f.class_));
    for (std::size_t k = 0; k < 5; ++k)
      s.attributes[k] = {std::string(kAttributeNames[k]), f.attributes[k]};
    s.life = f.life;
    s.armor = f.armor;
    s.level = f.level;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace korva_sf_core::simulate
