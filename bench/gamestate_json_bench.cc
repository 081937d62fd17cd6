// Writing the game-state JSON of a rich state, against nlohmann::json's dump of the equivalent value.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/ratio.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/dump.h"
#include "core/gamestate_json/rich_state_fixture.h"
#include "core/gamestate_json/view.h"

namespace {

namespace gj = korva_sf_core::gamestate_json;

const korva_sf_core::gamestate::GameState& state() {
  static const korva_sf_core::gamestate::GameState s = [] {
    korva_sf_core::log::set_filter("off");
    auto r = gj::fixture::rich_state();
    if (!r) std::abort();
    return std::move(*r);
  }();
  return s;
}

const gj::GameStateView& view() {
  static const gj::GameStateView v = gj::GameStateView::from_game_state(state(), false);
  return v;
}

// The view as the answer object, and the dump parsed: the DOMs nlohmann writes.
const nlohmann::json& view_value() {
  static const nlohmann::json j = view().serialize_to_value();
  return j;
}

const nlohmann::json& dump_value() {
  static const nlohmann::json j = nlohmann::json::parse(*gj::state_dump(state()));
  return j;
}

// Every loop keeps its last text until the next one is written, as a caller that holds the latest
// document does; freeing each text before the next is allocated would measure glibc giving the top of
// the heap back to the system (and faulting it in again) on every round, once a text passes 64 KiB.

// What the node does for a game_state line: the view's text written straight from the state.
void BM_ViewLine(benchmark::State& st) {
  std::string kept;
  for (auto _ : st) {
    kept = gj::GameStateView::state_text_of(state(), false);
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_ViewLine);

// The same text through the view built first, as the answer to a performed command builds it.
void BM_ViewBuildAndWrite(benchmark::State& st) {
  std::string kept;
  for (auto _ : st) {
    kept = gj::GameStateView::from_game_state(state(), false).state_text();
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_ViewBuildAndWrite);

// Writing a built view.
void BM_ViewStateText(benchmark::State& st) {
  std::string kept;
  for (auto _ : st) {
    kept = view().state_text();
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_ViewStateText);

void BM_NlohmannDumpView(benchmark::State& st) {
  const auto& j = view_value();
  std::string kept;
  for (auto _ : st) {
    kept = j.dump();
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_NlohmannDumpView);

// The nearest nlohmann work to building and writing the view: making the same tree (a copy of it) and
// dumping it.
void BM_NlohmannCopyAndDumpView(benchmark::State& st) {
  const auto& j = view_value();
  std::string kept;
  for (auto _ : st) {
    nlohmann::json copy = j;
    kept = copy.dump();
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_NlohmannCopyAndDumpView);

void BM_StateDump(benchmark::State& st) {
  std::string kept;
  for (auto _ : st) {
    kept = *gj::state_dump(state());
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_StateDump);

// What the engine's watch reads before and after every command that asks for a change: the whole state
// hashed instead of written.
void BM_StateHash(benchmark::State& st) {
  for (auto _ : st) {
    gj::HashOut out;
    out.begin_object();
    for (const gj::StateField& f : gj::state_fields()) {
      out.key(f.key);
      f.write(out, state());
    }
    out.end_object();
    benchmark::DoNotOptimize(out.hash());
  }
}
BENCHMARK(BM_StateHash);

void BM_NlohmannDumpStateDump(benchmark::State& st) {
  const auto& j = dump_value();
  std::string kept;
  for (auto _ : st) {
    kept = j.dump();
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_NlohmannDumpStateDump);

}  // namespace

int main(int argc, char** argv) {
  return korva_bench::run_with_ratios(argc, argv,
                                      {{"BM_ViewLine", "BM_NlohmannCopyAndDumpView"},
                                       {"BM_ViewBuildAndWrite", "BM_NlohmannCopyAndDumpView"},
                                       {"BM_ViewStateText", "BM_NlohmannDumpView"},
                                       {"BM_StateDump", "BM_NlohmannDumpStateDump"},
                                       {"BM_StateHash", "BM_StateDump"}});
}
