// The keep reasons, the free-slot reserve, the sale orders, the held-gem last resort and refused sales.
#include "app/bot/upkeep/item/sell.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/bot/models/remote.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/locks.h"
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
using namespace std::chrono_literals;
using gs::EquipmentSlot;
using gs::GemType;
using gs::PotionType;
using Level = korva_sf_core::log::Level;
using Reason = SellKeepReason;

// The same key feeds the lock file, the refused sales, the blocked slots and the expected log
// lines, so these must all use one spelling.
constexpr std::string_view kSellHero = "https://s1.example/|Hero";
constexpr std::string_view kSellTarget = "korva_sf_lib::bot::item";

// Runs the sell step against a temporary config directory, a fake clock and captured logs.
// `reason()` asks about a single item, while `plan()` and `sold_index()` run the whole step on the
// bag in `state`. Tests shape the outcome through `s` and `state`, whose changes last until the
// test ends, so the order of assertions within a test matters.
class SellTest : public ::testing::Test {
 protected:
  SellTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // Runs after the config directory is redirected, so locks looked up from here on come from the
    // temporary directory.
    reset_all();
    // A strong worn hat, so that the bag's hats are no upgrades.
    wear(state, EquipmentSlot::Hat, make(K::Hat).attrs(1000));
  }
  ~SellTest() override { reset_all(); }
  // Locks, module memories and the remote models live outside the fixture object. Without clearing
  // them on both sides of a test, a refusal or a log limit from one test would change the result
  // of the next.
  static void reset_all() {
    reset_item_locks_for_tests();
    bot::module::forget_all_memories_for_tests();
    models::remote::reset_for_tests();
  }
  Reason reason(const gs::Item& it) { return sell_keep_reason(it, s, state, kSellHero, clock); }
  std::optional<korva_sf_core::Command> plan() { return plan_sale(state, s, kSellHero, clock); }
  // The bag index the planned sale names; -1 for none.
  int sold_index() {
    // This is a real planning run: it writes log lines and uses up their hourly or ten-minute
    // limits, so a second call may return the same index yet log nothing.
    const auto c = plan();
    if (!c) return -1;
    const auto* sell = c->get_if<korva_sf_core::command::SellShop>();
    // The negative results tell failures apart: -1 is no sale, -2 a command other than a shop
    // sale, -3 a position that matches no bag slot.
    if (!sell) return -2;
    const auto& bag = state.character.inventory;
    for (std::size_t i = 0; i < bag.size(); ++i)
      if (sell->item_pos == bag_position(i)) {
        EXPECT_TRUE(bag[i].has_value());
        // The command carries both a position and an identity. Checking both catches a sale that
        // names the right slot but describes another item.
        EXPECT_EQ(sell->item_ident, bag[i]->command_ident());
        return static_cast<int>(i);
      }
    return -3;
  }
  // Writes the whole lock file anew, so a call replaces the earlier locks instead of adding to
  // them. An item that should stay locked has to be listed again.
  void lock(std::initializer_list<gs::Item> items) {
    std::string list;
    for (const gs::Item& it : items)
      list += (list.empty() ? "\"" : ",\"") + fmt_item_key(it.command_ident()) + "\"";
    dir.write("korva-sf/item_locks.json", fmt::format(R"({{"accounts": {{"{}": [{}]}}}})", kSellHero, list));
    // Drops the locks already loaded; otherwise the next lookup could still answer from the
    // previous file.
    reset_item_locks_for_tests();
  }
  // Returns what was captured since the last `logs.clear()`, not just the lines of the latest run.
  std::vector<std::string> info() const { return logs.messages(kSellTarget, Level::Info); }

  korva_testing::TempDir dir;
  korva_testing::FakeClock clock;
  korva_testing::LogCapture logs;
  config::BotConfig s = config::BotConfig::defaults();
  gs::GameState state = state_with({});
};

