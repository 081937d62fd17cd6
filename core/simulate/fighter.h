// Fighters: everything the fight simulator needs to know about one combatant, condensed into a plain
// record, with the per-class constants the builders and the duel rules share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct OtherPlayer;
}

namespace korva_sf_core::simulate {

using gamestate::Class;
inline constexpr std::size_t kClassCount = 13;

// Attribute positions: Strength, Dexterity, Intelligence, Constitution, Luck.
inline constexpr std::size_t kStrength = 0, kDexterity = 1, kIntelligence = 2, kConstitution = 3, kLuck = 4;
using Attributes = std::array<std::uint32_t, 5>;

// Element bytes: 0 fire, 1 cold, 2 lightning, and two markers.
inline constexpr std::uint8_t kNoElement = 255;
inline constexpr std::uint8_t kNoWeapon = 254;

struct WeaponProfile {
  double min_damage = 0;
  double max_damage = 0;
  std::uint32_t rune_value = 0;
  std::uint8_t element = kNoWeapon;
};

struct MonsterRecord;
struct SquadMember;

struct Fighter {
  std::shared_ptr<const std::string> name;
  double life = 0;
  double crit_multiplier = 2.0;
  double portal_damage_bonus = 0;
  WeaponProfile first_weapon;
  WeaponProfile second_weapon;
  std::uint32_t id = 0;
  Attributes attributes{};
  std::uint32_t armor = 0;
  std::array<std::int32_t, 3> resistances{};
  std::uint32_t gladiator_level = 0;
  std::uint16_t level = 0;
  Class class_ = Class::Warrior;
  bool has_reaction = false;
  bool is_companion = false;

  static Fighter from_squad_member(const SquadMember& member);
  // A looked-up player: an arena or album opponent.
  static Fighter from_other_player(const gamestate::OtherPlayer& player);
  static Fighter from_monster(const MonsterRecord& monster);

  const std::string& display_name() const;
};

// Per-class constants; one row per class in class order.
struct ClassInfo {
  std::size_t main_attribute;
  double life_factor;        // life per point of Constitution and level
  double weapon_factor;      // scales the bare-hand damage range
  double armor_weight;       // v in the armour reduction of a defender of this class
  double armor_cap;          // cap, in percent, of that reduction
  double damage_multiplier;  // class damage multiplier before opponent exceptions
  double fireball_factor;    // share of a BattleMage's life its opening fireball deals to this class
};
const ClassInfo& class_info(Class c);

// Draws a fresh fighter id from the calling thread's generator.
std::uint32_t draw_fighter_id();

}  // namespace korva_sf_core::simulate
