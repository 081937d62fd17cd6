// The small argument records that game commands carry: item places and identities, unlockable features,
// guild emblems, enchantments and lure suggestions. Plain values, copied and compared by value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/gamestate/enums.h"

namespace korva_sf_core::command {

// A zero-based position, slot or page number.
using Index = std::uint64_t;

// The five dice of the dice game.
using Dice = std::array<gamestate::DiceType, 5>;

struct ShopPosition {
  gamestate::ShopType typ = gamestate::ShopType::Weapon;
  Index pos = 0;
  friend bool operator==(const ShopPosition&, const ShopPosition&) = default;
};

struct PlayerItemPosition {
  gamestate::PlayerItemPlace place = gamestate::PlayerItemPlace::Equipment;
  Index position = 0;
  friend bool operator==(const PlayerItemPosition&, const PlayerItemPosition&) = default;
};

struct ItemPosition {
  gamestate::ItemPlace place = gamestate::ItemPlace::Equipment;
  Index position = 0;
  friend bool operator==(const ItemPosition&, const ItemPosition&) = default;
};

// Names the item an item command acts on.
struct ItemCommandIdent {
  std::uint8_t typ = 0;
  std::uint32_t full_model_id = 0;
  std::uint32_t price = 0;
  std::uint32_t mush_price = 0;
  friend bool operator==(const ItemCommandIdent&, const ItemCommandIdent&) = default;
};

// A feature the game offers to unlock, as the game's two numbers.
struct Unlockable {
  std::int64_t main_ident = 0;
  std::int64_t sub_ident = 0;
  friend bool operator==(const Unlockable&, const Unlockable&) = default;
};

// A guild emblem, kept as the game's own text.
struct Emblem {
  std::string raw;
  friend bool operator==(const Emblem&, const Emblem&) = default;
};

// Which enchantment; never 0.
class EnchantmentIdent {
 public:
  // The first enchantment, so that a record can be built before its value is known.
  constexpr EnchantmentIdent() = default;
  static constexpr std::optional<EnchantmentIdent> from(std::uint8_t value) {
    if (value == 0) return std::nullopt;
    return EnchantmentIdent(value);
  }
  constexpr std::uint8_t value() const { return value_; }
  friend bool operator==(const EnchantmentIdent&, const EnchantmentIdent&) = default;

 private:
  constexpr explicit EnchantmentIdent(std::uint8_t value) : value_(value) {}
  std::uint8_t value_ = 1;
};

// The number of a lure suggestion.
struct LureSuggestion {
  std::uint32_t value = 0;
  friend bool operator==(const LureSuggestion&, const LureSuggestion&) = default;
};

}  // namespace korva_sf_core::command
