// Reading a full pool file of 40000 rows, as the first access of an account does while it holds the lock
// every account shares, against building the same map of 40000 named rows from a vector in memory.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/bot/arena/scrapbook_cache.h"
#include "bench/ratio.h"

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

}  // namespace

int main(int argc, char** argv) {
  return korva_bench::run_with_ratios(argc, argv, {{"BM_DecodePool", "BM_MapFromVector"}});
}
