/*
 * Backs the shared source with one mutex-guarded Mersenne Twister, and the fast source with a
 * state per thread that needs no lock. Bounded draws go through next_u64(), so an injected source
 * decides them too.
 */
#include "core/base/random.h"

#include <mutex>
#include <random>

namespace korva_sf_core::random {
namespace {

class SystemRandom final : public RandomSource {
 public:
  SystemRandom() {
    std::random_device rd;
    engine_.seed((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  }
  std::uint64_t next_u64() override {
    std::lock_guard lock(mu_);
    return engine_();
  }

 private:
  std::mutex mu_;
  std::mt19937_64 engine_;
};

}  // namespace

std::uint64_t RandomSource::below(std::uint64_t bound) {
  if (bound == 0) return 0;
  // Rejection sampling keeps the draw unbiased.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  std::uint64_t v;
  // For bound 10 the limit is a multiple of 10, and the six values from it up are redrawn.
  do
    v = next_u64();
  while (v >= limit);
  return v % bound;
}

RandomSource& system_random() {
  static SystemRandom r;
  return r;
}

std::uint64_t fast_thread_random() {
  thread_local std::uint64_t state = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  return fast_step(state);
}

}  // namespace korva_sf_core::random
