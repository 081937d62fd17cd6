// The fight simulator's random generator: small, fast and reproducible from a 64-bit seed. Every roll of a
// battle comes from one of these, so its exact output sequence decides every simulated fight.
#pragma once

#include <cstdint>

namespace korva_sf_core::simulate {

class Wyrand {
 public:
  constexpr explicit Wyrand(std::uint64_t state = 0) : state_(state) {}

  constexpr std::uint64_t next() {
    state_ += 0x2d358dccaa6c78a5ULL;
    const unsigned __int128 t = static_cast<unsigned __int128>(state_) *
                                static_cast<unsigned __int128>(state_ ^ 0x8bb84b93962eacc9ULL);
    return static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t);
  }

  // The lowest bit of one output.
  constexpr std::uint32_t bit() { return static_cast<std::uint32_t>(next() & 1U); }

  // Uniform in [0, 1); the rare value that rounds up to 1.0 is drawn again.
  constexpr double real() {
    for (;;) {
      const double r = static_cast<double>(next() >> 1) * 0x1p-63;
      if (r < 1.0) return r;
    }
  }

  // Uniform integer below n (n > 0) from the low 32 bits of each output, by multiply and reject.
  constexpr std::uint32_t below(std::uint32_t n) {
    const std::uint32_t threshold = static_cast<std::uint32_t>(-n) % n;
    for (;;) {
      const std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * n;
      if (static_cast<std::uint32_t>(m) >= threshold) return static_cast<std::uint32_t>(m >> 32);
    }
  }

  constexpr std::uint32_t percent() { return below(100); }

  constexpr std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// The calling thread's generator, seeded once per thread from the operating system. It draws fighter ids
// and the seed of every simulated battle; tests may assign it a fixed state.
Wyrand& thread_generator();

}  // namespace korva_sf_core::simulate
