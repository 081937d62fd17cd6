// How well the arena's predicted win chances matched the fights' outcomes, and the logistic correction
// that would fit them better, from the character's recorded samples.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "app/bot/arena/arena_odds.h"

namespace korva_sf_lib::views {

// Below this many samples no correction is fitted.
inline constexpr std::size_t kMinCalibrationSamples = 40;

struct FightCalibrationView {
  double a = 1;
  double b = 0;
  std::uint64_t samples = 0;
  double brier_before = 0;
  double brier_after = 0;
  double bias = 0;

  static nlohmann::json serialize_to_value(const FightCalibrationView& view);
};

FightCalibrationView calibration_from_samples(const std::vector<bot::arena_odds::Sample>& samples);
// The character's calibration, or why its samples' file cannot be read now.
tl::expected<FightCalibrationView, std::string> fight_calibration_view(std::string_view character_key);

}  // namespace korva_sf_lib::views