TEST_F(SellTest, ReasonTexts) {
  // Texts are compared exactly, so the run of 18 spaces in the socketed-gem entry is part of the
  // expectation. Building it by count keeps its length readable.
  const std::pair<Reason, std::string> texts[] = {
      {Reason::Locked, "you locked it"},
      {Reason::Refused, "the server refused to buy it: retrying in an hour"},
      {Reason::SlotKeptEmpty, "an achievement is keeping that slot empty"},
      {Reason::NotSellable, "the game does not allow selling it"},
      {Reason::IgnoreBottles, "\"ignore bottles\" is on"},
      {Reason::DrinkablePotion, "your class can drink it, so the potion module keeps it"},
      {Reason::IgnorePets, "\"ignore pet items\" is on"},
      {Reason::IgnoreEpics, "\"ignore epics\" is on"},
      {Reason::IgnoreEnchanted, "\"ignore enchanted\" is on"},
      {Reason::GemSocketed, "a gem is still socketed and the blacksmith has not released it. Selling it now" +
                                std::string(18, ' ') + "would destroy the gem"},
      {Reason::IgnoreGems, "\"ignore gems\" is on"},
      {Reason::GemTypeKept, "you selected that gem type to keep"},
      {Reason::GemStillUseful, "the gem would still improve one of your characters"},
      {Reason::Upgrade, "it is an upgrade the equipper should be wearing"},
      {Reason::None, ""},
  };
  // The enum's number in the failure message names the failing row, for example 9 for
  // `GemSocketed`.
  for (const auto& [r, text] : texts)
    EXPECT_EQ(keep_reason_text(r), text) << static_cast<int>(r);
}

// Settings pile up through this test: "ignore epics" and "ignore enchanted" stay on once set, so
// items used further down must not trip them.
TEST_F(SellTest, KeepReasonsByKindAndSetting) {
  const gs::Item weak_hat = make(K::Hat).attrs(1);
  EXPECT_EQ(reason(weak_hat), Reason::None);
  for (K k : {K::Shard, K::Scrapbook, K::DungeonKey, K::QuickSandGlass, K::HeartOfDarkness, K::WheelOfFortune,
              K::Mannequin, K::Resource, K::ToiletKey, K::Gral, K::EpicItemBag})
    EXPECT_EQ(reason(make(k)), Reason::NotSellable) << gs::kind_name(k);
  // An unknown kind is not on the list of unsellable kinds, so it counts as an ordinary item that
  // may go.
  EXPECT_EQ(reason(make(K::Unknown)), Reason::None);

  // Potions: the other classes' main-attribute potions may go, everything else the potion module keeps.
  EXPECT_EQ(reason(potion_item(PotionType::Strength)), Reason::DrinkablePotion);  // a Warrior's own
  EXPECT_EQ(reason(potion_item(PotionType::Constitution)), Reason::DrinkablePotion);
  EXPECT_EQ(reason(potion_item(PotionType::Luck)), Reason::DrinkablePotion);
  EXPECT_EQ(reason(potion_item(PotionType::EternalLife)), Reason::DrinkablePotion);
  // Dexterity and Intelligence serve as main attributes of other classes, so this Warrior has no
  // use for them.
  EXPECT_EQ(reason(potion_item(PotionType::Dexterity)), Reason::None);
  EXPECT_EQ(reason(potion_item(PotionType::Intelligence)), Reason::None);
  s.sell_ignore_bottles = true;
  EXPECT_EQ(reason(potion_item(PotionType::Dexterity)), Reason::IgnoreBottles);
  s.sell_ignore_bottles = false;

  // Holds without touching the setting first, which shows that "ignore pet items" is on by
  // default.
  EXPECT_EQ(reason(make(K::PetItem)), Reason::IgnorePets);
  s.sell_ignore_pets = false;
  EXPECT_EQ(reason(make(K::PetItem)), Reason::None);

  // Model 50 is where epics begin: with the setting on, 50 is kept and 49 may still be sold.
  EXPECT_EQ(reason(make(K::Hat).model(50)), Reason::None);
  s.sell_ignore_epics = true;
  EXPECT_EQ(reason(make(K::Hat).model(50)), Reason::IgnoreEpics);
  EXPECT_EQ(reason(make(K::Hat).model(49)), Reason::None);
  s.sell_ignore_enchanted = true;
  EXPECT_EQ(reason(make(K::Hat).enchanted()), Reason::IgnoreEnchanted);

  EXPECT_EQ(reason(make(K::Ring).gem(GemType::Luck, 5)), Reason::GemSocketed);
  EXPECT_EQ(reason(make(K::Ring).socket()), Reason::None);  // an empty socket is no gem

  // A better hat stays for the equipper, whatever "ignore better" says; with equipping off, that
  // setting alone keeps it from the shop, and from the shop only.
  const gs::Item better_hat = make(K::Hat).attrs(2000);
  // The bag hat has 2000 against the 1000 of the hat the fixture put on, so the equipper would
  // wear it.
  EXPECT_EQ(reason(better_hat), Reason::Upgrade);
  s.sell_ignore_better = false;
  EXPECT_EQ(reason(better_hat), Reason::Upgrade);
  s.auto_equip_better = false;
  EXPECT_EQ(reason(better_hat), Reason::None);
  s.sell_ignore_better = true;
  EXPECT_EQ(reason(better_hat), Reason::Upgrade);
  EXPECT_EQ(protecting_keep_reason(better_hat, s, state, kSellHero, clock), Reason::None);
  s.auto_equip_better = true;

  // A slot an achievement keeps empty.
  block_until(kSellHero, gs::number(EquipmentSlot::Hat), clock.local() + 1h);
  // The same hat was sellable at the top of the test, so the block on its slot is what changes the
  // answer. The ring below shows that other slots are unaffected.
  EXPECT_EQ(reason(weak_hat), Reason::SlotKeptEmpty);
  EXPECT_EQ(reason(make(K::Ring)), Reason::None);
}

