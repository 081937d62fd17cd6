// Injectable random source for everything that is not a hot loop (cache busters, jitter, choices).
// Hot loops (the fight simulator) keep their own generator by value.
#pragma once

#include <cstdint>

namespace korva_sf_core::random {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual std::uint64_t next_u64() = 0;
  // Uniform in [0, bound); 0 when bound is 0.
  std::uint64_t below(std::uint64_t bound);
};

// A process-wide source seeded from the operating system; safe to use from any thread.
RandomSource& system_random();

}  // namespace korva_sf_core::random
