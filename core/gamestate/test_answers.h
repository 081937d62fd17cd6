// Small fixtures shared by the game-state tests: an answer from its text, and a number list as the game
// writes it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/response.h"

namespace korva_sf_core::gamestate::test {

// The parsed answer, received at 1700000000 unless told otherwise.
inline Response answer(std::string text,
                       clock::LocalTime received = clock::LocalTime(std::chrono::seconds(1700000000))) {
  auto r = Response::parse(std::move(text), received);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

// "1/2/3"
inline std::string join(const std::vector<std::int64_t>& numbers) {
  std::string s;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    s += (i ? "/" : "") + std::to_string(numbers[i]);
  return s;
}

}  // namespace korva_sf_core::gamestate::test
