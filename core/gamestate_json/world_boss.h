// The JSON form of the world boss: the character's standing, the running battle, the ammunition and
// catapult-upgrade shops, the catapult, the loaded ammunition and the daily chests.
#pragma once

#include <cstdint>

namespace korva_sf_core::gamestate {
struct WorldBoss;
struct WorldBossBattle;
struct WorldBossSegment;
struct WorldBossHero;
struct WorldBossSpecialAttackHero;
struct WorldBossAmmo;
struct WorldBossAmmoOffer;
struct WorldBossUpgradeOffer;
struct Catapult;
struct CatapultSlot;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate_json {

class Out;

// A boss segment from its code: 1 Top, 2 Middle, any other code Bottom.
void world_boss_target(Out& out, std::int64_t code);
// The same, with null for code 0 (no segment).
void optional_world_boss_target(Out& out, std::int64_t code);

void write(Out& out, const gamestate::WorldBoss& v);
void write(Out& out, const gamestate::WorldBossBattle& v);
void write(Out& out, const gamestate::WorldBossSegment& v);
void write(Out& out, const gamestate::WorldBossHero& v);
void write(Out& out, const gamestate::WorldBossSpecialAttackHero& v);
void write(Out& out, const gamestate::WorldBossAmmoOffer& v);
void write(Out& out, const gamestate::WorldBossUpgradeOffer& v);
void write(Out& out, const gamestate::CatapultSlot& v);

}  // namespace korva_sf_core::gamestate_json
