// Answer split of a large login-sized answer, against a plain scan that only finds the pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/ratio.h"
#include "core/base/response.h"

namespace {

std::string large_answer() {
  std::string s = "sessionid:0123456789abcdef0123456789abcdef";
  for (int k = 0; k < 400; ++k) {
    s += "&key" + std::to_string(k) + ":";
    // The products stay below 100000 until i = 13, where 102947 wraps to 2947, so the numbers
    // differ in length from one to five digits.
    for (int i = 0; i < 60; ++i)
      s += std::to_string(i * 7919 % 100000) + "/";
  }
  s += "&timestamp:1700000000";
  return s;
}

// Built once, on the first call, then shared by both benchmarks, so their times compare work on
// identical bytes.
const std::string& answer() {
  static const std::string a = large_answer();
  return a;
}

void BM_ResponseParse(benchmark::State& state) {
  for (auto _ : state) {
    auto r = korva_sf_core::Response::parse(answer(), {});
    // Without this the compiler could drop work whose result nobody reads.
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}
BENCHMARK(BM_ResponseParse);

// Reference: copy the text (as parse does) and find every '&' and ':'.
void BM_CopyAndScan(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = answer();
    std::size_t n = 0;
    // The step past each match keeps memchr from finding it again; null ends the loop.
    for (const char* p = copy.data();
         (p = static_cast<const char*>(std::memchr(p, '&', copy.data() + copy.size() - p))); ++p)
      ++n;
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().size()));
}
BENCHMARK(BM_CopyAndScan);

}  // namespace

int main(int argc, char** argv) {
  // These strings must match the function names given to BENCHMARK, so rename both together.
  return korva_bench::run_with_ratios(argc, argv, {{"BM_ResponseParse", "BM_CopyAndScan"}});
}
