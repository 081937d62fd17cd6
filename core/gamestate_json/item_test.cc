/*
 * Checks the JSON of items, their kinds and their sockets as exact text. The helper both produces
 * two texts for the same value: dump keeps the order of the writer's calls, and view has the keys
 * sorted by name. Comparing whole strings means that a renamed, missing, added or moved key fails
 * a test, so a change to a writer's fields has to be matched here.
 */
#include "core/gamestate_json/item.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/gamestate/items.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::both;

// The two expected texts hold the same keys and values in different order. The sorting reaches
// nested objects as well: Strength leads the attributes in dump and comes last in view. The unset
// optional members, such as class and rune, must be written as null and not left out.
TEST(GamestateJsonItem, EveryKeyOfABareItemInEachTargetsOrder) {
  FakeClock clock;
  Item item;
  item.typ = ItemType::of(ItemType::Kind::Hat);
  auto b = both(clock, item);
  EXPECT_EQ(b.dump,
            R"({"typ":"Hat","price":0,"mushroom_price":0,"full_model_id":0,"model_id":0,"class":null,)"
            R"("type_specific_val":0,"attributes":{"Strength":0,"Dexterity":0,"Intelligence":0,)"
            R"("Constitution":0,"Luck":0},"gem_slot":null,"rune":null,"enchantment":null,"color":0,)"
            R"("upgrade_count":0,"item_quality":0,"is_washed":false})");
  EXPECT_EQ(b.view,
            R"({"attributes":{"Constitution":0,"Dexterity":0,"Intelligence":0,"Luck":0,"Strength":0},)"
            R"("class":null,"color":0,"enchantment":null,"full_model_id":0,"gem_slot":null,)"
            R"("is_washed":false,"item_quality":0,"model_id":0,"mushroom_price":0,"price":0,)"
            R"("rune":null,"typ":"Hat","type_specific_val":0,"upgrade_count":0})");
}

TEST(GamestateJsonItem, FullItem) {
  FakeClock clock;
  Item item;
  item.typ = ItemType::of(ItemType::Kind::Weapon);
  item.typ.min_dmg = 10;
  // The greatest 32-bit unsigned value; if it were written as a signed 32-bit number it would come
  // out as -1.
  item.typ.max_dmg = 4294967295u;
  // The plain numbers from here on differ from one another, so two members written under each
  // other's key would show up in the text.
  item.price = 1;
  item.mushroom_price = 2;
  item.full_model_id = 3;
  item.model_id = 65535;
  item.class_ = Class::Bard;
  item.type_specific_val = 5;
  item.attributes[AttributeType::Luck] = 6;
  item.gem_slot = GemSlot{Gem{GemType::Legendary, 7}};
  item.rune = Rune{RuneType::TotalResistence, 8};
  item.enchantment = EnchantmentType::MariosBeard;
  item.color = 9;
  item.upgrade_count = 10;
  item.item_quality = 11;
  item.is_washed = true;
  // The item is wrapped in an optional to show that a filled one is written just like the item
  // itself, with no extra level around it. The empty one below gives null.
  EXPECT_EQ(both(clock, std::optional<Item>(item)).dump,
            R"({"typ":{"Weapon":{"min_dmg":10,"max_dmg":4294967295}},"price":1,"mushroom_price":2,)"
            R"("full_model_id":3,"model_id":65535,"class":"Bard","type_specific_val":5,"attributes":)"
            R"({"Strength":0,"Dexterity":0,"Intelligence":0,"Constitution":0,"Luck":6},)"
            R"("gem_slot":{"Filled":{"typ":"Legendary","value":7}},"rune":{"typ":"TotalResistence",)"
            R"("value":8},"enchantment":"MariosBeard","color":9,"upgrade_count":10,"item_quality":11,)"
            R"("is_washed":true})");
  EXPECT_EQ(both(clock, std::optional<Item>()).dump, "null");
}

// Each value starts from its kind alone and then gets the members that belong to that kind. The
// cases cover a bare name, an object under the name, a tag nested in a tag, and a plain number
// under "Unknown".
TEST(GamestateJsonItem, KindsAndTheirData) {
  FakeClock clock;
  auto kind = [](ItemType::Kind k) { return ItemType::of(k); };
  ItemType shield = kind(ItemType::Kind::Shield);
  shield.block_chance = 25;
  ItemType shard = kind(ItemType::Kind::Shard);
  shard.piece = 3;
  ItemType potion = kind(ItemType::Kind::Potion);
  potion.potion = Potion{PotionType::Luck, PotionSize::Medium, std::nullopt};
  ItemType key = kind(ItemType::Kind::DungeonKey);
  key.id = 4;
  key.shadow_key = true;
  ItemType gem = kind(ItemType::Kind::Gem);
  gem.gem = Gem{GemType::All, 12};
  ItemType egg = kind(ItemType::Kind::PetItem);
  egg.pet_item = PetItemType{PetItemType::Kind::Egg, HabitatType::Fire};
  ItemType nest = kind(ItemType::Kind::PetItem);
  // Water is set on purpose in a kind that does not show it: the expected text is just "Nest",
  // without a habitat.
  nest.pet_item = PetItemType{PetItemType::Kind::Nest, HabitatType::Water};
  ItemType fruit = kind(ItemType::Kind::PetItem);
  fruit.pet_item = PetItemType{PetItemType::Kind::Fruit, HabitatType::Light};
  ItemType resource = kind(ItemType::Kind::Resource);
  resource.amount = 13;
  resource.resource = ResourceType::Souls;
  struct Case {
    ItemType typ;
    const char* dump;
    // Null means that the sorted text is the same as dump, which holds when the keys are already
    // in alphabetical order, as with amount and typ. Only the potion needs its own text, because
    // typ, size, expires turns into expires, size, typ.
    const char* view;
  };
  const Case cases[] = {
      {kind(ItemType::Kind::EpicItemBag), R"("EpicItemBag")", nullptr},
      {kind(ItemType::Kind::QuickSandGlass), R"("QuickSandGlass")", nullptr},
      {shield, R"({"Shield":{"block_chance":25}})", nullptr},
      {shard, R"({"Shard":{"piece":3}})", nullptr},
      {potion, R"({"Potion":{"typ":"Luck","size":"Medium","expires":null}})",
       R"({"Potion":{"expires":null,"size":"Medium","typ":"Luck"}})"},
      {key, R"({"DungeonKey":{"id":4,"shadow_key":true}})", nullptr},
      {gem, R"({"Gem":{"typ":"All","value":12}})", nullptr},
      {egg, R"({"PetItem":{"typ":{"Egg":"Fire"}}})", nullptr},
      {nest, R"({"PetItem":{"typ":"Nest"}})", nullptr},
      {fruit, R"({"PetItem":{"typ":{"Fruit":"Light"}}})", nullptr},
      {resource, R"({"Resource":{"amount":13,"typ":"Souls"}})", nullptr},
      {ItemType::unknown(255), R"({"Unknown":255})", nullptr},
  };
  for (const Case& c : cases) {
    auto b = both(clock, c.typ);
    EXPECT_EQ(b.dump, c.dump);
    EXPECT_EQ(b.view, c.view ? c.view : c.dump);
  }
}

TEST(GamestateJsonItem, EmptySocketIsAName) {
  FakeClock clock;
  // A slot made without a gem is a present but open socket, so it gives the name "Empty" and not
  // the null of an absent slot.
  EXPECT_EQ(both(clock, GemSlot{}).dump, R"("Empty")");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
