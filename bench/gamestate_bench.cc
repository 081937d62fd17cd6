// Building a game state from a large login answer, against the plain split of the same text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/ratio.h"
#include "core/base/log.h"
#include "core/base/response.h"
#include "core/gamestate/game_state.h"

namespace {

std::string numbers(std::vector<std::int64_t> n) {
  std::string s;
  // The slash goes before each number except the first, so {5, 0, 7} gives "5/0/7" and an empty
  // vector gives an empty string.
  for (std::size_t i = 0; i < n.size(); ++i)
    s += (i ? "/" : "") + std::to_string(n[i]);
  return s;
}

std::string items(int count) {
  std::vector<std::int64_t> n;
  for (int i = 0; i < count; ++i) {
    // One item is 19 numbers, so items(10) yields 190 in one flat run with no mark between items.
    // For i = 12 the first is 3 and the fourth 1012.
    std::vector<std::int64_t> it{1 + i % 10, 22, 0,  1000 + i, 0, 10, 20,  1, 2, 3,
                                 50,         40, 30, 500,      2, 3,  300, 7, 0};
    n.insert(n.end(), it.begin(), it.end());
  }
  return numbers(n);
}

std::string login_answer() {
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99;
  save[3] = 300;
  save[18] = 1;
  save[20] = 1;
  // Slots 30 to 44 get 1030 to 1044; slots not set here or above stay 0.
  for (int k = 30; k < 45; ++k)
    save[static_cast<std::size_t>(k)] = 1000 + k;
  // Pairs are joined by "&", so whatever is appended after the first must bring its own.
  std::string s =
      "sessionid:0123456789abcdef0123456789abcdef&ownplayersavecharacter:" + numbers(save) +
      "&ownplayername:Hero&owndescription:Some$+text$cwith$sescapes" +
      "&ownplayersaveequipment:" + items(10) + "&dummieequipment:" + items(10) + "&backpack:" + items(45) +
      "&storeitemsshakes:" + items(6) + "&storeitemsfidget:" + items(6) +
      "&resources:0/30/5000/1/2/0/0/0/0/7/8/9/1/2/3/4/5" +
      "&arena:1700000600/2/11/12/13&usersettings:de/x/x/x/a&smith:3/1700000000&timestamp:1700000060";
  // Keys the state does not keep still have to be routed.
  for (int k = 0; k < 100; ++k)
    s += "&unusedkey" + std::to_string(k) + ":" + numbers(std::vector<std::int64_t>(40, k));
  return s;
}

const std::string& text() {
  // Built once, on the first call, and shared by both benchmarks, so they read identical bytes.
  static const std::string t = login_answer();
  return t;
}

void BM_GameStateFromLogin(benchmark::State& state) {
  korva_sf_core::log::set_filter("off");
  for (auto _ : state) {
    auto r = korva_sf_core::Response::parse(text(), {});
    // The response is moved from, so each round needs a fresh parse and the time covers split plus
    // build.
    auto s = korva_sf_core::gamestate::GameState::create(std::move(*r));
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_GameStateFromLogin);

void BM_SplitOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto r = korva_sf_core::Response::parse(text(), {});
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_SplitOnly);

}  // namespace

int main(int argc, char** argv) {
  // These strings repeat the registered function names; rename them together.
  return korva_bench::run_with_ratios(argc, argv, {{"BM_GameStateFromLogin", "BM_SplitOnly"}});
}
