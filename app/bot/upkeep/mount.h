// The Mount module (module 9): when the character has no mount or its mount ran out, buys the configured
// mount or, if allowed, the best cheaper one it can afford. Mushroom mounts need the mushroom switch and
// respect the mushroom reserve and budget. One purchase attempt per character every 6 hours.
#pragma once

#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::mount {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// Stores the local time of the character's last purchase attempt.
void remember_attempt(std::string_view character_key, korva_sf_core::clock::LocalTime at);

}  // namespace korva_sf_lib::bot::mount
