/*
 * Checks that number lists become the right items, equipment, shops, backpacks, potions and
 * prices, with the right errors and log lines. Item cases start from raw_item, which fills one
 * 19-number block, and go through parsed, which runs Item::parse and unwraps the result. List
 * tests join such blocks end to end to try whole, short and overlong lists. The last test runs the
 * by-value parsers and the in-place readers over the same random lists and demands equal results,
 * errors and logs.
 */
#include "core/gamestate/items.h"

#include <gtest/gtest.h>

#include "core/base/misc.h"
#include "core/gamestate/item_lists.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using K = ItemType::Kind;
using Nums = std::vector<std::int64_t>;

// 19 numbers of one item: type, sub type and a few chosen places; the rest 0.
Nums raw_item(std::int64_t type, std::int64_t sub,
              std::initializer_list<std::pair<int, std::int64_t>> set = {}) {
  // Places the tests set by index: 0 type, 1 gem slot code, 2 enchantment, 3 sub type, 5 and 6
  // weapon damage, 7 to 9 attribute codes paired with values at 10 to 12, 13 price, 14 mushroom
  // price, 15 upgrade count, 16 gem power, 17 quality, 18 washed.
  Nums n(19, 0);
  n[0] = type;
  n[3] = sub;
  for (auto [i, v] : set)
    n[static_cast<std::size_t>(i)] = v;
  return n;
}

// A failed parse or an empty item is reported by a non-fatal check and gives a default Item, so
// the calling test runs on instead of dereferencing nothing.
Item parsed(const Nums& n) {
  auto r = Item::parse(n);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  EXPECT_TRUE(r && *r);
  return r && *r ? **r : Item{};
}

TEST(Item, ShortSlicesAndEmptyItem) {
  EXPECT_EQ(Item::parse(Nums{}).error(), CoreError::response_too_short("item type", 0, "[]"));
  // The sub type at place 3 is read before type 0 counts as an empty item, so three zeros are an
  // error while four, below, are valid.
  EXPECT_EQ(Item::parse(Nums{0, 0, 0}).error(),
            CoreError::response_too_short("item sub type", 3, "[0, 0, 0]"));
  auto none = Item::parse(Nums{0, 0, 0, 0});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A real item needs all 19 numbers; the first missing one is named.
  EXPECT_EQ(Item::parse(Nums{6, 0, 0, 1001}).error().name(), "gem pwr");
}

TEST(Item, FirstMissingFieldOfEveryLength) {
  // The fields are read in one order; a list cut short fails at the first one it lacks.
  auto missing = [](std::int64_t type, std::size_t length) {
    Nums n = raw_item(type, 1001, {{16, 3}});
    n.resize(length);
    auto r = Item::parse(n);
    return r ? std::string("read") : std::string(r.error().name()) + "@" + std::to_string(r.error().index());
  };
  for (std::size_t length = 4; length <= 19; ++length) {
    // Places 7 to 15 are never named as missing, because gem power at 16 is read ahead of them: a
    // list of 8 numbers fails with "gem pwr@16".
    const std::string later = length <= 16 ? "gem pwr@16" : length == 17 ? "item quality@17" : "is washed@18";
    const std::string want = length == 19 ? "read" : later;
    // A weapon needs places 5 and 6, and the error uses the same name for both, so only the index
    // tells them apart: 4 or 5 numbers give index 5, 6 numbers give index 6.
    EXPECT_EQ(missing(1, length),
              length <= 6 ? "weapon min dmg@" + std::to_string(length == 6 ? 6 : 5) : want)
        << length;
    EXPECT_EQ(missing(2, length), length <= 5 ? "shield block chance@5" : want) << length;
    EXPECT_EQ(missing(6, length), want) << length;
    EXPECT_EQ(missing(15, length), length <= 16 ? "gem pwr@16" : want) << length;
  }
  // Numbers past the 19th belong to the next item.
  Nums longer = raw_item(1, 1001, {{5, 10}, {6, 20}, {13, 77}});
  longer.insert(longer.end(), {9, 9, 9});
  EXPECT_EQ(parsed(longer), parsed(raw_item(1, 1001, {{5, 10}, {6, 20}, {13, 77}})));
}

