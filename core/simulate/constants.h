// The built-in monster lists of the dungeons, in fight order, as constant data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/simulate/fighter.h"

namespace korva_sf_core::simulate {

struct MonsterRecord {
  std::string_view name;
  std::uint64_t life;
  Attributes attributes;
  std::uint32_t min_damage;
  std::uint32_t max_damage;
  std::uint32_t armor;
  std::uint32_t element_damage;              // percent; only with an element
  std::array<std::uint32_t, 3> resistances;  // fire, cold, lightning; only with an element
  std::uint8_t element;                      // 0 fire, 1 cold, 2 lightning, kNoElement
  std::uint16_t level;
  Class class_;
};

namespace constants {

// By the game's dungeon number; an unknown number gives an empty list.
std::span<const MonsterRecord> light_dungeon_monsters(std::size_t number);
std::span<const MonsterRecord> shadow_dungeon_monsters(std::size_t number);
// Warrior, Mage, Scout, Necromancer.
std::span<const MonsterRecord> class_dungeon_monsters(std::size_t index);
// The list of a dungeon of any world.
std::span<const MonsterRecord> dungeon_monsters(const gamestate::Dungeon& dungeon);

}  // namespace constants
}  // namespace korva_sf_core::simulate
