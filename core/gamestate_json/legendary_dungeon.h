// The JSON form of the Legendary Dungeon: the event with its theme and dates, and the run the character
// is in (health, blessings and curses, doors, room, merchant, gems of fate and loot).
#pragma once

#include <string_view>

namespace korva_sf_core::gamestate {
struct LegendaryDungeonEvent;
struct LegendaryDungeon;
struct Stats;
struct TotalStats;
struct DungeonEffect;
struct MerchantOffer;
struct GemOfFate;
struct Door;
struct RoomEncounter;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::LegendaryDungeonEvent& v);
void write(Out& out, const gamestate::LegendaryDungeon& v);
void write(Out& out, const gamestate::Stats& v);
void write(Out& out, const gamestate::TotalStats& v);
void write(Out& out, const gamestate::DungeonEffect& v);
void write(Out& out, const gamestate::MerchantOffer& v);
void write(Out& out, const gamestate::GemOfFate& v);
void write(Out& out, const gamestate::Door& v);
// A monster is {"Monster": its number}, every other encounter its name.
void write(Out& out, const gamestate::RoomEncounter& v);
// The encounter kind's name ("WarriorSkeleton", "Monster"), as the JSON form writes it.
std::string_view encounter_name(const gamestate::RoomEncounter& v);

}  // namespace korva_sf_core::gamestate_json
