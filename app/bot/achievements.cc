/*
 * Takes the game state and returns at once, reading nothing from it.
 */
#include "app/bot/achievements.h"

namespace korva_sf_lib::bot::achievements {

void log_character_status(const korva_sf_core::gamestate::GameState&) {}

}  // namespace korva_sf_lib::bot::achievements
