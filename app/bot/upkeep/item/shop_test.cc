// Buying upgrades, album items, companion upgrades and collectibles from the two shops.
#include "app/bot/upkeep/item/shop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "app/bot/models/remote.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::item {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixtures
using gs::Class;
using gs::EquipmentSlot;
using gs::ShopType;
using Level = korva_sf_core::log::Level;

// The planners and `note_spent` must get this same key, since the mushroom budget is kept per
// character key.
constexpr std::string_view kShopHero = "https://s1.example/|Hero";

// What a planned purchase names: shop, offer position and bag index; (-1, -1, -1) for none.
using Bought = std::tuple<int, int, int>;
// No real purchase can equal this, as positions and bag indexes start at 0. `read` uses -2 and -3
// for its own failures, so a wrong command never passes for "nothing bought".
constexpr Bought kNone{-1, -1, -1};
// These must equal `gs::number` of the two `ShopType` values, because `read` reports the shop
// through that number.
constexpr int kWeapon = 3, kMagic = 4;

// Each test changes `state` and `s` step by step and asks a planner again after each change. The
// planners only return a command and nothing is applied, so an offer stays in the shop and the bag
// slot stays empty until the test itself changes them.
class ShopTest : public ::testing::Test {
 protected:
  // The config directory is redirected to the temporary one before anything else runs, so the
  // user's own files stay out of the test. The character then has five empty bag slots, 1,000,000
  // silver (10,000 gold) and 100 mushrooms. Both shops get their `typ` set because `read` finds
  // the offer again through the shop type in the command.
  ShopTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset_all();
    state.character.inventory.assign(5, std::nullopt);
    state.character.silver = 1'000'000;
    state.character.mushrooms = 100;
    state.shops[ShopType::Weapon].typ = ShopType::Weapon;
    state.shops[ShopType::Magic].typ = ShopType::Magic;
  }
  ~ShopTest() override { reset_all(); }
  // Memories, the mushroom budget and the remote models outlive a fixture, so they are cleared
  // both before and after a test; otherwise mushrooms noted as spent in one test would count
  // against the limit in the next.
  static void reset_all() {
    bot::module::forget_all_memories_for_tests();
    mushroom_budget::reset_for_tests();
    models::remote::reset_for_tests();
  }
  void offer(ShopType shop, std::size_t pos, gs::Item it) { state.shops[shop].items[pos] = std::move(it); }
  // Turns a command into a `Bought` by looking the offer up in `state`, so it must run before the
  // shop changes. It also checks that the command carries the identity of the item at that
  // position, and finds the bag index by comparing `new_pos` with the position of each slot. -2
  // means another kind of command, -3 a target outside the bag.
  Bought read(const std::optional<korva_sf_core::Command>& c) {
    if (!c) return kNone;
    const auto* b = c->get_if<korva_sf_core::command::BuyShop>();
    if (!b) return {-2, -2, -2};
    const gs::Item& it = state.shops[b->shop_pos.typ].items[b->shop_pos.pos];
    EXPECT_EQ(b->item_ident, it.command_ident());
    for (std::size_t i = 0; i < state.character.inventory.size(); ++i)
      if (b->new_pos == bag_position(i))
        return {gs::number(b->shop_pos.typ), static_cast<int>(b->shop_pos.pos), static_cast<int>(i)};
    return {-3, -3, -3};
  }
  // Hands over the whole silver and mushroom count; the savings reserve is taken off inside the
  // planner, which the reserve tests rely on.
  Bought shop_buy() {
    return read(plan_shop_buy(state, s, state.character.silver, state.character.mushrooms, kShopHero, clock));
  }
  Bought companion_buy() { return read(plan_companion_buy(state, s, kShopHero, clock)); }
  Bought special_buy() { return read(plan_special_buy(kShopHero, state, s, clock)); }
  void fill_bag() {
    for (auto& slot : state.character.inventory)
      slot = make(K::Shard);
  }

  korva_testing::TempDir dir;
  korva_testing::FakeClock clock;
  korva_testing::LogCapture logs;
  // The tests lean on these defaults: the mushroom switch is off, the mushroom price cap is 0, and
  // 25 mushrooms are held in reserve.
  config::BotConfig s = config::BotConfig::defaults();
  gs::GameState state = state_with({});
};

