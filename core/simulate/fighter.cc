/*
 * Builds Fighter records from three sources: a squad member, a looked-up player and a monster row.
 * The squad path works out the attributes itself from basis, gear, gems, potions and pets, while
 * the other two take attributes as given. Life depends on the final Constitution, so the
 * attributes must be complete before life_of runs. Squad members and players share gear_facts,
 * weapon_profile and set_common; monsters need none of them. Every builder draws an id from the
 * calling thread's generator, so building a fighter also advances the random sequence that later
 * draws on that thread see.
 */
#include "core/simulate/fighter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/gamestate/social.h"
#include "core/simulate/constants.h"
#include "core/simulate/squad.h"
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

using gamestate::Equipment;
using gamestate::Item;
using gamestate::Potion;
using gamestate::RuneType;
using ItemKind = gamestate::ItemType::Kind;
using Potions = std::array<std::optional<Potion>, 3>;

// What the worn items add besides their attributes.
struct GearFacts {
  std::uint32_t armor = 0;
  std::array<std::int32_t, 3> resistances{};
  std::uint32_t hp_rune = 0;  // percent of life, summed over every ExtraHitPoints rune
  bool reaction = false;
  // Worth 0.05 on the critical multiplier. As a flag it counts once, however many items carry the
  // enchantment.
  bool sword = false;
};

GearFacts gear_facts(const Equipment& equipment) {
  GearFacts g;
  for (const std::optional<Item>& item : equipment.slots) {
    if (!item) continue;
    switch (item->typ.kind) {
      case ItemKind::Hat:
      case ItemKind::BreastPlate:
      case ItemKind::Gloves:
      case ItemKind::FootWear:
      case ItemKind::Amulet:
      case ItemKind::Belt:
      case ItemKind::Ring:
      case ItemKind::Talisman:
        // Only the kinds listed here add to armour. For the others, weapons among them,
        // type_specific_val is left out.
        g.armor += item->type_specific_val;
        break;
      default:
        break;
    }
    // Runes count on an item of any kind, including those that gave no armour above.
    if (item->rune) {
      const std::int32_t v = item->rune->value;
      switch (item->rune->typ) {
        case RuneType::ExtraHitPoints:
          g.hp_rune += item->rune->value;
          break;
        case RuneType::FireResistance:
          g.resistances[0] += v;
          break;
        case RuneType::ColdResistence:
          g.resistances[1] += v;
          break;
        case RuneType::LightningResistance:
          g.resistances[2] += v;
          break;
        case RuneType::TotalResistence:
          // Comes on top of the single resistances: a fire rune of 10 and a total rune of 5 give
          // {15, 5, 5}.
          for (std::int32_t& r : g.resistances)
            r += v;
          break;
        default:
          break;
      }
    }
    if (item->enchantment == gamestate::EnchantmentType::ShadowOfTheCowboy) g.reaction = true;
    if (item->enchantment == gamestate::EnchantmentType::SwordOfVengeance) g.sword = true;
  }
  return g;
}

// A worn weapon; anything else in the slot counts as no weapon.
WeaponProfile weapon_profile(const std::optional<Item>& item) {
  WeaponProfile w;
  if (!item || item->typ.kind != ItemKind::Weapon) return w;
  w.min_damage = item->typ.min_dmg;
  w.max_damage = item->typ.max_dmg;
  // Set before the rune is looked at, so a worn weapon without an elemental rune stays distinct
  // from an empty slot, which keeps the default kNoWeapon.
  w.element = kNoElement;
  if (item->rune) {
    switch (item->rune->typ) {
      case RuneType::FireDamage:
        w.element = 0;
        break;
      case RuneType::ColdDamage:
        w.element = 1;
        break;
      case RuneType::LightningDamage:
        w.element = 2;
        break;
      default:
        break;
    }
    // A rune that is not one of the three damage types leaves the value at 0, so its number is
    // never taken for elemental damage.
    if (w.element != kNoElement) w.rune_value = item->rune->value;
  }
  return w;
}

bool has_eternal_life(const Potions& potions) {
  return std::any_of(potions.begin(), potions.end(), [](const std::optional<Potion>& p) {
    return p && p->typ == gamestate::PotionType::EternalLife;
  });
}

