// The settings layout answered for one language: from the stored document with every language's dictionary
// (read once, and read afresh on every call) against the English document alone read afresh on every call.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/config/settings_layout.h"
#include "bench/ratio.h"

namespace {

namespace config = korva_sf_lib::config;

// The stored layout without any dictionary, as one gzip member.
const std::string& english_only() {
  static const std::string member = [] {
    nlohmann::json doc = *config::settings_layout("en");
    doc.erase("language");
    doc.erase("text");
    const std::string text = doc.dump();
    std::string out(text.size() + 1024, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(rc == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return out;
  }();
  return member;
}

// Entries in the answer's dictionary, and the stored member's size, so a run shows what it measured.
void describe(benchmark::State& state, const nlohmann::json& answer) {
  state.counters["entries"] = static_cast<double>(answer["text"].size());
  state.counters["stored_bytes"] = static_cast<double>(config::stored_settings_layout().size());
}

void BM_LayoutStored(benchmark::State& state) {
  nlohmann::json last;
  for (auto _ : state) {
    auto answer = config::settings_layout("pl");
    benchmark::DoNotOptimize(answer);
    last = std::move(*answer);
  }
  describe(state, last);
}
BENCHMARK(BM_LayoutStored)->Unit(benchmark::kMillisecond);

void BM_LayoutStoredReadEachCall(benchmark::State& state) {
  nlohmann::json last;
  for (auto _ : state) {
    auto answer = config::settings_layout_from(config::stored_settings_layout(), "pl");
    benchmark::DoNotOptimize(answer);
    last = std::move(*answer);
  }
  describe(state, last);
}
BENCHMARK(BM_LayoutStoredReadEachCall)->Unit(benchmark::kMillisecond);

void BM_LayoutEnglishOnlyReadEachCall(benchmark::State& state) {
  const std::string& member = english_only();
  for (auto _ : state) {
    auto answer = config::settings_layout_from(member, "pl");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["stored_bytes"] = static_cast<double>(member.size());
}
BENCHMARK(BM_LayoutEnglishOnlyReadEachCall)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return korva_bench::run_with_ratios(argc, argv,
                                      {{"BM_LayoutStored", "BM_LayoutEnglishOnlyReadEachCall"},
                                       {"BM_LayoutStoredReadEachCall", "BM_LayoutEnglishOnlyReadEachCall"}});
}
