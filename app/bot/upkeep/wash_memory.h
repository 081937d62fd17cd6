// What the Wash module remembers about a character, for the life of the process: the item keys of the bag
// items the server would not wash (not offered again).
#pragma once

#include <set>
#include <string>

#include "app/bot/module/memory.h"

namespace korva_sf_lib::bot::wash {

struct WashMemory {
  module::Slot<std::set<std::string, std::less<>>> refused;
};

}  // namespace korva_sf_lib::bot::wash
