/*
 * Turns the flat number lists of server answers into items, 19 numbers to an item, and fills
 * equipment, shops and backpacks with them. `raw_type` checks that a list can hold an item at all,
 * `fill_item` picks the checked or unchecked `Fields` by its length, `decide_kind` sets the type,
 * and the other fields follow from fixed positions. Numbers out of range are mostly logged and
 * replaced by a fallback, while missing numbers are errors. `fill_item` relies on being given a
 * default item, so each caller resets the place first. The rest derives potions, gem types,
 * command codes and upgrade prices from numbers or finished items.
 */
#include "core/gamestate/items.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/gamestate/item_lists.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kItemsLog("korva_sf_core::gamestate::items");

// Stands in for both the silver and the mushroom price when the sent number does not fit in 32
// bits, so it must not be taken for a real amount.
constexpr std::uint32_t kNoPrice = 0xFFFFFFFF;

// A default item to copy into each place an item is read to: g++ builds a default item in place with
// `rep stos`, whose start-up cost is about half of reading an item; a copy is a dozen vector moves.
constexpr Item kBlankItem{};

using ItemKind = ItemType::Kind;

// Adds in 64 bits and stops at the 32-bit maximum, so that several pairs raising the same
// attribute cannot wrap it round to a small value.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = static_cast<std::uint64_t>(a) + b;
  return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(s);
}

// The cast is unchecked: callers must pass 0 to 4, which they get by subtracting the start of a
// range of five.
HabitatType habitat(std::int64_t index) {
  return static_cast<HabitatType>(index);
}

// The outcome of reading one item, in the shape of a Result<void> (true when it read). The error sits
// behind a pointer: g++ zeroes the whole of a Result<void> (about a hundred bytes, with `rep stos`) each
// time one is made without an error, which would be once per item.
class Outcome {
 public:
  Outcome() = default;
  // Left implicit so that `return fail(...)` works in functions returning an Outcome.
  Outcome(tl::unexpected<CoreError> e) : error_(std::make_unique<CoreError>(std::move(e.value()))) {}
  explicit operator bool() const { return error_ == nullptr; }
  // Valid only when the bool conversion gives false; otherwise there is no error to dereference.
  CoreError& error() const { return *error_; }

 private:
  std::unique_ptr<CoreError> error_;
};

// A read that cannot fail: the shape of a Result, so that one body of reads serves both lists.
template <class T>
struct Present {
  T value;
  explicit operator bool() const { return true; }
  const T& operator*() const { return value; }
  // Callers ask for the error only after the bool test has failed, which it never does here, so
  // the compiler may remove that branch entirely.
  [[noreturn]] CoreError& error() const { __builtin_unreachable(); }
};

// The reads of one item's numbers. With all 19 present (kFull) no read can fail, so the checks and the
// error paths compile away; a shorter list fails at the first missing field, in the order of the reads.
template <bool kFull>
class Fields {
 public:
  explicit Fields(misc::Numbers n) : n_(n) {}

  std::size_t size() const { return n_.size(); }
  // Unchecked: for the first four numbers (every list that reaches the reads has them) and for indexes the
  // caller has checked against size().
  std::int64_t operator[](std::size_t i) const { return n_[i]; }

  auto at(std::size_t i, std::string_view name) const {
    // The two branches return different types, which `auto` allows only because `if constexpr`
    // discards the other one.
    if constexpr (kFull) {
      return Present<std::int64_t>{n_[i]};
    } else {
      return misc::get_at(n_, i, name);
    }
  }
  template <class T>
  auto narrow(std::size_t i, std::string_view name, T fallback) const {
    if constexpr (kFull) {
      const std::int64_t v = n_[i];
      if constexpr (std::is_unsigned_v<T>) {
        // The sign is tested before the cast, because -1 cast to unsigned is 2^64 - 1, which a
        // 64-bit T would accept.
        if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()) [[likely]]
          return Present<T>{static_cast<T>(v)};
      } else {
        if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) [[likely]]
          return Present<T>{static_cast<T>(v)};
      }
      return Present<T>{misc::narrow_or_warn<T>(v, name, fallback)};
    } else {
      return misc::narrow_at<T>(n_, i, name, fallback);
    }
  }

 private:
  misc::Numbers n_;
};

