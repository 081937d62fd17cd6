// The Achievements module's status block of a character, logged once when its bot loop starts.
#pragma once

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::achievements {

// Logs nothing until the Achievements module is written.
void log_character_status(const korva_sf_core::gamestate::GameState& state);

}  // namespace korva_sf_lib::bot::achievements
