// One full dungeon target choice with every light, shadow and class dungeon and the Tower open, taken
// under a session write lock as the Dungeon module takes it, against the same batches of simulated
// battles run directly on fighters built beforehand. The ratio is what the choice adds to its battles:
// the squad, the monster fighters, the features, the parking lookups and the candidate list.
#include <benchmark/benchmark.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "app/bot/dungeons/dungeon/choice.h"
#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "bench/ratio.h"
#include "core/gamestate/game_state.h"
#include "core/simulate/battle.h"
#include "core/simulate/constants.h"
#include "core/simulate/squad.h"

namespace {

namespace gs = korva_sf_core::gamestate;
namespace simulate = korva_sf_core::simulate;
namespace dungeon = korva_sf_lib::bot::dungeon;
using simulate::Fighter;

constexpr std::string_view kKey = "https://s1.example.net/|Hero";

// A level-300 character with every dungeon open at its first enemy, the Tower at floor 50.
gs::GameState every_dungeon_open() {
  gs::GameState s;
  s.character.level = 300;
  s.character.attribute_basis.values = {6000, 6000, 6000, 9000, 4000};
  const gs::DungeonProgress first{gs::DungeonProgress::Kind::Open, 0};
  for (const gs::EnumVariant& v : gs::variants_of<gs::LightDungeon>())
    if (auto d = gs::from_number<gs::LightDungeon>(v.number); d && *d != gs::LightDungeon::Unknown)
      s.dungeons.light[*d] = first;
  s.dungeons.light[gs::LightDungeon::Tower] = {gs::DungeonProgress::Kind::Open, 50};
  for (const gs::EnumVariant& v : gs::variants_of<gs::ShadowDungeon>())
    if (auto d = gs::from_number<gs::ShadowDungeon>(v.number)) s.dungeons.shadow[*d] = first;
  s.dungeons.class_dungeons.emplace().progress.assign(4, first);
  return s;
}

const gs::GameState& state() {
  static const gs::GameState s = every_dungeon_open();
  return s;
}

const korva_sf_lib::config::BotConfig& settings() {
  static const auto s = korva_sf_lib::config::BotConfig::defaults();
  return s;
}

// The enemy of every candidate, in the choice's own order.
struct Batches {
  Fighter own;
  std::vector<Fighter> enemies;
};

const Batches& batches() {
  static const Batches b = [] {
    Batches out;
    out.own = Fighter::from_squad_member(simulate::squad_from_game_state(state()).character);
    const auto choice =
        dungeon::choose_target(state(), settings(), kKey, korva_sf_core::clock::system_clock());
    for (const dungeon::DungeonCandidate& c : choice.candidates) {
      const auto list = simulate::constants::dungeon_monsters(c.target);
      const auto* light = std::get_if<gs::LightDungeon>(&c.target.value);
      const std::size_t at = light && *light == gs::LightDungeon::Tower ? 50 : 0;
      out.enemies.push_back(Fighter::from_monster(list[at]));
    }
    return out;
  }();
  return b;
}

void BM_FullChoice(benchmark::State& st) {
  korva_sf_lib::bot::module::forget_all_memories_for_tests();
  std::shared_mutex session_lock;
  std::size_t candidates = 0;
  for (auto _ : st) {
    std::unique_lock lock(session_lock);
    const dungeon::TargetChoice choice =
        dungeon::choose_target(state(), settings(), kKey, korva_sf_core::clock::system_clock());
    candidates = choice.candidates.size();
    benchmark::DoNotOptimize(choice.best);
  }
  st.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_FullChoice)->Unit(benchmark::kMillisecond);

void BM_SameBatchesDirectly(benchmark::State& st) {
  const Batches& b = batches();
  for (auto _ : st) {
    double sum = 0;
    for (const Fighter& enemy : b.enemies)
      sum += simulate::simulate_battles(std::span(&b.own, 1), std::span(&enemy, 1),
                                        dungeon::kBattlesPerCandidate, false)
                 .win_ratio;
    benchmark::DoNotOptimize(sum);
  }
  st.counters["candidates"] = static_cast<double>(b.enemies.size());
}
BENCHMARK(BM_SameBatchesDirectly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Target: the full choice takes at most 1.05 times its batches.
  return korva_bench::run_with_ratios(argc, argv, {{"BM_FullChoice", "BM_SameBatchesDirectly"}});
}
