// The Combat module: at most one arena or album fight per run. It decides whether a fight is possible now
// (a free fight or a paid mushroom), looks after the crawled player pool of an album run, asks the target
// choice for an opponent, sends the fight and records its outcome in the odds book, the calibration
// samples, the pool, the session tally, the notices and the battle history. Every run that gets past its
// gates stores a decision for the app.
#pragma once

#include "app/bot/arena/scrapbook_index.h"
#include "app/bot/module/context.h"
#include "core/base/error.h"

namespace korva_sf_lib::bot::combat {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// The same run against the given shared index (tests pass a loopback one).
korva_sf_core::Result<void> run_with_index(const module::ModuleContext& ctx,
                                           const scrapbook_index::IndexEnv& index);

}  // namespace korva_sf_lib::bot::combat
