/*
 * Turns an item into one number by summing its attributes, each times a weight that depends on the
 * scored class, and then adding armour, weapon damage or a shield's block bonus by item kind. The
 * upgrade test rests on that number: beats compares two items for one slot, and beats_worn_gear
 * repeats it over the slots slots_for_kind gives. The class and restriction rules take no part in
 * the score, so a caller has to check wearable_upgrade_candidate as well as the upgrade test.
 * Nothing is stored here, but the weights may come from a refreshed model, so scores taken at
 * different times need not be comparable.
 */
#include "app/bot/upkeep/item/score.h"

#include <algorithm>
#include <cmath>

#include "app/bot/models/remote.h"

namespace korva_sf_lib::bot::item {

namespace gs = korva_sf_core::gamestate;
using config::GearCompareMode;
using Kind = gs::ItemType::Kind;
using gs::AttributeType;
using gs::Class;

namespace {

constexpr double kUpgradeFactor = 1.04;

// Built-in weights, used while the engine holds no item-weights model.
constexpr double kMainWeight = 3.0;
constexpr double kConstitutionWeight = 1.5;
constexpr double kLuckWeight = 1.2;
constexpr double kOtherWeight = 0.3;
// The armour and weapon damage weights have no counterpart in weight_of, so they stay in force
// even while a model replaces the four weights above.
constexpr double kArmourWeight = 0.25;
constexpr double kWeaponDamageWeight = 3.0;

// Each blacksmith upgrade added about four percent; taking them off divides that many times, rounding
// every step the way the game does.
double strip(double v, std::uint8_t upgrades) {
  // Rounding inside the loop matters: 100 with three upgrades goes 96, 92, 88, while dividing
  // three times and rounding once would give 89. With zero upgrades the value comes back
  // unrounded.
  for (std::uint8_t i = 0; i < upgrades; ++i)
    v = std::round(v / kUpgradeFactor);
  return v;
}

// One read of the weights model per attribute: a model replaced by a refresh between two attributes
// takes effect from the next one.
double weight_of(AttributeType a, AttributeType main) {
  const std::optional<models::remote::Weights> model = models::remote::item_weights();
  // The main attribute is tested first, so the default below is left with the fighting attributes
  // the class does not use. For a Mage, Intelligence gets 3.0 and Strength 0.3 with the built-in
  // weights.
  if (a == main) return model ? model->main : kMainWeight;
  switch (a) {
    case AttributeType::Constitution:
      return model ? model->constitution : kConstitutionWeight;
    case AttributeType::Luck:
      return model ? model->luck : kLuckWeight;
    default:
      return model ? model->other : kOtherWeight;
  }
}

// Whether a socketed gem adds to attribute `a`; the black and the legendary gem add to all five.
bool gem_counts_for(gs::GemType gem, AttributeType a) {
  switch (gem) {
    case gs::GemType::Strength:
      return a == AttributeType::Strength;
    case gs::GemType::Dexterity:
      return a == AttributeType::Dexterity;
    case gs::GemType::Intelligence:
      return a == AttributeType::Intelligence;
    case gs::GemType::Constitution:
      return a == AttributeType::Constitution;
    case gs::GemType::Luck:
      return a == AttributeType::Luck;
    case gs::GemType::All:
    case gs::GemType::Legendary:
      return true;
  }
  // The state holds only the seven types; an unknown one would read as a Constitution gem, as the gem
  // rules read it.
  return a == AttributeType::Constitution;
}

// Weapon and Shield are left out on purpose of the sum: their type_specific_val adds nothing, and
// class_weighted_score gives them a damage or block term instead.
bool has_armour_term(Kind k) {
  switch (k) {
    case Kind::Hat:
    case Kind::BreastPlate:
    case Kind::Gloves:
    case Kind::FootWear:
    case Kind::Amulet:
    case Kind::Belt:
    case Kind::Ring:
    case Kind::Talisman:
      return true;
    default:
      return false;
  }
}

constexpr AttributeType kAttributes[] = {AttributeType::Strength, AttributeType::Dexterity,
                                         AttributeType::Intelligence, AttributeType::Constitution,
                                         AttributeType::Luck};

}  // namespace

AttributeType main_attribute(ClassIndex c) {
  switch (c) {
    case gs::number(Class::Warrior):
    case gs::number(Class::BattleMage):
    case gs::number(Class::Berserker):
    case gs::number(Class::Paladin):
    case gs::number(Class::Bloodweaver):
      return AttributeType::Strength;
    case gs::number(Class::Mage):
    case gs::number(Class::Druid):
    case gs::number(Class::Bard):
    case gs::number(Class::Necromancer):
      return AttributeType::Intelligence;
    // Scout, Assassin, DemonHunter and PlagueDoctor end here, and so does any number that names no
    // class. A new class with another main attribute needs its own case above.
    default:
      return AttributeType::Dexterity;
  }
}

std::optional<gs::EquipmentSlot> equipment_slot(Kind k) {
  switch (k) {
    case Kind::Hat:
      return gs::EquipmentSlot::Hat;
    case Kind::BreastPlate:
      return gs::EquipmentSlot::BreastPlate;
    case Kind::Gloves:
      return gs::EquipmentSlot::Gloves;
    case Kind::FootWear:
      return gs::EquipmentSlot::FootWear;
    case Kind::Amulet:
      return gs::EquipmentSlot::Amulet;
    case Kind::Belt:
      return gs::EquipmentSlot::Belt;
    case Kind::Ring:
      return gs::EquipmentSlot::Ring;
    case Kind::Talisman:
      return gs::EquipmentSlot::Talisman;
    case Kind::Weapon:
      return gs::EquipmentSlot::Weapon;
    case Kind::Shield:
      return gs::EquipmentSlot::Shield;
    // Callers read the empty result as "not wearable gear", so a new equipment kind has to be
    // listed above before it can be compared with worn items.
    default:
      return std::nullopt;
  }
}

double class_weighted_score(const gs::Item& item, ClassIndex c, GearCompareMode mode) {
  // Full keeps the upgrades in the score; the other modes take them off. An item with price 0 is
  // scored as it stands even when it carries upgrades.
  const bool stripping = mode != GearCompareMode::Full && item.upgrade_count > 0 && item.price != 0;
  const std::uint8_t upgrades = stripping ? item.upgrade_count : 0;
  const AttributeType main = main_attribute(c);
  std::optional<gs::Gem> gem;
  // The gem stays empty for an item without a socket, for an unfilled socket and in BaseOnly, so
  // the loop below needs one test for all three.
  if (item.gem_slot && mode != GearCompareMode::BaseOnly) gem = item.gem_slot->filled;

  double sum = 0;
  for (AttributeType a : kAttributes) {
    double t = strip(static_cast<double>(item.attributes[a]), upgrades);
    // The gem is added after stripping, because upgrades do not scale it: a gem of 10 counts as 10
    // on an item with three upgrades.
    if (gem && gem_counts_for(gem->typ, a)) t += static_cast<double>(gem->value);
    sum += t * weight_of(a, main);
  }
  if (has_armour_term(item.typ.kind))
    sum += kArmourWeight * strip(static_cast<double>(item.type_specific_val), upgrades);

  switch (item.typ.kind) {
    case Kind::Weapon: {
      // The mean is taken first and stripped as one value. Damage 10 to 20 gives 15, which one
      // upgrade less turns into 14, worth 42. Converting to double before adding keeps the sum
      // clear of integer overflow.
      const double d = (static_cast<double>(item.typ.min_dmg) + static_cast<double>(item.typ.max_dmg)) * 0.5;
      return sum + kWeaponDamageWeight * strip(d, upgrades);
    }
    case Kind::Shield:
      // Block scales the attribute sum instead of adding to it, so a shield without attributes or
      // gem scores 0 whatever its block. With 10 Strength for a Warrior, block 50 gives 30 x 1.5 =
      // 45; the cap at 100 limits the factor to 2.
      return sum * (1.0 + static_cast<double>(std::min<std::uint32_t>(item.typ.block_chance, 100)) / 100.0);
    default:
      return sum;
  }
}

double set_score(const gs::Equipment& set, ClassIndex c, GearCompareMode mode) {
  double sum = 0;
  for (const auto& slot : set.slots)
    if (slot) sum += class_weighted_score(*slot, c, mode);
  return sum;
}

std::vector<gs::EquipmentSlot> slots_for_kind(Kind k, ClassIndex c) {
  const bool assassin = c == gs::number(Class::Assassin);
  if (k == Kind::Weapon && assassin) return {gs::EquipmentSlot::Weapon, gs::EquipmentSlot::Shield};
  // Without this line a shield would fall through to equipment_slot and be compared with the
  // weapon an Assassin holds in the shield slot.
  if (k == Kind::Shield && assassin) return {};
  if (auto slot = equipment_slot(k)) return {*slot};
  return {};
}

bool class_may_wear(const gs::Item& item, ClassIndex c) {
  if (!item.class_) return true;
  const Class family = *item.class_;
  const bool weapon = item.typ.kind == Kind::Weapon;
  const bool shield = item.typ.kind == Kind::Shield;
  // The item's class names the family it was made for, and several classes borrow from two
  // families: weapons from one, everything else from the other. Berserker and DemonHunter also
  // turn down shields of the family they otherwise wear.
  switch (c) {
    case gs::number(Class::Warrior):
    case gs::number(Class::Paladin):
    case gs::number(Class::Bloodweaver):
      return family == Class::Warrior;
    case gs::number(Class::Mage):
    case gs::number(Class::Necromancer):
      return family == Class::Mage;
    case gs::number(Class::Scout):
      return family == Class::Scout;
    case gs::number(Class::Assassin):
      return weapon ? family == Class::Warrior : family == Class::Scout;
    case gs::number(Class::BattleMage):
    case gs::number(Class::PlagueDoctor):
      return weapon ? family == Class::Warrior : family == Class::Mage;
    case gs::number(Class::Berserker):
      return family == Class::Warrior && !shield;
    case gs::number(Class::DemonHunter):
      // The shield test belongs to the second branch of the conditional alone, since && binds
      // tighter than ?:.
      return weapon ? family == Class::Scout : family == Class::Warrior && !shield;
    case gs::number(Class::Druid):
    case gs::number(Class::Bard):
      return weapon ? family == Class::Mage : family == Class::Scout;
    default:
      return false;
  }
}

bool restriction_admits(const gs::Item& item, config::EquipRestriction restriction) {
  switch (restriction) {
    case config::EquipRestriction::Everything:
      return true;
    case config::EquipRestriction::EpicAndLegendary:
      // Either sign is enough here: a model number from 50 up or a quality from 3 up.
      // OnlyLegendary looks at the quality alone, so model 50 with a low quality passes this case
      // and fails that one.
      return item.model_id >= 50 || item.item_quality >= 3;
    case config::EquipRestriction::OnlyLegendary:
      return item.item_quality >= 4;
  }
  return false;
}

bool wearable_upgrade_candidate(const gs::Item& item, bool enabled, config::EquipRestriction restriction,
                                ClassIndex c) {
  return enabled && class_may_wear(item, c) && restriction_admits(item, restriction);
}

bool beats(const gs::Item& candidate, const std::optional<gs::Item>& worn, ClassIndex c, GearCompareMode mode,
           double threshold_percent) {
  const double v = class_weighted_score(candidate, c, mode);
  // An empty slot has no score to take a percentage of, so the threshold is ignored and a positive
  // score is enough.
  if (!worn) return v > 0;
  // This comes before the worn score is worked out because no score can outweigh a lost socket.
  // The reverse case, a socketed candidate against a plain item, goes on to the comparison.
  if (worn->gem_slot && !candidate.gem_slot) return false;
  const double e = class_weighted_score(*worn, c, mode);
  // Guards the division below. A worn item worth 0 is treated like an empty slot.
  if (e == 0) return v > 0;
  // Against a worn score of 300 and a threshold of 5, a candidate at 315 gains exactly 5 percent
  // and passes, while 312 gains 4 and fails. With a threshold of 0 an equal score passes.
  return (v - e) / e * 100.0 >= threshold_percent;
}

bool beats_worn_gear(const gs::Item& candidate, const gs::Equipment& worn, ClassIndex c, GearCompareMode mode,
                     double threshold_percent) {
  // One beaten slot is enough, and the result does not say which. A kind without slots gives an
  // empty list and therefore false.
  for (gs::EquipmentSlot slot : slots_for_kind(candidate.typ.kind, c))
    if (beats(candidate, worn[slot], c, mode, threshold_percent)) return true;
  return false;
}

}  // namespace korva_sf_lib::bot::item
