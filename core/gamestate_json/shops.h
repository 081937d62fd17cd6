// The JSON form of the small parts of the game state: the two shops keyed by shop name, the blacksmith,
// the witch with her enchantments, achievements, pending unlocks, the game language and the event status.
#pragma once

#include "core/gamestate/game_state.h"

namespace korva_sf_core::gamestate_json {

class Out;

void write(Out& out, const gamestate::Shop& value);
void write(Out& out, const gamestate::Blacksmith& value);
// The game's number of the enchantment.
void write(Out& out, const command::EnchantmentIdent& value);
void write(Out& out, const gamestate::Witch& value);
void write(Out& out, const gamestate::Achievement& value);
void write(Out& out, const command::Unlockable& value);
// Normal, Winter or Unknown.
void write(Out& out, gamestate::WorldBossKind value);
// Tagged: the plain name, or {"LegendaryDungeon": theme} and {"WorldBoss": kind}.
void write(Out& out, const gamestate::EventKind& value);
void write(Out& out, const gamestate::EventStatus& value);

// `shops` with both keys, Weapon first, whatever the map lacks.
void write_shops(Out& out, const std::map<gamestate::ShopType, gamestate::Shop>& shops);

}  // namespace korva_sf_core::gamestate_json
