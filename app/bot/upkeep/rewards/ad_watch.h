// The Advertisements module (module 2): the game rewards watching an advertisement in its own client,
// which the bot cannot do. When the bot has nothing to do for the next five minutes it tells the user
// through the notification history that a watch would fit now, within a daily cap and a least interval
// between offers. It sends no game command and never fails.
//
// What it remembers about a character (the day's offers, an open offer, the last trust counter) is in
// ad_watch_memory.h.
#pragma once

#include <optional>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::ad_watch {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// True when nothing waits and nothing is due within the next 300 s: no expedition, no finished action to
// collect, no free arena fight (while fewer than ten experience fights are done), no free dungeon fight.
// Without a game state the bot counts as busy.
bool idle(const korva_sf_core::gamestate::GameState* state, korva_sf_core::clock::LocalTime now);

}  // namespace korva_sf_lib::bot::ad_watch
