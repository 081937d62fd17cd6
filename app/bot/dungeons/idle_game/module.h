// The Idle Game module (the Arena Manager, open from level 105): sacrifices for runes when the chosen
// strategy says so, else upgrades the buildings along the build order, several levels at once when the
// money allows, and then waits a random delay before it works on buildings again. Its rules are in
// plan.h.
#pragma once

#include "app/bot/module/context.h"
#include "core/base/error.h"

namespace korva_sf_lib::bot::idle_game {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

}  // namespace korva_sf_lib::bot::idle_game
