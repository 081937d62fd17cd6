// The Enchant module: the savings goal it sets, renews and clears, the walk over the character's and the
// companions' slots, and the refusals remembered per item until the item changes.
#include "app/bot/upkeep/enchant.h"

#include <gtest/gtest.h>

#include "app/bot/module/memory.h"
#include "app/bot/services/savings.h"
#include "app/bot/upkeep/enchant_memory.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::enchant {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using bot::testing::request;
using gs::CompanionClass;
using gs::EnchantmentType;
using gs::EquipmentSlot;
using item::testing::K;
using item::testing::make;
using korva_sf_core::log::Level;

// The savings goal's message is logged under this name, apart from the module's own log, so the
// first test reads it separately.
constexpr std::string_view kSavings = "korva_sf_lib::bot::savings";

// Dereferenced without a check, so pass only numbers that from() accepts, such as the 11 and 31
// used here.
command::EnchantmentIdent ident(std::uint8_t v) {
  return *command::EnchantmentIdent::from(v);
}

// Sets up a character who can pay: 100,000 silver against a price of 50,000. The worn weapon and
// breastplate lack an enchantment the witch sells, in that order of purchase (11, then 31). The
// third enchantment has no ident, so the worn talisman gives the module nothing to buy; the tests
// that expect a cleared goal depend on that.
class EnchantRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  EnchantRun() : UpkeepRun("korva_sf_lib::bot::enchant", &enchant::run) {
    bot::module::forget_all_memories_for_tests();
    bot::module::forget_all_memories_for_tests();
    state.character.silver = 100'000;
    state.witch = gs::Witch{};
    state.witch->enchantment_price = 50'000;
    state.witch->enchantments[EnchantmentType::SwordOfVengeance] = ident(11);
    state.witch->enchantments[EnchantmentType::MariosBeard] = ident(31);
    state.witch->enchantments[EnchantmentType::RobberBaronRitual] = std::nullopt;
    item::testing::wear(state, EquipmentSlot::Weapon, make(K::Weapon).attrs(10));
    item::testing::wear(state, EquipmentSlot::BreastPlate, make(K::BreastPlate).attrs(10));
    item::testing::wear(state, EquipmentSlot::Talisman, make(K::Talisman).attrs(10));
  }
  // Memories belong to the process, not the fixture, so a refusal left here would change which
  // slot the next test's run tries first.
  ~EnchantRun() override {
    bot::module::forget_all_memories_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  static std::string enchant(std::uint8_t v) {
    return request(command::WitchEnchant{.enchantment = ident(v)});
  }
  // None both when the character has no goals and when other goals exist without an "enchant"
  // entry.
  std::optional<std::uint64_t> goal() {
    auto goals = savings::goals_of(f.key());
    if (!goals || !goals->contains("enchant")) return std::nullopt;
    return goals->at("enchant").amount;
  }
};

// The second short run must renew the goal silently: the log is compared as a whole list, so a
// repeated message fails the test. Silver equal to the price is enough to buy.
TEST_F(EnchantRun, TooLittleSilverSetsTheGoalOnceAndAPurchaseClearsIt) {
  state.character.silver = 40'000;
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(goal(), 50'000u);
  EXPECT_EQ(logs.messages(kSavings, Level::Info),
            std::vector<std::string>{
                "Saving up 50000 silver for an enchantment: other spending is held back until then"});
  state.character.silver = 50'000;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{enchant(11)});
  EXPECT_FALSE(goal());
}

TEST_F(EnchantRun, TheSaveMoneyReserveCountsButTheSavingsGoalsDoNot) {
  f.settings.save_money = true;
  f.settings.min_gold = 501;  // 50,100 silver kept back
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(goal(), 50'000u);
  // At 501 gold the reserve leaves 100,000 - 50,100 = 49,900 silver, just under the price; at 500
  // it leaves exactly 50,000. The goal set by the first run is still there, and would block this
  // purchase if it were subtracted too.
  f.settings.min_gold = 500;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{enchant(11)});
}

TEST_F(EnchantRun, NothingLeftToEnchantOrNoWitchClearsTheGoal) {
  savings::set_goal(f.key(), 50'000, "an enchantment", *f.clock);
  // The setting rules out the weapon and the breastplate already has its enchantment, so no slot
  // is left to save for.
  f.settings.exclude_enchant_weapon = true;
  state.character.equipment[EquipmentSlot::BreastPlate]->enchantment = EnchantmentType::MariosBeard;
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(goal());

  // The first half cleared the goal, so it has to be set again to show that a missing witch clears
  // it as well.
  savings::set_goal(f.key(), 50'000, "an enchantment", *f.clock);
  state.witch.reset();
  ASSERT_TRUE(run());
  EXPECT_FALSE(goal());
  EXPECT_FALSE(without_state());
}

TEST_F(EnchantRun, AWitchRefusalIsRememberedUntilTheItemChanges) {
  f.answer("error:Item CANNOT ENCHANT here");
  ASSERT_TRUE(run());
  EXPECT_EQ(
      lines(Level::Info),
      std::vector<std::string>{
          "Enchant: the witch will not put SwordOfVengeance on what is in that slot. Leaving it alone until the item is replaced; the other slots go next cycle."});
  // The refused run ended with the weapon and still succeeded; this one skips the remembered
  // weapon and buys for the breastplate.
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), (std::vector<std::string>{enchant(11), enchant(31)}));
  // Another upgrade level is another item.
  state.character.equipment[EquipmentSlot::Weapon]->upgrade_count = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), enchant(11));
  // "itemtype" counts as the same refusal; any other is returned.
  f.answer("error:wrong itemtype");
  ASSERT_TRUE(run());
  // With the weapon refused again, an error text that is not a known refusal ends the run as its
  // error, with the server's words kept.
  f.answer("error:witch asleep");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Server responded with error: witch asleep");
}