// What the Items module puts on next is not sold, with "ignore better" off, and not only when it is an
// upgrade for the character by the sale's own test.
TEST_F(SellTest, WhatTheItemsModuleWearsNextIsNeverSold) {
  s.sell_ignore_better = false;
  // Zero switches the reserve off, since the number of free slots can never be below it. What is
  // left to decide the sale is the keep reasons.
  s.keep_slots_free = 0;
  for (const WornNext& c : worn_next_cases()) {
    // Replaces the whole state, including the strong hat from the fixture, so each case brings its
    // own worn gear.
    state = c.state;
    state.character.inventory = {c.upgrade, plain_item()};
    EXPECT_EQ(reason(c.upgrade), Reason::Upgrade) << c.what;
    EXPECT_EQ(protecting_keep_reason(c.upgrade, s, state, kSellHero, clock), Reason::Upgrade) << c.what;
    // The plain item at index 1 has to be sold. A result of -1 would also spare the upgrade, but
    // would not show that it was passed over in favour of something else.
    EXPECT_EQ(sold_index(), 1) << c.what;
  }
}

TEST_F(SellTest, GemKeepReasons) {
  EXPECT_EQ(reason(gem_item(GemType::Luck, 5)), Reason::None);  // no socket to go into
  // An open socket in worn gear is what gives a loose gem a use. The same gem was sellable one
  // line earlier.
  wear(state, EquipmentSlot::Ring, make(K::Ring).socket());
  EXPECT_EQ(reason(gem_item(GemType::Luck, 5)), Reason::GemStillUseful);

  // The switch for black gems covers `GemType::All` only. A legendary gem is still judged by its
  // use until its own switch is on.
  s.sell_ignore_black_gems = true;
  EXPECT_EQ(reason(gem_item(GemType::All, 5)), Reason::IgnoreGems);
  EXPECT_EQ(reason(gem_item(GemType::Legendary, 5)), Reason::GemStillUseful);
  s.sell_ignore_legendary_gems = true;
  EXPECT_EQ(reason(gem_item(GemType::Legendary, 5)), Reason::IgnoreGems);
  s.sell_ignore_gems = true;
  EXPECT_EQ(reason(gem_item(GemType::Luck, 5)), Reason::IgnoreGems);
  // Back to the defaults, because the ignore switches set above would hide the reasons that manual
  // selection gives.
  s = config::BotConfig::defaults();

  s.equip_gems_manual_selection = true;
  EXPECT_EQ(reason(gem_item(GemType::Luck, 5)), Reason::GemTypeKept);
  // With manual selection on, an unticked type is sellable even though the worn ring still has an
  // open socket: the user's choice outranks the gem's use.
  s.equip_gem_luck = false;
  EXPECT_EQ(reason(gem_item(GemType::Luck, 5)), Reason::None);
}

