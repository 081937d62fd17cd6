// The World Boss module (bot module 26): finds out whether the event runs (probing with a join when
// the game state shows nothing), joins or refreshes it, collects the loot, reward and daily chests,
// builds the catapult, aims at the weak point, buys ammunition and hands the catapult upgrades to the
// shop (shop.h). It takes the session's lock per stage and per step and pauses between actions, so
// queries can read the session in between.
#pragma once

#include "app/bot/module/context.h"
#include "core/base/error.h"

namespace korva_sf_lib::bot::world_boss {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

}  // namespace korva_sf_lib::bot::world_boss
