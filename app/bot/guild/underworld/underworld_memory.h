// What the Underworld module remembers about a character: the buildings the server refused, each held out
// of the choice for half an hour. In memory for the life of the process.
#pragma once

#include "app/bot/guild/refusal_stamps.h"

namespace korva_sf_lib::bot::underworld {

struct UnderworldMemory {
  guild::RefusalStamps refused_buildings;
};

}  // namespace korva_sf_lib::bot::underworld