// Percent additions are truncated one after the other, as the game does.
double life_of(double factor, std::uint32_t constitution, std::uint16_t level, bool eternal_life,
               std::uint32_t portal_hp_bonus, std::uint32_t hp_rune) {
  // Example with factor 5, Constitution 1000, level 9, the potion, a portal bonus of 10 and runes
  // of 5: 5000 becomes 50000 with the level, then 62500, 68750 and 72187, the last step adding
  // 3437 of 3437.5. Adding up the percentages first would give 70000, so neither the order nor the
  // truncation may change.
  auto life = static_cast<std::int64_t>(factor * static_cast<double>(constitution));
  life = life * level + life;
  const auto add_percent = [&life](double percent) {
    life += static_cast<std::int64_t>(static_cast<double>(life) * percent / 100.0);
  };
  if (eternal_life) add_percent(25);
  add_percent(portal_hp_bonus);
  add_percent(hp_rune);
  return static_cast<double>(life);
}

// The values a squad member and a looked-up player derive alike; draws the fighter's id.
void set_common(Fighter& f, const GearFacts& g, std::uint32_t gladiator_level,
                std::uint32_t portal_damage_bonus, std::uint16_t level, Class c) {
  f.resistances = g.resistances;
  f.has_reaction = g.reaction;
  // With the sword enchantment and gladiator level 10 this is 2.0 + 0.05 + 1.10 = 3.15.
  f.crit_multiplier = 2.0 + (g.sword ? 0.05 : 0.0) + 0.11 * static_cast<double>(gladiator_level);
  f.portal_damage_bonus = static_cast<double>(portal_damage_bonus);
  f.gladiator_level = gladiator_level;
  f.level = level;
  f.class_ = c;
  f.id = draw_fighter_id();
}

}  // namespace

const ClassInfo& class_info(Class c) {
  const auto i = static_cast<std::size_t>(c);
  // A value outside the table gets row 0, the Warrior's, so the reference is always valid.
  return kClasses[i < kClassCount ? i : 0];
}

std::uint32_t draw_fighter_id() {
  // Keeps the low 32 bits of the draw. Ids are random, not counted, so nothing here rules out a
  // repeat.
  return static_cast<std::uint32_t>(thread_generator().next());
}

const std::string& Fighter::display_name() const {
  // The function returns a reference, so the fallback for a fighter without a name has to outlive
  // the call.
  static const std::string empty;
  return name ? *name : empty;
}

