// The album-target scan of a full 40,000-player pool, against copying every row out and sorting them all.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/views/scrapbook_targets.h"
#include "bench/ratio.h"

namespace {

namespace views = korva_sf_lib::views;
namespace gs = korva_sf_core::gamestate;
using korva_sf_lib::bot::scrapbook_cache::ScrapbookCache;

// Built once on the first call and shared by both benchmarks, so they read identical rows.
const ScrapbookCache& pool() {
  static const ScrapbookCache cache = [] {
    ScrapbookCache c;
    for (int i = 0; i < 40'000; ++i) {
      // 7919 shares no factor with 40000, so the remainder takes each value below 40000 once and
      // no name repeats: i = 1 gives player07919, i = 6 gives player07514.
      auto& row = c.rows[fmt::format("player{:05}", (i * 7919) % 40'000)];
      // Levels run from 100 to 139, inside the 90 to 150 both benchmarks ask for, so the level
      // filter drops no row.
      row.level = static_cast<std::uint16_t>(100 + i % 40);
      for (int k = 0; k < 1 + i % 8; ++k) {
        gs::EquipmentIdent ident;
        ident.typ = static_cast<gs::EquipmentSlot>(1 + k % 10);
        // Models wrap within 0 to 99: row 95 gets model 95 for its first item and 8 for its
        // second.
        ident.model_id = static_cast<std::uint16_t>((i + k * 13) % 100);
        row.idents.push_back(ident);
      }
    }
    return c;
  }();
  return cache;
}

void BM_ScanTargets(benchmark::State& state) {
  // Fetched ahead of the loop so that building the pool is not timed.
  const ScrapbookCache& cache = pool();
  const views::Album album;
  for (auto _ : state)
    benchmark::DoNotOptimize(views::scan_scrapbook_targets(cache, album, {90, 150}));
}
BENCHMARK(BM_ScanTargets);

// The same rows and counts as the scan, every one kept and the whole list sorted.
void BM_CopyAndSortAll(benchmark::State& state) {
  const ScrapbookCache& cache = pool();
  const views::Album album;
  for (auto _ : state) {
    std::vector<views::ScrapbookTarget> rows;
    rows.reserve(cache.rows.size());
    for (const auto& [name, row] : cache.rows) {
      if (row.level < 90 || row.level > 150) continue;
      std::uint64_t missing = 0, counted = 0;
      for (const auto& ident : row.idents) {
        // An item skipped here enters neither count, so a row holding nothing else ends with
        // missing at 0 and is left out.
        if (ident.model_id >= views::kFirstUncountedModel) continue;
        ++counted;
        if (!album.contains(ident) && !cache.won_idents.contains(ident)) ++missing;
      }
      if (missing > 0) rows.push_back({name, row.level, missing, counted, row.losses > 1});
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      // Most missing first, then by name; names are unique map keys, so no two rows tie and the
      // unstable sort still gives one order.
      return a.missing != b.missing ? a.missing > b.missing : a.name < b.name;
    });
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_CopyAndSortAll);

}  // namespace

int main(int argc, char** argv) {
  return korva_bench::run_with_ratios(argc, argv, {{"BM_ScanTargets", "BM_CopyAndSortAll"}});
}
