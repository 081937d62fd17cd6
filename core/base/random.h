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

// The fast step (wyrand) for draws that need neither injection nor much quality, such as a cache buster
// or a pause's jitter: adds the step's constant to `state` and gives the next number.
inline std::uint64_t fast_step(std::uint64_t& state) {
  state += 0xa0761d6478bd642fULL;
  const unsigned __int128 m = static_cast<unsigned __int128>(state) * (state ^ 0xe7037ed1a0b428dbULL);
  return static_cast<std::uint64_t>(m >> 64) ^ static_cast<std::uint64_t>(m);
}

// The fast step on a state of the calling thread's own, seeded from the operating system.
std::uint64_t fast_thread_random();

}  // namespace korva_sf_core::random