TEST(Item, NoEnchantment) {
  LogCapture logs;
  EXPECT_FALSE(from_number<EnchantmentType>(0));
  EXPECT_FALSE(parsed(raw_item(6, 0, {{2, 0}})).enchantment);
  EXPECT_FALSE(parsed(raw_item(6, 0, {{2, -1}})).enchantment);
  EXPECT_TRUE(logs.messages("korva_sf_core::misc", log::Level::Debug).empty());
  EXPECT_FALSE(parsed(raw_item(6, 0, {{2, 12}})).enchantment);
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Debug),
            std::vector<std::string>{"There might be a new item enchantment -> 12"});
}

TEST(Item, Kinds) {
  LogCapture logs;
  struct Case {
    std::int64_t type, sub;
    K kind;
  };
  // 257 leaves 1 in its low 8 bits and must read as a weapon; 65556 leaves 20 in its low 16 bits
  // and must read as a toilet key. Unlisted types and sub types come back as Unknown, not as
  // errors.
  const Case cases[] = {
      {256 + 1, 0, K::Weapon},     {2, 0, K::Shield},
      {3, 0, K::BreastPlate},      {6, 0, K::Hat},
      {10, 0, K::Talisman},        {11, 65536 + 20, K::ToiletKey},
      {11, 10000, K::EpicItemBag}, {11, 65, K::Shard},
      {11, 3, K::DungeonKey},      {11, 52, K::DungeonKey},
      {12, 7, K::Potion},          {12, 16, K::Potion},
      {12, 19, K::Resource},       {12, 0, K::Unknown},
      {12, 30, K::Unknown},        {13, 0, K::Scrapbook},
      {14, 0, K::Unknown},         {15, 22, K::Gem},
      {15, 5, K::Unknown},         {16, 3, K::PetItem},
      {16, 40, K::Unknown},        {17, 4, K::Gral},
      {17, 5, K::QuickSandGlass},  {18, 0, K::HeartOfDarkness},
      {19, 0, K::WheelOfFortune},  {20, 0, K::Mannequin},
      {21, 0, K::Unknown},
  };
  for (const auto& c : cases) {
    Item item = parsed(raw_item(c.type, c.sub, {{16, 300}}));
    EXPECT_EQ(item.typ.kind, c.kind) << c.type << "/" << c.sub;
  }
  Item shard = parsed(raw_item(11, 65));
  EXPECT_EQ(shard.typ.piece, 65u);
  Item shadow = parsed(raw_item(11, 52));
  EXPECT_TRUE(shadow.typ.shadow_key);
  EXPECT_EQ(shadow.typ.id, 52u);
  Item medium = parsed(raw_item(12, 7));
  EXPECT_EQ(medium.typ.potion, (Potion{PotionType::Dexterity, PotionSize::Medium, std::nullopt}));
  Item eternal = parsed(raw_item(12, 16));
  EXPECT_EQ(eternal.typ.potion, (Potion{PotionType::EternalLife, PotionSize::Large, std::nullopt}));
  Item souls = parsed(raw_item(12, 19));
  EXPECT_EQ(souls.typ.resource, ResourceType::Souls);
  EXPECT_EQ(souls.typ.amount, 0u);
  EXPECT_EQ(parsed(raw_item(12, 0)).typ.raw, 12);
  Item gem = parsed(raw_item(15, 22, {{16, 300}}));
  EXPECT_EQ(gem.typ.gem, (Gem{GemType::Intelligence, 300}));
  Item egg = parsed(raw_item(16, 3));
  EXPECT_EQ(egg.typ.pet_item, (PetItemType{PetItemType::Kind::Egg, HabitatType::Earth}));
  Item weapon = parsed(raw_item(1, 1001, {{5, 10}, {6, 20}}));
  EXPECT_EQ(weapon.typ.min_dmg, 10u);
  EXPECT_EQ(weapon.typ.max_dmg, 20u);
  EXPECT_EQ(weapon.class_, Class::Mage);
  const auto warnings = logs.messages("korva_sf_core::gamestate::items", log::Level::Warn);
  EXPECT_NE(
      std::find(warnings.begin(), warnings.end(), "Could not parse item of type 12: potion type is faulty"),
      warnings.end());
  EXPECT_NE(
      std::find(warnings.begin(), warnings.end(), "Could not parse item of type 21: main ident is faulty"),
      warnings.end());
}

