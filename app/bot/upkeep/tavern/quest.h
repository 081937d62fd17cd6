// The Quest module (module 20), the bot's main road: it spends the character's thirst for adventure on
// tavern quests or expeditions, finishes them, skips their waits with hourglasses or mushrooms when the
// settings allow, buys beer within the day's allowance, yields the tavern to a free arena or dungeon fight
// on servers that do one thing at a time, and works the city guard instead when the bag is full and the
// settings ask for it. The quest choice, the beer rules and the expeditions have their own files.
#pragma once

#include <cstdint>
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

// What the thirst left is good for with the tavern idle: every reason the start step starts nothing, the
// one answer the Quest module, the City Guard and the beer rules read. A wait that ends within the
// shortest watch (the start time of the day, a free fight going first, a short refusal) keeps the thirst
// usable; the others leave the slot to a watch.
enum class ThirstUse : std::uint8_t {
  Usable,              // a quest or expedition may start now or soon
  Spent,               // no thirst left
  QuestingOff,         // the Quest module is off
  BeforeStartTime,     // the day's start time for quests is an hour or more away
  NothingFits,         // no quest on offer is as short as the thirst left, no expedition does it cover
  WaitsForExpedition,  // expedition mode, none startable, and the mode cannot be changed today
  BagFullWait,         // a full bag in the Wait mode holds every quest back
  StartRefused,        // the game refused the start and holds it longer than the shortest watch
};
ThirstUse thirst_use(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                     std::string_view character_key, const korva_sf_core::clock::Clock& clock);
bool thirst_usable(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                   std::string_view character_key, const korva_sf_core::clock::Clock& clock);
// Whether a beer is what lets the day go on: the thirst is spent, or nothing on offer fits what is left.
bool beer_would_help(ThirstUse use);
// "spent", "nothing_fits", ... for the log.
std::string_view thirst_use_name(ThirstUse use);

// The quest start the game refused (the session kept its state): held, as the loop holds the module, for
// the back-off its words ask for, grown while the same words repeat; a start that went through forgets it.
void note_start_refused(std::string_view character_key, const korva_sf_core::CoreError& error,
                        const korva_sf_core::clock::Clock& clock);
void forget_start_refused(std::string_view character_key);

// The Quest and City Guard modules' wait for a due dungeon fight: true at the first call for the character
// (which stamps it) and while the stamp is younger than 180 s; only `forget_dungeon_hold` (called when the
// Dungeon module clears its hold-back) starts a fresh window.
bool dungeon_hold_running(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
void forget_dungeon_hold(std::string_view character_key);

// The current action as the log lines show it: "Idle", "Quest { quest_idx: 1, busy_until: ... }".
std::string debug_form(const korva_sf_core::gamestate::CurrentAction& action);

}  // namespace korva_sf_lib::bot::quest
