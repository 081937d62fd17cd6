// The small records many parts of the game state share: an attribute row and a potion. The names of the
// shared enumerations (class, race, attribute, mount, potion kind and size, equipment slot, relationship,
// pet element) are written by `name`/`write` of out.h from the one table in enums.def.
#pragma once

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct AttributeMap;
struct Potion;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

// {"Strength", "Dexterity", "Intelligence", "Constitution", "Luck"}: every key, zero included.
void write(Out& out, const gamestate::AttributeMap& attributes);
// {"typ", "size", "expires"}
void write(Out& out, const gamestate::Potion& potion);

}  // namespace korva_sf_core::gamestate_json
