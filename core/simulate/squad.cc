/*
 * Gathers from the game state what from_squad_member later needs for the character and its
 * companions. The character is filled in first, because the companions copy its pet, portal and
 * gladiator bonuses and its potions. Parts the state does not have, such as pets, guild or
 * underworld, leave their bonus at 0.
 */
#include "core/simulate/squad.h"

#include <fmt/format.h>

#include "core/gamestate/game_state.h"

namespace korva_sf_core::simulate {
namespace {

using gamestate::HabitatType;

// Points of one pet by its level; a habitat's points, in hundreds, are its percent bonus.
std::uint16_t pet_points(std::uint16_t level) {
  if (level == 0) return 0;
  if (level < 100) return 100;
  if (level < 150) return 150;
  if (level < 200) return 175;
  return 200;
}

std::array<double, 5> pet_bonus(const gamestate::GameState& state) {
  std::array<double, 5> bonus{};
  if (!state.pets) return bonus;
  // The attribute each habitat feeds, in habitat order Shadow, Light, Earth, Fire, Water.
  static constexpr std::array<std::size_t, 5> kFeeds{kConstitution, kDexterity, kIntelligence, kLuck,
                                                     kStrength};
  for (const auto& [habitat, h] : state.pets->habitats) {
    const auto index = static_cast<std::size_t>(habitat);
    // A habitat outside the five feeds no attribute and is skipped, which also keeps the index
    // into kFeeds valid.
    if (index >= kFeeds.size()) continue;
    std::uint16_t points = 0;
    for (const gamestate::Pet& pet : h.pets)
      points = static_cast<std::uint16_t>(points + pet_points(pet.level));
    // The integer division drops a started hundred: three pets at level 150 give 525 points, so 5
    // percent, stored as 0.05.
    bonus[kFeeds[index]] = static_cast<double>(points / 100) / 100.0;
  }
  return bonus;
}

}  // namespace

Squad squad_from_game_state(const gamestate::GameState& state) {
  const gamestate::Character& c = state.character;
  Squad squad;
  SquadMember& me = squad.character;
  me.equipment = c.equipment;
  me.name = std::make_shared<const std::string>(c.name);
  me.pet_bonus = pet_bonus(state);
  me.attribute_basis = c.attribute_basis.values;
  // The two bonuses have different sources: life from the portal in the character's dungeons,
  // damage from the guild's portal.
  me.portal_hp_bonus = state.dungeons.portal ? state.dungeons.portal->player_hp_bonus : 0;
  me.portal_damage_bonus = state.guild ? state.guild->portal.damage_bonus : 0;
  if (state.underworld) {
    const auto trainer =
        state.underworld->buildings.find(gamestate::UnderworldBuildingType::GladiatorTrainer);
    if (trainer != state.underworld->buildings.end()) me.gladiator_level = trainer->second.level;
  }
  me.potions = c.active_potions;
  me.level = c.level;
  me.class_ = c.class_;

  if (!state.dungeons.companions) return squad;
  static constexpr std::array<std::pair<gamestate::CompanionClass, Class>, 3> kCompanions{{
      {gamestate::CompanionClass::Warrior, Class::Warrior},
      {gamestate::CompanionClass::Mage, Class::Mage},
      {gamestate::CompanionClass::Scout, Class::Scout},
  }};
  // Takes the place of a companion missing from the map, so the squad still gets all three in
  // fixed order. It is declared outside the loop because the reference below may bind to it.
  const gamestate::Companion none;
  for (const auto& [which, class_] : kCompanions) {
    const auto found = state.dungeons.companions->find(which);
    const gamestate::Companion& companion = found == state.dungeons.companions->end() ? none : found->second;
    SquadMember m;
    m.equipment = companion.equipment;
    m.pet_bonus = me.pet_bonus;
    m.portal_hp_bonus = me.portal_hp_bonus;
    m.portal_damage_bonus = me.portal_damage_bonus;
    m.gladiator_level = me.gladiator_level;
    m.potions = me.potions;
    m.name = std::make_shared<const std::string>(
        fmt::format("{}'a {} companion", c.name, gamestate::variant_name(class_)));
    m.attribute_basis = companion.attributes.values;
    // A level that does not fit 16 bits becomes 1 instead of wrapping: both -1 and 70000 give 1,
    // while 0 stays 0.
    m.level =
        companion.level >= 0 && companion.level <= 0xFFFF ? static_cast<std::uint16_t>(companion.level) : 1;
    m.class_ = class_;
    m.is_companion = true;
    squad.companions.push_back(std::move(m));
  }
  return squad;
}

}  // namespace korva_sf_core::simulate
