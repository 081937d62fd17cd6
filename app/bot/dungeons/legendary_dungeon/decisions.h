// The Legendary Dungeon's state decisions: every dungeon state the game state reports maps to at most one
// action (doors, gems, rooms, monsters, merchants, items, and the healing, revive and re-entry after a
// lost run), with the bookkeeping that belongs to the choice (the run ledger's row of a door pick, which
// the module records once the server has taken the pick, the final statistics of an ended event). The same
// state, settings and memos always give the same action. The memos live for the process: the last
// final-statistics text, the last healing share logged, the healing throttle and the characters whose early
// re-entry the server refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bot/dungeons/legendary_dungeon/traces.h"
#include "app/bot/models/dungeon_run.h"
#include "core/base/clock.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::command {
class Command;
}
namespace korva_sf_core::gamestate {
struct GameState;
struct LegendaryDungeonStatus;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::legendary_dungeon {

// One action and what its command needs; fields an action does not use stay at their defaults.
struct LdAction {
  enum class Kind : std::uint8_t {
    Enter,
    BuyLife,
    TakeItem,
    PickGem,
    PickDoor,
    FightMonster,
    EscapeMonster,
    CollectKey,
    Interact,
    DeclineOffer,
    RoomInteract,
    LeaveRoom,
    BuyBlessing,
    BuyCurse,
    PlayRPC,
    ForcedContinue,
  };
  Kind kind = Kind::ForcedContinue;
  korva_sf_core::gamestate::LegendaryDungeonTheme theme{};  // Enter, BuyLife
  std::uint32_t mushrooms = 0;                              // BuyLife
  korva_sf_core::command::PlayerItemPosition to{};          // TakeItem
  korva_sf_core::command::ItemCommandIdent item{};          // TakeItem
  korva_sf_core::gamestate::GemOfFateType gem{};            // PickGem
  std::uint64_t pos = 0;                                    // PickDoor
  korva_sf_core::gamestate::DoorType door{};                // PickDoor
  korva_sf_core::gamestate::DungeonEffectType effect{};     // BuyBlessing, BuyCurse
  std::uint32_t keys = 0;                                   // BuyBlessing, BuyCurse
  korva_sf_core::gamestate::RpsChoice choice{};             // PlayRPC

  bool operator==(const LdAction&) const = default;
};

// An action without fields.
LdAction plain(LdAction::Kind kind);

// The action's name ("ForcedContinue"), as the ladder's log lines show it.
std::string_view action_name(LdAction::Kind kind);
// The command the module sends for the action.
korva_sf_core::command::Command command_of(const LdAction& action);
// The INFO line logged just before the command goes out.
std::string info_line(const LdAction& action);

// What one choice gives the module run besides the action.
struct LdDecision {
  std::optional<LdAction> action;
  // The action is an Enter that re-enters before the healing is full.
  bool early_reentry = false;
  // Healing state only: whether the healing evaluation was due (not throttled).
  bool healing_due = false;
  // Healing state only: the healing share (healing progress plus bought life, at most 100).
  std::optional<std::uint8_t> healing_share;
  // Filled only with `legendary_dungeon_trace` on: the door decision and the doors (door choices), the
  // healing progress (healing state).
  std::optional<LdTraceDecision> decision;
  std::optional<std::array<LdTraceDoor, 2>> doors;
  std::optional<LdTraceHealing> healing;
  // Door choices only: the run ledger's row of the pick, for `record_door_pick` once the server took it.
  std::optional<models::dungeon_run::Choice> door_row;
};

// Maps the status to at most one action. `repeats` is the module's repeat count of the current state,
// `forced_continues` the module run's count of forced continues for an unreadable state, raised here.
LdDecision choose_action(const korva_sf_core::gamestate::LegendaryDungeonStatus& status,
                         const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                         std::string_view character_key, std::uint32_t repeats,
                         std::uint32_t& forced_continues, const korva_sf_core::clock::Clock& clock);

// The life share the decisions use: the projected health in percent of the maximum.
std::uint32_t decision_hp_share(const korva_sf_core::gamestate::LegendaryDungeon& run);
// What a floor asks of the health share before a monster is fought without the calculator.
std::uint32_t floor_need(std::uint32_t floor);

// The ledger's step at a door pick the server took: closes the open row by the difference and appends
// `row`.
void record_door_pick(std::string_view character_key, models::dungeon_run::Choice row);

// The server refused the character's early re-entry: from now on it waits for a full healing.
void refuse_early_reentry(std::string_view character_key);
bool early_reentry_refused(std::string_view character_key);

}  // namespace korva_sf_lib::bot::legendary_dungeon
