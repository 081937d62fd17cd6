// JSON form of the tavern: quest offers, the current action (tagged), toilet, dice game, expeditions,
// questing preference and the last gamble (tagged).
#pragma once

#include "core/gamestate_json/out.h"

namespace korva_sf_core::gamestate {
struct Tavern;
struct Quest;
struct CurrentAction;
struct Toilet;
struct DiceGame;
struct DiceReward;
struct Expeditions;
struct AvailableExpedition;
struct Expedition;
struct ExpeditionBoss;
struct Encounter;
struct GambleResult;
enum class ExpeditionSpecial : std::uint8_t;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

void write(Out& out, const gamestate::Tavern& tavern);
void write(Out& out, const gamestate::Quest& quest);
// "Idle", "Expedition", {"CityGuard": {...}}, {"Quest": {...}}, {"Unknown": time stamp or null}
void write(Out& out, const gamestate::CurrentAction& action);
void write(Out& out, const gamestate::Toilet& toilet);
void write(Out& out, const gamestate::DiceGame& dice);
void write(Out& out, const gamestate::DiceReward& reward);
void write(Out& out, const gamestate::Expeditions& expeditions);
void write(Out& out, const gamestate::AvailableExpedition& offer);
void write(Out& out, const gamestate::Expedition& expedition);
void write(Out& out, const gamestate::ExpeditionBoss& boss);
void write(Out& out, const gamestate::Encounter& encounter);
// {"SilverChange": n} or {"MushroomChange": n}
void write(Out& out, const gamestate::GambleResult& result);
void write(Out& out, gamestate::ExpeditionSpecial special);

}  // namespace korva_sf_core::gamestate_json
