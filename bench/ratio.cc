/*
 * Runs the registered benchmarks with the usual console output while noting their real time per
 * iteration, then prints a ratio for each pair whose two names were both measured.
 */
#include "bench/ratio.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>

namespace korva_bench {
namespace {

class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Aggregates such as means are left out, and a repetition overwrites the one before it, so
      // the last counts. 2 s over 1000 iterations is kept as 0.002.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int run_with_ratios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& p : pairs) {
    auto s = reporter.times.find(p.subject);
    auto r = reporter.times.find(p.reference);
    if (s == reporter.times.end() || r == reporter.times.end() || r->second <= 0) continue;
    fmt::print("ratio {} / {} = {:.3f}\n", p.subject, p.reference, s->second / r->second);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace korva_bench