// A refusal is about the item worn in the slot: once another is worn there it goes, so a year of refused
// weapons leaves one refusal behind, the worn one's.
TEST_F(EnchantRun, ARefusalGoesWhenItsItemIsNoLongerWorn) {
  auto remembered = [&] { return bot::module::memory_of(f.key()).of<EnchantMemory>().refused.size(); };
  // Each weapon has different attributes, hence a new fingerprint and a fresh attempt. A count
  // that stays at 1 shows the previous weapon's refusal was dropped as the new one was added.
  for (std::uint32_t n = 1; n <= 30; ++n) {
    item::testing::wear(state, EquipmentSlot::Weapon, make(K::Weapon).attrs(10 + n));
    f.answer("error:cannot enchant");
    ASSERT_TRUE(run());
    EXPECT_EQ(sent().back(), enchant(11));
    EXPECT_EQ(remembered(), 1u) << "weapon " << n;
  }
  // The worn weapon's refusal holds: the breastplate goes next.
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), enchant(31));
  EXPECT_EQ(remembered(), 1u);
  // An empty slot drops the refusal too, not only a replacement.
  state.character.equipment[EquipmentSlot::Weapon].reset();
  ASSERT_TRUE(run());
  EXPECT_EQ(remembered(), 0u);
}

TEST_F(EnchantRun, CompanionsComeAfterTheCharacterAndTheirRefusalsAreReturned) {
  // An enchanted weapon and no breastplate leave the character nothing to buy, so the walk reaches
  // the companions.
  state.character.equipment[EquipmentSlot::Weapon]->enchantment = EnchantmentType::SwordOfVengeance;
  state.character.equipment[EquipmentSlot::BreastPlate].reset();
  auto& mage = item::testing::companion(state, CompanionClass::Mage);
  mage.equipment[EquipmentSlot::BreastPlate] = make(K::BreastPlate).attrs(10);
  const std::string companion =
      request(command::WitchEnchantCompanion{.enchantment = ident(31), .companion = CompanionClass::Mage});
  // The same words on the character's own item would be remembered and the run would succeed. For
  // a companion the run fails, and the next one sends the same command again.
  f.answer("error:CANNOT ENCHANT");
  ASSERT_FALSE(run());
  EXPECT_TRUE(logs.contains("Enchant: Enchanting Mage companion's BreastPlate slot"));
  ASSERT_TRUE(run());  // nothing was remembered
  EXPECT_EQ(sent(), (std::vector<std::string>{companion, companion}));
  // Short of silver for a companion: its own goal text.
  state.character.silver = 10;
  ASSERT_TRUE(run());
  EXPECT_EQ(savings::goals_of(f.key())->at("enchant").what, "a companion enchantment");
}

TEST(EnchantFingerprint, EveryFieldOfTheItemCounts) {
  const gs::Item base = make(K::Weapon).attrs(10).full_model(7);
  EXPECT_EQ(item_fingerprint(base), item_fingerprint(base));
  // Each case starts again from the base item, so a single changed field must account for the
  // different fingerprint.
  gs::Item other = base;
  other.upgrade_count = 1;
  EXPECT_NE(item_fingerprint(other), item_fingerprint(base));
  other = base;
  other.is_washed = true;
  EXPECT_NE(item_fingerprint(other), item_fingerprint(base));
  other = base;
  other.attributes.values[4] = 1;
  EXPECT_NE(item_fingerprint(other), item_fingerprint(base));
}

}  // namespace
}  // namespace korva_sf_lib::bot::enchant
