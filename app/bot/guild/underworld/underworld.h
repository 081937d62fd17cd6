// The Underworld module (bot module 8): one run refreshes and reports the underworld, collects souls,
// gold and thirst for adventure outside the stop hours, loads the time machine, finishes a running
// building upgrade, starts the next one in the configured order, upgrades one unit, and lures and
// attacks one hero. Most steps end the run once they sent their command; the rest waits for the next
// cycle.
#pragma once

#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::underworld {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

}  // namespace korva_sf_lib::bot::underworld
