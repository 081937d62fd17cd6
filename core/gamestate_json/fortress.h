// The JSON form of the fortress: buildings, units and resources keyed by their kind names, the timed
// actions (training, building upgrade, gem search) and the cost record they share.
#pragma once

#include "core/gamestate/fortress.h"

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::FortressCost& value);
// Unit training has no target: `target` is always null.
void write(Out& out, const gamestate::FortressAction<gamestate::FortressUnitType>& value);
void write(Out& out, const gamestate::FortressAction<gamestate::FortressBuildingType>& value);
void write(Out& out, const gamestate::FortressAction<gamestate::GemType>& value);
void write(Out& out, const gamestate::FortressBuilding& value);
void write(Out& out, const gamestate::FortressUnit& value);
void write(Out& out, const gamestate::FortressProduction& value);
void write(Out& out, const gamestate::FortressSecretStorage& value);
void write(Out& out, const gamestate::FortressResource& value);
void write(Out& out, const gamestate::Fortress& value);

}  // namespace korva_sf_core::gamestate_json
