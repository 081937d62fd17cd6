// JSON form of the dungeons: progress of every light and shadow dungeon, the portal, the companions and
// the class world.
#pragma once

#include "core/gamestate/dungeons.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct Dungeons;
struct DungeonProgress;
struct Portal;
struct Companion;
struct ClassDungeons;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Dungeons& dungeons);
// "Locked", "Finished" or {"Open": {"finished": n}}
void write(Out& out, const gamestate::DungeonProgress& progress);
void write(Out& out, const gamestate::Portal& portal);
void write(Out& out, const gamestate::Companion& companion);
// {"stages", "portal_raw"}
void write(Out& out, const gamestate::ClassDungeons& class_world);

}  // namespace korva_sf_core::gamestate_json
