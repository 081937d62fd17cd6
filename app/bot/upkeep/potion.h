// The Potion module (module 12): keeps the character in potions with at most one command a run. It sells
// potions only another class can use, drinks a bag potion that improves or refreshes an active one, and
// buys from the magic shop into a free bag slot. A drink the game calls a downgrade is not asked for again
// for an hour (per bottle and bag position).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::potion {

struct PotionMemory;

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// Logs "Potion: nothing bought from the magic shop. ..." with the reasons joined by "; ", only when that
// text differs from the one last logged for the character.
void log_nothing_bought(PotionMemory& memory, const std::vector<std::string>& reasons);

}  // namespace korva_sf_lib::bot::potion
