// Small fixtures for the item decision tests: items built field by field, and game states holding a bag,
// the worn gear and the companions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::item::testing {

namespace gs = korva_sf_core::gamestate;

class ItemMaker {
 public:
  explicit ItemMaker(gs::ItemType::Kind kind) {
    item_.typ = gs::ItemType::of(kind);
    item_.price = 100;
    item_.full_model_id = next_model_++;
    item_.model_id = 1;
  }
  ItemMaker& attrs(std::uint32_t str, std::uint32_t dex = 0, std::uint32_t intel = 0, std::uint32_t con = 0,
                   std::uint32_t luck = 0) {
    item_.attributes.values = {str, dex, intel, con, luck};
    return *this;
  }
  ItemMaker& price(std::uint32_t p) {
    item_.price = p;
    return *this;
  }
  ItemMaker& mushrooms(std::uint32_t m) {
    item_.mushroom_price = m;
    return *this;
  }
  ItemMaker& model(std::uint16_t model_id) {
    item_.model_id = model_id;
    return *this;
  }
  ItemMaker& full_model(std::uint32_t id) {
    item_.full_model_id = id;
    return *this;
  }
  ItemMaker& made_for(gs::Class family) {
    item_.class_ = family;
    return *this;
  }
  ItemMaker& armour(std::uint32_t a) {
    item_.type_specific_val = a;
    return *this;
  }
  ItemMaker& upgrades(std::uint8_t n) {
    item_.upgrade_count = n;
    return *this;
  }
  ItemMaker& quality(std::uint32_t q) {
    item_.item_quality = q;
    return *this;
  }
  ItemMaker& socket() {
    item_.gem_slot = gs::GemSlot{};
    return *this;
  }
  ItemMaker& gem(gs::GemType t, std::uint32_t value) {
    item_.gem_slot = gs::GemSlot{gs::Gem{t, value}};
    return *this;
  }
  ItemMaker& damage(std::uint32_t min, std::uint32_t max) {
    item_.typ.min_dmg = min;
    item_.typ.max_dmg = max;
    return *this;
  }
  ItemMaker& block(std::uint32_t chance) {
    item_.typ.block_chance = chance;
    return *this;
  }
  ItemMaker& enchanted() {
    item_.enchantment = gs::EnchantmentType::SwordOfVengeance;
    return *this;
  }
  operator gs::Item() const { return item_; }  // NOLINT(google-explicit-constructor)
  gs::Item get() const { return item_; }

 private:
  gs::Item item_;
  static inline std::uint32_t next_model_ = 1000;
};

using K = gs::ItemType::Kind;

inline ItemMaker make(K kind) {
  return ItemMaker(kind);
}

// A bag gem of one type and value.
inline gs::Item gem_item(gs::GemType t, std::uint32_t value) {
  gs::Item it = make(K::Gem).price(10);
  it.typ.gem = gs::Gem{t, value};
  return it;
}

inline gs::Item potion_item(gs::PotionType t) {
  gs::Item it = make(K::Potion).price(10);
  it.typ.potion = gs::Potion{t, gs::PotionSize::Small, std::nullopt};
  return it;
}

// A game state with the bag (empty slots as nullopt) and the class.
inline gs::GameState state_with(std::vector<std::optional<gs::Item>> bag, gs::Class c = gs::Class::Warrior,
                                std::uint16_t level = 100) {
  gs::GameState s;
  s.character.inventory = std::move(bag);
  s.character.class_ = c;
  s.character.level = level;
  return s;
}

inline void wear(gs::GameState& s, gs::EquipmentSlot slot, gs::Item it) {
  s.character.equipment[slot] = std::move(it);
}

// Gives the state its three companions (level 10, nothing worn) and returns the one asked for.
inline gs::Companion& companion(gs::GameState& s, gs::CompanionClass c) {
  for (auto& entry : s.dungeons.companions_or_create())
    if (entry.second.level == 0) entry.second.level = 10;
  return s.dungeons.companions_or_create()[c];
}

// A bag item the Items module puts on next, on a state set up for it, in the three ways the sale's own
// upgrade test does not see: an upgrade for the character, one for a companion the character cannot
// wear, and one that gains a gem socket at an equal score. `plain` is worn by nobody, and dearer.
struct WornNext {
  std::string what;
  gs::GameState state;
  gs::Item upgrade;
};

inline gs::Item plain_item() {
  return make(K::Shield).made_for(gs::Class::Scout).attrs(10).price(50);
}

inline std::vector<WornNext> worn_next_cases() {
  std::vector<WornNext> out;
  {
    gs::GameState s = state_with({}, gs::Class::Warrior);
    wear(s, gs::EquipmentSlot::Amulet, make(K::Amulet).attrs(100));
    out.push_back({"a stronger amulet", s, make(K::Amulet).attrs(200).price(1)});
  }
  {
    gs::GameState s = state_with({}, gs::Class::Mage);
    companion(s, gs::CompanionClass::Warrior).equipment[gs::EquipmentSlot::Weapon] =
        make(K::Weapon).made_for(gs::Class::Warrior).damage(10, 20);
    out.push_back({"a warrior weapon for the companion of a mage", s,
                   make(K::Weapon).made_for(gs::Class::Warrior).damage(100, 200).price(1)});
  }
  {
    gs::GameState s = state_with({}, gs::Class::Warrior);
    wear(s, gs::EquipmentSlot::Hat, make(K::Hat).attrs(100));
    out.push_back({"an equal hat with a gem socket", s, make(K::Hat).attrs(100).socket().price(1)});
  }
  return out;
}

}  // namespace korva_sf_lib::bot::item::testing