// Checks the payment rule alone, without shops or bag. Limits are tested in pairs on either side
// of the edge, such as 100 silver against 99 for a price of 100.
TEST_F(ShopTest, AffordabilityOfUpgrades) {
  struct Case {
    std::uint32_t price, mushroom_price;
    bool switch_on;
    std::uint32_t cap, mushrooms;
    bool save_money;
    std::uint64_t min_gold, silver;
    bool affordable;
  };
  // One gold is 100 silver, so a reserve of 1,000 gold holds back 100,000 silver, and a price of
  // 90,000 needs 190,000 in hand. In the last row the reserve times 100 does not fit in 64 bits;
  // it has to count as the largest value, as a wrapped product could leave silver to spend.
  const Case cases[] = {
      {100, 0, false, 0, 0, false, 0, 100, true},
      {100, 0, false, 0, 0, false, 0, 99, false},
      // A mushroom price needs the switch, a cap that covers it, the mushrooms and the reserve behind.
      {100, 5, true, 0, 100, false, 0, 1000, false},  // the default cap of 0 buys nothing for mushrooms
      {100, 5, false, 10, 100, false, 0, 1000, false},
      {100, 5, true, 10, 100, false, 0, 1000, true},
      {100, 5, true, 4, 100, false, 0, 1000, false},
      {100, 5, true, 10, 4, false, 0, 1000, false},   // more than in hand
      {100, 5, true, 10, 30, false, 0, 1000, true},   // 25 left: the reserve holds
      {100, 5, true, 10, 29, false, 0, 1000, false},  // 24 left
      {100, 5, true, 10, 100, false, 0, 99, false},   // the silver price still counts
      // The savings reserve: 1,000 gold kept back.
      {90'000, 0, false, 0, 0, true, 1000, 189'999, false},
      {90'000, 0, false, 0, 0, true, 1000, 190'000, true},
      {90'000, 0, false, 0, 0, false, 1000, 90'000, true},
      {1, 0, false, 0, 0, true, UINT64_MAX / 10, UINT64_MAX, false},  // a reserve past counting keeps all
  };
  // Every case sets all four settings again, so no row depends on the one before it.
  for (const Case& c : cases) {
    s.buy_better_items_mushrooms = c.switch_on;
    s.max_item_mushroom_price = c.cap;
    s.save_money = c.save_money;
    s.min_gold = c.min_gold;
    const gs::Item it = make(K::Hat).price(c.price).mushrooms(c.mushroom_price);
    EXPECT_EQ(upgrade_affordable(it, s, c.silver, c.mushrooms), c.affordable)
        << c.price << "/" << c.mushroom_price << " switch " << c.switch_on << " cap " << c.cap
        << " mushrooms " << c.mushrooms << " silver " << c.silver;
  }
}

