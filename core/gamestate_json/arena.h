// JSON form of the arena and of the last fight with its single fights, sides (tagged kinds, a monster by
// its number) and steps.
#pragma once

#include <cstdint>

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct Arena;
struct LastFight;
struct SingleFight;
struct FightAction;
struct FightParticipant;
struct FighterType;
enum class FightActionType : std::uint8_t;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Arena& arena);
void write(Out& out, const gamestate::LastFight& fight);
void write(Out& out, const gamestate::SingleFight& fight);
void write(Out& out, const gamestate::FightAction& action);
// A side of a fight: {"typ", "id", "name", "level", "life", "attributes", "class"}
void write(Out& out, const gamestate::FightParticipant& side);
// "Player", {"Monster": n}, {"Companion": "Mage"}, ...
void write(Out& out, const gamestate::FighterType& typ);
void write(Out& out, gamestate::FightActionType action);
// A monster by its number: {"Monster": n}.
void monster(Out& out, std::uint16_t id);

}  // namespace korva_sf_core::gamestate_json