// Kinds 1 to 10 and their item types.
constexpr ItemKind kPlainKinds[] = {
    ItemKind::Weapon, ItemKind::Shield, ItemKind::BreastPlate, ItemKind::FootWear, ItemKind::Gloves,
    ItemKind::Hat,    ItemKind::Belt,   ItemKind::Amulet,      ItemKind::Ring,     ItemKind::Talisman};

// The types of raw types 11 and up; out of line, so that the frame of its result stays out of the common
// path of the equipment kinds.
template <bool kFull>
[[gnu::noinline]] Result<ItemType> other_kind(const Fields<kFull>& n, std::uint8_t raw) {
  const std::int64_t sub = n[3];
  switch (raw) {
    case 11: {
      // Only the low 16 bits choose the kind, so 65556 (65536 + 20) is a ToiletKey just as 20 is.
      const std::int64_t g = sub & 0xFFFF;
      ItemType t;
      if ((g >= 1 && g <= 11) || g == 17 || g == 19 || g == 22 || g == 69 || g == 70) {
        t = ItemType::of(ItemKind::DungeonKey);
        t.id = static_cast<std::uint32_t>(g);
      } else if (g == 20) {
        t = ItemType::of(ItemKind::ToiletKey);
      } else if ((g >= 51 && g <= 64) || g == 67 || g == 68) {
        t = ItemType::of(ItemKind::DungeonKey);
        t.id = static_cast<std::uint32_t>(g);
        // Shadow keys share the DungeonKey kind and keep their own number as id; this flag tells
        // them apart.
        t.shadow_key = true;
      } else if (g == 10000) {
        t = ItemType::of(ItemKind::EpicItemBag);
      } else {
        // Every number not listed above is a shard piece, so a new key number would show up as a
        // shard without any warning.
        t = ItemType::of(ItemKind::Shard);
        t.piece = static_cast<std::uint32_t>(g);
      }
      return t;
    }
    case 12: {
      // Only the low byte counts: 272 is 256 + 16 and reads as potion 16. Potions take 1 to 16 and
      // resources 17 to 21, so the order of the two tests does not matter.
      const std::int64_t r = sub & 0xFF;
      if (auto p = Potion::from_code(r)) {
        ItemType t = ItemType::of(ItemKind::Potion);
        t.potion = *p;
        return t;
      }
      if (r >= 17 && r <= 21) {
        ItemType t = ItemType::of(ItemKind::Resource);
        t.resource = static_cast<ResourceType>(r);
        return t;
      }
      // The item is kept with an unknown type instead of failing the whole list. 0 is reported as
      // a bad potion, 22 and up as a bad resource.
      return Item::unknown_type_fallback(raw, r == 0 ? "potion type" : "resource type");
    }
    case 13:
      return ItemType::of(ItemKind::Scrapbook);
    case 15: {
      // Number 16 is read twice: in full width for the type lookup, which logs it, and then
      // narrowed for the gem. A power that does not fit becomes 0, but the gem stays.
      auto power = n.at(16, "gem pwr");
      if (!power) return fail(power.error());
      auto typ = Item::gem_type_from_number(sub, *power);
      if (!typ) return Item::unknown_type_fallback(raw, "gem type");
      auto value = n.template narrow<std::uint32_t>(16, "gem pwr", 0);
      if (!value) return fail(value.error());
      ItemType t = ItemType::of(ItemKind::Gem);
      t.gem = Gem{*typ, *value};
      return t;
    }
    case 16: {
      // Eggs, special eggs and fruits each take five consecutive numbers, one per habitat: 33 is a
      // Fruit with habitat 33 - 31 = 2.
      const std::int64_t e = sub & 0xFFFF;
      PetItemType p;
      if (e >= 1 && e <= 5) {
        p = {PetItemType::Kind::Egg, habitat(e - 1)};
      } else if (e >= 11 && e <= 15) {
        p = {PetItemType::Kind::SpecialEgg, habitat(e - 11)};
      } else if (e == 21) {
        p = {PetItemType::Kind::GoldenEgg, HabitatType::Shadow};
      } else if (e == 22) {
        p = {PetItemType::Kind::Nest, HabitatType::Shadow};
      } else if (e >= 31 && e <= 35) {
        p = {PetItemType::Kind::Fruit, habitat(e - 31)};
      } else {
        return Item::unknown_type_fallback(raw, "pet item");
      }
      ItemType t = ItemType::of(ItemKind::PetItem);
      t.pet_item = p;
      return t;
    }
    case 17:
      return ItemType::of((sub & 0xFFFF) == 4 ? ItemKind::Gral : ItemKind::QuickSandGlass);
    case 18:
      return ItemType::of(ItemKind::HeartOfDarkness);
    case 19:
      return ItemType::of(ItemKind::WheelOfFortune);
    case 20:
      return ItemType::of(ItemKind::Mannequin);
    default:
      // Reached by raw type 14 and by those from 21 up. 0 does not get here, since the callers
      // treat it as an empty place or an error before reading further.
      return Item::unknown_type_fallback(raw, "main ident");
  }
}

