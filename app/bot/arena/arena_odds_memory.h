// What the arena odds remember about a character beside their files: the calibration model last fitted
// and the sample count it was fitted on. In memory for the life of the process (the books and samples
// themselves are stores with files of their own).
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::arena_odds {

struct OddsMemory {
  module::Slot<std::optional<std::pair<std::size_t, CalibrationModel>>> calibration_fit;
};

}  // namespace korva_sf_lib::bot::arena_odds
