// The Potion module: the three stages in order, the drinking test against the active potions, the
// downgrade hold, the shop filters with their reasons and the lines that are logged only once.
#include "app/bot/upkeep/potion.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/bot/module/memory.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::potion {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using bot::testing::request;
using gs::PotionSize;
using gs::PotionType;
using item::testing::K;
using item::testing::make;
using korva_sf_core::log::Level;

constexpr std::string_view kNothing = "Potion: nothing bought from the magic shop. ";

// A shop offer or bag item of the given potion. A mushroom price of 0 makes it a silver offer.
gs::Item bottle(PotionType t, PotionSize z, std::uint32_t price = 10, std::uint32_t mushrooms = 0) {
  gs::Item it = make(K::Potion).price(price).mushrooms(mushrooms);
  it.typ.potion = gs::Potion{t, z, std::nullopt};
  return it;
}

// Runs the Potion module on a rich Warrior with five empty bag slots, whose own attribute potion
// is Strength. Memories and item locks outlive a test, so both are cleared before and after it.
class PotionRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  PotionRun() : UpkeepRun("korva_sf_lib::bot::potion", &potion::run) {
    bot::module::forget_all_memories_for_tests();
    item::reset_item_locks_for_tests();
    f.clock->set_utc(korva_testing::utc_date(2026, 12, 16, 10, 0, 0));  // a Wednesday
    state.character.class_ = gs::Class::Warrior;
    state.character.silver = 1'000'000;
    state.character.mushrooms = 100;
    state.character.inventory.assign(5, std::nullopt);
    // Hats fill the shop, so the only potions on offer are those a test puts there.
    for (auto& offer : shop().items)
      offer = make(K::Hat);
  }
  ~PotionRun() override {
    bot::module::forget_all_memories_for_tests();
    item::reset_item_locks_for_tests();
  }
  gs::Shop& shop() { return state.shops[gs::ShopType::Magic]; }
  // Looks at the last command only and builds the expected sale from the bag as it is now, so ask
  // before changing that slot.
  bool sold(std::size_t i) {
    const auto all = sent();
    return !all.empty() &&
           bot::testing::same_sale(
               all.back(), command::SellShop{.item_pos = bag_position(i),
                                             .item_ident = state.character.inventory[i]->command_ident()});
  }
  std::string drink(std::size_t i) {
    return request(command::UsePotion{.from = bag_potion_position(i),
                                      .item_ident = state.character.inventory[i]->command_ident()});
  }
  // The expected purchase of the offer at pos into bag slot into. Like drink(), it reads the
  // present state, so offer and bag must still be those the run saw.
  std::string purchase(std::size_t pos, std::size_t into) {
    return request(command::BuyShop{.shop_pos = {gs::ShopType::Magic, pos},
                                    .new_pos = bag_position(into),
                                    .item_ident = shop().items[pos].command_ident()});
  }
  // The logged reasons without their fixed opening, oldest first. Other information lines are left
  // out.
  std::vector<std::string> nothing_bought_lines() const {
    std::vector<std::string> out;
    for (const std::string& l : lines(Level::Info))
      if (l.starts_with(kNothing)) out.push_back(l.substr(kNothing.size()));
    return out;
  }
  // Switches off the first two stages, so that any command sent comes from buy().
  void buying_only() {
    f.settings.auto_sell_items = false;
    f.settings.use_bottles = false;
  }
};

// The bag holds a foreign potion and the shop a fitting one, so each stage would have work if it
// were on. A missing game state is still an error, because it is checked before the switches.
TEST_F(PotionRun, WithEveryStageOffNothingHappens) {
  f.settings.auto_sell_items = f.settings.use_bottles = f.settings.auto_buy_bottles = false;
  state.character.inventory[0] = bottle(PotionType::Dexterity, PotionSize::Small);
  shop().items[0] = bottle(PotionType::Strength, PotionSize::Large);
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(lines().empty());
  EXPECT_FALSE(without_state());
}

