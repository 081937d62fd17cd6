// The module habits' update with 29 modules per character: its cost per update at many characters against
// the same at few. Updates come in at a rate that grows with the characters, so a ratio near 1 means the
// store's whole cost grows with the characters; a ratio that grows with them means it grows with their
// square. Saves come on a timer of a minute, so few fall into a run. The data directory is on /dev/shm where
// there is one, so that the disk's flush does not hide the encoding.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bot/services/habits.h"
#include "bench/ratio.h"
#include "core/base/clock.h"

namespace {

namespace habits = korva_sf_lib::bot::habits;
constexpr int kModules = 29;
constexpr std::string_view kUrl = "https://s1.example.net/";

struct Home {
  Home() {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    dir = base / ("habits-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

void BM_HabitUpdate(benchmark::State& state) {
  static Home home;
  const auto characters = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> names, modules;
  for (std::size_t c = 0; c < characters; ++c)
    names.push_back("Hero" + std::to_string(c));
  for (int m = 0; m < kModules; ++m)
    modules.push_back("Module " + std::to_string(m));
  habits::reset_for_tests();
  for (const auto& name : names)
    for (const auto& module : modules)
      habits::update(kUrl, name, module, 1, korva_sf_core::clock::system_clock());
  std::size_t i = 0;
  for (auto _ : state) {
    habits::update(kUrl, names[i % characters], modules[(i / characters) % kModules], i % 3,
                   korva_sf_core::clock::system_clock());
    ++i;
  }
  state.counters["records"] = static_cast<double>(characters * kModules);
  std::error_code ec;
  state.counters["file_kib"] =
      static_cast<double>(std::filesystem::file_size(*habits::file_path(), ec)) / 1024.0;
}
BENCHMARK(BM_HabitUpdate)->Arg(50)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return korva_bench::run_with_ratios(argc, argv,
                                      {{"BM_HabitUpdate/200", "BM_HabitUpdate/50"},
                                       {"BM_HabitUpdate/500", "BM_HabitUpdate/50"},
                                       {"BM_HabitUpdate/1000", "BM_HabitUpdate/50"}});
}
