// Items as the game sends them (19 numbers each), the lists cut from answers into items (equipment,
// shops, backpack), active potions, and the two item queries the activities ask (command identity and
// blacksmith upgrade price).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/answer_values.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {

// One unsigned 32-bit value per attribute, Strength to Luck.
struct AttributeMap {
  std::array<std::uint32_t, 5> values{};

  std::uint32_t& operator[](AttributeType t) { return values[static_cast<std::size_t>(number(t) - 1)]; }
  std::uint32_t operator[](AttributeType t) const { return values[static_cast<std::size_t>(number(t) - 1)]; }
  friend bool operator==(const AttributeMap&, const AttributeMap&) = default;

  // Writes the first five numbers (fewer when the list is shorter); out of range gives 0 with a warning.
  void update_from_list(misc::Numbers numbers);
};

struct Gem {
  GemType typ = GemType::Strength;
  std::uint32_t value = 0;
  friend bool operator==(const Gem&, const Gem&) = default;
};

struct Rune {
  RuneType typ = RuneType::QuestGold;
  std::uint8_t value = 0;
  friend bool operator==(const Rune&, const Rune&) = default;
};

// A socket: empty, or holding a gem.
struct GemSlot {
  std::optional<Gem> filled;
  bool empty() const { return !filled.has_value(); }
  friend bool operator==(const GemSlot&, const GemSlot&) = default;
};

struct Potion {
  PotionType typ = PotionType::Strength;
  PotionSize size = PotionSize::Small;
  std::optional<clock::LocalTime> expires;
  friend bool operator==(const Potion&, const Potion&) = default;

  // The game's potion code (1..16) without expiry; none for any other code.
  static std::optional<Potion> from_code(std::int64_t code);
  // The three active potions of a save: codes at 1..3, expiry at 4..6; all empty with 9 numbers or fewer.
  static std::array<std::optional<Potion>, 3> active_from_list(misc::Numbers numbers,
                                                               std::int64_t server_time_offset);
};

struct PetItemType {
  enum class Kind : std::uint8_t { Egg, SpecialEgg, GoldenEgg, Nest, Fruit };
  Kind kind = Kind::Egg;
  HabitatType habitat = HabitatType::Shadow;  // Egg, SpecialEgg and Fruit only
  friend bool operator==(const PetItemType&, const PetItemType&) = default;
};
std::string_view kind_name(PetItemType::Kind kind);

// The kind of an item with its kind-specific data; only the fields of `kind` are meaningful.
struct ItemType {
// clang-format off
#define KORVA_ITEM_KINDS(X) \
  X(Hat) \
  X(BreastPlate) \
  X(Gloves) \
  X(FootWear) \
  X(Weapon) \
  X(Amulet) \
  X(Belt) \
  X(Ring) \
  X(Talisman) \
  X(Shield) \
  X(Shard) \
  X(Potion) \
  X(Scrapbook) \
  X(DungeonKey) \
  X(Gem) \
  X(PetItem) \
  X(QuickSandGlass) \
  X(HeartOfDarkness) \
  X(WheelOfFortune) \
  X(Mannequin) \
  X(Resource) \
  X(ToiletKey) \
  X(Gral) \
  X(EpicItemBag) \
  X(Unknown)
// clang-format on
#define KORVA_ITEM_KIND_ENUM(k) k,
  enum class Kind : std::uint8_t { KORVA_ITEM_KINDS(KORVA_ITEM_KIND_ENUM) };
#undef KORVA_ITEM_KIND_ENUM

  Kind kind = Kind::Unknown;
  std::uint32_t min_dmg = 0, max_dmg = 0;      // Weapon
  std::uint32_t block_chance = 0;              // Shield
  std::uint32_t piece = 0;                     // Shard
  gamestate::Potion potion;                    // Potion
  std::uint32_t id = 0;                        // DungeonKey
  bool shadow_key = false;                     // DungeonKey
  gamestate::Gem gem;                          // Gem
  PetItemType pet_item;                        // PetItem
  std::uint32_t amount = 0;                    // Resource
  ResourceType resource = ResourceType::Wood;  // Resource
  std::uint8_t raw = 0;                        // Unknown: the raw type the game sent

  static ItemType of(Kind k) {
    ItemType t;
    t.kind = k;
    return t;
  }
  static ItemType unknown(std::uint8_t raw_type) {
    ItemType t;
    t.raw = raw_type;
    return t;
  }
  bool is_equipment() const {
    return kind <= Kind::Shield;
  }
  friend bool operator==(const ItemType&, const ItemType&) = default;
};
std::string_view kind_name(ItemType::Kind kind);

struct Item {
  ItemType typ;
  std::uint32_t price = 0;
  std::uint32_t mushroom_price = 0;
  std::uint32_t full_model_id = 0;
  std::uint16_t model_id = 0;
  std::optional<Class> class_;
  std::uint32_t type_specific_val = 0;
  AttributeMap attributes;
  std::optional<GemSlot> gem_slot;
  std::optional<Rune> rune;
  std::optional<EnchantmentType> enchantment;
  std::uint8_t color = 0;
  std::uint8_t upgrade_count = 0;
  std::uint32_t item_quality = 0;
  bool is_washed = false;
  friend bool operator==(const Item&, const Item&) = default;

  // Reads the first 19 numbers; none for raw type 0.
  static Result<std::optional<Item>> parse(misc::Numbers numbers);
  static std::optional<GemType> gem_type_from_number(std::int64_t code, std::int64_t gem_power);
  static ItemType unknown_type_fallback(std::uint8_t raw_type, std::string_view name);
  static Result<std::uint16_t> model_id_from_list(misc::Numbers numbers);

  // The game's type code, model, price and mushroom price for an item command.
  command::ItemCommandIdent command_ident() const;
  // The blacksmith's (metal, arcane) price of the next upgrade; none past 19 upgrades or for
  // non-equipment.
  std::optional<std::pair<std::int64_t, std::int64_t>> upgrade_price() const;
};

// The game's command type code of an item type.
std::uint8_t command_type_code(const ItemType& typ);

// Ten optional items in slot order Hat .. Shield.
struct Equipment {
  std::array<std::optional<Item>, 10> slots;

  std::optional<Item>& operator[](EquipmentSlot s) { return slots[static_cast<std::size_t>(number(s) - 1)]; }
  const std::optional<Item>& operator[](EquipmentSlot s) const {
    return slots[static_cast<std::size_t>(number(s) - 1)];
  }
  friend bool operator==(const Equipment&, const Equipment&) = default;

  static Result<Equipment> parse(misc::Numbers numbers);
};

struct Shop {
  ShopType typ = ShopType::Magic;
  std::array<Item, 6> items;
  friend bool operator==(const Shop&, const Shop&) = default;

  static Result<Shop> parse(misc::Numbers numbers, ShopType typ);
  // The shop a new state starts with: typ Magic and six placeholder items.
  static Shop placeholder();
};

// An item as a new state's shops hold it before the server sent one.
Item placeholder_item();

using Backpack = std::vector<std::optional<Item>>;

struct Inventory {
  static Result<Backpack> parse_backpack(misc::Numbers numbers);
};

}  // namespace korva_sf_core::gamestate
