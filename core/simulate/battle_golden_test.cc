// Frozen fights: seeded battles of every class pair and a few gauntlets, each fingerprinted draw by draw
// (who won every duel, how far the battle's generator moved, the survivor's health to the bit). Any change
// to the duel loop that alters a single roll, or the order of two rolls, shows here.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <vector>

#include "core/simulate/battle.h"
#include "core/simulate/constants.h"

namespace korva_sf_core::simulate {
namespace {

// A varied fighter per class: levels, attributes, armour, elements, runes, portal bonus, gladiator level
// and the reaction flag all differ, so that every damage and class rule takes part.
Fighter fixture(std::size_t c, std::uint32_t salt = 0) {
  // `c` must be a valid class index below kClassCount, because it is cast to Class unchecked and
  // then used to look up the class figures.
  const auto cls = static_cast<Class>(c);
  const ClassInfo& info = class_info(cls);
  Fighter f;
  f.name = std::make_shared<const std::string>("F" + std::to_string(c));
  f.class_ = cls;
  // Level depends on class and salt: fixture(0) is level 180 and fixture(12, 1) is level 180 + 108
  // + 1 = 289. Changing any formula in here shifts the rolls or damage of the frozen fights.
  f.level = static_cast<std::uint16_t>(180 + 9 * c + salt);
  // The salt shifts attributes and armour as if the class index were higher, so two fighters of
  // one class with different salts are not equal.
  const std::uint32_t k = static_cast<std::uint32_t>(c) + salt;
  f.attributes = {900 + 37 * k, 800 + 53 * k, 850 + 41 * k, 2500 + 97 * k, 700 + 61 * k};
  // Overwrites one entry of the list above, so the class's main attribute is raised whatever its
  // position. For fixture(0, 1) it becomes 2600 + 113 = 2713.
  f.attributes[info.main_attribute] = 2600 + 113 * k;
  // Must follow both attribute assignments, since life is derived from the stored constitution and
  // level and is not updated when they change later.
  f.life = info.life_factor * f.attributes[kConstitution] * (f.level + 1);
  f.armor = 900 + 211 * k;
  // The three values vary on different patterns: the first cycles through 0, 10, 20 and 30, the
  // second climbs from 30 to 114, and the third falls from 90 to 30 over the 13 classes.
  f.resistances = {static_cast<std::int32_t>(10 * (c % 4)), static_cast<std::int32_t>(30 + 7 * c),
                   static_cast<std::int32_t>(90 - 5 * c)};
  f.crit_multiplier = 2.0 + 0.05 * static_cast<double>(c % 3);
  f.portal_damage_bonus = static_cast<double>(c % 5);
  f.gladiator_level = static_cast<std::uint32_t>(c % 6);
  // True for class indices 1, 5 and 9 only, so the pair table holds matchups with the flag on both
  // sides, on one side and on neither.
  f.has_reaction = c % 4 == 1;
  const double lo = 120.0 * info.weapon_factor + 3.0 * static_cast<double>(c);
  // Classes 3, 7 and 11 carry no element and the others take element c % 3. The third field cycles
  // from 0 to 50 in steps of 10.
  f.first_weapon = {lo, 2.1 * lo, 10 * static_cast<std::uint32_t>(c % 6),
                    c % 4 == 3 ? kNoElement : static_cast<std::uint8_t>(c % 3)};
  // The Assassin alone gets an off-hand weapon, with a range slightly below that of its main one.
  if (cls == Class::Assassin) f.second_weapon = {0.9 * lo, 1.8 * lo, 20, 1};
  // Steps of 7 keep ids distinct while the salt stays below 7. The salts used here run from 0 to
  // 6, so class 0 ends at 1006 and class 1 starts at 1007.
  f.id = 1000 + static_cast<std::uint32_t>(c) * 7 + salt;
  return f;
}

// A running 64-bit FNV-1a hash. It depends on the order of the words, so the same values folded in
// another sequence give another result.
struct Fingerprint {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  void add(std::uint64_t word) {
    // Takes the bytes from lowest to highest by shifting, which makes the hash independent of the
    // machine's byte order.
    for (int i = 0; i < 8; ++i) {
      hash ^= (word >> (8 * i)) & 0xff;
      hash *= 0x100000001b3ULL;
    }
  }
};

// Replays the battles of simulate_battles(a, b, battles, relative) from `seed` with the duel hooks,
// folding every duel into the fingerprint; returns the wins of side A.
std::uint32_t replay(const std::vector<Fighter>& a, const std::vector<Fighter>& b, std::uint32_t battles,
                     bool relative, std::uint64_t seed, Fingerprint& fp) {
  // This generator yields nothing but battle seeds, one per battle, so the number of rolls in one
  // battle cannot shift the rolls of the next.
  Wyrand seeds(seed);
  std::uint32_t won = 0;
  for (std::uint32_t k = 0; k < battles; ++k) {
    Wyrand rng(seeds.next());
    std::size_t ia = 0, ib = 0;
    // Both sides must hold at least one fighter. The states point into `a` and `b`, which
    // therefore have to stay unchanged during the replay.
    DuelState sa = class_state(a[0], b[0], relative), sb = class_state(b[0], a[0], relative);
    for (;;) {
      const DuelOutcome o = duel(sa, sb, rng);
      // An undecided duel is treated as a win for B: side A loses its fighter and sb plays on. The
      // raw outcome is still hashed, so the two cases give different fingerprints.
      const DuelState& survivor = o == DuelOutcome::AWins ? sa : sb;
      fp.add(static_cast<std::uint64_t>(o));
      // The generator state shows how many draws the duel used, so an extra or missing roll is
      // seen even when winner and health stay the same.
      fp.add(rng.state());
      fp.add(std::bit_cast<std::uint64_t>(survivor.health));
      if (o == DuelOutcome::AWins) {
        // The battle is won once B's last fighter falls; otherwise the next one steps up.
        if (++ib == b.size()) {
          ++won;
          break;
        }
        // The newcomer starts from a fresh state, while the survivor is only retargeted and so
        // keeps its lost health and class counters. Rebuilding both would heal the survivor
        // between duels.
        sb = class_state(b[ib], a[ia], relative);
        retarget(sa, b[ib]);
      } else {
        // Side A has run out of fighters, so the battle ends without raising `won`.
        if (++ia == a.size()) break;
        sa = class_state(a[ia], b[ib], relative);
        retarget(sb, a[ia]);
      }
    }
  }
  return won;
}

// Expected figures of one matchup: side A's wins and the single hash over all duels of all its
// battles.
struct Frozen {
  std::uint32_t won;
  std::uint64_t fingerprint;
};

// Checks one matchup against its frozen figures; on a mismatch prints the current ones in table form.
void expect_frozen(const char* label, const std::vector<Fighter>& a, const std::vector<Fighter>& b,
                   std::uint32_t battles, bool relative, std::uint64_t seed, const Frozen& frozen) {
  Fingerprint fp;
  const std::uint32_t replayed = replay(a, b, battles, relative, seed, fp);
  // Gives simulate_battles the same starting point as the replay's seed generator, so both run the
  // same battles. It must come directly before the call, as any draw in between would shift every
  // battle seed.
  thread_generator() = Wyrand(seed);
  const SimulationResult r = simulate_battles(a, b, battles, relative);
  EXPECT_EQ(r.fights, battles) << label;
  // The fingerprint is built by the replay alone; this check and the generator check below tie
  // simulate_battles to it.
  EXPECT_EQ(r.won, replayed) << label << ": the simulation and its replay disagree";
  // The thread's generator must have advanced by exactly one step per battle, with the sum
  // wrapping at 64 bits. Extra draws from it for rolls would fail here.
  EXPECT_EQ(thread_generator().state(), Wyrand(seed).state() + battles * 0x2d358dccaa6c78a5ULL) << label;
  EXPECT_EQ(r.won, frozen.won) << label;
  EXPECT_EQ(fp.hash, frozen.fingerprint) << label;
  // The expectations above do not stop the test, so one run prints a replacement row for every
  // matchup that changed.
  if (r.won != frozen.won || fp.hash != frozen.fingerprint)
    std::printf("    {%u, 0x%016llxULL},  // %s\n", r.won, static_cast<unsigned long long>(fp.hash), label);
}

// With four battles per pair, each win count in the table lies between 0 and 4.
constexpr std::uint32_t kPairBattles = 4;

// Row i * 13 + j: fixture(i) against fixture(j + 1 salt), relative gladiator rule on odd rows.
constexpr Frozen kPairs[kClassCount * kClassCount] = {
    {1, 0x203629697178c3d7ULL}, {0, 0xd5172723e0c99e50ULL}, {0, 0xd3c6094282c0901bULL},
    {0, 0xa7b733fa38772657ULL}, {0, 0x9d94ceb818971b05ULL}, {0, 0x4f371bc339a65fe2ULL},
    {0, 0x0972bb89661e3ff1ULL}, {0, 0x1c605b710185463dULL}, {0, 0x6aea8f73ec507557ULL},
    {0, 0xe112c2f9d4b2793eULL}, {0, 0x92a6d778e1f64d8eULL}, {0, 0x51252c55218389c2ULL},
    {0, 0xe548f50bf6349402ULL}, {3, 0x512a1fd77aed6b97ULL}, {1, 0xc9d3d89613be3a1aULL},
    {0, 0xcb6436afdc16e219ULL}, {0, 0xcddbe2c8304219e8ULL}, {0, 0xe3884b5b57ea7f63ULL},
    {0, 0x3a12143f5a18efe9ULL}, {0, 0xa9498237b7397292ULL}, {0, 0x0c1bee9a74b2bf39ULL},
    {0, 0xb9b85b1fb6873fa8ULL}, {0, 0x8e938f495563e3c2ULL}, {0, 0x65aea57b406e4b8bULL},
    {0, 0xc3fe608e3921040cULL}, {0, 0xa155962c8561eb8dULL}, {4, 0xc41ff28f18c9ddffULL},
    {3, 0xf794e67eb13bddd1ULL}, {2, 0x6c3af51cfa28f7adULL}, {0, 0xb475508b9bb03531ULL},
    {0, 0x7b3ccb883f790e87ULL}, {0, 0x7fea71e7b4fa1329ULL}, {1, 0xa6eaf4e609d1f04bULL},
    {1, 0xbca8de6ee49b50c8ULL}, {0, 0xa5fc54a578ac1aa7ULL}, {1, 0xf3ddf36c255a035aULL},
    {0, 0xd82306b19d4e22dfULL}, {0, 0x64194c0c13b87266ULL}, {1, 0xcb60596c4dcce5feULL},
    {4, 0x28d16bb7aa50075cULL}, {4, 0xd500bd07cc317c68ULL}, {4, 0xf1485d5d373e1291ULL},
    {1, 0x8833a952e7d737a2ULL}, {0, 0xa541230c503fa6b6ULL}, {2, 0x0c52dc5e545893fbULL},
    {2, 0xa7a6271be3fc03f8ULL}, {2, 0xe450b715038f54d4ULL}, {2, 0xefce68899bea4b82ULL},
    {0, 0xed206f77907bb5ddULL}, {0, 0x225a2821d47f8aa7ULL}, {1, 0x3cffb57b9227c50bULL},
    {1, 0x243bc053b3d06344ULL}, {4, 0xfa73d8448db1b755ULL}, {4, 0xb79a5b6fcfbe87a9ULL},
    {4, 0x36f53f72c5a8d348ULL}, {1, 0xd4817a919ad987abULL}, {1, 0x57168f8010c1ce5eULL},
    {0, 0x36a9d5f854272891ULL}, {2, 0xeb42f892e67c90a6ULL}, {1, 0xdd6a7ea73f2c69c6ULL},
    {0, 0xe8a3ad172e94b726ULL}, {0, 0xa9d5eda4ea5880bbULL}, {0, 0x1347c866d40fc608ULL},
    {0, 0x6b4b1768c2703748ULL}, {0, 0x07012280887d1409ULL}, {4, 0xa4cc72e6299f9376ULL},
    {4, 0xa1af21c5c5050c1aULL}, {4, 0x9f41a23f4fea1874ULL}, {3, 0x638d9f825288dffaULL},
    {3, 0xff5cb04c4275a5cdULL}, {2, 0xcaaf4d422eaaa93dULL}, {2, 0x3855b868268eaf98ULL},
    {4, 0x916941a677e97fc0ULL}, {4, 0xea2248738e5672f4ULL}, {1, 0xb11e7c9b5654161dULL},
    {2, 0xedbae9964b72b8ebULL}, {0, 0xe1a3ae2456df9f1eULL}, {3, 0x525fd631aa7dfc1aULL},
    {3, 0x9174d05651a6d722ULL}, {4, 0x31b98d1933bfb945ULL}, {3, 0x7c735dc1be56556bULL},
    {1, 0x7995fdb971a89c5dULL}, {3, 0x8e08885d12fd546fULL}, {0, 0x495121a5b0f91586ULL},
    {1, 0x201ee9b7d72ca199ULL}, {1, 0xf96b582a5aaf75cfULL}, {0, 0xf4dec477a649033bULL},
    {0, 0x6fc1dfab19726bbaULL}, {0, 0x071be15be79f95f0ULL}, {0, 0xd58453dc024554b1ULL},
    {2, 0x5ae1d94ec70a8967ULL}, {4, 0x5ea2eb27ed66346dULL}, {4, 0x73b2b98bf467846eULL},
    {3, 0xd4637284b832e1b9ULL}, {2, 0x70e9cd83dd394586ULL}, {3, 0x8916c4809330c9d2ULL},
    {1, 0x275bea442545eec9ULL}, {3, 0xa08e67986d9804cdULL}, {2, 0x10af476b339a6c5bULL},
    {0, 0xa56e95631931212bULL}, {0, 0x2ffc4ac9ba8badd7ULL}, {1, 0x271c690b5b10b687ULL},
    {0, 0x9002dec9c98e0728ULL}, {2, 0x23f527bd16ad47b2ULL}, {4, 0x7b40da5b1ebd89e4ULL},
    {4, 0xca753ffe64bd794cULL}, {3, 0x40e9448815b46a3fULL}, {3, 0x61afaa37f694c798ULL},
    {3, 0xe0ad7980121040c1ULL}, {1, 0x48af365f254571f6ULL}, {3, 0x0b9a3942baf7ff93ULL},
    {2, 0xb08b0e4d309818aeULL}, {2, 0xab7a189c2155355aULL}, {0, 0x39fa8c025cd25a73ULL},
    {0, 0x367612b286f06b92ULL}, {0, 0x4d720b324659f73eULL}, {4, 0x37171097ef6f409bULL},
    {4, 0x2ae754af269ec910ULL}, {4, 0x61881f0b24e9eb86ULL}, {3, 0x48af6872a2b03959ULL},
    {4, 0xa0cc7bee41152509ULL}, {4, 0xc9496e18fc90d0f8ULL}, {1, 0x8a4d85464c7dc17bULL},
    {4, 0x590fe22f443e247cULL}, {4, 0xd50701f7857766d8ULL}, {4, 0x40c275db8d2e0dbcULL},
    {1, 0x2a668fbd898dcddcULL}, {1, 0xff327996e0c76088ULL}, {0, 0x751493a29a504a7eULL},
    {4, 0x5a99283e580e9c75ULL}, {4, 0x54507f4c55f81938ULL}, {4, 0x9a51d058049aeb83ULL},
    {4, 0x4661302105ca4624ULL}, {4, 0x37fc841f6e13421aULL}, {4, 0x898bd6ad136cc940ULL},
    {2, 0x4373fbd1d850e79aULL}, {4, 0x5a333abe0ddbdeaeULL}, {3, 0xe8fc46301cbee26dULL},
    {4, 0xba456ac0ee702305ULL}, {1, 0x275cc5b8daa04d66ULL}, {0, 0x940846a3d258cbe2ULL},
    {0, 0xc8c823d9c8b2bc31ULL}, {4, 0xa24adc79b8c323c5ULL}, {4, 0xdaea164025176e79ULL},
    {4, 0xc4d6d8715b1a1c4fULL}, {4, 0xb97ed116e0982bf3ULL}, {4, 0x3bb74fa6e4387211ULL},
    {4, 0xf6951ad55adf7dcbULL}, {3, 0x6fa8a9f2cf27eea8ULL}, {4, 0xe04c5ccc1392f932ULL},
    {4, 0x2cc441ef5f10ea87ULL}, {4, 0xb622075d4cb65524ULL}, {3, 0xcfa7050c9d8607ccULL},
    {4, 0x591f4b38438b140dULL}, {3, 0xbb4ed0c131cc33d5ULL}, {4, 0x173b31d53b161a8aULL},
    {4, 0x2947bb4fb9b7cbe5ULL}, {4, 0x5ffd44a04da60d89ULL}, {4, 0xba7082e08d7c189aULL},
    {2, 0xa8100084e7f417d3ULL}, {4, 0xbfcf5827bbe5fa2dULL}, {0, 0x9a360498a2afe2e0ULL},
    {2, 0xff0e81dd2032e83eULL}, {0, 0x5fc61c3684b826edULL}, {0, 0x0f82925d0b5e87e0ULL},
    {0, 0x42015493d9aab184ULL}, {0, 0x70b3e10bbbdb3d22ULL}, {0, 0x49f0393eca8dda4bULL},
    {1, 0x5dd15d2523527b24ULL},
};

// Runs all 169 ordered pairs. As the row width 13 is odd, odd rows are those where i + j is odd,
// so a class meeting itself always fights without the relative rule. For i = 1 and j = 0 the row
// is 13, the rule is on and the seed is 7919 * 13 + 1 = 102948.
TEST(FrozenBattles, EveryClassPair) {
  for (std::size_t i = 0; i < kClassCount; ++i) {
    for (std::size_t j = 0; j < kClassCount; ++j) {
      const std::size_t row = i * kClassCount + j;
      const std::string label = std::to_string(i) + " vs " + std::to_string(j);
      expect_frozen(label.c_str(), {fixture(i)}, {fixture(j, 1)}, kPairBattles, row % 2 == 1, 7919 * row + 1,
                    kPairs[row]);
    }
  }
}

TEST(FrozenBattles, Gauntlets) {
  // A strong Warrior through the ten monsters of a late dungeon, as the bot's dungeon choice runs it.
  Fighter hero = fixture(0);
  hero.attributes[kStrength] = 20000;
  hero.attributes[kConstitution] = 20000;
  hero.level = 300;
  // Replaces the life that fixture derived from the old constitution and level: 5 * 20000 * (300 +
  // 1) = 30,100,000.
  hero.life = 5.0 * 20000 * 301;
  hero.first_weapon = {1500, 3000, 0, kNoElement};
  std::vector<Fighter> late;
  for (const MonsterRecord& m : constants::light_dungeon_monsters(22))
    late.push_back(Fighter::from_monster(m));
  // The hero is alone on side A, so one lost duel ends the battle, and damage taken from early
  // monsters is carried to the last.
  expect_frozen("hero vs dungeon 22", {hero}, late, 40, false, 42, {31, 0x8b98032cae853c7fULL});

  // A squad (companion Warrior first) against a middle dungeon, and every class against every other in a
  // row, with and without the relative gladiator rule.
  Fighter companion = fixture(0, 3);
  // Has to be set before the squad is built, because the vector stores a copy of the companion.
  companion.is_companion = true;
  std::vector<Fighter> squad{companion, fixture(1, 2), fixture(8, 2)};
  std::vector<Fighter> middle;
  for (const MonsterRecord& m : constants::light_dungeon_monsters(10))
    middle.push_back(Fighter::from_monster(m));
  expect_frozen("squad vs dungeon 10", squad, middle, 40, false, 43, {16, 0x31da4b2b95508363ULL});

  // The rows run in opposite class order, so the first duel is class 0 against class 12. Later
  // pairings depend on who survives.
  std::vector<Fighter> forward, backward;
  for (std::size_t c = 0; c < kClassCount; ++c) {
    forward.push_back(fixture(c, 5));
    backward.push_back(fixture(kClassCount - 1 - c, 6));
  }
  expect_frozen("all classes in a row", forward, backward, 40, false, 44, {9, 0xfa2b01661d599f8fULL});
  // The seed changes along with the rule, so the gap between 9 and 13 wins does not measure the
  // rule alone.
  expect_frozen("all classes, relative gladiator", forward, backward, 40, true, 45,
                {13, 0x148c7571629ed8a1ULL});
}

}  // namespace
}  // namespace korva_sf_core::simulate