TEST(Item, GemSlots) {
  LogCapture logs;
  struct Case {
    std::int64_t code, power;
    std::optional<GemSlot> slot;
    std::size_t warnings;
  };
  // Code 0 means no socket and 1 an empty one; 17 gives an empty socket silently, 5 with a
  // warning. A power of 2^32 does not fit the gem's 32-bit value, and then the item has no socket
  // at all rather than an empty one.
  const Case cases[] = {
      {0, 300, std::nullopt, 0},
      {1, 300, GemSlot{}, 0},
      {22, 300, GemSlot{Gem{GemType::Intelligence, 300}}, 0},
      {25, 300, GemSlot{Gem{GemType::All, 300}}, 0},
      {17, 300, GemSlot{}, 0},
      {5, 300, GemSlot{}, 1},
      {22, 1ll << 32, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    logs.clear();
    Item item = parsed(raw_item(6, 0, {{1, c.code}, {16, c.power}}));
    EXPECT_EQ(item.gem_slot, c.slot) << c.code;
    EXPECT_EQ(logs.messages("korva_sf_core::gamestate::items", log::Level::Warn).size(), c.warnings)
        << c.code;
  }
}

TEST(Item, AttributesRunesAndDefaults) {
  LogCapture logs;
  // Code 6 at place 7 adds its value 10, from place 10, to all five attributes; code 21 at place 8
  // adds 5, from place 11, to the first and the last two.
  Item item = parsed(raw_item(6, 0, {{7, 6}, {8, 21}, {10, 10}, {11, 5}}));
  EXPECT_EQ(item.attributes.values, (std::array<std::uint32_t, 5>{15, 10, 10, 15, 15}));
  // Two rune codes in one item: 31 with value 5 comes first, 40 with value 7 second, and the later
  // one is kept.
  Item runes = parsed(raw_item(6, 0, {{7, 31}, {8, 40}, {10, 5}, {11, 7}}));
  EXPECT_EQ(runes.rune, (Rune{RuneType::FireDamage, 7}));
  Item big = parsed(raw_item(6, 0, {{7, 31}, {10, 256}, {8, -1}, {9, 99}}));
  EXPECT_FALSE(big.rune);
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::items", log::Level::Warn),
            (std::vector<std::string>{"Rune value too big for a u8: 256", "Invalid attribute typ: -1, 0",
                                      "Unhandled item val: 99 -> 0 for Hat 0"}));
  // Out-of-range numbers take their field's default.
  Item d = parsed(raw_item(6, 0, {{13, -1}, {14, 1ll << 33}, {15, 300}, {17, -3}, {18, 1ll << 40}}));
  // The default differs by field: prices become the largest 32-bit value, the upgrade count 255,
  // quality 0. A count of 255 is past 19, so upgrade_price gives no price for such an item.
  EXPECT_EQ(d.price, 0xFFFFFFFFu);
  EXPECT_EQ(d.mushroom_price, 0xFFFFFFFFu);
  EXPECT_EQ(d.upgrade_count, 255);
  EXPECT_EQ(d.item_quality, 0u);
  EXPECT_FALSE(d.is_washed);
  EXPECT_FALSE(parsed(raw_item(8, 14000)).class_);  // amulets have no class
  EXPECT_FALSE(parsed(raw_item(6, 13000)).class_);
  Item enchanted = parsed(raw_item(6, 0, {{2, 41}}));
  EXPECT_EQ(enchanted.enchantment, EnchantmentType::ManyFeetBoots);
}

TEST(Item, Colour) {
  struct Case {
    std::int64_t type, sub;
    std::initializer_list<std::pair<int, std::int64_t>> set;
    std::uint8_t color;
  };
  // In the second row -9 % 5 is -4 in C++, plus 1 is -3, outside 1 to 5, so colour 1 is taken. In
  // the fourth, 1049 counts as model 49, still within the limit, and gives 1 % 5 + 1 = 2.
  const Case cases[] = {
      {6, 3, {{5, 3}, {12, 4}}, 3},  // (3 + 4) % 5 + 1
      {6, 3, {{5, -9}}, 1},          // negative remainder leaves the range
      {6, 50, {{5, 3}}, 1},          // models above 49 have one colour
      {6, 1049, {{5, 1}}, 2},        // model id 49 of class 1
      {10, 3, {{5, 3}}, 1},          // talismans have one colour
  };
  for (const auto& c : cases)
    EXPECT_EQ(parsed(raw_item(c.type, c.sub, c.set)).color, c.color) << c.sub;
}

