// What a character's analytics record costs at each age of its records, beside a fresh one, in one run:
// data directories aged in the node's own file form (the record file as a fold or an older node writes it:
// a day of minute samples, then one an hour), driven in process through the running bot's recorder with a
// fake clock, a sample and a few outcomes each cycle of 60 s, saves and folds as the node makes them.
//
// For each age (fresh, a day, a week, a year, the 20,000-sample cap):
// - written per character-hour: every byte the process hands to write(2) while the recorders run (its
//   /proc/self/io wchar: appends and folds alike), over enough hours that every character folds at least
//   once, divided by characters and hours;
// - CPU per character-hour of the same run (the process's CPU time; one thread);
// - RSS per character: 100 recorders started side by side, one thread each as the node's bots, and kept:
//   the resident set they add, divided by 100;
// - a restart of 100 characters: the bytes their starts write, and the CPU of their starts against a bare
//   read of the same files (one after the other, on one thread) with a scan of every byte, side by side.
//
// Usage: analytics_age [--characters N] (default 20, for the written and CPU rows)
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/records/analytics.h"
#include "app/records/journal.h"
#include "app/records/store.h"
#include "testing/fake_clock.h"

namespace {

namespace fs = std::filesystem;
namespace analytics = korva_sf_lib::analytics;
namespace store = korva_sf_lib::store;
using namespace std::chrono;

struct Age {
  const char* name;
  int hourly;    // hourly samples before the last day
  bool minutes;  // a day of minute samples
};

constexpr Age kAges[] = {
    {"fresh", 0, false},    {"a day", 0, true},       {"a week", 144, true},
    {"a year", 8736, true}, {"the cap", 18560, true},
};

const std::string kUrl = "https://s1.example.org/";

std::string char_name(int i) {
  return "Hero" + std::to_string(i);
}

analytics::StatSnapshot sample_at(korva_sf_core::clock::UtcTime t, std::uint64_t n) {
  analytics::StatSnapshot s;
  s.timestamp = t;
  s.level = static_cast<std::uint16_t>(200 + n / 5000);
  s.experience = 100'000'000 + n * 1234;
  s.next_level_xp = 900'000'000;
  s.silver = 5'000'000'000ULL + n * 977;
  s.mushrooms = 12'000 + static_cast<std::uint32_t>(n % 50);
  s.honor = 35'000 + static_cast<std::uint32_t>(n);
  s.rank = 1234;
  s.armor = 45'000;
  s.arena_fights_today = static_cast<std::uint8_t>(n % 10);
  s.strength = 30'000;
  s.dexterity = 12'000;
  s.intelligence = 11'000;
  s.constitution = 40'000;
  s.luck = 9'000;
  return s;
}

// The record of an age, its newest sample a minute before `now`, written in the file's own form.
void age_record(const Age& age, korva_sf_core::clock::UtcTime now, int i) {
  analytics::AnalyticsData d;
  std::uint64_t n = 0;
  const auto day_ago = now - hours(24);
  for (int h = age.hourly; h >= 1; --h)
    d.snapshots.push_back(sample_at(day_ago - hours(h) + minutes(59), n++));
  if (age.minutes)
    for (int m = 1440; m >= 1; --m)
      d.snapshots.push_back(sample_at(now - minutes(m), n++));
  d.arena_wins = 3000 + n;
  d.arena_losses = 1000;
  d.quests_completed = 5000 + n;
  d.total_xp_gained = 99'000'000;
  d.total_silver_gained = 123'456'789;
  d.total_mushrooms_gained = 345;
  d.last_level = d.snapshots.empty() ? 0 : d.snapshots.back().level;
  d.total_runtime_secs = 3600ULL * static_cast<std::uint64_t>(age.hourly + 24);
  if (age.minutes || age.hourly > 0) analytics::save(d, kUrl, char_name(i));
}

struct Io {
  std::uint64_t wchar = 0, write_bytes = 0;
};
Io io_now() {
  std::ifstream in("/proc/self/io");
  Io io;
  std::string key;
  std::uint64_t v = 0;
  while (in >> key >> v) {
    if (key == "wchar:") io.wchar = v;
    if (key == "write_bytes:") io.write_bytes = v;
  }
  return io;
}

double cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

void set_home(const fs::path& home) {
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
}

struct Row {
  std::string age;
  double file_mb = 0;
  double hours = 0;
  double written_mb_per_hour = 0;
  double cpu_per_hour = 0;
  double rss_mib = 0;
  double restart_written_mb = 0;
  double restart_cpu = 0, bare_cpu = 0;
};

const std::vector<std::pair<analytics::Outcome, std::uint32_t>> kOutcomes[] = {
    {{analytics::Outcome::QuestFinished, 1}},
    {{analytics::Outcome::ArenaWon, 1}},
    {},
    {{analytics::Outcome::ScrapbookItems, 2}, {analytics::Outcome::ArenaLost, 1}},
};

void measure_start(const Age& age, const fs::path& base, korva_testing::FakeClock& clock, Row& row);

Row measure(const Age& age, int characters, const fs::path& base) {
  Row row;
  row.age = age.name;
  const auto start = korva_sf_core::clock::UtcTime(hours(24 * 20'000));
  korva_testing::FakeClock clock(start);
  // The run: as many hours as it takes a year-old record's journal to grow to the file (one fold each).
  set_home(base / "run");
  for (int i = 0; i < characters; ++i)
    age_record(age, start, i);
  const auto file = *analytics::file_path(kUrl, char_name(0));
  row.file_mb = fs::exists(file) ? static_cast<double>(fs::file_size(file)) / 1e6 : 0;
  {
    std::vector<std::unique_ptr<analytics::RunRecorder>> runs;
    for (int i = 0; i < characters; ++i) {
      runs.push_back(std::make_unique<analytics::RunRecorder>(kUrl, char_name(i), clock));
      runs.back()->start();
    }
    // A journal line of a sample is some 130 bytes, one a minute: a fold every file size / 8 KB hours.
    const int hours_run = std::max(48, static_cast<int>(row.file_mb * 1e6 / 7000.0 * 1.1));
    row.hours = hours_run;
    const Io io0 = io_now();
    const double cpu0 = cpu_seconds();
    std::uint64_t n = 0;
    for (int minute = 0; minute < hours_run * 60; ++minute) {
      clock.advance(seconds(60));
      for (int i = 0; i < characters; ++i) {
        auto& run = *runs[static_cast<std::size_t>(i)];
        run.sample(sample_at(clock.utc(), 100'000 + n++));
        run.cycle(nullptr, kOutcomes[(minute + i) % 4]);
      }
    }
    const double cpu = cpu_seconds() - cpu0;
    const Io io = io_now();
    row.written_mb_per_hour = static_cast<double>(io.wchar - io0.wchar) / 1e6 / characters / hours_run;
    row.cpu_per_hour = cpu / characters / hours_run;
    for (auto& run : runs)
      run->end();
  }

  return row;
}

// RSS: 100 recorders started side by side, one thread each, and kept; measured in a process of its own, so
// that what the runs before it left in the heap does not count.
void measure_start(const Age& age, const fs::path& base, korva_testing::FakeClock& clock, Row& row) {
  constexpr int kSideBySide = 100;
  set_home(base / "rss");
  for (int i = 0; i < kSideBySide; ++i)
    age_record(age, clock.utc(), i);
  {
    const long before = rss_kib();
    std::vector<std::unique_ptr<analytics::RunRecorder>> runs;
    for (int i = 0; i < kSideBySide; ++i)
      runs.push_back(std::make_unique<analytics::RunRecorder>(kUrl, char_name(i), clock));
    const Io io0 = io_now();
    const double cpu0 = cpu_seconds();
    {
      std::vector<std::jthread> threads;
      for (auto& run : runs)
        threads.emplace_back([&run] { run->start(); });
    }
    row.restart_cpu = cpu_seconds() - cpu0;
    row.restart_written_mb = static_cast<double>(io_now().wchar - io0.wchar) / 1e6;
    for (int i = 0; i < kSideBySide; ++i)
      runs[static_cast<std::size_t>(i)]->sample(sample_at(clock.utc() + seconds(61), 7));
    row.rss_mib = static_cast<double>(rss_kib() - before) / 1024.0 / kSideBySide;
    // The bare read and scan of the same bytes, one file after the other on one thread.
    const double bare0 = cpu_seconds();
    std::uint64_t scanned = 0;
    for (int i = 0; i < kSideBySide; ++i) {
      auto path = *analytics::file_path(kUrl, char_name(i));
      store::StoreFile f(store::Kind::Record, path);
      store::StoreFile j(store::Kind::Record, store::Journal::journal_of(path));
      auto bytes = f.look_bytes().bytes;
      auto journal = j.look_bytes().bytes;
      for (char c : bytes)
        scanned += c == '"';
      for (char c : journal)
        scanned += c == '\n';
    }
    if (scanned == 0 && age.minutes) std::fprintf(stderr, "nothing scanned\n");
    row.bare_cpu = cpu_seconds() - bare0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int characters = 20;
  const fs::path base = fs::temp_directory_path() / fmt::format("korva-analytics-age-{}", ::getpid());
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--characters" && i + 1 < argc) characters = std::atoi(argv[++i]);
    // The start's own process: "<rss MiB> <written MB> <start CPU> <bare CPU>".
    if (std::string_view(argv[i]) == "--start" && i + 1 < argc) {
      const Age& age = kAges[std::atoi(argv[++i])];
      korva_testing::FakeClock clock(korva_sf_core::clock::UtcTime(hours(24 * 20'000)));
      Row row;
      measure_start(age, base, clock, row);
      fs::remove_all(base);
      std::printf("%f %f %f %f\n", row.rss_mib, row.restart_written_mb, row.restart_cpu, row.bare_cpu);
      return 0;
    }
  }
  std::vector<Row> rows;
  for (std::size_t a = 0; a < std::size(kAges); ++a) {
    rows.push_back(measure(kAges[a], characters, base));
    Row& r = rows.back();
    const std::string command = fmt::format("'{}' --start {}", argv[0], a);
    if (FILE* child = ::popen(command.c_str(), "r")) {
      if (std::fscanf(child, "%lf %lf %lf %lf", &r.rss_mib, &r.restart_written_mb, &r.restart_cpu,
                      &r.bare_cpu) != 4)
        std::fprintf(stderr, "the start's process gave no figures\n");
      ::pclose(child);
    }
    std::fprintf(stderr, "%s done\n", r.age.c_str());
  }
  fs::remove_all(base);
  std::printf(
      "| age of the records | file | hours run | analytics written per character-hour | CPU-s per character-hour "
      "| RSS per character (100 side by side) | written by a restart of 100 | CPU of that restart / bare read "
      "and scan |\n|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %.2f MB | %.0f | %.4f MB | %.5f | %.3f MiB | %.3f MB | %.3f s / %.3f s (%.2f×) |\n",
                r.age.c_str(), r.file_mb, r.hours, r.written_mb_per_hour, r.cpu_per_hour, r.rss_mib,
                r.restart_written_mb, r.restart_cpu, r.bare_cpu,
                r.bare_cpu > 0 ? r.restart_cpu / r.bare_cpu : 0);
  return 0;
}
