// Reading a full pool file of 40000 rows, as the first access of an account does while it holds the lock
// every account shares, against building the same map of 40000 named rows from a vector in memory.
//
// BM_PoolBytesPerCharacterHour plays hours of a crawling character with a full pool of 40000 players on a
// clock of its own, with a save every 600 s as the Combat module offers it. An hour's changes: the crawl
// looks each player up again once a day (the refresh phase takes only players not seen for a day, and 20
// lookups a step every 25 s could do 2880 an hour), so 40000 / 24 = 1667 players an hour get a new look;
// the Hall-of-Fame pages it reads move the level of 360 (a page of 51 a step, 144 steps, one in twenty
// levelled up); the hourly sweep drops 100 players and the pages bring 100 new ones; 6 album fights change
// the losses of their opponents. The argument is the share in percent of the players looked up again who
// have changed since (grown stronger), the others found as they were. Its counters are the bytes the process
// handed to write(2) (/proc/self/io, wchar) per character-hour once the first save has made the file, and
// what a whole file every 600 s would write instead.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/bot/arena/scrapbook_cache.h"
#include "bench/ratio.h"
#include "core/base/clock.h"

namespace {

namespace sc = korva_sf_lib::bot::scrapbook_cache;
constexpr std::int64_t kNow = 1'700'000'000;

// Rows as a crawl leaves them: names of 6 to 16 bytes, three album items, a guild for every other one,
// seen at times spread over three days (the file holds them newest first, not in name order).
std::vector<std::pair<std::string, sc::PoolRow>> rows() {
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, sc::PoolRow>> out;
  out.reserve(sc::kMaxRows);
  for (std::size_t i = 0; i < sc::kMaxRows; ++i) {
    std::string name = "Hero" + std::to_string(rng() % 100000000) + "_" + std::to_string(i);
    sc::PoolRow r;
    for (int k = 0; k < 3; ++k) {
      korva_sf_core::gamestate::EquipmentIdent id;
      id.typ = static_cast<korva_sf_core::gamestate::EquipmentSlot>(1 + rng() % 10);
      id.model_id = static_cast<std::uint16_t>(rng() % 90);
      id.color = static_cast<std::uint8_t>(rng() % 5);
      r.idents.push_back(id);
    }
    if (i % 2) r.guild = "Guild " + std::to_string(rng() % 1000);
    r.seen_at = kNow - static_cast<std::int64_t>(rng() % 259200);
    r.level = static_cast<std::uint16_t>(1 + rng() % 800);
    r.player_id = static_cast<std::uint32_t>(i + 1);
    r.attribute_total = rng() % 100000;
    out.emplace_back(std::move(name), std::move(r));
  }
  return out;
}

const std::vector<std::pair<std::string, sc::PoolRow>>& source() {
  static const auto v = rows();
  return v;
}

const std::string& image() {
  static const std::string bytes = [] {
    sc::ScrapbookCache c;
    for (const auto& [n, r] : source())
      c.rows.emplace(n, r);
    return sc::encode_pool(c, kNow);
  }();
  return bytes;
}

void BM_DecodePool(benchmark::State& state) {
  for (auto _ : state) {
    auto d = sc::decode_pool(image(), kNow);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DecodePool);

void BM_MapFromVector(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::string, sc::PoolRow> m;
    for (const auto& [n, r] : source())
      m.emplace(n, r);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MapFromVector);

// The wall clock the pool's save reads, moved by hand.
struct HandClock final : korva_sf_core::clock::Clock {
  korva_sf_core::clock::Instant monotonic() const override {
    return korva_sf_core::clock::Instant(std::chrono::seconds(at));
  }
  korva_sf_core::clock::UtcTime utc() const override {
    return korva_sf_core::clock::UtcTime(std::chrono::seconds(at));
  }
  korva_sf_core::clock::LocalTime to_local(korva_sf_core::clock::UtcTime t) const override {
    return korva_sf_core::clock::LocalTime(t.time_since_epoch());
  }
  std::int64_t at = kNow;
};

// Bytes this process has handed to write(2) so far.
std::uint64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

void BM_PoolBytesPerCharacterHour(benchmark::State& state) {
  char pattern[] = "/tmp/pool-bench-XXXXXX";
  const std::filesystem::path home = ::mkdtemp(pattern);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  sc::clear_registry_for_tests();
  HandClock clock;
  const std::string key = "https://s1.example.net/|Hero";
  std::vector<std::string> names;
  sc::access(
      key,
      [&](sc::ScrapbookCache& c) {
        for (const auto& [n, r] : source()) {
          c.rows.emplace(n, r);
          names.push_back(n);
        }
      },
      clock);
  sc::save_pool(key, clock);  // the file made whole
  std::mt19937 rng(11);
  std::size_t refreshed = 0, added = 0;
  std::uint64_t whole = 0;
  auto ten_minutes = [&] {
    clock.at += 600;
    sc::access(
        key,
        [&](sc::ScrapbookCache& c) {
          for (int i = 0; i < 1667 / 6; ++i) {
            // What a look-up leaves (`upsert_player`, without its walk of the pool for a player id that
            // moved to another name): the player as it was, or grown stronger.
            if (auto it = c.rows.find(names[refreshed++ % names.size()]); it != c.rows.end()) {
              it->second.seen_at = clock.at;
              if (static_cast<std::int64_t>(rng() % 100) < state.range(0)) it->second.attribute_total += 10;
            }
          }
          for (int i = 0; i < 360 / 6; ++i)
            if (auto it = c.rows.find(names[rng() % names.size()]); it != c.rows.end()) ++it->second.level;
          for (int i = 0; i < 100 / 6; ++i) {
            c.rows.erase(names[rng() % names.size()]);
            sc::upsert_player(c, "Newcomer" + std::to_string(added++), 200, {}, 0, 0, std::nullopt, clock.at);
          }
          const std::string& opponent = names[rng() % names.size()];
          if (rng() % 2)
            sc::record_loss(c, opponent);
          else
            sc::record_win(c, opponent);
          whole += sc::encode_pool(c, clock.at).size();
        },
        clock);
    sc::save_pool(key, clock);
  };
  const std::uint64_t before = bytes_written();
  std::uint64_t hours = 0;
  for (auto _ : state) {
    for (int save = 0; save < 6; ++save)
      ten_minutes();
    ++hours;
  }
  const double h = static_cast<double>(std::max<std::uint64_t>(hours, 1));
  state.counters["MB_per_char_hour"] = static_cast<double>(bytes_written() - before) / 1e6 / h;
  state.counters["whole_saves_MB_per_char_hour"] = static_cast<double>(whole) / 1e6 / h;
  std::error_code ec;
  state.counters["file_kib"] =
      static_cast<double>(std::filesystem::file_size(*sc::pool_path(key), ec)) / 1024.0;
  sc::clear_registry_for_tests();
  std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_PoolBytesPerCharacterHour)
    ->Arg(0)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(48)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return korva_bench::run_with_ratios(argc, argv, {{"BM_DecodePool", "BM_MapFromVector"}});
}