// One state is carried through the whole test. Slot 0 is filled early on and stays filled, which
// is why the later purchases go to bag index 1.
TEST_F(ShopTest, CharacterUpgradesWeaponShopFirstIntoTheFirstEmptySlot) {
  wear(state, EquipmentSlot::Hat, make(K::Hat).attrs(100));
  offer(ShopType::Magic, 0, make(K::Hat).attrs(200));
  EXPECT_EQ(shop_buy(), (Bought{kMagic, 0, 0}));
  // Both hats now gain the same over the worn one, so only the shop order decides, and the weapon
  // shop wins even from a later position.
  offer(ShopType::Weapon, 4, make(K::Hat).attrs(200));
  state.character.inventory[0] = make(K::Shard);
  EXPECT_EQ(shop_buy(), (Bought{kWeapon, 4, 1}));

  // Too small a gain, another class's item, or one the restriction bars is no upgrade.
  state.shops[ShopType::Weapon].items[4] = make(K::Hat).attrs(104);
  // This has the highest gain together with the next offer, but a warrior cannot use a mage's
  // item, so only the class keeps it out.
  state.shops[ShopType::Magic].items[0] = make(K::Hat).attrs(300).made_for(Class::Mage);
  offer(ShopType::Magic, 1, make(K::Hat).attrs(300).model(10));
  s.equip_restriction_player = config::EquipRestriction::EpicAndLegendary;
  EXPECT_EQ(shop_buy(), kNone);
  s.equip_restriction_player = config::EquipRestriction::Everything;
  // With the restriction lifted the 300 hat is bought, while the 104 hat in the weapon shop is
  // still passed over: a gain of 4 percent is under the default threshold.
  EXPECT_EQ(shop_buy(), (Bought{kMagic, 1, 1}));
  // At 3 percent the 104 hat qualifies and is taken before the 300 hat. The planner stops at the
  // first upgrade that fits and does not look for the best one.
  s.min_item_bought_boost_percent = 3.0;
  EXPECT_EQ(shop_buy(), (Bought{kWeapon, 4, 1}));

  // A mushroom-priced upgrade with the default cap of 0, even with the switch on.
  s = config::BotConfig::defaults();
  // A shop position always holds an item, so an offer is removed by putting the placeholder there.
  state.shops[ShopType::Weapon].items[4] = gs::placeholder_item();
  state.shops[ShopType::Magic].items[1] = make(K::Hat).attrs(300).mushrooms(1);
  s.buy_better_items_mushrooms = true;
  EXPECT_EQ(shop_buy(), kNone);
  s.max_item_mushroom_price = 1;
  EXPECT_EQ(shop_buy(), (Bought{kMagic, 1, 1}));
  // The spending limit has its say: used up, the upgrade waits.
  s.mushroom_budget_enabled = true;
  s.mushroom_budget_amount = 1;
  // One mushroom already spent plus one for the hat makes 2, over the limit of 1. Raising the
  // limit to 2 lets the purchase through, so reaching the limit exactly is allowed.
  mushroom_budget::note_spent(kShopHero, 1, s, clock);
  EXPECT_EQ(shop_buy(), kNone);
  s.mushroom_budget_amount = 2;
  EXPECT_EQ(shop_buy(), (Bought{kMagic, 1, 1}));

  // A full bag buys nothing.
  fill_bag();
  EXPECT_EQ(shop_buy(), kNone);
}

