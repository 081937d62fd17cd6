#include "core/simulate/wyrand.h"

#include <gtest/gtest.h>

#include <vector>

namespace korva_sf_core::simulate {
namespace {

// Expected values computed independently from the generator's definition with arbitrary-precision
// integers.
TEST(Wyrand, OutputSequence) {
  Wyrand zero(0);
  EXPECT_EQ(zero.next(), 0x9a45cd888d59f0d6ULL);
  EXPECT_EQ(zero.next(), 0x01445b6a189663f5ULL);
  EXPECT_EQ(zero.next(), 0x1842218b97e7a496ULL);
  EXPECT_EQ(zero.next(), 0x4dda1bc7277a55f9ULL);
  EXPECT_EQ(zero.state(), 4 * 0x2d358dccaa6c78a5ULL);

  Wyrand g(42);
  EXPECT_EQ(g.next(), 0xca71d87c76983989ULL);
  EXPECT_EQ(g.next(), 0x7e5ba61552085fc6ULL);
  EXPECT_EQ(g.next(), 0xcdf101e3bab88b9fULL);
  EXPECT_EQ(g.next(), 0x0a3825ad73267808ULL);
}

TEST(Wyrand, DerivedDraws) {
  Wyrand f(42);
  EXPECT_EQ(f.real(), 0x1.94e3b0f8ed307p-1);  // (0xca71d87c76983989 >> 1) / 2^63

  std::vector<std::uint32_t> got;
  Wyrand p(42);
  for (int i = 0; i < 8; ++i)
    got.push_back(p.percent());
  EXPECT_EQ(got, (std::vector<std::uint32_t>{46, 32, 72, 44, 36, 32, 63, 0}));

  got.clear();
  Wyrand t(42);
  for (int i = 0; i < 8; ++i)
    got.push_back(t.below(3));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 0, 2, 1, 1, 0, 1, 0}));

  got.clear();
  Wyrand b(42);
  for (int i = 0; i < 8; ++i)
    got.push_back(b.bit());
  EXPECT_EQ(got, (std::vector<std::uint32_t>{1, 0, 1, 0, 1, 1, 0, 0}));
}

TEST(Wyrand, PercentRejectsTheBiasedLowEnd) {
  // From this state the first output's low 32 bits times 100 leave a remainder below 96, so it is drawn
  // again; the second output gives 38.
  Wyrand g(70757028);
  EXPECT_EQ(g.percent(), 38U);
  EXPECT_EQ(g.state(), 70757028 + 2 * 0x2d358dccaa6c78a5ULL);
}

TEST(Wyrand, RealStaysInUnitInterval) {
  Wyrand g(7);
  double lo = 1, hi = 0;
  for (int i = 0; i < 100000; ++i) {
    const double r = g.real();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  EXPECT_LT(lo, 0.001);
  EXPECT_GT(hi, 0.999);
}

}  // namespace
}  // namespace korva_sf_core::simulate
