// The Legendary Dungeon module (bot module 24): while the event is open it plays the character's run one
// action per iteration, each under the session's write lock with a 50 ms pause between them, up to
// `legendary_dungeon_max_actions` (1 to 100) per module run. What to do in a state comes from
// decisions.h; this file is the driver: the gates, the state memory that notices a state repeating, the
// ladder of fallback commands for states no decision moves, the pause of a stuck character, learning from
// fights and escapes, and the trace records.
//
// A state's signature is built from the game state's variant names (room phase, room type, encounter) or,
// outside rooms, "Discriminant(N)" of the status. Changing those names changes what counts as a
// repetition.
#pragma once

#include <string>

#include "app/bot/module/context.h"
#include "core/base/error.h"

namespace korva_sf_core::gamestate {
struct LegendaryDungeonStatus;
}

namespace korva_sf_lib::bot::legendary_dungeon {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// The short signature of a status, and its debug form in the iteration's log line.
std::string state_signature(const korva_sf_core::gamestate::LegendaryDungeonStatus& status);
std::string status_text(const korva_sf_core::gamestate::LegendaryDungeonStatus& status);

}  // namespace korva_sf_lib::bot::legendary_dungeon