// Sets the type of a default item.
template <bool kFull>
Outcome decide_kind(const Fields<kFull>& n, std::uint8_t raw, ItemType& t) {
  // For these kinds only the fields that the kind needs are written, so `t` must still be a
  // default type. Raw 1 picks the first table entry, Weapon, and raw 10 the last, Talisman.
  if (raw >= 1 && raw <= 10) {
    t.kind = kPlainKinds[raw - 1];
    if (t.kind == ItemKind::Weapon) {
      auto lo = n.template narrow<std::uint32_t>(5, "weapon min dmg", 0);
      if (!lo) return fail(lo.error());
      auto hi = n.template narrow<std::uint32_t>(6, "weapon min dmg", 0);
      if (!hi) return fail(hi.error());
      t.min_dmg = *lo;
      t.max_dmg = *hi;
    } else if (t.kind == ItemKind::Shield) {
      auto block = n.template narrow<std::uint32_t>(5, "shield block chance", 0);
      if (!block) return fail(block.error());
      t.block_chance = *block;
    }
    return {};
  }
  auto other = other_kind(n, raw);
  if (!other) return fail(other.error());
  t = *other;
  return {};
}

// Amulets, rings, talismans and all non-equipment have no class, so the thousands of their model
// number are not read as one.
bool has_class(ItemKind k) {
  return k == ItemKind::Hat || k == ItemKind::BreastPlate || k == ItemKind::Gloves ||
         k == ItemKind::FootWear || k == ItemKind::Weapon || k == ItemKind::Belt || k == ItemKind::Shield;
}

// Reads one attribute pair into the item; the warnings say why a pair is skipped.
void apply_attribute_pair(Item& item, std::int64_t code, std::int64_t value, std::int64_t sub) {
  if (code < 0) {
    kItemsLog.warn("Invalid attribute typ: {}, {}", code, value);
    return;
  }
  if (value < 0 || value > 0xFFFFFFFFll) {
    kItemsLog.warn("Invalid attribute value: {}, {}", code, value);
    return;
  }
  const auto v = static_cast<std::uint32_t>(value);
  auto add = [&](std::initializer_list<AttributeType> types) {
    for (AttributeType t : types)
      item.attributes[t] = saturating_add(item.attributes[t], v);
  };
  using A = AttributeType;
  // Code 0 is an unused pair. The value has been checked by now, so a 0 with a negative value
  // still logs a warning.
  if (code == 0) return;
  if (code >= 1 && code <= 5) {
    add({static_cast<A>(code)});
  } else if (code == 6) {
    // Codes 6 and 21 to 23 spread one value over several attributes in full: code 21 with value 10
    // adds 10 each to Strength, Constitution and Luck.
    add({A::Strength, A::Dexterity, A::Intelligence, A::Constitution, A::Luck});
  } else if (code == 21) {
    add({A::Strength, A::Constitution, A::Luck});
  } else if (code == 22) {
    add({A::Dexterity, A::Constitution, A::Luck});
  } else if (code == 23) {
    add({A::Intelligence, A::Constitution, A::Luck});
  } else if (code >= 31 && code <= 42) {
    // Codes 31 to 42 are runes, whose value must fit in 8 bits; one of 300 is dropped with a
    // warning. An item holds one rune, so a later pair replaces an earlier one.
    if (v < 256) {
      item.rune = Rune{static_cast<RuneType>(code), static_cast<std::uint8_t>(v)};
    } else {
      kItemsLog.warn("Rune value too big for a u8: {}", v);
    }
  } else {
    kItemsLog.warn("Unhandled item val: {} -> {} for {} {}", code, value, kind_name(item.typ.kind), sub);
  }
}