TEST_F(SellTest, LockedAndRefusedItems) {
  const gs::Item hat = make(K::Hat).attrs(1);
  lock({hat});
  EXPECT_EQ(reason(hat), Reason::Locked);
  EXPECT_EQ(logs.messages(kSellTarget, Level::Trace),
            std::vector<std::string>{"https://s1.example/|Hero: leaving Hat alone, you locked it"});
  // This hat has the same kind and attributes but an identity of its own. A lock holds one
  // particular item, not everything that looks like it.
  EXPECT_EQ(reason(make(K::Hat).attrs(1)), Reason::None);
  // Locks are per character.
  EXPECT_EQ(sell_keep_reason(hat, s, state, "https://s1.example/|Other", clock), Reason::None);

  const gs::Item ring = make(K::Ring);
  remember_refused_sale(kSellHero, ring.command_ident(), clock);
  EXPECT_EQ(reason(ring), Reason::Refused);
  // Pins the edge of the hour: at 3599 seconds the refusal still holds, at 3600 it has lapsed.
  clock.advance(3599s);
  EXPECT_EQ(reason(ring), Reason::Refused);
  clock.advance(1s);
  EXPECT_EQ(reason(ring), Reason::None);
}

TEST_F(SellTest, TheReserveHoldsOffSellingAndSaysWhy) {
  // Eighteen slots with four hats leave 14 free. Since 14 is not fewer than the setting of 14,
  // nothing is sold.
  state.character.inventory.assign(18, std::nullopt);
  for (std::size_t i = 0; i < 4; ++i)
    state.character.inventory[i] = make(K::Hat).attrs(1);
  s.keep_slots_free = 14;
  EXPECT_EQ(sold_index(), -1);  // 14 of 18 free
  EXPECT_EQ(
      info(),
      std::vector<std::string>{
          "Not selling on https://s1.example/|Hero: 14 of 18 bag slots are free and \"keep slots free\" is 14. Selling starts once fewer than that are left. Lower the setting to sell sooner."});
  logs.clear();
  EXPECT_EQ(sold_index(), -1);
  EXPECT_TRUE(info().empty());  // once an hour

  // The fifth hat leaves 13 free, which is under 14. The hats tie in score and price, and the
  // stable order then picks the first in the bag.
  state.character.inventory[4] = make(K::Hat).attrs(1);  // 13 free
  EXPECT_EQ(sold_index(), 0);

  state.character.inventory.assign(18, std::nullopt);
  // A setting above the bag size is cut to it: 30 becomes 18, and even an empty bag does not have
  // fewer than 18 free, so selling stays off.
  s.keep_slots_free = 30;
  // The explanation is limited to once an hour, so without this step the second message would be
  // suppressed.
  clock.advance(60min);
  EXPECT_EQ(sold_index(), -1);
  EXPECT_EQ(
      info(),
      std::vector<std::string>{
          "Not selling on https://s1.example/|Hero: 18 of 18 bag slots are free and \"keep slots free\" is 18 (you asked for 30, but the bag only holds 18, so 18 is what applies). Selling starts once fewer than that are left. Lower the setting to sell sooner."});
}

