// The JSON form of the Hellevator: the event's dates and, while it runs, key cards, floors, the guild's
// raid, the treat shop, the daily rewards and the current monster.
#pragma once

namespace korva_sf_core::gamestate {
struct Hellevator;
struct HellevatorActive;
struct HellevatorRaidFloor;
struct HellevatorMonsterReward;
struct HellevatorMonsterRewardType;
struct HellevatorTreat;
struct HellevatorDailyReward;
struct HellevatorTreatBonus;
struct HellevatorMonster;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::Hellevator& v);
void write(Out& out, const gamestate::HellevatorActive& v);
void write(Out& out, const gamestate::HellevatorRaidFloor& v);
void write(Out& out, const gamestate::HellevatorMonsterReward& v);
// Fruit is {"Fruit": habitat}, every other kind its name.
void write(Out& out, const gamestate::HellevatorMonsterRewardType& v);
void write(Out& out, const gamestate::HellevatorTreat& v);
void write(Out& out, const gamestate::HellevatorDailyReward& v);
void write(Out& out, const gamestate::HellevatorTreatBonus& v);
void write(Out& out, const gamestate::HellevatorMonster& v);

}  // namespace korva_sf_core::gamestate_json