// The raw type of an item's numbers (0: no item), or the error of a list too short for any item.
[[gnu::always_inline]] inline Result<std::uint8_t> raw_type(misc::Numbers n) {
  if (n.empty()) return fail(CoreError::response_too_short("item type", 0, misc::list_text(n)));
  // Four numbers are required even for an empty place, because this check comes before the type is
  // looked at. It is what allows the later unchecked reads of the first four.
  if (n.size() < 4) return fail(CoreError::response_too_short("item sub type", 3, misc::list_text(n)));
  return static_cast<std::uint8_t>(n[0] & 0xFF);
}

// Fills a default item from the numbers of one item of raw type `raw` (not 0), in place: an item is a few
// hundred bytes, and the lists hold dozens.
template <bool kFull>
Outcome fill_item(const Fields<kFull> n, std::uint8_t raw, Item& item) {
  // The type must come first: the class, the color and the attribute warnings below depend on it.
  if (auto typ = decide_kind(n, raw, item.typ); !typ) return fail(typ.error());

  auto ench = n.at(2, "item enchantment");
  if (!ench) return fail(ench.error());
  // 0, the usual value, is no enchantment's number.
  if (*ench != 0) item.enchantment = from_number<EnchantmentType>(*ench);
  if (!item.enchantment) misc::maybe_new("item enchantment", *ench);

  auto slot = n.at(1, "gem slot val");
  if (!slot) return fail(slot.error());
  auto power = n.at(16, "gem pwr");
  if (!power) return fail(power.error());
  const std::int64_t x = *slot;
  const std::int64_t p = *power;
  // 0 means no slot and 1 an empty one. From 10 to 40 the last digit decides: 23 holds gem type 3,
  // while 27 to 29 leave the slot empty. Any other number is logged and counts as an empty slot,
  // but a power out of range leaves the item with no slot at all.
  if (x == 1) {
    item.gem_slot = GemSlot{};
  } else if (x != 0) {
    if (p < 0 || p > 0xFFFFFFFFll) {
      kItemsLog.warn("Invalid gem power {}", p);
    } else if (x >= 10 && x <= 40) {
      GemSlot& s = item.gem_slot.emplace();
      if (x % 10 < 7) s.filled = Gem{static_cast<GemType>(x % 10), static_cast<std::uint32_t>(p)};
    } else {
      kItemsLog.warn("Unknown gem: {} - {}", x, p);
      item.gem_slot = GemSlot{};
    }
  }

  // The low 16 bits hold the class in the thousands and the model below them: 2005 is class 2,
  // model 5. Classes past 12 are only logged, and `class_` keeps its default.
  const std::int64_t model = n[3] & 0xFFFF;
  if (has_class(item.typ.kind)) {
    if (model < 13000) {
      item.class_ = static_cast<Class>(model / 1000);
    } else {
      misc::note_new("item class", model / 1000);
    }
  }

  auto price = n.template narrow<std::uint32_t>(13, "item price", kNoPrice);
  if (!price) return fail(price.error());
  item.price = *price;

  // The codes are at 7 to 9 and their values at 10 to 12, so pair k is numbers 7 + k and 10 + k.
  for (std::size_t k = 0; k < 3; ++k) {
    auto code = n.at(7 + k, "item atr typ");
    if (!code) return fail(code.error());
    auto value = n.at(10 + k, "item atr val");
    if (!value) return fail(value.error());
    // Shortcut for the usual single attribute; it must give the same result as the branch for
    // codes 1 to 5 in `apply_attribute_pair`.
    if (*code >= 1 && *code <= 5 && *value >= 0 && *value <= 0xFFFFFFFFll) [[likely]] {
      auto& attribute = item.attributes[static_cast<AttributeType>(*code)];  // a single attribute
      attribute = saturating_add(attribute, static_cast<std::uint32_t>(*value));
    } else {
      apply_attribute_pair(item, *code, *value, n[3]);
    }
  }

  item.model_id = static_cast<std::uint16_t>(model % 1000);

  item.color = 1;
  // The color comes from the sum of numbers 5 to 12: a sum of 36 gives 36 % 5 + 1 = 2. Models from
  // 50 up and talismans keep color 1. The size test covers the unchecked reads up to index 12.
  if (item.model_id <= 49 && item.typ.kind != ItemKind::Talisman && n.size() >= 13) {
    std::uint64_t sum = 0;  // wraps like the signed sum would, without overflow
#pragma GCC unroll 8
    for (std::size_t i = 5; i <= 12; ++i)
      sum += static_cast<std::uint64_t>(n[i]);
    const std::int64_t c = static_cast<std::int64_t>(sum) % 5 + 1;
    // The remainder of a negative sum is negative or 0, so c can drop to -3; anything below 0
    // becomes 1.
    item.color = (c >= 0 && c <= 255) ? static_cast<std::uint8_t>(c) : 1;
  }

  // Number 5 has a second use here: for a weapon it is also the minimum damage and for a shield
  // the block chance, so an out-of-range value warns twice.
  auto effect = n.template narrow<std::uint32_t>(5, "effect value", 0);
  if (!effect) return fail(effect.error());
  item.type_specific_val = *effect;
  auto mush = n.template narrow<std::uint32_t>(14, "mushroom price", kNoPrice);
  if (!mush) return fail(mush.error());
  item.mushroom_price = *mush;
  // The fallback of 255 lies above the limit of 19 in `upgrade_price`, so an item with an
  // unreadable count gets no upgrade price.
  auto upgrades = n.template narrow<std::uint8_t>(15, "upgrade count", 255);
  if (!upgrades) return fail(upgrades.error());
  item.upgrade_count = *upgrades;
  // In a short list this is the first read after the gem power that can still fail, since number
  // 16 was present: a list of 17 numbers stops here.
  auto quality = n.template narrow<std::uint32_t>(17, "item quality", 0);
  if (!quality) return fail(quality.error());
  item.item_quality = *quality;
  auto washed = n.template narrow<std::int32_t>(18, "is washed", 0);
  if (!washed) return fail(washed.error());
  item.is_washed = *washed != 0;
  // Keeps number 3 whole, with the class and any higher bits, because `command_ident` sends it
  // back in that form. A negative number becomes 0.
  auto full = n.template narrow<std::uint32_t>(3, "raw model id", 0);
  if (!full) return fail(full.error());
  item.full_model_id = *full;
  return {};
}