TEST_F(SellTest, UnderTheReserveAGemOfAnUnwantedTypeStillGoes) {
  s.equip_gems_manual_selection = true;
  s.equip_gem_luck = false;
  // Three of ten slots are filled, so the default reserve is in force. The weak hat at index 2
  // could be sold but is held back, and only the unwanted Luck gem gets past the reserve.
  state.character.inventory.assign(10, std::nullopt);
  state.character.inventory[1] = gem_item(GemType::Strength, 40);
  state.character.inventory[2] = make(K::Hat).attrs(1);
  state.character.inventory[3] = gem_item(GemType::Luck, 40);
  EXPECT_EQ(sold_index(), 3);
  EXPECT_EQ(
      info().back(),
      "Selling a Gem(Gem { typ: Luck, value: 40 }): its type is not one you keep, so the free-slot reserve does not hold it");
  lock({*state.character.inventory[3]});
  EXPECT_EQ(sold_index(), -1);  // locked: it keeps a reason
  reset_item_locks_for_tests();
  // The lock has to be gone before the next check, or the gem would stay for that reason and the
  // "ignore gems" setting would go untested.
  std::filesystem::remove(dir / "korva-sf/item_locks.json");
  s.sell_ignore_gems = true;
  EXPECT_EQ(sold_index(), -1);
}

TEST_F(SellTest, ThreeSaleOrders) {
  s.keep_slots_free = 0;
  state.character.inventory = {
      make(K::Hat).attrs(10).price(50).get(),   // score 30
      make(K::Hat).attrs(5).price(300).get(),   // 15
      make(K::Hat).attrs(5).price(100).get(),   // 15
      make(K::Hat).attrs(20).price(500).get(),  // 60
      make(K::Scrapbook).get(),                 // kept
  };
  EXPECT_EQ(sold_index(), 2);  // worst first, then the lower price; wins over most expensive
  // Worst first outranks the price orders. Without it the dearest item goes, 500 at index 3, and
  // with both switches off the cheapest, 50 at index 0.
  s.sell_worst_first = false;
  EXPECT_EQ(sold_index(), 3);
  s.sell_most_expensive = false;
  EXPECT_EQ(sold_index(), 0);
}

TEST_F(SellTest, ARefusedSaleIsOfferedAgainAfterAnHour) {
  s.keep_slots_free = 0;
  state.character.inventory = {make(K::Hat).attrs(5).get(), make(K::Hat).attrs(1).get()};
  EXPECT_EQ(sold_index(), 1);
  remember_refused_sale(kSellHero, state.character.inventory[1]->command_ident(), clock);
  EXPECT_EQ(sold_index(), 0);
  // Refusals age separately. Half an hour in, both hats are refused and nothing can go. After
  // another half hour the first refusal is 3600 seconds old and lapses, while the second is only
  // 1800 old, so index 1 is offered again.
  clock.advance(1800s);
  remember_refused_sale(kSellHero, state.character.inventory[0]->command_ident(), clock);
  EXPECT_EQ(sold_index(), -1);
  clock.advance(1800s);
  EXPECT_EQ(sold_index(), 1);
}

TEST_F(SellTest, OutOfRoomTheWeakestHeldGemGoesButNeverALockedOne) {
  s.keep_slots_free = 0;
  wear(state, EquipmentSlot::Ring, make(K::Ring).socket());
  const gs::Item strong = gem_item(GemType::Strength, 10);  // 30 for a Warrior
  const gs::Item weak = gem_item(GemType::Luck, 5);         // 10
  // Four items in four slots leave no room. For a Warrior the gems at indexes 1, 2 and 3 weigh 30,
  // 10 and 60, so index 2 goes first.
  state.character.inventory = {make(K::Scrapbook).get(), strong, weak, gem_item(GemType::Strength, 20)};
  EXPECT_EQ(sold_index(), 2);
  EXPECT_EQ(
      info(),
      std::vector<std::string>{
          "Selling a Gem(Gem { typ: Luck, value: 5 }) on https://s1.example/|Hero: the bag is out of room and every other item is protected, so the weakest held gem goes (value 10.0 for your main attribute). Gems arrive for ever and sockets do not. To stop this, free a bag slot, lower \"keep slots free\", or switch off gem automation."});
  lock({weak});
  // With the weakest gem locked, the next one up goes: 30 at index 1 rather than 60 at index 3.
  EXPECT_EQ(sold_index(), 1);
  lock({weak, strong, *state.character.inventory[3]});
  // Clears the lines of the two gem sales above, so that the count below covers only the run in
  // which nothing may go.
  logs.clear();
  EXPECT_EQ(sold_index(), -1);
  EXPECT_EQ(info().size(), 1u);
  EXPECT_TRUE(info()[0].starts_with(
      "Nothing to sell: all 4 item(s) in the bag are protected. Scrapbook (the game does not allow selling it), Gem(Gem { typ: Strength, value: 10 }) (you locked it)"))
      << info()[0];
}

