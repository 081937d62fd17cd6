// The JSON form of the pets: the five habitats keyed by element with their twenty pet slots, the
// exploration state, the pet arena opponent and the totals.
#pragma once

#include "core/gamestate/unlockables.h"

namespace korva_sf_core::gamestate_json {

class Out;

// "Finished", or {"Exploring": {"fights_won", "next_fight_lvl"}}.
void write(Out& out, const gamestate::HabitatExploration& value);
void write(Out& out, const gamestate::PetStats& value);
void write(Out& out, const gamestate::Pet& value);
void write(Out& out, const gamestate::Habitat& value);
void write(Out& out, const gamestate::PetOpponent& value);
void write(Out& out, const gamestate::Pets& value);

}  // namespace korva_sf_core::gamestate_json
