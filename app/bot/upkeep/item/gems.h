// Gems keep arriving in the bag and sockets are few: the socketing planner decides which bag gem goes
// into which socket of the character's and the companions' gear (empty sockets first, then weaker gems
// replaced), and the extraction planner asks the blacksmith to take a socketed gem out of a bag item
// before that item is sold. Each call plans at most one command; the Items module sends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::item {

struct GemCandidate {
  std::size_t index = 0;  // in the bag
  std::uint32_t value = 0;
  korva_sf_core::gamestate::GemType typ = korva_sf_core::gamestate::GemType::Strength;
};

// The bag's gems in bag order.
std::vector<GemCandidate> gem_candidates(const korva_sf_core::gamestate::Backpack& bag);

// The character's order: gems whose prefer setting is on (black, legendary) first, then by weighted
// value, highest first; bag order for equal values.
void sort_gems(std::vector<GemCandidate>& gems, const config::BotConfig& settings,
               korva_sf_core::gamestate::AttributeType main);
// A companion's order: weighted value for the companion, highest first; bag order for equal values.
void sort_gems_for_companion(std::vector<GemCandidate>& gems, korva_sf_core::gamestate::AttributeType main);

// One `Equip` (character) or `EquipCompanion` of a bag gem into a socket, or none.
std::optional<korva_sf_core::Command> plan_gem_socketing(const korva_sf_core::gamestate::GameState& state,
                                                         const config::BotConfig& settings);

// A blacksmith `GemExtract` of the first gemmed bag item that should lose its gem, or none; the attempt
// is counted when planned, so an answer that never came still holds the item back for an hour.
std::optional<korva_sf_core::Command> plan_gem_extraction(const korva_sf_core::gamestate::GameState& state,
                                                          const config::BotConfig& settings,
                                                          std::string_view character_key,
                                                          const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::item
