// The Quest module (module 20), the bot's main road: it spends the character's thirst for adventure on
// tavern quests or expeditions, finishes them, skips their waits with hourglasses or mushrooms when the
// settings allow, buys beer within the day's allowance, yields the tavern to a free arena or dungeon fight
// on servers that do one thing at a time, and works the city guard instead when the bag is full and the
// settings ask for it. The quest choice, the beer rules and the expeditions have their own files.
#pragma once

#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
}
namespace korva_sf_core::command {
struct FinishQuest;
}
namespace korva_sf_core::gamestate {
struct CurrentAction;
struct GameState;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::quest {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// Every quest finish of the module: on servers whose rules say so, "sessionid invalid" means that the
// quest was already finished, and an Update follows the finish.
korva_sf_core::Result<void> finish_quest(korva_sf_core::Session& session,
                                         const korva_sf_core::command::FinishQuest& command);

// Whether the thirst left buys what the start step would go for: on the road to quests a quest on offer
// no longer than the thirst left, on the road to expeditions an offered expedition it covers; the wait
// for an expedition keeps any thirst as usable.
bool thirst_usable(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                   korva_sf_core::clock::LocalTime now);

// Whether a quest the thirst would buy is held back by a full bag in the Wait mode: no quest starts, so
// the idle slot is the town watch's.
bool waits_for_bag_space(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                         korva_sf_core::clock::LocalTime now);

// The Quest and City Guard modules' wait for a due dungeon fight: true at the first call for the character
// (which stamps it) and while the stamp is younger than 180 s; only `forget_dungeon_hold` (called when the
// Dungeon module clears its hold-back) starts a fresh window.
bool dungeon_hold_running(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
void forget_dungeon_hold(std::string_view character_key);

// The current action as the log lines show it: "Idle", "Quest { quest_idx: 1, busy_until: ... }".
std::string debug_form(const korva_sf_core::gamestate::CurrentAction& action);

}  // namespace korva_sf_lib::bot::quest