TEST_F(SellTest, HeldGemsWalkTheBagInOrder) {
  // The open socket makes the gems useful and therefore held. Without it they could be sold
  // outright and the walk would skip them.
  wear(state, EquipmentSlot::Ring, make(K::Ring).socket());
  s.sell_ignore_black_gems = true;
  state.character.inventory = {gem_item(GemType::Strength, 10), make(K::Hat).attrs(1).get(), std::nullopt,
                               gem_item(GemType::All, 10), gem_item(GemType::Luck, 5)};
  const auto first = next_held_gem(state, s, kSellHero, clock);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, 0u);
  EXPECT_DOUBLE_EQ(first->weighted_value, 30);
  const auto second =
      next_held_gem(state, s, kSellHero, clock, first->index + 1);  // the black gem is ignored
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->index, 4u);
  EXPECT_DOUBLE_EQ(second->weighted_value, 10);
  // Starting at the bag's size is allowed and finds nothing, so a caller may step past a gem in
  // the last slot without a check of its own.
  EXPECT_FALSE(next_held_gem(state, s, kSellHero, clock, 5).has_value());
}

TEST_F(SellTest, NothingToSellAtMostEveryTenMinutes) {
  s.keep_slots_free = 0;
  // The empty slot is not counted, hence "all 2 item(s)" for a bag of three.
  state.character.inventory = {make(K::Scrapbook).get(), potion_item(PotionType::Strength), std::nullopt};
  const std::vector<std::string> line = {
      "Nothing to sell: all 2 item(s) in the bag are protected. Scrapbook (the game does not allow selling it), Potion(Potion { typ: Strength, size: Small, expires: None }) (your class can drink it, so the potion module keeps it)."};
  EXPECT_EQ(sold_index(), -1);  // a free slot: no held gem needs to go
  EXPECT_EQ(info(), line);
  clock.advance(9min);
  EXPECT_EQ(sold_index(), -1);
  EXPECT_EQ(info(), line);
  // Ten minutes exactly is enough for the line to appear again.
  clock.advance(1min);
  EXPECT_EQ(sold_index(), -1);
  EXPECT_EQ(info().size(), 2u);
}

TEST_F(SellTest, AStuckGemmedItemIsSoldWithItsGemWhenTheUserSaysSo) {
  s.keep_slots_free = 0;
  state.character.inventory = {make(K::Hat).attrs(1).gem(GemType::Luck, 5).get()};
  EXPECT_EQ(sold_index(), -1);  // no blacksmith, but "sell anyway" is off
  s.sell_gemmed_when_stuck = true;
  EXPECT_EQ(sold_index(), 0);
  // The second run plans the same sale but must not repeat the warning, which is checked below.
  EXPECT_EQ(sold_index(), 0);
  const std::vector<std::string> warning = {
      "Selling an item with its gem still in it: the gem cannot be extracted and" + std::string(22, ' ') +
      "the \"sell anyway\" setting is on. The gem is lost with the item."};
  EXPECT_EQ(logs.messages(kSellTarget, Level::Warn), warning);  // once an hour
  // With a blacksmith that can still try, the gem stays in.
  state.blacksmith.emplace();
  // Attempts left at the blacksmith mean the gem may still be saved, so the item is kept even with
  // "sell anyway" on.
  state.blacksmith->dismantle_left = 3;
  EXPECT_EQ(sold_index(), -1);
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