// Dexterity is the Scout's own potion, so slot 1 is passed over and slot 2 is sold. For the
// Warrior, slots 2 and 3 are both foreign and the lower one goes first; once it is locked, the
// search continues to slot 3.
TEST_F(PotionRun, PotionsOfOtherClassesAreSoldFirstUnlessLocked) {
  state.character.class_ = gs::Class::Scout;
  state.character.inventory[1] = bottle(PotionType::Dexterity, PotionSize::Large);
  state.character.inventory[2] = bottle(PotionType::Strength, PotionSize::Small);
  ASSERT_TRUE(run());
  // The Large Dexterity bottle is not drunk in the same run, because the sale has used up its one
  // command.
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_TRUE(sold(2));

  state.character.class_ = gs::Class::Warrior;
  state.character.inventory[1] = bottle(PotionType::Strength, PotionSize::Large);
  state.character.inventory[2] = bottle(PotionType::Intelligence, PotionSize::Small);
  state.character.inventory[3] = bottle(PotionType::Dexterity, PotionSize::Small);
  ASSERT_TRUE(run());
  EXPECT_TRUE(sold(2));

  // A potion the user locked is not sold.
  f.home.write("korva-sf/item_locks.json",
               fmt::format(R"({{"accounts": {{"{}": ["{}"]}}}})", f.key(),
                           item::fmt_item_key(state.character.inventory[2]->command_ident())));
  item::reset_item_locks_for_tests();  // read afresh
  ASSERT_TRUE(run());
  EXPECT_TRUE(sold(3));
}

TEST_F(PotionRun, IgnoreBottlesKeepsOtherClassesPotionsOverManyRuns) {
  // Selling asks the Items module's rule, so "ignore bottles" holds here as it does there.
  f.settings.sell_ignore_bottles = true;
  f.settings.use_bottles = f.settings.auto_buy_bottles = false;
  state.character.inventory[2] = bottle(PotionType::Strength, PotionSize::Small);
  state.character.class_ = gs::Class::Scout;
  for (int cycle = 0; cycle < 3; ++cycle)
    ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  // Only the switch changes here, so the sale that follows shows it was the switch that kept the
  // potion.
  f.settings.sell_ignore_bottles = false;
  ASSERT_TRUE(run());
  EXPECT_TRUE(sold(2));
}

// A Medium bottle is left alone beside an active Large of the same type, while a second Large is
// drunk to refresh it.
TEST_F(PotionRun, ABottleIsDrunkWhenItMatchesOrBeatsTheActiveOne) {
  f.settings.auto_buy_bottles = false;
  f.settings.buy_main_potions = f.settings.buy_const_potions = f.settings.buy_luck_potions = false;
  f.settings.buy_bottles_small = f.settings.buy_bottles_medium = f.settings.buy_bottles_xxl = false;
  state.character.active_potions[0] = gs::Potion{PotionType::Constitution, PotionSize::Large, std::nullopt};
  state.character.inventory[0] = bottle(PotionType::Constitution, PotionSize::Medium);
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  state.character.inventory[1] = bottle(PotionType::Constitution, PotionSize::Large);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{drink(1)});

  // All three slots taken: a bottle of an active type may refresh it, another type waits.
  state.character.inventory = {bottle(PotionType::EternalLife, PotionSize::Large),
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               std::nullopt,
                               bottle(PotionType::Luck, PotionSize::Medium)};
  // EternalLife ranks first but is not active and finds no free slot, so it is skipped. The Luck
  // bottle matches its active potion in size and is drunk from slot 6.
  state.character.active_potions = {gs::Potion{PotionType::Strength, PotionSize::Small, std::nullopt},
                                    gs::Potion{PotionType::Constitution, PotionSize::Small, std::nullopt},
                                    gs::Potion{PotionType::Luck, PotionSize::Medium, std::nullopt}};
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), drink(6));
  EXPECT_EQ(sent().size(), 2u);
}

// The Warrior's own Strength comes before Luck, and its Large bottle before the Small one that
// lies earlier in the bag. With main potions switched off, Luck is next. The Dexterity bottle is
// never a candidate.
TEST_F(PotionRun, TheOrderIsRankThenSize) {
  f.settings.auto_buy_bottles = false;
  state.character.inventory = {
      bottle(PotionType::Luck, PotionSize::Large), bottle(PotionType::Strength, PotionSize::Small),
      bottle(PotionType::Strength, PotionSize::Large), bottle(PotionType::Dexterity, PotionSize::Large)};
  // Otherwise the Dexterity bottle would be sold and the run would end before drinking.
  f.settings.auto_sell_items = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{drink(2)});
  f.settings.auto_use_main_potions = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), drink(0));
}