TEST(Equipment, ListLengths) {
  // 20 numbers are one item and one number over. Equipment refuses such a list, unlike the
  // backpack, which drops the tail.
  auto bad = Equipment::parse(Nums(20, 0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().name(), "Invalid Equipment");
  Nums eleven;
  for (int i = 0; i < 11; ++i) {
    auto it = raw_item(6, 1000 + i);
    eleven.insert(eleven.end(), it.begin(), it.end());
  }
  auto e = Equipment::parse(eleven);
  ASSERT_TRUE(e);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(e->slots[i]->full_model_id, 1000 + i);
  EXPECT_TRUE(Equipment::parse(Nums{})->slots[0] == std::nullopt);
}

TEST(ShopAndBackpack, Reading) {
  Nums six;
  for (int i = 0; i < 6; ++i) {
    auto it = raw_item(6, 1000 + i);
    six.insert(six.end(), it.begin(), it.end());
  }
  auto shop = Shop::parse(six, ShopType::Weapon);
  ASSERT_TRUE(shop);
  EXPECT_EQ(shop->typ, ShopType::Weapon);
  EXPECT_EQ(shop->items[5].full_model_id, 1005u);
  // Five items are 95 numbers, so the sixth would start at place 95, the index the error reports.
  Nums five(six.begin(), six.begin() + 19 * 5);
  EXPECT_EQ(Shop::parse(five, ShopType::Magic).error().name(), "shop item");
  EXPECT_EQ(Shop::parse(five, ShopType::Magic).error().index(), 95u);
  Nums with_hole = six;
  // Place 19 is the type of the second item, and 0 makes that item empty. A shop has no empty
  // places, so the parse fails, while the backpack below keeps the same hole as an empty entry.
  with_hole[19] = 0;
  EXPECT_TRUE(Shop::parse(with_hole, ShopType::Magic).error().is(CoreError::Kind::ParseFailed));

  Nums pack = six;
  pack[19] = 0;
  pack.push_back(7);  // partial tail
  auto backpack = Inventory::parse_backpack(pack);
  ASSERT_TRUE(backpack);
  ASSERT_EQ(backpack->size(), 6u);
  EXPECT_FALSE((*backpack)[1]);
  EXPECT_TRUE((*backpack)[2]);
}

TEST(Potion, ActiveList) {
  // Nine ones would hold valid potion codes, but the list must have at least ten numbers before it
  // is read.
  EXPECT_EQ(Potion::active_from_list(Nums(9, 1), 0), (std::array<std::optional<Potion>, 3>{}));
  // Code 17 is beyond 16, so the second slot stays empty and the third potion keeps its own
  // position instead of moving up.
  auto p = Potion::active_from_list(Nums{0, 16, 17, 3, 1700000000, 1700000100, 1700000200, 0, 0, 0}, 0);
  ASSERT_TRUE(p[0]);
  EXPECT_EQ(p[0]->typ, PotionType::EternalLife);
  EXPECT_EQ(p[0]->size, PotionSize::Large);
  EXPECT_EQ(p[0]->expires, clock::LocalTime(std::chrono::seconds(1700000000)));
  EXPECT_FALSE(p[1]);
  EXPECT_EQ(p[2]->typ, PotionType::Intelligence);
  EXPECT_EQ(p[2]->size, PotionSize::Small);
}

Item equipment_item(K kind, std::array<std::uint32_t, 5> attrs, std::uint8_t upgrades,
                    std::optional<Class> cls = std::nullopt) {
  Item it;
  it.typ = ItemType::of(kind);
  it.attributes.values = attrs;
  it.upgrade_count = upgrades;
  it.class_ = cls;
  return it;
}

TEST(Item, UpgradePrice) {
  using P = std::optional<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    Item item;
    P price;
  };
  // The first three rows have no price: 20 upgrades is past the limit of 19, and Potion and Gem
  // come after Shield in the kind list, so is_equipment is false for them.
  const Case cases[] = {
      {equipment_item(K::Hat, {100, 0, 0, 0, 0}, 20), std::nullopt},
      {equipment_item(K::Potion, {100, 0, 0, 0, 0}, 0), std::nullopt},
      {equipment_item(K::Gem, {100, 0, 0, 0, 0}, 3), std::nullopt},
      {equipment_item(K::Hat, {100, 0, 0, 0, 0}, 0), P{{265, 0}}},
      {equipment_item(K::Hat, {100, 0, 0, 0, 0}, 1), P{{354, 1}}},
      {equipment_item(K::Hat, {66, 0, 0, 0, 0}, 0), P{{228, 0}}},  // scale 152
      {equipment_item(K::Hat, {100, 40, 0, 0, 0}, 2), P{{627, 125}}},
      {equipment_item(K::Weapon, {200, 40, 0, 0, 0}, 0, Class::Mage), P{{752, 0}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.item.upgrade_price(), c.price)
        << kind_name(c.item.typ.kind) << " " << int(c.item.upgrade_count);
}

TEST(Item, CommandIdent) {
  Item res = equipment_item(K::Resource, {}, 0);
  res.full_model_id = 19;
  res.price = 5;
  res.mushroom_price = 6;
  // A resource goes out under type code 12, the raw type it is parsed from, with full_model_id as
  // the model.
  EXPECT_EQ(res.command_ident(), (command::ItemCommandIdent{12, 19, 5, 6}));
  Item unknown;
  unknown.typ = ItemType::unknown(77);
  EXPECT_EQ(unknown.command_ident().typ, 77);
  EXPECT_EQ(equipment_item(K::Gral, {}, 0).command_ident().typ, 17);
}

// The readers that fill a kept list in place against the by-value readers, on seeded random lists of every
// length around the item boundaries: the same result, error and log lines, and an untouched list on failure.
TEST(ItemLists, InPlaceAsByValue) {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat quickly, so the result comes from the high ones. The
    // bound must not be 0. The fixed seed makes a failure repeatable.
    return (state >> 33) % bound;
  };
  // Values that reach every branch of an item: types, gem slots, attribute codes, out-of-range numbers.
  const std::int64_t kValues[] = {0,     1,     2,   3,   5,          6,          10,        11,
                                  12,    15,    16,  17,  21,         22,         31,        36,
                                  40,    47,    255, 256, 1001,       5003,       12999,     13000,
                                  65535, 65536, -1,  -7,  4294967295, 4294967296, INT64_MIN, INT64_MAX};
  auto random_list = [&](std::size_t length) {
    Nums n(length);
    for (std::size_t i = 0; i < length; ++i) {
      n[i] = kValues[next(std::size(kValues))];
      if (i % 19 == 0 && next(4) != 0) n[i] = static_cast<std::int64_t>(1 + next(20));  // mostly real items
    }
    return n;
  };
  const std::size_t kLengths[] = {0, 3, 4, 18, 19, 20, 38, 57, 95, 113, 114, 115, 133, 190, 209};
  for (int round = 0; round < 400; ++round) {
    const Nums n = random_list(kLengths[next(std::size(kLengths))]);
    // Whole items, 0 to 11 of them, give the lists something to hold beforehand, so a failed read
    // that changes them shows up.
    const Nums before = random_list(19 * next(12));
    const std::string shown = misc::list_text(n);

    LogCapture by_value_logs;
    const auto e_want = Equipment::parse(n);
    const auto s_want = Shop::parse(n, ShopType::Weapon);
    const auto b_want = Inventory::parse_backpack(n);
    // Taken before the old lists are parsed below, as that may log lines of its own; the second
    // capture starts after it for the same reason.
    const auto want_lines = by_value_logs.lines();

    Equipment e = Equipment::parse(before).value_or(Equipment{});
    const Equipment e_before = e;
    Shop shop = Shop::placeholder();
    // The old shop has type Magic and the read asks for Weapon, so a failed read that had already
    // set the type would differ from shop_before.
    if (auto old = Shop::parse(before, ShopType::Magic)) shop = *old;
    const Shop shop_before = shop;
    Backpack pack = Inventory::parse_backpack(before).value_or(Backpack{});
    const Backpack pack_before = pack;

    LogCapture in_place_logs;
    // Same order as the by-value calls, because the log lines of the three reads are compared as
    // one sequence.
    const auto e_got = read_equipment(n, e);
    const auto s_got = read_shop(n, ShopType::Weapon, shop);
    const auto b_got = read_backpack(n, pack);
    EXPECT_EQ(in_place_logs.lines(), want_lines) << shown;

    // The in-place list equals the by-value one, or the errors match and the list kept what it held.
    auto same = [&shown](const auto& got, const auto& want, const auto& list, const auto& list_before) {
      // A fatal check leaves only the lambda, so the other lists are still compared. It comes
      // first because the lines below need both results to agree on success.
      ASSERT_EQ(got.has_value(), want.has_value()) << shown;
      if (want) {
        EXPECT_EQ(list, *want) << shown;
      } else {
        EXPECT_EQ(got.error(), want.error()) << shown;
        EXPECT_EQ(list, list_before) << shown;
      }
    };
    same(e_got, e_want, e, e_before);
    same(s_got, s_want, shop, shop_before);
    same(b_got, b_want, pack, pack_before);
  }
}

}  // namespace
}  // namespace korva_sf_core::gamestate
