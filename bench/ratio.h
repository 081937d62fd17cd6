// Benchmarks report their speed as a ratio against a reference measured in the same run, never as an
// absolute time. Each benchmark binary names its pairs and calls run_with_ratios from main.
#pragma once

#include <string>
#include <vector>

namespace korva_bench {

struct RatioPair {
  std::string subject;    // benchmark name as registered
  std::string reference;  // the reference it is compared with
};

// Runs the registered benchmarks, then prints one line per pair:
//   "ratio <subject> / <reference> = <x>" (time per iteration; below 1 means the subject is faster).
int run_with_ratios(int argc, char** argv, const std::vector<RatioPair>& pairs);

}  // namespace korva_bench
