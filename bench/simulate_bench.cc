// Simulated fights per second: equal level-300 fighters of every class pair and a dungeon gauntlet,
// each against the cost of the random draws those same fights make. Allocations inside the measured
// calls are counted and reported (the fights themselves must make none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench/ratio.h"
#include "core/simulate/battle.h"
#include "core/simulate/constants.h"
#include "core/simulate/fighter.h"
#include "core/simulate/wyrand.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// The counting operator new below pairs malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
// The array forms too, so that no other replacement of the allocation functions is linked in.
void* operator new[](std::size_t n) {
  return operator new(n);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace korva_sf_core::simulate;

constexpr std::uint32_t kBattles = 100;

Fighter level_300(Class c) {
  const ClassInfo& info = class_info(c);
  Fighter f;
  f.name = std::make_shared<const std::string>(std::string(korva_sf_core::gamestate::variant_name(c)));
  f.class_ = c;
  f.level = 300;
  f.attributes = {1000, 1000, 1000, 3000, 1500};
  f.attributes[info.main_attribute] = 3000;
  f.life = info.life_factor * 3000 * 301;
  f.armor = 1500;
  const double lo = 150 * info.weapon_factor;
  f.first_weapon = {lo, 2 * lo, 0, kNoElement};
  if (c == Class::Assassin) f.second_weapon = f.first_weapon;
  f.id = draw_fighter_id();
  return f;
}

// Generator steps used by the battles of one call, from the distance its state moved: every step adds
// the same odd constant, which is invertible modulo 2^64.
std::uint64_t steps_between(std::uint64_t from, std::uint64_t to) {
  constexpr std::uint64_t kIncrement = 0x2d358dccaa6c78a5ULL;
  std::uint64_t inverse = kIncrement;  // Newton iteration for the inverse modulo 2^64
  for (int i = 0; i < 5; ++i)
    inverse *= 2 - kIncrement * inverse;
  return (to - from) * inverse;
}

// Every draw a call's battles make, measured once by replaying them with their own seeds.
std::uint64_t draws_of(const std::vector<Fighter>& a, const std::vector<Fighter>& b, std::uint64_t seed) {
  // simulate_battles seeds battle k with the k-th output of the thread generator; duel() replays one
  // duel, so the count is exact for one-against-one sides and a close estimate for gauntlets.
  Wyrand seeds(seed);
  std::uint64_t total = 0;
  for (std::uint32_t k = 0; k < kBattles; ++k) {
    Wyrand rng(seeds.next());
    const std::uint64_t start = rng.state();
    std::size_t ia = 0, ib = 0;
    DuelState sa = class_state(a[0], b[0], false), sb = class_state(b[0], a[0], false);
    for (;;) {
      const DuelOutcome o = duel(sa, sb, rng);
      if (o == DuelOutcome::AWins) {
        if (++ib == b.size()) break;
        sb = class_state(b[ib], a[ia], false);
        retarget(sa, b[ib]);
      } else {
        if (++ia == a.size()) break;
        sa = class_state(a[ia], b[ib], false);
        retarget(sb, a[ia]);
      }
    }
    total += steps_between(start, rng.state());
  }
  return total;
}

struct Matchup {
  std::vector<Fighter> a, b;
};

std::vector<Matchup> all_class_pairs() {
  std::vector<Matchup> out;
  for (std::size_t i = 0; i < kClassCount; ++i)
    for (std::size_t j = 0; j < kClassCount; ++j)
      out.push_back({{level_300(static_cast<Class>(i))}, {level_300(static_cast<Class>(j))}});
  return out;
}

std::vector<Matchup> gauntlet() {
  // A strong level-300 character against the ten monsters of a dungeon of levels 280 to 360.
  Fighter hero = level_300(Class::Warrior);
  hero.attributes[kStrength] = 20000;
  hero.attributes[kConstitution] = 20000;
  hero.life = 5.0 * 20000 * 301;
  hero.first_weapon = {1500, 3000, 0, kNoElement};
  std::vector<Fighter> monsters;
  for (const MonsterRecord& m : constants::light_dungeon_monsters(22))
    monsters.push_back(Fighter::from_monster(m));
  return {{{hero}, monsters}};
}

void run_simulations(benchmark::State& state, const std::vector<Matchup>& matchups) {
  const std::uint64_t before = g_allocations.load();
  for (const Matchup& m : matchups)
    benchmark::DoNotOptimize(simulate_battles(m.a, m.b, kBattles, false));
  state.counters["allocs_per_call"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(matchups.size());
  std::uint64_t draws = 0;
  for (const Matchup& m : matchups)
    draws += draws_of(m.a, m.b, 12345);
  state.counters["draws_per_battle"] =
      static_cast<double>(draws) / static_cast<double>(matchups.size() * kBattles);
  std::uint64_t duels = 0;
  for (auto _ : state) {
    for (const Matchup& m : matchups) {
      const SimulationResult r = simulate_battles(m.a, m.b, kBattles, false);
      benchmark::DoNotOptimize(r);
    }
    duels += matchups.size() * kBattles;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(duels));
}

void run_draws(benchmark::State& state, const std::vector<Matchup>& matchups) {
  std::uint64_t draws = 0;
  for (const Matchup& m : matchups)
    draws += draws_of(m.a, m.b, 12345);
  std::uint64_t duels = 0;
  for (auto _ : state) {
    Wyrand rng(thread_generator().next());
    double sum = 0;
    for (std::uint64_t k = 0; k < draws; ++k)
      sum += rng.real();
    benchmark::DoNotOptimize(sum);
    duels += matchups.size() * kBattles;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(duels));
}

const std::vector<Matchup>& pairs() {
  static const std::vector<Matchup> m = all_class_pairs();
  return m;
}
const std::vector<Matchup>& dungeon() {
  static const std::vector<Matchup> m = gauntlet();
  return m;
}

void BM_AllClassPairs(benchmark::State& state) {
  run_simulations(state, pairs());
}
BENCHMARK(BM_AllClassPairs)->Unit(benchmark::kMillisecond);
void BM_AllClassPairsDraws(benchmark::State& state) {
  run_draws(state, pairs());
}
BENCHMARK(BM_AllClassPairsDraws)->Unit(benchmark::kMillisecond);

void BM_SameClass(benchmark::State& state) {
  const auto c = static_cast<Class>(state.range(0));
  state.SetLabel(std::string(korva_sf_core::gamestate::variant_name(c)));
  run_simulations(state, {{{level_300(c)}, {level_300(c)}}});
}
BENCHMARK(BM_SameClass)->DenseRange(0, static_cast<int>(kClassCount) - 1)->Unit(benchmark::kMicrosecond);
void BM_SameClassDraws(benchmark::State& state) {
  const auto c = static_cast<Class>(state.range(0));
  state.SetLabel(std::string(korva_sf_core::gamestate::variant_name(c)));
  run_draws(state, {{{level_300(c)}, {level_300(c)}}});
}
BENCHMARK(BM_SameClassDraws)->DenseRange(0, static_cast<int>(kClassCount) - 1)->Unit(benchmark::kMicrosecond);

void BM_Gauntlet(benchmark::State& state) {
  run_simulations(state, dungeon());
}
BENCHMARK(BM_Gauntlet)->Unit(benchmark::kMicrosecond);
void BM_GauntletDraws(benchmark::State& state) {
  run_draws(state, dungeon());
}
BENCHMARK(BM_GauntletDraws)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A mirror pair that is slow only because its duels are long (the Paladin's) shows the same ratio as
  // the others.
  std::vector<korva_bench::RatioPair> pairs{{"BM_AllClassPairs", "BM_AllClassPairsDraws"},
                                            {"BM_Gauntlet", "BM_GauntletDraws"}};
  for (std::size_t c = 0; c < kClassCount; ++c)
    pairs.push_back({"BM_SameClass/" + std::to_string(c), "BM_SameClassDraws/" + std::to_string(c)});
  return korva_bench::run_with_ratios(argc, argv, pairs);
}
