// The one number every gear decision compares: the class-weighted score of an item for a class, the
// score of a whole equipment set, the slots an item kind goes into, which items a class and the user's
// equip restriction allow, and the upgrade test that decides whether an item beats the one worn in a
// slot. The views and the engine call the score too, so it is a pure function of its arguments and of
// the item weights the engine may hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/config/enums.h"
#include "core/gamestate/items.h"

namespace korva_sf_lib::bot::item {

// A class by the game's number (Warrior 0 .. Bloodweaver 12); the companions score as Warrior 0, Mage 1
// and Scout 2.
using ClassIndex = std::uint8_t;

constexpr ClassIndex class_index(korva_sf_core::gamestate::Class c) {
  return static_cast<ClassIndex>(korva_sf_core::gamestate::number(c));
}
constexpr ClassIndex class_index(korva_sf_core::gamestate::CompanionClass c) {
  return static_cast<ClassIndex>(korva_sf_core::gamestate::number(c));
}

// The ten slots weapon first, the order in which the blacksmith, the socketing and the gear pages
// walk the worn items.
inline constexpr std::array<korva_sf_core::gamestate::EquipmentSlot, 10> kWeaponFirstSlots{
    korva_sf_core::gamestate::EquipmentSlot::Weapon,      korva_sf_core::gamestate::EquipmentSlot::Shield,
    korva_sf_core::gamestate::EquipmentSlot::BreastPlate, korva_sf_core::gamestate::EquipmentSlot::FootWear,
    korva_sf_core::gamestate::EquipmentSlot::Gloves,      korva_sf_core::gamestate::EquipmentSlot::Hat,
    korva_sf_core::gamestate::EquipmentSlot::Belt,        korva_sf_core::gamestate::EquipmentSlot::Amulet,
    korva_sf_core::gamestate::EquipmentSlot::Ring,        korva_sf_core::gamestate::EquipmentSlot::Talisman,
};

// Strength for the warrior family, Intelligence for the mage family, Dexterity for every other class.
korva_sf_core::gamestate::AttributeType main_attribute(ClassIndex c);

// The equipment slot of an equipment kind (Hat 1 .. Shield 10); none for any other kind.
std::optional<korva_sf_core::gamestate::EquipmentSlot> equipment_slot(
    korva_sf_core::gamestate::ItemType::Kind k);

double class_weighted_score(const korva_sf_core::gamestate::Item& item, ClassIndex c,
                            config::GearCompareMode mode);
// The sum over the ten slots; an empty slot adds nothing.
double set_score(const korva_sf_core::gamestate::Equipment& set, ClassIndex c, config::GearCompareMode mode);

// The slots a kind goes into: one each, the Assassin's weapon into both hands and no shield for it.
std::vector<korva_sf_core::gamestate::EquipmentSlot> slots_for_kind(
    korva_sf_core::gamestate::ItemType::Kind k, ClassIndex c);

// The class rule: whether class `c` may wear the item (an item without a class fits every class).
bool class_may_wear(const korva_sf_core::gamestate::Item& item, ClassIndex c);
// The restriction rule: whether the user's equip restriction admits the item.
bool restriction_admits(const korva_sf_core::gamestate::Item& item, config::EquipRestriction restriction);
// False when `enabled` is off; else the class rule and the restriction rule together.
bool wearable_upgrade_candidate(const korva_sf_core::gamestate::Item& item, bool enabled,
                                config::EquipRestriction restriction, ClassIndex c);

// The upgrade test for one slot: whether `candidate` beats `worn` (none: an empty slot) by at least
// `threshold_percent` of the worn score. An item without a socket never beats one with a socket.
bool beats(const korva_sf_core::gamestate::Item& candidate,
           const std::optional<korva_sf_core::gamestate::Item>& worn, ClassIndex c,
           config::GearCompareMode mode, double threshold_percent);
// Whether `candidate` beats the worn item of at least one of its slots.
bool beats_worn_gear(const korva_sf_core::gamestate::Item& candidate,
                     const korva_sf_core::gamestate::Equipment& worn, ClassIndex c,
                     config::GearCompareMode mode, double threshold_percent);

}  // namespace korva_sf_lib::bot::item