Outcome fill_item(misc::Numbers n, std::uint8_t raw, Item& item) {
  // Callers may pass everything from the item's start to the end of the list, so the numbers of
  // the items after it are cut off first.
  n = n.first(std::min<std::size_t>(n.size(), 19));
  if (n.size() == 19) [[likely]]
    return fill_item(Fields<true>(n), raw, item);
  return fill_item(Fields<false>(n), raw, item);
}

// Parses the item at the start of `n` into `slot`: empty for raw type 0.
[[gnu::always_inline]] inline Outcome parse_into(misc::Numbers n, std::optional<Item>& slot) {
  KORVA_READ(raw, raw_type(n));
  if (*raw == 0) {
    slot.reset();
    return {};
  }
  // Copying the blank item in clears whatever the slot held, so no rune, gem slot or attribute of
  // an earlier item survives.
  return fill_item(n, *raw, slot.emplace(kBlankItem));
}

}  // namespace

void AttributeMap::update_from_list(misc::Numbers numbers) {
  // A list shorter than five leaves the remaining attributes as they were; a number out of range
  // sets its attribute to 0.
  for (std::size_t k = 0; k < 5 && k < numbers.size(); ++k)
    values[k] = misc::narrow_or_warn<std::uint32_t>(numbers[k], "attribute val", 0);
}

