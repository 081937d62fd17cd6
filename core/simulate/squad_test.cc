// Fighters built from the game state: the own squad and looked-up players.
#include "core/simulate/squad.h"

#include <gtest/gtest.h>

#include "core/gamestate/game_state.h"
#include "core/simulate/battle.h"

namespace korva_sf_core::simulate {
namespace {

using gamestate::EquipmentSlot;
using gamestate::GemType;
using gamestate::HabitatType;
using gamestate::Item;
using gamestate::PotionSize;
using gamestate::PotionType;
using gamestate::RuneType;
using ItemKind = gamestate::ItemType::Kind;

// Sets the kind and nothing else, so a test sees just the values it adds itself.
Item item(ItemKind kind) {
  Item i;
  i.typ = gamestate::ItemType::of(kind);
  return i;
}

// The damage range is part of the item's type, so it has to be set after item() has assigned that
// type.
Item weapon(std::uint32_t lo, std::uint32_t hi) {
  Item i = item(ItemKind::Weapon);
  i.typ.min_dmg = lo;
  i.typ.max_dmg = hi;
  return i;
}

// Takes the item by value, so the caller's copy stays as it was and the helpers can be nested, as
// in with_rune(weapon(1, 2), ...).
Item with_rune(Item i, RuneType type, std::uint8_t value) {
  i.rune = gamestate::Rune{type, value};
  return i;
}

Item with_gem(Item i, GemType type, std::uint32_t value) {
  i.gem_slot = gamestate::GemSlot{gamestate::Gem{type, value}};
  return i;
}

// For attribute potions the expected values below rest on 10 % for Small, 15 % for Medium and 25 %
// for Large. EternalLife gives 25 % life here even at the default Small.
gamestate::Potion potion(PotionType type, PotionSize size = PotionSize::Small) {
  return {type, size, std::nullopt};
}

// Life scales with level + 1, so the default level 99 gives a round factor of 100. Attributes and
// equipment stay empty, which lets the tests compare exact sums.
SquadMember member(Class c, std::uint16_t level = 99) {
  SquadMember m;
  m.name = std::make_shared<const std::string>("Ann");
  m.class_ = c;
  m.level = level;
  return m;
}

// Each habitat feeds one attribute. A pet gives points by level band, and every whole 100 points
// of a habitat are worth 0.01.
TEST(PetBonus, ByHabitatAndLevel) {
  gamestate::GameState state;
  // With no pets in the state at all, the bonus is zero throughout.
  EXPECT_EQ(squad_from_game_state(state).character.pet_bonus, (std::array<double, 5>{}));

  state.pets.emplace();
  for (gamestate::Pet& pet : state.pets->habitats[HabitatType::Shadow].pets)
    pet.level = 200;
  // 100 + 100 + 150 + 150 + 175 + 175 + 200 = 1050 points: 10 whole hundreds
  const std::uint16_t levels[] = {1, 99, 100, 149, 150, 199, 250, 0};
  // The levels sit on both sides of the band limits at 100, 150 and 200; level 0 gives no points.
  // The last 50 of the 1050 points are dropped, so the bonus is 0.10 and not 0.105.
  for (std::size_t k = 0; k < std::size(levels); ++k)
    state.pets->habitats[HabitatType::Fire].pets[k].level = levels[k];
  state.pets->habitats[HabitatType::Water].pets[0].level = 5;  // 100 points
  const std::array<double, 5> bonus = squad_from_game_state(state).character.pet_bonus;
  // 0.40 stands for 4000 points, which is 20 pets at 200 points each.
  EXPECT_DOUBLE_EQ(bonus[kConstitution], 0.40);  // Shadow
  EXPECT_DOUBLE_EQ(bonus[kLuck], 0.10);          // Fire
  EXPECT_DOUBLE_EQ(bonus[kStrength], 0.01);      // Water
  EXPECT_EQ(bonus[kDexterity], 0.0);             // Light
  EXPECT_EQ(bonus[kIntelligence], 0.0);          // Earth
}

TEST(Squad, CharacterAndCompanions) {
  gamestate::GameState state;
  state.character.name = "Ann";
  state.character.level = 120;
  state.character.class_ = Class::Druid;
  state.character.attribute_basis.values = {1, 2, 3, 4, 5};
  state.character.equipment[EquipmentSlot::Hat] = item(ItemKind::Hat);
  state.character.active_potions[1] = potion(PotionType::Luck);

  // The portal, guild, underworld and companions are still unset here, so their bonuses must come
  // out as 0 and the companion list empty.
  Squad bare = squad_from_game_state(state);
  EXPECT_EQ(*bare.character.name, "Ann");
  EXPECT_EQ(bare.character.level, 120);
  EXPECT_EQ(bare.character.class_, Class::Druid);
  EXPECT_EQ(bare.character.attribute_basis, (Attributes{1, 2, 3, 4, 5}));
  EXPECT_EQ(bare.character.equipment, state.character.equipment);
  EXPECT_EQ(bare.character.potions, state.character.active_potions);
  EXPECT_EQ(bare.character.portal_hp_bonus, 0U);
  EXPECT_EQ(bare.character.portal_damage_bonus, 0U);
  EXPECT_EQ(bare.character.gladiator_level, 0U);
  EXPECT_FALSE(bare.character.is_companion);
  EXPECT_TRUE(bare.companions.empty());

  // The two portal bonuses have different sources: hit points come from the character's own
  // portal, damage from the guild's.
  state.dungeons.portal.emplace().player_hp_bonus = 12;
  state.guild.emplace().portal.damage_bonus = 7;
  state.underworld.emplace().buildings[gamestate::UnderworldBuildingType::GladiatorTrainer].level = 9;
  auto& companions = state.dungeons.companions_or_create();
  companions[gamestate::CompanionClass::Warrior].level = 80;
  companions[gamestate::CompanionClass::Warrior].attributes.values = {10, 20, 30, 40, 50};
  companions[gamestate::CompanionClass::Warrior].equipment[EquipmentSlot::Weapon] = weapon(5, 9);
  // Plain narrowing would turn 70000 into 4464 and the -3 below into 65533. Both levels must
  // become 1 instead.
  companions[gamestate::CompanionClass::Mage].level = 70000;  // does not fit 16 bits
  companions[gamestate::CompanionClass::Scout].level = -3;

  const Squad squad = squad_from_game_state(state);
  EXPECT_EQ(squad.character.portal_hp_bonus, 12U);
  EXPECT_EQ(squad.character.portal_damage_bonus, 7U);
  EXPECT_EQ(squad.character.gladiator_level, 9U);
  ASSERT_EQ(squad.companions.size(), 3U);
  // The names are compared letter by letter, "Ann'a" included, and the companions must come in the
  // order Warrior, Mage, Scout.
  const char* names[] = {"Ann'a Warrior companion", "Ann'a Mage companion", "Ann'a Scout companion"};
  const Class classes[] = {Class::Warrior, Class::Mage, Class::Scout};
  const std::uint16_t levels[] = {80, 1, 1};
  for (std::size_t k = 0; k < 3; ++k) {
    const SquadMember& m = squad.companions[k];
    EXPECT_EQ(*m.name, names[k]);
    EXPECT_EQ(m.class_, classes[k]);
    EXPECT_EQ(m.level, levels[k]);
    EXPECT_TRUE(m.is_companion);
    // Potions, portal bonuses and gladiator level are the character's and apply to every
    // companion, while level, attributes and equipment are the companion's own.
    EXPECT_EQ(m.potions, state.character.active_potions);
    EXPECT_EQ(m.portal_hp_bonus, 12U);
    EXPECT_EQ(m.portal_damage_bonus, 7U);
    EXPECT_EQ(m.gladiator_level, 9U);
  }
  EXPECT_EQ(squad.companions[0].attribute_basis, (Attributes{10, 20, 30, 40, 50}));
  EXPECT_EQ(squad.companions[0].equipment, companions[gamestate::CompanionClass::Warrior].equipment);
  EXPECT_FALSE(squad.companions[1].equipment[EquipmentSlot::Hat].has_value());  // not the character's
}

TEST(FromSquadMember, Attributes) {
  // Potions: the first slot of an attribute counts, once.
  SquadMember m = member(Class::Scout);
  // Equal values of 1000 make each percentage readable: the small Strength potion gives 1100 and
  // the medium Luck potion 1150. If the large Strength potion in the second slot counted too,
  // Strength would be higher than 1100.
  m.attribute_basis = {1000, 1000, 1000, 1000, 1000};
  m.potions = {potion(PotionType::Strength), potion(PotionType::Strength, PotionSize::Large),
               potion(PotionType::Luck, PotionSize::Medium)};
  Attributes a = Fighter::from_squad_member(m).attributes;
  EXPECT_EQ(a, (Attributes{1100, 1000, 1000, 1000, 1150}));

  // A BattleMage gets a ninth of its gear attributes on top, truncated; then potions, then pets.
  m = member(Class::BattleMage);
  m.attribute_basis[kStrength] = 100;
  Item hat = item(ItemKind::Hat);
  hat.attributes.values[kStrength] = 900;
  m.equipment[EquipmentSlot::Hat] = hat;
  // 100 of its own + 900 from the hat + 99 on top = 1099. The extra is taken from the gear alone;
  // 11 % of the full 1000 would be 110.
  EXPECT_EQ(Fighter::from_squad_member(m).attributes[kStrength], 1099U);
  m.potions[2] = potion(PotionType::Strength, PotionSize::Large);  // + 274
  // Pets work on the value the potion has already raised: 1099 + 274 = 1373, then + 549 = 1922.
  // Adding both shares to 1099 would give just 1812.
  m.pet_bonus[kStrength] = 0.40;                                   // + floor(0.4 * 1373)
  EXPECT_EQ(Fighter::from_squad_member(m).attributes[kStrength], 1373U + 549U);
}

// Attributes are listed as Strength, Dexterity, Intelligence, Constitution, Luck. A Legendary gem
// raises the main attribute of the class and Constitution, so its first share moves with the
// class. The members have no attributes of their own, so the result is the gem's part alone.
TEST(FromSquadMember, Gems) {
  struct Case {
    Class class_;
    GemType gem;
    bool companion;
    ItemKind holder;
    Attributes want;
  } cases[] = {
      {Class::Paladin, GemType::Legendary, false, ItemKind::Ring, {50, 0, 0, 50, 0}},
      {Class::Bard, GemType::Legendary, false, ItemKind::Ring, {0, 0, 50, 50, 0}},
      {Class::PlagueDoctor, GemType::Legendary, false, ItemKind::Ring, {0, 50, 0, 50, 0}},
      {Class::Scout, GemType::All, false, ItemKind::Ring, {50, 50, 50, 50, 50}},
      {Class::Scout, GemType::Luck, false, ItemKind::Ring, {0, 0, 0, 0, 50}},
      {Class::Scout, GemType::Dexterity, false, ItemKind::Weapon, {0, 100, 0, 0, 0}},  // doubled
      {Class::Scout, GemType::Dexterity, true, ItemKind::Weapon, {0, 50, 0, 0, 0}},    // companion
      {Class::Mage, GemType::Legendary, false, ItemKind::Weapon, {0, 0, 100, 100, 0}},
  };
  for (const Case& c : cases) {
    SquadMember m = member(c.class_);
    m.is_companion = c.companion;
    // Whatever its kind, the item goes into the Ring slot. The doubling from 50 to 100 therefore
    // has to follow the kind of the item, not the slot it is worn in.
    m.equipment[EquipmentSlot::Ring] = with_gem(item(c.holder), c.gem, 50);
    EXPECT_EQ(Fighter::from_squad_member(m).attributes, c.want)
        << gamestate::variant_name(c.class_) << " " << gamestate::variant_name(c.gem) << " " << c.companion;
  }
  // An empty socket adds nothing.
  SquadMember m = member(Class::Scout);
  Item ring = item(ItemKind::Ring);
  // The slot is present but holds no gem, so a reader has to check the gem as well as the slot.
  ring.gem_slot = gamestate::GemSlot{};
  m.equipment[EquipmentSlot::Ring] = ring;
  EXPECT_EQ(Fighter::from_squad_member(m).attributes, Attributes{});
}

// Life is Constitution x class factor x (level + 1): 1000 x 2 x 100 = 200,000 for the Mage. The
// potion then adds a quarter.
TEST(FromSquadMember, Life) {
  SquadMember mage = member(Class::Mage, 99);
  mage.attribute_basis[kConstitution] = 1000;
  EXPECT_EQ(Fighter::from_squad_member(mage).life, 200'000);
  mage.potions[2] = potion(PotionType::EternalLife);
  EXPECT_EQ(Fighter::from_squad_member(mage).life, 250'000);

  SquadMember warrior = member(Class::Warrior, 99);
  warrior.attribute_basis[kConstitution] = 1000;
  EXPECT_EQ(Fighter::from_squad_member(warrior).life, 500'000);
  warrior.is_companion = true;
  // A Warrior companion has the factor 6.1 in place of 5: 1000 x 6.1 x 100 = 610,000.
  EXPECT_EQ(Fighter::from_squad_member(warrior).life, 610'000);

  // Each percentage is truncated in turn: 2002 x 2 = 4004; + 1001 = 5005; + 500 = 5505; + 550 = 6055.
  SquadMember hardy = member(Class::Mage, 1);
  // The odd 1001 makes the rounding visible. Truncating once at the end would give 6056 instead of
  // 6055.
  hardy.attribute_basis[kConstitution] = 1001;
  hardy.potions[0] = potion(PotionType::EternalLife);
  hardy.portal_hp_bonus = 10;
  // The hit point runes of all pieces are added before they apply: 3 + 7 = 10 %. Applying them one
  // after the other would give 6066.
  hardy.equipment[EquipmentSlot::Hat] = with_rune(item(ItemKind::Hat), RuneType::ExtraHitPoints, 3);
  hardy.equipment[EquipmentSlot::Belt] = with_rune(item(ItemKind::Belt), RuneType::ExtraHitPoints, 7);
  EXPECT_EQ(Fighter::from_squad_member(hardy).life, 6055);
}

TEST(FromSquadMember, GearWeaponsAndCrit) {
  SquadMember m = member(Class::Assassin, 200);
  const std::pair<EquipmentSlot, ItemKind> armour_pieces[] = {
      {EquipmentSlot::Hat, ItemKind::Hat},       {EquipmentSlot::BreastPlate, ItemKind::BreastPlate},
      {EquipmentSlot::Gloves, ItemKind::Gloves}, {EquipmentSlot::FootWear, ItemKind::FootWear},
      {EquipmentSlot::Amulet, ItemKind::Amulet}, {EquipmentSlot::Belt, ItemKind::Belt},
      {EquipmentSlot::Ring, ItemKind::Ring},     {EquipmentSlot::Talisman, ItemKind::Talisman},
  };
  // Each piece gets its own power of two, so a piece that is left out or counted twice changes the
  // sum in a way that tells which one it was.
  std::uint32_t armour = 1;  // 1 + 2 + ... + 128
  for (const auto& [slot, kind] : armour_pieces) {
    m.equipment[slot] = item(kind);
    m.equipment[slot]->type_specific_val = armour;
    armour *= 2;
  }
  // The loop above has filled these slots, which the arrows rely on.
  m.equipment[EquipmentSlot::Hat]->rune = gamestate::Rune{RuneType::FireResistance, 10};
  m.equipment[EquipmentSlot::Gloves]->rune = gamestate::Rune{RuneType::TotalResistence, 5};
  m.equipment[EquipmentSlot::Ring]->rune = gamestate::Rune{RuneType::LightningResistance, 20};
  m.equipment[EquipmentSlot::Amulet]->enchantment = gamestate::EnchantmentType::SwordOfVengeance;
  Item main = with_rune(weapon(100, 200), RuneType::ColdDamage, 40);
  // Counting it would raise the armour from 255 to 1255.
  main.type_specific_val = 1000;  // a weapon's value is no armour
  m.equipment[EquipmentSlot::Weapon] = main;
  // An item of the Weapon kind in the Shield slot is the Assassin's second weapon.
  m.equipment[EquipmentSlot::Shield] = with_rune(weapon(50, 70), RuneType::QuestGold, 9);
  m.gladiator_level = 5;
  m.portal_damage_bonus = 8;

  Fighter f = Fighter::from_squad_member(m);
  EXPECT_EQ(f.armor, 255U);
  // The order is fire, cold, lightning, and weapon elements use the same indices. The total
  // resistance of 5 goes to each: 10 + 5, 0 + 5, 20 + 5.
  EXPECT_EQ(f.resistances, (std::array<std::int32_t, 3>{15, 5, 25}));
  EXPECT_EQ(f.first_weapon.min_damage, 100.0);
  EXPECT_EQ(f.first_weapon.max_damage, 200.0);
  EXPECT_EQ(f.first_weapon.element, 1);
  EXPECT_EQ(f.first_weapon.rune_value, 40U);
  EXPECT_EQ(f.second_weapon.min_damage, 50.0);
  // kNoElement means a weapon without an elemental rune, kNoWeapon no weapon at all; the two must
  // stay apart.
  EXPECT_EQ(f.second_weapon.element, kNoElement);  // not a damage rune
  EXPECT_EQ(f.second_weapon.rune_value, 0U);
  EXPECT_DOUBLE_EQ(f.crit_multiplier, 2.6);  // 2 + 0.05 + 0.11 x 5
  EXPECT_FALSE(f.has_reaction);
  EXPECT_EQ(f.portal_damage_bonus, 8.0);
  EXPECT_EQ(f.gladiator_level, 5U);
  EXPECT_EQ(f.level, 200);
  EXPECT_EQ(f.class_, Class::Assassin);
  EXPECT_EQ(f.name, m.name);  // shared, not copied

  // A shield is no off-hand weapon, an empty weapon slot no weapon at all.
  m.equipment[EquipmentSlot::Shield] = item(ItemKind::Shield);
  m.equipment[EquipmentSlot::Weapon].reset();
  m.equipment[EquipmentSlot::Hat]->enchantment = gamestate::EnchantmentType::ShadowOfTheCowboy;
  m.is_companion = true;
  f = Fighter::from_squad_member(m);
  EXPECT_EQ(f.first_weapon.element, kNoWeapon);
  EXPECT_EQ(f.first_weapon.max_damage, 0.0);
  EXPECT_EQ(f.second_weapon.element, kNoWeapon);
  EXPECT_TRUE(f.has_reaction);
  EXPECT_TRUE(f.is_companion);
}

// The range 300 to 600 differs from that of the weapons the tests equip, so it shows which of the
// two is used.
gamestate::OtherPlayer other(Class c, std::uint16_t level) {
  gamestate::OtherPlayer p;
  p.name = "Bob";
  p.class_ = c;
  p.level = level;
  p.min_damage = 300;
  p.max_damage = 600;
  return p;
}

TEST(FromOtherPlayer, Values) {
  gamestate::OtherPlayer p = other(Class::Warrior, 99);
  p.attribute_basis.values = {100, 200, 300, 400, 500};
  // Basis, additions and pet bonus are summed: 400 + 500 + 100 = 1000 Constitution. The pet bonus
  // is in points here, not a fraction as in a squad member.
  p.attribute_additions.values = {10, 20, 30, 500, 50};
  p.attribute_times_bought.values = {9, 9, 9, 9, 9};  // not attributes
  p.attribute_pet_bonus.values = {1, 2, 3, 100, 5};
  p.armor = 4321;
  p.gladiator_lvl = 5;
  p.portal_dmg_bonus = 6;
  p.portal_hp_bonus = 10;
  p.active_potions[0] = potion(PotionType::EternalLife);
  p.equipment[EquipmentSlot::Weapon] = with_rune(weapon(1, 2), RuneType::FireDamage, 30);
  p.equipment[EquipmentSlot::Hat] = with_rune(item(ItemKind::Hat), RuneType::ColdResistence, 12);
  p.equipment[EquipmentSlot::Hat]->type_specific_val = 999;  // the record's armour counts
  p.equipment[EquipmentSlot::Belt] = with_rune(item(ItemKind::Belt), RuneType::ExtraHitPoints, 4);
  p.equipment[EquipmentSlot::Ring] = item(ItemKind::Ring);
  p.equipment[EquipmentSlot::Ring]->enchantment = gamestate::EnchantmentType::SwordOfVengeance;

  const Fighter f = Fighter::from_other_player(p);
  EXPECT_EQ(f.display_name(), "Bob");
  EXPECT_EQ(f.attributes, (Attributes{111, 222, 333, 1000, 555}));
  // 5 x 1000 x 100 = 500,000; x 1.25 = 625,000; + 10 % = 687,500; + 4 % = 715,000
  EXPECT_EQ(f.life, 715'000);
  // The equipped weapon's own range of 1 to 2 is ignored.
  EXPECT_EQ(f.first_weapon.min_damage, 300.0);  // the record's range, the weapon's rune
  EXPECT_EQ(f.first_weapon.max_damage, 600.0);
  EXPECT_EQ(f.first_weapon.element, 0);
  EXPECT_EQ(f.first_weapon.rune_value, 30U);
  EXPECT_EQ(f.second_weapon.element, kNoWeapon);
  EXPECT_EQ(f.armor, 4321U);
  EXPECT_EQ(f.resistances, (std::array<std::int32_t, 3>{0, 12, 0}));
  EXPECT_DOUBLE_EQ(f.crit_multiplier, 2.6);
  EXPECT_EQ(f.gladiator_level, 5U);
  EXPECT_EQ(f.portal_damage_bonus, 6.0);
  EXPECT_FALSE(f.is_companion);
  EXPECT_FALSE(f.has_reaction);
}

// Both weapons take the record's damage range and the main weapon's rune; the class decides
// whether the second one counts as present.
TEST(FromOtherPlayer, SecondWeapon) {
  gamestate::OtherPlayer scout = other(Class::Scout, 50);
  scout.equipment[EquipmentSlot::Weapon] = with_rune(weapon(1, 2), RuneType::LightningDamage, 25);
  Fighter f = Fighter::from_other_player(scout);
  // The range is copied, yet the second weapon is marked absent.
  EXPECT_EQ(f.second_weapon.min_damage, 300.0);
  EXPECT_EQ(f.second_weapon.max_damage, 600.0);
  EXPECT_EQ(f.second_weapon.rune_value, 25U);
  EXPECT_EQ(f.second_weapon.element, kNoWeapon);

  gamestate::OtherPlayer assassin = scout;
  assassin.class_ = Class::Assassin;
  EXPECT_EQ(Fighter::from_other_player(assassin).second_weapon.element, 2);
  // Without a rune the Assassin still has two weapons, just with no element.
  assassin.equipment[EquipmentSlot::Weapon] = weapon(1, 2);
  f = Fighter::from_other_player(assassin);
  EXPECT_EQ(f.first_weapon.element, kNoElement);
  EXPECT_EQ(f.second_weapon.element, kNoElement);
  EXPECT_EQ(f.second_weapon.rune_value, 0U);
}

TEST(FromOtherPlayer, LookedUpOpponentFights) {
  // Built from the lookup as the arena does, an opponent of equal values wins about half the fights.
  gamestate::GameState state;
  state.character.name = "Ann";
  state.character.class_ = Class::Scout;
  state.character.level = 200;
  state.character.attribute_basis.values = {500, 4000, 500, 4000, 2000};
  state.character.equipment[EquipmentSlot::Weapon] = weapon(800, 1600);
  gamestate::OtherPlayer bob = other(Class::Scout, 200);
  bob.player_id = 7;
  bob.attribute_basis.values = {500, 4000, 500, 4000, 2000};
  bob.equipment[EquipmentSlot::Weapon] = weapon(800, 1600);
  // The weapon's range is not used for a looked-up player, so the record needs the same one; with
  // the helper's 300 to 600 Bob would hit weaker.
  bob.min_damage = 800;
  bob.max_damage = 1600;
  state.lookup.insert_player(bob);

  const gamestate::OtherPlayer* found = state.lookup.player_by_name("Bob");
  ASSERT_NE(found, nullptr);
  const std::vector<Fighter> a{Fighter::from_squad_member(squad_from_game_state(state).character)};
  const std::vector<Fighter> b{Fighter::from_other_player(*found)};
  EXPECT_EQ(a[0].life, b[0].life);
  // A fixed state makes the run repeatable. It is set once both fighters are built, so nothing
  // drawn for them shifts the battles.
  thread_generator() = Wyrand(77);
  // For 4000 independent even fights the standard deviation is about 0.008, so 0.03 leaves nearly
  // four of them on each side.
  EXPECT_NEAR(simulate_battles(a, b, 4000, false).win_ratio, 0.5, 0.03);
}

}  // namespace
}  // namespace korva_sf_core::simulate
