// What the Wash module remembers about a character, for the life of the process: the item keys of the bag
// items the server would not wash (not offered again while the bag holds them).
#pragma once

#include <string>

#include "app/bot/module/held_keys.h"

namespace korva_sf_lib::bot::wash {

struct WashMemory {
  module::HeldKeys<std::string> refused;
};

}  // namespace korva_sf_lib::bot::wash