std::string_view kind_name(ItemType::Kind kind) {
#define KORVA_ITEM_KIND_NAME(k) #k,
  static constexpr std::string_view kNames[] = {KORVA_ITEM_KINDS(KORVA_ITEM_KIND_NAME)};
#undef KORVA_ITEM_KIND_NAME
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view kind_name(PetItemType::Kind kind) {
  // Indexed by the enum's value, so the names must stay in the order of the enum.
  static constexpr std::string_view kNames[] = {"Egg", "SpecialEgg", "GoldenEgg", "Nest", "Fruit"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::optional<Potion> Potion::from_code(std::int64_t code) {
  // Codes 1 to 15 run through five types for each of three sizes: code 8 gives size 7 / 5 = 1 and
  // type 7 % 5 = 2. Code 16 stands outside this grid.
  if (code >= 1 && code <= 15) {
    const auto size = static_cast<PotionSize>((code - 1) / 5);
    return Potion{static_cast<PotionType>((code - 1) % 5), size, std::nullopt};
  }
  if (code == 16) return Potion{PotionType::EternalLife, PotionSize::Large, std::nullopt};
  return std::nullopt;
}

std::array<std::optional<Potion>, 3> Potion::active_from_list(misc::Numbers numbers,
                                                              std::int64_t server_time_offset) {
  std::array<std::optional<Potion>, 3> out;
  // Lists of nine numbers or fewer give three empty places, although only numbers 1 to 6 are read:
  // the codes at 1 to 3 and their expiry times at 4 to 6.
  if (numbers.size() <= 9) return out;
  for (std::size_t k = 0; k < 3; ++k) {
    auto p = from_code(numbers[1 + k]);
    // An unknown code leaves its own place empty, and the potions after it do not move up.
    if (!p) continue;
    p->expires = to_local_time(server_time_offset, numbers[4 + k], "potion exp");
    out[k] = p;
  }
  return out;
}

std::optional<GemType> Item::gem_type_from_number(std::int64_t code, std::int64_t gem_power) {
  // Codes up to 1 and last digits 7 to 9 give no type silently; only codes from 2 to 9 and above
  // 40 are logged. `gem_power` serves that log line alone.
  if (code <= 1) return std::nullopt;
  if (code >= 10 && code <= 40) {
    if (code % 10 < 7) return static_cast<GemType>(code % 10);
    return std::nullopt;
  }
  kItemsLog.warn("Unknown gem: {} - {}", code, gem_power);
  return std::nullopt;
}

ItemType Item::unknown_type_fallback(std::uint8_t raw_type, std::string_view name) {
  kItemsLog.warn("Could not parse item of type {}: {} is faulty", raw_type, name);
  // Keeping the raw number lets `command_type_code` return it unchanged for a type that is not
  // known here.
  return ItemType::unknown(raw_type);
}

Result<std::uint16_t> Item::model_id_from_list(misc::Numbers numbers) {
  auto sub = misc::get_at(numbers, 3, "item model id");
  if (!sub) return fail(sub.error());
  // The same derivation as in `fill_item`, for callers that need only the model: 2005 gives 5.
  return static_cast<std::uint16_t>((*sub & 0xFFFF) % 1000);
}

Result<std::optional<Item>> Item::parse(misc::Numbers n) {
  std::optional<Item> item;
  // Raw type 0 succeeds with an empty optional, so callers must tell "no item" from an error.
  KORVA_READ(done, parse_into(n, item));
  return item;
}

// The way back from `decide_kind` and `other_kind`: kinds that were split out of one raw type,
// such as Shard and the keys, share its number again.
std::uint8_t command_type_code(const ItemType& typ) {
  switch (typ.kind) {
    case ItemKind::Weapon:
      return 1;
    case ItemKind::Shield:
      return 2;
    case ItemKind::BreastPlate:
      return 3;
    case ItemKind::FootWear:
      return 4;
    case ItemKind::Gloves:
      return 5;
    case ItemKind::Hat:
      return 6;
    case ItemKind::Belt:
      return 7;
    case ItemKind::Amulet:
      return 8;
    case ItemKind::Ring:
      return 9;
    case ItemKind::Talisman:
      return 10;
    case ItemKind::Shard:
    case ItemKind::DungeonKey:
    case ItemKind::ToiletKey:
    case ItemKind::EpicItemBag:
      return 11;
    case ItemKind::Potion:
    case ItemKind::Resource:
      return 12;
    case ItemKind::Scrapbook:
      return 13;
    case ItemKind::Gem:
      return 15;
    case ItemKind::PetItem:
      return 16;
    case ItemKind::QuickSandGlass:
    case ItemKind::Gral:
      return 17;
    case ItemKind::HeartOfDarkness:
      return 18;
    case ItemKind::WheelOfFortune:
      return 19;
    case ItemKind::Mannequin:
      return 20;
    case ItemKind::Unknown:
      return typ.raw;
  }
  return typ.raw;
}

command::ItemCommandIdent Item::command_ident() const {
  return command::ItemCommandIdent{command_type_code(typ), full_model_id, price, mushroom_price};
}

std::optional<std::pair<std::int64_t, std::int64_t>> Item::upgrade_price() const {
  if (upgrade_count > 19 || !typ.is_equipment()) return std::nullopt;
  int count = 0;
  std::uint32_t largest = 0;
  for (std::uint32_t v : attributes.values) {
    if (v != 0) ++count;
    largest = std::max(largest, v);
  }
  double base = largest;
  // Four or five attributes raise the base by a fifth, and a Mage's or Scout's weapon then halves
  // it; the halving is made up for by doubling both results at the end.
  if (count > 3) base *= 1.2;
  const bool two_handed = typ.kind == ItemKind::Weapon && (class_ == Class::Mage || class_ == Class::Scout);
  if (two_handed) base *= 0.5;
  double rounded = (count == 1 && base > 66) ? std::ceil(base * 0.75) : std::round(base);
  // One attribute of 100 on an item not yet upgraded: the base is cut to 75, 75 to the power 1.2
  // is rounded down to 177, and the metal price is 150 * 177 / 100, rounded down to 265.
  const double scale = std::floor(std::pow(rounded, 1.2));
  const double unit = count == 1 ? 25 : count == 2 ? 50 : 75;
  const int k = upgrade_count;
  double metal_factor, arcane_factor;
  if (k == 0) {
    metal_factor = 150;
    arcane_factor = 0;
  } else if (k == 1) {
    metal_factor = 200;
    arcane_factor = 1;
  } else if (k <= 7) {
    metal_factor = 50.0 * k + 150;
    arcane_factor = unit * (k - 1);
  } else if (k == 8) {
    metal_factor = 600;
    arcane_factor = unit * 8;
  } else if (k == 9) {
    metal_factor = 750;
    arcane_factor = unit * 10;
  } else {
    metal_factor = 50.0 * k + 300;
    arcane_factor = unit * (2 * k - 8);
  }
  auto metal = static_cast<std::int64_t>(std::floor(metal_factor * scale / 100));
  auto arcane = static_cast<std::int64_t>(std::floor(arcane_factor * scale / 100));
  // Doubling comes after the rounding, so these weapons always have even prices.
  if (two_handed) {
    metal *= 2;
    arcane *= 2;
  }
  return std::pair{std::max<std::int64_t>(metal, 0), std::max<std::int64_t>(arcane, 0)};
}

Result<Equipment> Equipment::parse(misc::Numbers numbers) {
  Equipment e;
  KORVA_READ(done, read_equipment(numbers, e));
  return e;
}

// Once the length is a multiple of 19, every item has its 19 numbers and no read can fail, so the slots
// are filled in place.
Result<void> read_equipment(misc::Numbers numbers, Equipment& out) {
  // Checked before `out` is touched, so a bad length leaves the old equipment in place. An empty
  // list passes and clears every slot.
  if (numbers.size() % 19 != 0)
    return fail(CoreError::parse_failed("Invalid Equipment", misc::list_text(numbers)));
  // Groups past the tenth are ignored, as there are only ten slots to fill.
  const std::size_t groups = std::min<std::size_t>(numbers.size() / 19, 10);
  for (std::size_t i = 0; i < groups; ++i) {
    KORVA_READ(done, parse_into(numbers.subspan(i * 19, 19), out.slots[i]));
  }
  // With fewer than ten groups, the slots left over may still hold items from an earlier answer.
  for (std::size_t i = groups; i < out.slots.size(); ++i)
    out.slots[i].reset();
  return {};
}

Item placeholder_item() {
  Item item;
  item.typ = ItemType::unknown(0);
  item.price = kNoPrice;
  item.mushroom_price = kNoPrice;
  return item;
}

Shop Shop::placeholder() {
  Shop s;
  s.typ = ShopType::Magic;
  s.items.fill(placeholder_item());
  return s;
}

Result<Shop> Shop::parse(misc::Numbers numbers, ShopType typ) {
  Shop shop;
  shop.typ = typ;
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t start = 19 * k;
    if (start >= numbers.size())
      return fail(CoreError::response_too_short("shop item", start, misc::list_text(numbers)));
    KORVA_READ(raw, raw_type(numbers.subspan(start)));
    // A shop has no empty places, so raw type 0 is an error here, while equipment and backpacks
    // read it as an empty slot.
    if (*raw == 0) return fail(CoreError::parse_failed("shop item", misc::list_text(numbers.subspan(start))));
    KORVA_READ(done, fill_item(numbers.subspan(start), *raw, shop.items[k]));
  }
  return shop;
}

// Six items with all their numbers and none of raw type 0: nothing can fail, so the shop is filled in place.
// Anything else takes the reads that name the failing item.
Result<void> read_shop(misc::Numbers numbers, ShopType typ, Shop& out) {
  // The length is tested first because the loop reads up to index 95 unchecked.
  bool whole = numbers.size() >= 6 * 19;
  for (std::size_t k = 0; whole && k < 6; ++k)
    whole = (numbers[19 * k] & 0xFF) != 0;
  if (!whole) {
    // Parsing into a separate shop means that `out` is replaced only after all six items have been
    // read.
    KORVA_READ(shop, Shop::parse(numbers, typ));
    out = std::move(*shop);
    return {};
  }
  out.typ = typ;
  for (std::size_t k = 0; k < 6; ++k) {
    const misc::Numbers n = numbers.subspan(19 * k, 19);
    // `fill_item` leaves some fields alone, such as the gem slot when there is none, so the
    // previous item must be wiped first.
    out.items[k] = kBlankItem;
    KORVA_READ(done, fill_item(n, static_cast<std::uint8_t>(n[0] & 0xFF), out.items[k]));
  }
  return {};
}

Result<Backpack> Inventory::parse_backpack(misc::Numbers numbers) {
  Backpack out;
  out.reserve(numbers.size() / 19);
  KORVA_READ(done, read_backpack(numbers, out));
  return out;
}

// Every item has its 19 numbers, so no read can fail.
Result<void> read_backpack(misc::Numbers numbers, Backpack& out) {
  // Numbers that do not complete a group of 19 are ignored: 40 numbers give two places. Empty
  // places stay in the list, so an item's index is still its position in the backpack.
  const std::size_t groups = numbers.size() / 19;
  out.resize(groups);
  for (std::size_t i = 0; i < groups; ++i) {
    KORVA_READ(done, parse_into(numbers.subspan(i * 19, 19), out[i]));
  }
  return {};
}

}  // namespace korva_sf_core::gamestate