// The same reserve figures as in the table, now through the planner: 189,999 silver less 100,000
// leaves 89,999, one short of the price. Nothing is worn, so the hat is an upgrade and only the
// silver can stop it.
TEST_F(ShopTest, SaveMoneyKeepsTheReserveBack) {
  offer(ShopType::Weapon, 0, make(K::Hat).attrs(100).price(90'000));
  s.save_money = true;
  s.min_gold = 1000;
  state.character.silver = 189'999;
  EXPECT_EQ(shop_buy(), kNone);
  state.character.silver = 190'000;
  EXPECT_EQ(shop_buy(), (Bought{kWeapon, 0, 0}));
}

TEST_F(ShopTest, AlbumBuyingWithinTheGoldCap) {
  // Nothing is an upgrade: the worn hat is far stronger and the offers are hats.
  wear(state, EquipmentSlot::Hat, make(K::Hat).attrs(10'000));
  // Five silver is far under any cap used here, but the mushroom price rules the offer out for the
  // album. The next one is a single silver over the cap of 100 gold, and the third meets it
  // exactly.
  offer(ShopType::Weapon, 0, make(K::Hat).price(5).mushrooms(2));
  offer(ShopType::Weapon, 1, make(K::Hat).price(10'001));
  offer(ShopType::Magic, 2, make(K::Hat).price(10'000));
  EXPECT_EQ(shop_buy(), kNone);  // album buying is off
  s.buy_all_items_without_mushrooms = true;
  EXPECT_EQ(shop_buy(), kNone);  // no gold cap set
  s.buy_all_items_max_gold = 100;
  EXPECT_EQ(shop_buy(), (Bought{kMagic, 2, 0}));
  // The whole list is compared, so the earlier calls that bought nothing must not have logged at
  // this level either.
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::item", Level::Info),
            std::vector<std::string>{"Shop: buying Hat for the album (100 gold, cap 100)"});
  state.shops[ShopType::Magic].items[2] = make(K::Hat).price(10'001);
  EXPECT_EQ(shop_buy(), kNone);

  // The cap meets the spendable silver.
  state.shops[ShopType::Magic].items[2] = make(K::Hat).price(10'000);
  // The price is within the cap but one silver more than the character has, so both limits have to
  // hold.
  state.character.silver = 9'999;
  EXPECT_EQ(shop_buy(), kNone);
  state.character.silver = 1'000'000;
  fill_bag();
  EXPECT_EQ(shop_buy(), kNone);
}

// An assassin wears a second weapon in the shield slot and uses weapons made for the warrior
// class. The shield on offer has by far the highest attributes, so buying it would show that the
// shield rule was lost.
TEST_F(ShopTest, AssassinWeaponsAgainstBothHandsAndNoShield) {
  state.character.class_ = Class::Assassin;
  wear(state, EquipmentSlot::Weapon, make(K::Weapon).damage(1000, 1000).made_for(Class::Warrior));
  wear(state, EquipmentSlot::Shield, make(K::Weapon).damage(10, 10).made_for(Class::Warrior));
  offer(ShopType::Weapon, 0, make(K::Shield).attrs(10'000));
  offer(ShopType::Weapon, 1, make(K::Weapon).damage(100, 100).made_for(Class::Scout));  // not for her
  offer(ShopType::Weapon, 2, make(K::Weapon).damage(100, 100).made_for(Class::Warrior));
  EXPECT_EQ(shop_buy(), (Bought{kWeapon, 2, 0}));  // beats the second hand only
  // With 1000 damage in both hands the offer of 100 beats neither, while before it beat the 10 in
  // the second hand.
  wear(state, EquipmentSlot::Shield, make(K::Weapon).damage(1000, 1000).made_for(Class::Warrior));
  EXPECT_EQ(shop_buy(), kNone);
}

// The companions are tried in the order warrior, mage, scout, and each step below removes one
// reason to buy, so that the next companion or limit decides.
TEST_F(ShopTest, CompanionUpgrades) {
  offer(ShopType::Weapon, 0, make(K::Shield).attrs(500));
  offer(ShopType::Weapon, 1, make(K::Hat).attrs(500).made_for(Class::Scout));
  EXPECT_EQ(companion_buy(), kNone);  // no companions yet
  // This adds all three companions at level 10, not just the warrior, so the scout can take the
  // hat.
  companion(state, gs::CompanionClass::Warrior);
  // A shield never, and the scout hat only for the scout, who comes last.
  EXPECT_EQ(companion_buy(), (Bought{kWeapon, 1, 0}));
  // Level 0 marks a companion who has not joined; the hat then has no wearer, although the entry
  // still exists.
  state.dungeons.companions->at(gs::CompanionClass::Scout).level = 0;  // the scout has not joined
  EXPECT_EQ(companion_buy(), kNone);

  // The warrior comes first; a classless item fits it.
  offer(ShopType::Magic, 3, make(K::Ring).attrs(50));
  EXPECT_EQ(companion_buy(), (Bought{kMagic, 3, 0}));
  // Going from 49 to 50 is a gain of about 2 percent, which passes a threshold of 1 but not one of
  // 5.
  state.dungeons.companions->at(gs::CompanionClass::Warrior).equipment[EquipmentSlot::Ring] =
      make(K::Ring).attrs(49);
  s.min_item_bought_boost_percent = 1.0;
  EXPECT_EQ(companion_buy(), (Bought{kMagic, 3, 0}));
  s.min_item_bought_boost_percent = 5.0;
  // The mage has no ring yet.
  EXPECT_EQ(companion_buy(), (Bought{kMagic, 3, 0}));
  // Now nobody wants the ring: the warrior gains too little, the mage wears a stronger one and the
  // scout has not joined.
  state.dungeons.companions->at(gs::CompanionClass::Mage).equipment[EquipmentSlot::Ring] =
      make(K::Ring).attrs(1000);
  EXPECT_EQ(companion_buy(), kNone);

  // The companions' restriction and the silver.
  state.dungeons.companions->at(gs::CompanionClass::Mage).equipment[EquipmentSlot::Ring].reset();
  // Companions have a restriction setting of their own, apart from the character's. The mage's
  // slot was emptied just before, so the ring is wanted again and only this setting holds it back.
  s.equip_restriction_companion = config::EquipRestriction::OnlyLegendary;
  EXPECT_EQ(companion_buy(), kNone);
  s.equip_restriction_companion = config::EquipRestriction::Everything;
  // Items from `make` cost 100 silver unless told otherwise, so 99 is one short.
  state.character.silver = 99;
  EXPECT_EQ(companion_buy(), kNone);
  state.character.silver = 100;
  EXPECT_EQ(companion_buy(), (Bought{kMagic, 3, 0}));
  fill_bag();
  EXPECT_EQ(companion_buy(), kNone);
}

// First the kinds under default settings, then the switches, then what the character already owns
// and can pay.
TEST_F(ShopTest, SpecialGoodsWantedByKindAndSetting) {
  struct Case {
    K kind;
    gs::PetItemType::Kind pet;
    bool wanted_by_default;
  };
  const Case cases[] = {
      {K::Scrapbook, {}, true},
      {K::QuickSandGlass, {}, true},
      {K::Mannequin, {}, true},
      {K::DungeonKey, {}, false},
      {K::PetItem, gs::PetItemType::Kind::Egg, false},
      {K::Gem, {}, false},
      {K::Hat, {}, false},
  };
  for (const Case& c : cases) {
    gs::Item it = make(c.kind);
    // Only pet items are judged by this field; for the other kinds the table leaves it at its
    // default.
    it.typ.pet_item.kind = c.pet;
    offer(ShopType::Magic, 5, it);
    EXPECT_EQ(special_buy(), c.wanted_by_default ? (Bought{kMagic, 5, 0}) : kNone) << gs::kind_name(c.kind);
  }
  // The egg switch covers plain and special eggs only; golden eggs and fruit stay unwanted even
  // with it on.
  s.buy_pet_eggs = true;
  for (auto [pet, wanted] :
       {std::pair{gs::PetItemType::Kind::Egg, true}, std::pair{gs::PetItemType::Kind::SpecialEgg, true},
        std::pair{gs::PetItemType::Kind::GoldenEgg, false}, std::pair{gs::PetItemType::Kind::Fruit, false}}) {
    gs::Item egg = make(K::PetItem);
    egg.typ.pet_item.kind = pet;
    offer(ShopType::Magic, 5, egg);
    EXPECT_EQ(special_buy(), wanted ? (Bought{kMagic, 5, 0}) : kNone) << gs::kind_name(pet);
  }
  s.buy_dungeon_keys = true;
  // The magic shop still holds the fruit from the loop, which nobody wants, so the key is the only
  // candidate.
  offer(ShopType::Weapon, 5, make(K::DungeonKey));
  EXPECT_EQ(special_buy(), (Bought{kWeapon, 5, 0}));

  // No second mannequin, an album only while there is none; the savings reserve is kept back.
  state.shops[ShopType::Weapon].items[5] = gs::placeholder_item();
  offer(ShopType::Magic, 5, make(K::Mannequin).price(500));
  s.save_money = true;
  // A million gold is 100,000,000 silver, far more than the character has, so nothing is left to
  // spend. With 10 gold, 1,000 silver is held back: 1,499 leaves 499, one short of the price, and
  // 1,500 is just enough.
  s.min_gold = 1'000'000;
  state.character.silver = 500;
  EXPECT_EQ(special_buy(), kNone);
  s.min_gold = 10;
  state.character.silver = 1'499;
  EXPECT_EQ(special_buy(), kNone);
  state.character.silver = 1'500;
  EXPECT_EQ(special_buy(), (Bought{kMagic, 5, 0}));
  s.save_money = false;
  state.character.silver = 500;
  EXPECT_EQ(special_buy(), (Bought{kMagic, 5, 0}));
  state.character.silver = 499;
  EXPECT_EQ(special_buy(), kNone);
  // The silver goes back to the full price first, so that the refusal after the next line can only
  // come from owning a mannequin.
  state.character.silver = 500;
  // An empty set of equipment still counts as having the mannequin; it is the presence of the
  // value that matters. The empty scrapbook below works the same way.
  state.character.mannequin = gs::Equipment{};
  EXPECT_EQ(special_buy(), kNone);
  offer(ShopType::Magic, 5, make(K::Scrapbook));
  EXPECT_EQ(special_buy(), (Bought{kMagic, 5, 0}));
  state.character.scrapbook = gs::ScrapBook{};
  EXPECT_EQ(special_buy(), kNone);
  s.buy_hourglass = false;
  offer(ShopType::Magic, 5, make(K::QuickSandGlass));
  EXPECT_EQ(special_buy(), kNone);
  s.buy_hourglass = true;
  EXPECT_EQ(special_buy(), (Bought{kMagic, 5, 0}));
  fill_bag();
  EXPECT_EQ(special_buy(), kNone);
}

TEST_F(ShopTest, SpecialGoodsForMushroomsOnlyWhenAllowed) {
  // The amount, balance and reserve here match the purchase near the end: 10 mushrooms out of 100
  // with 25 kept.
  const std::string intent =
      "[SPEND mushrooms] module=shop amount=10 balance=100->? reserve=25 reason=buy_special_item (intent)";
  // The mushroom offer sits in the weapon shop and is looked at first, so getting the magic shop's
  // hourglass proves that a refused offer is skipped and the search goes on.
  offer(ShopType::Weapon, 0, make(K::QuickSandGlass).price(100).mushrooms(10));
  offer(ShopType::Magic, 1, make(K::QuickSandGlass).price(100));
  // With the switch off only an offer without a mushroom price is bought, whatever the silver.
  EXPECT_EQ(special_buy(), (Bought{kMagic, 1, 0}));
  state.shops[ShopType::Magic].items[1] = gs::placeholder_item();
  EXPECT_EQ(special_buy(), kNone);

  s.buy_better_items_mushrooms = true;
  EXPECT_EQ(special_buy(), kNone);  // over the cap of 0
  // This is the only debug line so far, so an offer refused because the switch is off is passed
  // over without one.
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::item", Level::Debug),
            std::vector<std::string>{"Items: skipping QuickSandGlass: costs 10 mushrooms, over the 0 cap"});
  s.max_item_mushroom_price = 10;
  state.character.silver = 99;
  EXPECT_EQ(special_buy(), kNone);  // the silver price is still due
  // The intent may be logged only once every condition holds, or the log would report mushrooms
  // that are never spent.
  EXPECT_FALSE(logs.contains("[SPEND mushrooms]"));
  state.character.silver = 100;
  state.character.mushrooms = 34;
  EXPECT_EQ(special_buy(), kNone);  // 24 would be left under the reserve of 25
  EXPECT_FALSE(logs.contains("[SPEND mushrooms]"));
  state.character.mushrooms = 100;
  // 90 mushrooms would be left, well above the reserve, and the price of 10 meets the cap exactly.
  EXPECT_EQ(special_buy(), (Bought{kWeapon, 0, 0}));
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::diag", Level::Info), std::vector<std::string>{intent});

  // The budget has its say too.
  logs.clear();
  s.mushroom_budget_enabled = true;
  // Nothing has been noted as spent, yet 10 mushrooms alone exceed a limit of 5.
  s.mushroom_budget_amount = 5;
  EXPECT_EQ(special_buy(), kNone);
  EXPECT_FALSE(logs.contains("[SPEND mushrooms]"));
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
