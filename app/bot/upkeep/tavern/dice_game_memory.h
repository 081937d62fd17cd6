// What the Dice Game module remembers about a character, for the life of the process: the games started
// on the last local day it played and whether the keep roll of the game on the table is done.
#pragma once

#include <cstdint>
#include <utility>

#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::dice_game {

struct DiceGameMemory {
  module::Slot<std::pair<std::int64_t, std::uint32_t>> games;  // local day number, games started on it
  module::Slot<bool> second_roll_done;
};

}  // namespace korva_sf_lib::bot::dice_game
