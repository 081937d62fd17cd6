// The Fortress module's last step: attack the fortress of the enemy the game booked for the character,
// after looking it up, rerolling an enemy that is protected, not the partner or not worth it, and sizing
// the army from the soldiers at hand and the game's advice (or sending a token force that loses on
// purpose so that a new enemy is drawn). With no enemy booked it asks for one with the free reroll.
#pragma once

#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::fortress {

// The attack step on a session whose write lock the caller holds.
korva_sf_core::Result<void> attack_step(korva_sf_core::Session& session, const module::ModuleContext& ctx);

// The free-reroll request counter: at most one request a minute and ten in a row while no enemy is
// booked; the counter goes once an enemy is booked.
bool may_request_reroll(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
void reset_reroll_requests(std::string_view character_key);

}  // namespace korva_sf_lib::bot::fortress
