#include "core/simulate/fighter.h"

#include "core/simulate/constants.h"
#include "core/simulate/wyrand.h"

namespace korva_sf_core::simulate {
namespace {

// One row per class, in class order.
// clang-format off
constexpr std::array<ClassInfo, kClassCount> kClasses{{
    // main           life weapon armour cap  damage              fireball
    {kStrength,     5.0, 2.0,   1.0,  50.0, 1.0,                0.25},  // Warrior
    {kIntelligence, 2.0, 4.5,   1.0,  10.0, 1.0,                0.0},  // Mage
    {kDexterity,    4.0, 2.5,   1.0,  25.0, 1.0,                0.2},  // Scout
    {kDexterity,    4.0, 2.0,   1.0,  25.0, 0.625,              0.2},  // Assassin
    {kStrength,     5.0, 2.0,   5.0,  50.0, 1.0,                0.25},  // BattleMage
    {kStrength,     4.0, 2.0,   0.5,  25.0, 1.25,               0.2},  // Berserker
    {kDexterity,    4.0, 2.5,   1.0,  50.0, 1.0,                0.2},  // DemonHunter
    {kIntelligence, 5.0, 4.5,   1.0,  25.0, 0.3333333333333333, 0.25},  // Druid
    {kIntelligence, 2.0, 4.5,   2.0,  50.0, 1.125,              0.1},  // Bard
    {kIntelligence, 4.0, 4.5,   2.0,  20.0, 0.5555555555555556, 0.2},  // Necromancer
    {kStrength,     6.0, 2.0,   1.0,  45.0, 0.833,              0.30000000000000004},  // Paladin
    {kDexterity,    4.0, 2.0,   2.0,  20.0, 1.25,               0.2},  // PlagueDoctor
    {kStrength,     4.0, 2.0,   1.0,  50.0, 1.0,                0.2},  // Bloodweaver
}};
// clang-format on

}  // namespace

const ClassInfo& class_info(Class c) {
  const auto i = static_cast<std::size_t>(c);
  return kClasses[i < kClassCount ? i : 0];
}

std::uint32_t draw_fighter_id() {
  return static_cast<std::uint32_t>(thread_generator().next());
}

const std::string& Fighter::display_name() const {
  static const std::string empty;
  return name ? *name : empty;
}

Fighter Fighter::from_monster(const MonsterRecord& m) {
  Fighter f;
  f.name = std::make_shared<const std::string>(m.name);
  f.life = static_cast<double>(m.life);
  f.attributes = m.attributes;
  f.armor = m.armor;
  f.level = m.level;
  f.class_ = m.class_;
  const bool has_element = m.element <= 2;
  const auto lo = static_cast<double>(m.min_damage), hi = static_cast<double>(m.max_damage);
  const std::uint32_t rune = has_element ? m.element_damage : 0;
  f.first_weapon = {lo, hi, rune, has_element ? m.element : kNoElement};
  f.second_weapon = {lo, hi, rune, m.class_ == Class::Assassin ? f.first_weapon.element : kNoWeapon};
  if (has_element)
    for (std::size_t k = 0; k < 3; ++k)
      f.resistances[k] = static_cast<std::int32_t>(m.resistances[k]);
  f.crit_multiplier = 2.0;
  f.id = draw_fighter_id();
  return f;
}

}  // namespace korva_sf_core::simulate