Fighter Fighter::from_squad_member(const SquadMember& m) {
  const ClassInfo& info = class_info(m.class_);

  Attributes gear{};
  for (const std::optional<Item>& item : m.equipment.slots) {
    if (!item) continue;
    for (std::size_t k = 0; k < 5; ++k)
      gear[k] += item->attributes.values[k];
    if (!item->gem_slot || !item->gem_slot->filled) continue;
    const gamestate::Gem& gem = *item->gem_slot->filled;
    // A gem in a weapon counts double for the character but not for a companion: a gem of 50 gives
    // 100 or 50.
    const std::uint32_t value =
        item->typ.kind == ItemKind::Weapon && !m.is_companion ? 2 * gem.value : gem.value;
    // The first five gem types serve directly as attribute positions, so their enum order must
    // match that of Attributes.
    const auto type = static_cast<std::size_t>(gem.typ);
    if (type < 5) {
      gear[type] += value;
    } else if (gem.typ == gamestate::GemType::All) {
      for (std::uint32_t& a : gear)
        a += value;
    } else {
      // Any other gem type gives its full value twice, to Constitution and to the main attribute
      // of the class, which for a Scout is Dexterity.
      gear[kConstitution] += value;
      gear[info.main_attribute] += value;
    }
  }

  Fighter f;
  const double gear_share = m.class_ == Class::BattleMage ? 0.1111 : 0.0;
  for (std::size_t k = 0; k < 5; ++k) {
    // Each step builds on the truncated result of the one before. For a BattleMage with basis
    // 1000, gear 500, a potion of size 1 and a pet bonus of 0.40: 1000 + 500 + 55 = 1555, the
    // potion adds 233 for 1788, and the pets add 715 for 2503.
    std::uint32_t total = m.attribute_basis[k] + gear[k] +
                          static_cast<std::uint32_t>(gear_share * static_cast<double>(gear[k]));
    // Potion types are matched to attributes by their number. Only the first match counts, so a
    // second potion for the same attribute adds nothing.
    const auto potion = std::find_if(m.potions.begin(), m.potions.end(), [k](const std::optional<Potion>& p) {
      return p && static_cast<std::size_t>(p->typ) == k;
    });
    if (potion != m.potions.end()) {
      static constexpr std::array<double, 3> kPotionShare{0.10, 0.15, 0.25};
      // Sizes above 2 are held to the last entry, 25 percent, which keeps the index inside the
      // table.
      const double share = kPotionShare[std::min<std::size_t>(static_cast<std::size_t>((*potion)->size), 2)];
      total += static_cast<std::uint32_t>(share * static_cast<double>(total));
    }
    total += static_cast<std::uint32_t>(m.pet_bonus[k] * static_cast<double>(total));
    f.attributes[k] = total;
  }

  const GearFacts g = gear_facts(m.equipment);
  // A Warrior companion uses 6.1 in place of the 5.0 of the class table: Constitution 1000 starts
  // from 6100 instead of 5000.
  const double life_factor = m.class_ == Class::Warrior && m.is_companion ? 6.1 : info.life_factor;
  f.life = life_of(life_factor, f.attributes[kConstitution], m.level, has_eternal_life(m.potions),
                   m.portal_hp_bonus, g.hp_rune);
  f.armor = g.armor;
  f.first_weapon = weapon_profile(m.equipment[gamestate::EquipmentSlot::Weapon]);
  // This slot may hold something other than a weapon; weapon_profile then reports kNoWeapon with
  // zero damage.
  f.second_weapon = weapon_profile(m.equipment[gamestate::EquipmentSlot::Shield]);
  set_common(f, g, m.gladiator_level, m.portal_damage_bonus, m.level, m.class_);
  f.is_companion = m.is_companion;
  f.name = m.name;
  return f;
}

// Basis, additions and pet bonus are summed as they stand. Item attributes, gems and attribute
// potions are not applied here, unlike in from_squad_member; the potions serve only the eternal
// life check.
Fighter Fighter::from_other_player(const gamestate::OtherPlayer& p) {
  Fighter f;
  for (std::size_t k = 0; k < 5; ++k)
    f.attributes[k] =
        p.attribute_basis.values[k] + p.attribute_additions.values[k] + p.attribute_pet_bonus.values[k];

  const GearFacts g = gear_facts(p.equipment);
  f.life = life_of(class_info(p.class_).life_factor, f.attributes[kConstitution], p.level,
                   has_eternal_life(p.active_potions), p.portal_hp_bonus, g.hp_rune);

  // Only the rune value and element are taken from the item, because the damage range comes from
  // the player record. With no weapon worn, the first weapon keeps that range but is marked
  // kNoWeapon.
  const WeaponProfile weapon = weapon_profile(p.equipment[gamestate::EquipmentSlot::Weapon]);
  const auto lo = static_cast<double>(p.min_damage), hi = static_cast<double>(p.max_damage);
  f.first_weapon = {lo, hi, weapon.rune_value, weapon.element};
  // An Assassin's off hand copies the rune and element of the main weapon; the item in the other
  // slot is not read. For other classes the marker, not the damage, says that there is no second
  // weapon.
  f.second_weapon = {lo, hi, weapon.rune_value, p.class_ == Class::Assassin ? weapon.element : kNoWeapon};

  // The source value can be wider than 32 bits, so it is capped at 4294967295 instead of wrapping
  // round to a small number.
  f.armor =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(p.armor, std::numeric_limits<std::uint32_t>::max()));
  set_common(f, g, p.gladiator_lvl, p.portal_dmg_bonus, p.level, p.class_);
  f.name = std::make_shared<const std::string>(p.name);
  return f;
}

Fighter Fighter::from_monster(const MonsterRecord& m) {
  Fighter f;
  f.name = std::make_shared<const std::string>(m.name);
  f.life = static_cast<double>(m.life);
  f.attributes = m.attributes;
  f.armor = m.armor;
  f.level = m.level;
  f.class_ = m.class_;
  // Only 0 to 2 count as elements and can index the resistances; kNoElement (255) and anything
  // else above 2 turn off the rune and resistances below.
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