// Follows one bottle through refusal, hold, change of place and expiry. The refusal is spelled
// with capitals on purpose, as the module has to recognise it in any case.
TEST_F(PotionRun, ADowngradeRefusalHoldsThatBottleInThatPlaceForAnHour) {
  f.settings.auto_sell_items = false;
  state.character.inventory[0] = bottle(PotionType::Luck, PotionSize::Small);
  shop().items[2] = bottle(PotionType::Strength, PotionSize::Large);
  f.answer("error:No Potion Downgrade");
  // The refused drink counts as a successful run, and the Strength offer is not bought until the
  // next one.
  ASSERT_TRUE(run());
  EXPECT_EQ(
      lines(Level::Info),
      std::vector<std::string>{
          "Potion: the game says this bottle would be a downgrade; leaving it for                      an hour rather than asking again every minute"});
  // Held: the run goes on to buying.
  ASSERT_TRUE(run());
  // The purchase goes into slot 1, since the held bottle still fills slot 0.
  EXPECT_EQ(sent(), (std::vector<std::string>{drink(0), purchase(2, 1)}));
  // The same bottle in another place is tried at once.
  std::swap(state.character.inventory[0], state.character.inventory[3]);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), drink(3));
  std::swap(state.character.inventory[0], state.character.inventory[3]);
  // Exactly the length of the hold, which is enough: the bottle back in slot 0 is asked for again.
  f.clock->advance(std::chrono::seconds(3600));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), drink(0));
  // Any other refusal ends the run with it.
  f.answer("error:potion gone");
  EXPECT_FALSE(run());
}

// The Medium in the bag does not prevent a Large from being bought. The Large stands behind the
// Small in the shop but is tried first, and slot 1 is the first free one.
TEST_F(PotionRun, TheLargestFittingOfferIsBoughtIntoTheFirstFreePlace) {
  buying_only();
  f.settings.buy_bottles_small = f.settings.buy_bottles_medium = f.settings.buy_bottles_xxl =
      false;  // all pass
  state.character.inventory[0] = bottle(PotionType::Constitution, PotionSize::Medium);
  shop().items[1] = bottle(PotionType::Constitution, PotionSize::Small);
  shop().items[4] = bottle(PotionType::Constitution, PotionSize::Large);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{purchase(4, 1)});
}

// Four runs give three lines, because the second run repeats the first one's reasons word for
// word.
TEST_F(PotionRun, NothingBoughtIsToldOnceWhileTheReasonsStayTheSame) {
  buying_only();
  // Leaves Constitution as the only type to buy, so each line has a single reason.
  f.settings.buy_main_potions = f.settings.buy_luck_potions = f.settings.auto_use_life_potions = false;
  state.character.inventory[0] = bottle(PotionType::Constitution, PotionSize::Small);
  shop().items[3] = bottle(PotionType::Constitution, PotionSize::Small);
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(nothing_bought_lines(),
            std::vector<std::string>{"Small Constitution: the same one is already in the bag"});
  // A bigger active potion gives another reason, so another line.
  state.character.active_potions[1] = gs::Potion{PotionType::Constitution, PotionSize::Medium, std::nullopt};
  // The Small bottle is still in the bag, but the active potion is compared first, so its reason
  // is the one given.
  ASSERT_TRUE(run());
  EXPECT_EQ(nothing_bought_lines().back(), "Small Constitution: the one already active is bigger (Medium)");
  state.character.active_potions[1].reset();
  state.character.inventory[0] = bottle(PotionType::Constitution, PotionSize::Large);
  ASSERT_TRUE(run());
  EXPECT_EQ(nothing_bought_lines().back(), "Small Constitution: a bigger one is already in the bag (Large)");
  EXPECT_EQ(nothing_bought_lines().size(), 3u);
}

