/*
 * Pins the fast step to fixed numbers on a local state, then draws from the per-thread source,
 * whose seed comes from the system, so that only distinctness can be checked.
 */
#include "core/base/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace korva_sf_core::random {
namespace {

// The fast step's first numbers from known states, and the state it leaves (three steps of its constant).
TEST(FastStep, KnownValues) {
  struct Case {
    std::uint64_t seed;
    std::uint64_t first[3];
    std::uint64_t state_after;
  };
  const Case cases[] = {
      {0, {0x111cb3a78f59a58eULL, 0xceabd938ff4e856dULL, 0x61fb51318f47d2a4ULL}, 0xe162582d6a382c8dULL},
      {1, {0xcdef1695e1f8ed2cULL, 0x61d6d24b1c9aad40ULL, 0x8cf880c22eebfadfULL}, 0xe162582d6a382c8eULL},
      {0x0123456789abcdefULL,
       {0x58b962217aafc627ULL, 0xd7488e0f880dbd37ULL, 0xa175b746466eac63ULL},
       0xe2859d94f3e3fa7cULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    std::uint64_t state = c.seed;
    for (std::uint64_t want : c.first)
      EXPECT_EQ(fast_step(state), want);
    // Each step adds the constant modulo 2^64, so seed 1 must end exactly one above seed 0.
    EXPECT_EQ(state, c.state_after);
  }
}

TEST(FastStep, ThreadSourceDoesNotRepeat) {
  std::set<std::uint64_t> seen;
  for (int k = 0; k < 1000; ++k)
    seen.insert(fast_thread_random());
  // The added constant is odd, so the states do not repeat here; equal outputs remain possible but
  // extremely unlikely.
  EXPECT_EQ(seen.size(), 1000U);
}

}  // namespace
}  // namespace korva_sf_core::random
