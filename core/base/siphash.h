// SipHash with a chosen number of compression and finalisation rounds: SipHash-2-4 is the published
// function, SipHash-1-3 the faster variant the state dump's file names and a few traces use. One stream
// of bytes is hashed with a 128-bit key given as two little-endian halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korva_sf_core::siphash {

template <int CompressionRounds, int FinalRounds>
class Hasher {
 public:
  Hasher(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  Hasher& write(std::string_view bytes) {
    for (char c : bytes)
      write_byte(static_cast<std::uint8_t>(c));
    return *this;
  }
  Hasher& write_byte(std::uint8_t b) {
    tail_ |= std::uint64_t{b} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
    return *this;
  }

  // The hash of everything written so far; the hasher itself is left as it was.
  std::uint64_t finish() const {
    Hasher h = *this;
    h.compress(h.tail_ | (std::uint64_t{h.length_ & 0xff} << 56));
    h.v2_ ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i)
      h.round();
    return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
  }

 private:
  static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < CompressionRounds; ++i)
      round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

using Hasher13 = Hasher<1, 3>;
using Hasher24 = Hasher<2, 4>;

inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return Hasher13(k0, k1).write(bytes).finish();
}
inline std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return Hasher24(k0, k1).write(bytes).finish();
}

}  // namespace korva_sf_core::siphash
