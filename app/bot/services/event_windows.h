// Whether the three time-limited activities (Hellevator, World Boss, Legendary Dungeon) are open now,
// from the game state alone: the activity's own times first, then the special event the server announced.
#pragma once

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot {

bool hellevator_open(const korva_sf_core::gamestate::GameState& state,
                     const korva_sf_core::clock::Clock& clock);
bool world_boss_open(const korva_sf_core::gamestate::GameState& state,
                     const korva_sf_core::clock::Clock& clock);
bool legendary_dungeon_open(const korva_sf_core::gamestate::GameState& state,
                            const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot
