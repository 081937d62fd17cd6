// What the Potion module remembers about a character, for the life of the process: the drinks the game
// called a downgrade (by the drink's command text, held for an hour), whether the note about the buying
// master switch was given, and the reasons last logged for buying nothing.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::potion {

struct PotionMemory {
  module::Slot<std::map<std::string, korva_sf_core::clock::Instant, std::less<>>> downgrade_holds;
  module::Slot<bool> master_switch_noted;
  module::Slot<std::optional<std::string>> nothing_bought;
};

}  // namespace korva_sf_lib::bot::potion
