// The JSON form of the Hall of Fame lists held in the game state: players, guilds, fortresses, pets,
// Hellevator and underworlds, each with its total.
#pragma once

namespace korva_sf_core::gamestate {
struct HallOfFames;
struct HallOfFamePlayer;
struct HallOfFameGuild;
struct HallOfFameFortress;
struct HallOfFamePets;
struct HallOfFameHellevator;
struct HallOfFameUnderworld;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::HallOfFames& v);
void write(Out& out, const gamestate::HallOfFamePlayer& v);
void write(Out& out, const gamestate::HallOfFameGuild& v);
void write(Out& out, const gamestate::HallOfFameFortress& v);
void write(Out& out, const gamestate::HallOfFamePets& v);
void write(Out& out, const gamestate::HallOfFameHellevator& v);
void write(Out& out, const gamestate::HallOfFameUnderworld& v);

}  // namespace korva_sf_core::gamestate_json
