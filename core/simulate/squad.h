// The own side of a fight before it is condensed into fighters: the character and its companions with
// everything of the game state that changes their fighting values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/gamestate/items.h"
#include "core/simulate/fighter.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_core::simulate {

struct SquadMember {
  gamestate::Equipment equipment;
  std::shared_ptr<const std::string> name;
  std::array<double, 5> pet_bonus{};  // per attribute, the fraction pets add (0.40 = +40 %)
  Attributes attribute_basis{};
  std::uint32_t portal_hp_bonus = 0;      // percent
  std::uint32_t portal_damage_bonus = 0;  // percent
  std::uint32_t gladiator_level = 0;
  std::array<std::optional<gamestate::Potion>, 3> potions{};
  std::uint16_t level = 0;
  Class class_ = Class::Warrior;
  bool is_companion = false;
};

struct Squad {
  SquadMember character;
  // Warrior, Mage and Scout; empty while the game state does not know the companions.
  std::vector<SquadMember> companions;
};

Squad squad_from_game_state(const gamestate::GameState& state);

}  // namespace korva_sf_core::simulate
