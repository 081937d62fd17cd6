// A random source that replays a fixed sequence (then repeats it), for deterministic tests.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/random.h"

namespace korva_testing {

class FakeRandom final : public korva_sf_core::random::RandomSource {
 public:
  explicit FakeRandom(std::vector<std::uint64_t> values) : values_(std::move(values)) {}
  std::uint64_t next_u64() override {
    if (values_.empty()) return 0;
    std::uint64_t v = values_[pos_ % values_.size()];
    ++pos_;
    return v;
  }

 private:
  std::vector<std::uint64_t> values_;
  std::size_t pos_ = 0;
};

}  // namespace korva_testing
