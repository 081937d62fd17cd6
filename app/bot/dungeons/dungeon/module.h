// The Dungeon module: each cycle it decides whether the free daily dungeon fight is worth asking the
// server about, fights the personal Demon Portal once a day, and otherwise fights the best open light,
// shadow or class dungeon or the Tower (choice.h). It never fails the cycle: whatever goes wrong is
// logged and waits for the next one. Its memory across cycles is that of memory.h.
#pragma once

#include <optional>

#include "app/bot/dungeons/dungeon/choice.h"
#include "app/bot/module/context.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::dungeon {

// Module 17: runs `fight`, logs its error at DEBUG and hands it to the loop, whose back-off then holds the
// module (a refused fight is settled inside and is no error).
korva_sf_core::Result<void> run(const module::ModuleContext& ctx);
// The same with the given batch simulation for the target choice.
korva_sf_core::Result<void> run_with(const module::ModuleContext& ctx, const BatchSimulation& simulate);

// One run under the session's write lock; fails only on a failed dungeon update or a missing game state.
korva_sf_core::Result<void> fight(
    const module::ModuleContext& ctx,
    const BatchSimulation& simulate = korva_sf_core::simulate::simulate_battles);

// The free fight is back: the timer is unset or lies strictly before the local now.
bool free_fight_ready(const std::optional<korva_sf_core::clock::LocalTime>& next_free_fight,
                      const korva_sf_core::clock::Clock& clock);

// Whether this cycle is worth asking the server about, from the switches and the pre-check's findings;
// `may_pay`: the mushroom gate would grant the paid fight while the free one is not back.
bool worth_asking(const config::BotConfig& settings, bool timer_ready, bool all_parked, bool held_back,
                  bool portal_due, bool may_pay);

}  // namespace korva_sf_lib::bot::dungeon
