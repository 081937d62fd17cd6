// The JSON form of the underworld: buildings, units and production keyed by their kind names, the
// building upgrade, luring and the cost record.
#pragma once

#include "core/gamestate/fortress.h"

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::UnderworldCost& value);
void write(Out& out, const gamestate::UnderworldBuilding& value);
void write(Out& out, const gamestate::UnderworldUnit& value);
void write(Out& out, const gamestate::UnderworldProduction& value);
// The plain number.
void write(Out& out, const command::LureSuggestion& value);
void write(Out& out, const gamestate::Underworld& value);

}  // namespace korva_sf_core::gamestate_json
