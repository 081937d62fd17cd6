// The JSON form of the lookup: the players and guilds the character has looked at, and the index from
// player name to player id.
#pragma once

namespace korva_sf_core::gamestate {
struct Lookup;
struct OtherPlayer;
struct OtherFortress;
struct OtherGuild;
struct OtherGuildMember;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::Lookup& v);
void write(Out& out, const gamestate::OtherPlayer& v);
void write(Out& out, const gamestate::OtherFortress& v);
void write(Out& out, const gamestate::OtherGuild& v);
void write(Out& out, const gamestate::OtherGuildMember& v);

}  // namespace korva_sf_core::gamestate_json
