// The module habits' update with 29 modules per character: its cost per update at many characters against
// the same at few. Updates come in at a rate that grows with the characters, so a ratio near 1 means the
// store's whole cost grows with the characters; a ratio that grows with them means it grows with their
// square. Saves come on a timer of an hour, so few fall into a run. The data directory is on /dev/shm where
// there is one, so that the disk's flush does not hide the encoding.
//
// BM_HabitBytesPerCharacterHour plays hours of a node's life on a clock of its own: each hour every
// character's 29 modules run 60 times, then the hourly save comes. Its counters are what the saves wrote
// (the journal's growth, and each whole file a fold or a journal's start wrote) per character-hour, after a
// first hour that makes the file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/bot/services/habits.h"
#include "app/records/journal.h"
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

class SteppedClock final : public korva_sf_core::clock::Clock {
 public:
  korva_sf_core::clock::Instant monotonic() const override { return now; }
  korva_sf_core::clock::UtcTime utc() const override {
    return korva_sf_core::clock::UtcTime(std::chrono::seconds(1'700'000'000)) + now.time_since_epoch();
  }
  korva_sf_core::clock::LocalTime to_local(korva_sf_core::clock::UtcTime t) const override {
    return korva_sf_core::clock::LocalTime(t.time_since_epoch());
  }
  korva_sf_core::clock::Instant now{};
};

// A file as seen between two saves: a new inode counts whole, growth by what it grew.
struct Seen {
  ino_t inode = 0;
  std::uint64_t size = 0;
};
Seen seen(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<std::uint64_t>(st.st_size)};
}
std::uint64_t written(const Seen& before, const Seen& after) {
  if (after.inode == 0) return 0;
  if (after.inode != before.inode || after.size < before.size) return after.size;
  return after.size - before.size;
}

void BM_HabitBytesPerCharacterHour(benchmark::State& state) {
  static Home home;
  const auto characters = static_cast<std::size_t>(state.range(0));
  std::vector<habits::Place> places(characters * kModules);
  std::vector<std::string> names, modules;
  for (std::size_t c = 0; c < characters; ++c)
    names.push_back("Hero" + std::to_string(c));
  for (int m = 0; m < kModules; ++m)
    modules.push_back("Module " + std::to_string(m));
  std::error_code ec;
  std::filesystem::remove_all(home.dir / "korva-sf", ec);
  habits::reset_for_tests();
  SteppedClock clock;
  const auto file = *habits::file_path();
  const auto journal = korva_sf_lib::store::Journal::journal_of(file);
  std::uint64_t bytes = 0, hours = 0, step = 0;
  auto play_an_hour = [&] {
    for (int cycle = 0; cycle < 60; ++cycle)
      for (std::size_t c = 0; c < characters; ++c)
        for (int m = 0; m < kModules; ++m)
          habits::update(places[c * kModules + m], kUrl, names[c], modules[m], (++step % 3 == 0) ? 1 : 0,
                         clock);
    clock.now += std::chrono::hours(1);
    const Seen file_before = seen(file), journal_before = seen(journal);
    habits::update(places[0], kUrl, names[0], modules[0], 0, clock);  // the save comes due
    return written(file_before, seen(file)) + written(journal_before, seen(journal));
  };
  play_an_hour();
  for (auto _ : state) {
    bytes += play_an_hour();
    ++hours;
  }
  const double char_hours = static_cast<double>(characters * std::max<std::uint64_t>(hours, 1));
  state.counters["MB_per_char_hour"] = static_cast<double>(bytes) / 1e6 / char_hours;
  state.counters["file_kib"] = static_cast<double>(std::filesystem::file_size(file, ec)) / 1024.0;
}
BENCHMARK(BM_HabitBytesPerCharacterHour)->Arg(100)->Arg(1000)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return korva_bench::run_with_ratios(argc, argv,
                                      {{"BM_HabitUpdate/200", "BM_HabitUpdate/50"},
                                       {"BM_HabitUpdate/500", "BM_HabitUpdate/50"},
                                       {"BM_HabitUpdate/1000", "BM_HabitUpdate/50"}});
}
