/*
 * Compares hashes with fixed expected values for both round counts, then checks that the result
 * depends on the bytes alone and not on how the writes divide them.
 */
#include "core/base/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace korva_sf_core::siphash {
namespace {

// Key 00 01 .. 0f, message 00 01 .. (n - 1): the reference vectors, which cross the 8-byte block edge.
TEST(SipHashTest, ReferenceVectorsOfSipHash24) {
  // Bytes 00 to 07 read as a little-endian number give k0, 08 to 0f give k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL},  {7, 0xab0200f58b01d137ULL}, {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const auto& c : cases) {
    std::string message;
    // Appended byte by byte because the first one is zero, which would end a C string.
    for (std::size_t i = 0; i < c.length; ++i)
      message += static_cast<char>(i);
    EXPECT_EQ(siphash24(k0, k1, message), c.hash) << c.length << " bytes";
  }
}

TEST(SipHashTest, SipHash13WithZeroKeysAndStreamedWritesMatchOneWrite) {
  EXPECT_EQ(siphash13(0, 0, ""), 0xd1fba762150c532cULL);
  const std::string whole = "korva-zustand\xffhttps://s1.example/|Hero\xff";
  Hasher13 h(0, 0);
  // The first write is 13 bytes, so five wait in the tail for the next write to continue the
  // block.
  h.write("korva-zustand").write_byte(0xff).write("https://s1.example/|Hero").write_byte(0xff);
  EXPECT_EQ(h.finish(), siphash13(0, 0, whole));
  EXPECT_EQ(h.finish(), h.finish());  // finishing leaves the hasher as it was
  EXPECT_NE(siphash13(0, 0, whole), siphash24(0, 0, whole));
}

}  // namespace
}  // namespace korva_sf_core::siphash
