// The Blacksmith module (module 5): spends metal and arcane at the blacksmith, one command a run. It
// upgrades the worn gear (and, if allowed, the companions'), adds gem sockets and dismantles unwanted bag
// items, never going below the metal and arcane reserves kept for pulling gems out of replaced gear. A
// blacksmith that is "not available" to the character is left alone for 30 minutes; companion upgrades
// the server refused or ignored pause for 30 minutes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/command/command.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct GameState;
struct ItemType;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}
namespace korva_sf_lib::bot::module {
class CharacterMemory;
struct ModuleContext;
}  // namespace korva_sf_lib::bot::module

namespace korva_sf_lib::bot::blacksmith {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// What a planner picked, with what its log lines tell.
struct Choice {
  korva_sf_core::Command command;
  std::optional<korva_sf_core::gamestate::CompanionClass> companion;
  korva_sf_core::gamestate::EquipmentSlot slot = korva_sf_core::gamestate::EquipmentSlot::Hat;
  std::uint8_t count = 0;  // upgrades so far
  std::int64_t metal = 0, arcane = 0;
};

// The arcane kept back: at least 10,000 while the Song of the Blacksmith is pursued and not yet achieved.
std::uint64_t arcane_reserve(const korva_sf_core::gamestate::GameState& state,
                             const config::BotConfig& settings);

std::optional<Choice> upgrade_choice(const korva_sf_core::gamestate::GameState& state,
                                     const config::BotConfig& settings);
std::optional<Choice> companion_upgrade_choice(const korva_sf_core::gamestate::GameState& state,
                                               const config::BotConfig& settings);
// Each passes the 30-minute cooldown of the item it picks.
std::optional<Choice> socket_choice(const korva_sf_core::gamestate::GameState& state,
                                    const config::BotConfig& settings, module::CharacterMemory& memory,
                                    const korva_sf_core::clock::Clock& clock);
std::optional<Choice> companion_socket_choice(const korva_sf_core::gamestate::GameState& state,
                                              const config::BotConfig& settings,
                                              module::CharacterMemory& memory,
                                              const korva_sf_core::clock::Clock& clock);
// The bag item to dismantle (list index 0-4 the backpack, later ones the extended inventory): the
// cheapest plain equipment that the selling rules do not protect (locked, a slot kept empty, an upgrade
// to be worn).
std::optional<korva_sf_core::Command> dismantle_choice(const korva_sf_core::gamestate::GameState& state,
                                                       const config::BotConfig& settings,
                                                       std::string_view character_key,
                                                       const korva_sf_core::clock::Clock& clock);

// A "not available" refusal keeps the whole module away for 30 minutes; other errors change nothing.
void note_refusal(std::string_view character_key, const korva_sf_core::CoreError& error,
                  const korva_sf_core::clock::Clock& clock);
bool companion_upgrades_paused(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
void pause_companion_upgrades(std::string_view character_key, const korva_sf_core::clock::Clock& clock);

// The equipment slot number of an item type (Hat 1 .. Shield 10), 0 for anything that is no equipment.
std::uint8_t slot_of_item_type(const korva_sf_core::gamestate::ItemType& type);

}  // namespace korva_sf_lib::bot::blacksmith
