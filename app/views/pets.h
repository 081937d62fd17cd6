// The pets page of the controller: the collection per habitat, the pet arena opponent with its timers,
// the next free exploration and the three pet switches of the settings.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
struct Pets;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views {

struct PetHabitatRow {
  std::string name;  // "Shadow", "Light", "Earth", "Fire", "Water"
  std::uint16_t fruits = 0;
  bool battled_opponent = false;
  std::uint64_t collected = 0;  // pets with a level above 0
  std::uint64_t total = 20;
};

struct PetOpponentRow {
  std::uint32_t id = 0;
  std::uint32_t pet_count = 0;
  std::uint32_t level_total = 0;
  std::optional<std::string> next_free_battle;
  std::optional<std::string> reroll_at;
  std::optional<std::string> habitat;
  bool ready = false;  // no next free battle time, or now has reached it
};

struct PetSettingsRow {
  bool auto_pets = false;
  bool feed = false;
  bool dungeons = false;
};

struct PetsView {
  std::uint16_t total_collected = 0;
  std::uint32_t rank = 0;
  std::uint32_t honor = 0;
  std::uint16_t max_pet_level = 0;
  std::optional<std::string> next_free_exploration;
  bool free_exploration_ready = false;  // set and reached; unset is not ready
  std::vector<PetHabitatRow> habitats;  // always five, in habitat code order
  PetOpponentRow opponent;
  PetSettingsRow settings;

  // The answer object (members sorted), or null for none.
  static nlohmann::json serialize_to_value(const std::optional<PetsView>& view);
};

// The five habitat rows in code order (Shadow to Water); a habitat the state lacks counts nothing.
std::vector<PetHabitatRow> pets_habitat_rows(const korva_sf_core::gamestate::Pets& pets);

// None when the game state holds no pets data. Reads only; cannot fail.
std::optional<PetsView> pets_view(const korva_sf_core::gamestate::GameState& state,
                                  const config::BotConfig& settings,
                                  const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views