// Reasons come in the order of the types, EternalLife, main, Constitution, Luck, and by shop
// position within a type. That is why shop slot 4 is named first.
TEST_F(PotionRun, TheShopFiltersGiveTheirReasonsInOrder) {
  buying_only();
  f.settings.buy_bottles_small = false;
  f.settings.save_money = true;
  // Keeps back 5,000 silver, more than the 4,000 in hand, so even a bottle for 10 silver is out of
  // reach.
  f.settings.min_gold = 50;
  f.settings.min_mushrooms = 0;
  state.character.silver = 4'000;
  // Too few for the offers at 4 and 5 mushrooms. With a reserve of 0, only the test of price
  // against balance can refuse them.
  state.character.mushrooms = 3;
  state.character.class_ = gs::Class::Mage;
  shop().items[0] = bottle(PotionType::Intelligence, PotionSize::Small);
  shop().items[1] = bottle(PotionType::Intelligence, PotionSize::Large, 10, 5);
  shop().items[2] = bottle(PotionType::Constitution, PotionSize::Medium, 10);
  shop().items[3] = bottle(PotionType::Luck, PotionSize::Large, 0, 4);
  shop().items[4] = bottle(PotionType::EternalLife, PotionSize::Large, 0, 2);
  f.settings.buy_life_potions_with_mush = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(
      nothing_bought_lines(),
      std::vector<std::string>{
          "Large EternalLife: it costs mushrooms and buying with mushrooms is off; Small Intelligence: this bottle size is switched off; Large Intelligence: it costs mushrooms and buying with mushrooms is off; Medium Constitution: it costs 10 and only 0 gold is spendable (of 4000, reserve on: true); Large Luck: it costs mushrooms and buying with mushrooms is off"});
  EXPECT_TRUE(
      logs.contains("Potion: Constitution costs 10 but only 0 is spendable (silver 4000, reserve on: true)"));
  EXPECT_TRUE(logs.contains(
      "Potion: the magic shop has nothing for Luck that passes the                  size, price and mushroom filters"));

  // With mushrooms on: an offer needs the mushrooms in hand, even with no reserve.
  f.settings.buy_life_potions_with_mush = true;
  shop().items[4] = bottle(PotionType::EternalLife, PotionSize::Large, 0, 4);
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(
      nothing_bought_lines().back(),
      "Large EternalLife: 4 mushrooms would leave less than the reserve of 0; Small Intelligence: this bottle size is switched off; Large Intelligence: 5 mushrooms would leave less than the reserve of 0; Medium Constitution: it costs 10 and only 0 gold is spendable (of 4000, reserve on: true); Large Luck: 4 mushrooms would leave less than the reserve of 0");
  // Exactly the price: nothing is left over, which meets a reserve of 0, so the bottle is bought.
  state.character.mushrooms = 4;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{purchase(4, 0)});  // EternalLife comes first
}

// The balance falls from 100 to 94 in the earlier week, so 6 mushrooms count as spent and 5 more
// would make 11 against a limit of 10. A week later those 6 no longer count and the same offer is
// bought.
TEST_F(PotionRun, TheBudgetCountsOnlyTheCurrentWeek) {
  buying_only();
  f.settings.buy_life_potions_with_mush = true;
  f.settings.min_mushrooms = 0;
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_period = config::MushroomBudgetPeriod::Weekly;
  f.settings.mushroom_budget_amount = 10;
  shop().items[0] = bottle(PotionType::EternalLife, PotionSize::Large, 0, 5);
  f.clock->set_utc(korva_testing::utc_date(2026, 12, 9, 10, 0, 0));  // the week before
  mushroom_budget::record_cycle(f.key(), 100, f.settings, *f.clock);
  mushroom_budget::record_cycle(f.key(), 94, f.settings, *f.clock);
  EXPECT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(nothing_bought_lines().back(), "Large EternalLife: 5 mushrooms would go past the spending limit");
  f.clock->set_utc(korva_testing::utc_date(2026, 12, 16, 10, 0, 0));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{purchase(0, 0)});
}

// The Strength offer passes every filter, so only the lack of a free slot stops it. A bag with no
// slots at all must behave like a full one.
TEST_F(PotionRun, AFullBagBuysNothing) {
  buying_only();
  for (auto& slot : state.character.inventory)
    slot = make(K::Hat);
  shop().items[0] = bottle(PotionType::Strength, PotionSize::Large);
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  state.character.inventory.clear();
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
}

// Drinking stays on although the bag is empty, because with both switches off the run would end
// before buy() and the note would never be given.
TEST_F(PotionRun, TheMasterSwitchLineComesOncePerCharacter) {
  buying_only();
  f.settings.auto_buy_bottles = false;
  f.settings.use_bottles = true;
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(
      lines(Level::Info),
      std::vector<std::string>{
          "Potion: potions are switched on for buying, but the master switch \"Buy          Potions\" is off, so nothing is bought. It sits at the top of \"Potions -          Buying\" in the settings."});
  // Nothing to buy switched on: no line at all, and R0 when the master switch is on.
  bot::module::forget_all_memories_for_tests();
  f.settings.buy_bottles_small = f.settings.buy_bottles_medium = f.settings.buy_bottles_xxl = false;
  f.settings.buy_main_potions = f.settings.buy_const_potions = f.settings.buy_luck_potions = false;
  f.settings.auto_use_life_potions = false;
  // The memory was just cleared, so the missing second line is due to the buying switches being
  // off and not to the note having been given before.
  ASSERT_TRUE(run());
  EXPECT_EQ(lines(Level::Info).size(), 1u);
  // Life potions were switched off above as well; otherwise EternalLife would still be a type to
  // buy and this reason would not appear.
  f.settings.auto_buy_bottles = true;
  ASSERT_TRUE(run());
  EXPECT_EQ(nothing_bought_lines(),
            std::vector<std::string>{"no potion type is switched on for buying (main, constitution, luck)"});
}

}  // namespace
}  // namespace korva_sf_lib::bot::potion
