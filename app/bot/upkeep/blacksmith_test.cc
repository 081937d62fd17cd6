// The Blacksmith module: the upgrade limits, order and reserves, the socket and reserve notices, the
// companion checks after an answer, the dismantle candidates and the 30-minute silence after "not
// available".
#include "app/bot/upkeep/blacksmith.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::blacksmith {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using bot::testing::request;
using gs::BlacksmithAction;
using gs::CompanionClass;
using gs::EquipmentSlot;
using item::testing::K;
using item::testing::make;
using korva_sf_core::log::Level;
using std::chrono::minutes;

constexpr std::string_view kTarget = "korva_sf_lib::bot::blacksmith";

// The request text an upgrade of that worn slot must produce. Places in the equipment count from 0
// while slot numbers count from 1, so Weapon (9) becomes place 8. The slot has to be filled, since
// its item is dereferenced for the ident.
std::string upgrade_of(const gs::GameState& s, EquipmentSlot slot) {
  return request(
      command::Blacksmith{{gs::PlayerItemPlace::Equipment, static_cast<std::size_t>(gs::number(slot) - 1)},
                          BlacksmithAction::Upgrade,
                          s.character.equipment[slot]->command_ident()});
}

// Each test starts from a smith with plenty of metal and arcane, no reserves, and gem sockets and
// dismantling switched off, so a test turns on just the work it examines. The cooldowns and the
// item locks outlive a single test, which is why they are reset both before and after; a pause
// left behind by one test would otherwise silence the next.
class BlacksmithRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  BlacksmithRun() : UpkeepRun(kTarget, &blacksmith::run) {
    bot::module::forget_all_memories_for_tests();
    bot::module::forget_all_memories_for_tests();
    item::reset_item_locks_for_tests();
    // Stock this large keeps prices from deciding anything unless a test lowers it.
    state.blacksmith = gs::Blacksmith{.metal = 1'000'000'000, .arcane = 1'000'000'000, .dismantle_left = 5};
    // Five empty places are exactly the backpack; tests that need the extended inventory make the
    // list longer.
    state.character.inventory.assign(5, std::nullopt);
    f.settings.blacksmith_keep_metal = 0;
    f.settings.blacksmith_keep_arcane = 0;
    f.settings.blacksmith_add_gem_slot = false;
    f.settings.blacksmith_dismantle = false;
  }
  ~BlacksmithRun() override {
    bot::module::forget_all_memories_for_tests();
    item::reset_item_locks_for_tests();
  }
  // Fills a slot with an item that differs from those of other slots only in its type and upgrade
  // count, so nothing but these two can sway the choice. It is built as a hat first and then given
  // the kind that belongs to the slot.
  void wear(EquipmentSlot slot, std::uint8_t upgrades) {
    state.character.equipment[slot] = make(K::Hat).attrs(10).upgrades(upgrades);
    state.character.equipment[slot]->typ = gs::ItemType::of(kind_of(slot));
  }
  static K kind_of(EquipmentSlot slot) {
    switch (slot) {
      case EquipmentSlot::Hat:
        return K::Hat;
      case EquipmentSlot::BreastPlate:
        return K::BreastPlate;
      case EquipmentSlot::Gloves:
        return K::Gloves;
      case EquipmentSlot::FootWear:
        return K::FootWear;
      case EquipmentSlot::Amulet:
        return K::Amulet;
      case EquipmentSlot::Belt:
        return K::Belt;
      case EquipmentSlot::Ring:
        return K::Ring;
      case EquipmentSlot::Talisman:
        return K::Talisman;
      case EquipmentSlot::Weapon:
        return K::Weapon;
      case EquipmentSlot::Shield:
        return K::Shield;
    }
    // Reached only by a value outside the enumeration, as the switch covers the ten slots.
    return K::Hat;
  }
};

// The upgrade count is compared first and the slot order only settles ties. In the third case Ring
// and Talisman stand at 1 and Weapon at 2: the weapon drops out in spite of its early place in the
// order, and Ring goes before Talisman. The last case shows the same with Hat at 0 against Weapon
// at 9.
TEST_F(BlacksmithRun, TheFewestUpgradesGoFirstAndTiesFollowTheUpgradeOrder) {
  struct Case {
    std::vector<std::pair<EquipmentSlot, std::uint8_t>> worn;
    EquipmentSlot chosen;
  };
  const std::vector<Case> cases{
      {{{EquipmentSlot::Hat, 3}, {EquipmentSlot::Shield, 3}, {EquipmentSlot::Weapon, 3}},
       EquipmentSlot::Weapon},
      {{{EquipmentSlot::Hat, 3}, {EquipmentSlot::Shield, 3}, {EquipmentSlot::BreastPlate, 3}},
       EquipmentSlot::Shield},
      {{{EquipmentSlot::Talisman, 1}, {EquipmentSlot::Ring, 1}, {EquipmentSlot::Weapon, 2}},
       EquipmentSlot::Ring},
      {{{EquipmentSlot::Gloves, 0}, {EquipmentSlot::FootWear, 0}}, EquipmentSlot::FootWear},
      {{{EquipmentSlot::Hat, 0}, {EquipmentSlot::Weapon, 9}}, EquipmentSlot::Hat},
  };
  for (const Case& c : cases) {
    // Gear left from the case before would compete with the new one.
    state.character.equipment = {};
    for (auto [slot, n] : c.worn)
      wear(slot, n);
    const auto choice = upgrade_choice(state, f.settings);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->slot, c.chosen) << gs::variant_name(c.chosen);
    EXPECT_EQ(request(choice->command), upgrade_of(state, c.chosen));
  }
}

// A limit is the count at which upgrading stops, so an item standing at its limit is out. With a
// general limit of 10 and a weapon limit of 15, the hat at 10 is finished while the weapon at 12
// may go on.
TEST_F(BlacksmithRun, TheLimitsAndTheReservesHoldUpgradesBack) {
  wear(EquipmentSlot::Weapon, 12);
  wear(EquipmentSlot::Hat, 10);
  f.settings.blacksmith_upgrade_max_count = 10;
  f.settings.blacksmith_upgrade_max_count_weapon = 15;
  EXPECT_EQ(upgrade_choice(state, f.settings)->slot, EquipmentSlot::Weapon);
  // Now both items stand at their own limits, so there is nothing to choose.
  state.character.equipment[EquipmentSlot::Weapon]->upgrade_count = 15;
  EXPECT_FALSE(upgrade_choice(state, f.settings));
  f.settings.blacksmith_upgrade_max_count_weapon = 0;  // the general limit then applies to the weapon too
  // One below the general limit of 10 is still allowed; two lines on, at 10, it is not.
  state.character.equipment[EquipmentSlot::Weapon]->upgrade_count = 9;
  EXPECT_EQ(upgrade_choice(state, f.settings)->slot, EquipmentSlot::Weapon);
  state.character.equipment[EquipmentSlot::Weapon]->upgrade_count = 10;
  EXPECT_FALSE(upgrade_choice(state, f.settings));

  // The metal left must stay at or above the reserve.
  state.character.equipment[EquipmentSlot::Weapon]->upgrade_count = 3;
  // The price is asked of the item, so the checks below hold whatever the price table says.
  const auto [metal, arcane] = *state.character.equipment[EquipmentSlot::Weapon]->upgrade_price();
  state.blacksmith->metal = static_cast<std::uint64_t>(metal) + 100;
  // Paying leaves exactly 100 metal, equal to the reserve, and that is enough. With a reserve of
  // 101 the same purchase would end one short and is refused.
  f.settings.blacksmith_keep_metal = 100;
  EXPECT_TRUE(upgrade_choice(state, f.settings));
  f.settings.blacksmith_keep_metal = 101;
  EXPECT_FALSE(upgrade_choice(state, f.settings));
  f.settings.blacksmith_keep_metal = 0;
  state.blacksmith->arcane = static_cast<std::uint64_t>(arcane) - 1;
  // If the upgrade cost no arcane, the unsigned subtraction above would wrap round to a huge stock
  // instead of ending one short, so the check is made only for a real arcane price.
  if (arcane > 0) {
    EXPECT_FALSE(upgrade_choice(state, f.settings));
  }
}

// The weapon and companion limits are set to 15 to show that they do not override a general limit
// of 0. The companion's hat already has a socket, which leaves the weapon's missing socket as the
// one job to do.
TEST_F(BlacksmithRun, AGeneralLimitOfZeroStopsEveryUpgradeButNotTheSockets) {
  wear(EquipmentSlot::Weapon, 0);
  state.character.equipment[EquipmentSlot::Weapon]->gem_slot.reset();
  auto& comp = item::testing::companion(state, CompanionClass::Warrior);
  comp.equipment[EquipmentSlot::Hat] = make(K::Hat).attrs(10).socket();
  f.settings.blacksmith_upgrade_max_count = 0;
  f.settings.blacksmith_upgrade_max_count_weapon = 15;
  f.settings.blacksmith_upgrade_companions = true;
  f.settings.blacksmith_upgrade_max_count_companions = 15;
  f.settings.blacksmith_add_gem_slot = true;
  ASSERT_TRUE(run());
  const std::string socket =
      request(command::Blacksmith{{gs::PlayerItemPlace::Equipment, 8},
                                  BlacksmithAction::SocketUpgrade,
                                  state.character.equipment[EquipmentSlot::Weapon]->command_ident()});
  EXPECT_EQ(sent(), std::vector<std::string>{socket});
  EXPECT_EQ(lines(Level::Info), std::vector<std::string>{"Blacksmith: adding a gem slot to equipped Weapon"});
  // The socket of that slot waits 30 minutes.
  ASSERT_TRUE(run());
  // The answer did not give the weapon a socket, so it still qualifies; only the cooldown keeps
  // the second run quiet. It ends at exactly 30 minutes, as the third run shows.
  EXPECT_EQ(sent().size(), 1u);
  f.clock->advance(minutes(30));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(BlacksmithRun, AnUpgradeIsLoggedWithItsPricesAndReserves) {
  wear(EquipmentSlot::Ring, 4);
  f.settings.blacksmith_keep_metal = 7;
  f.settings.blacksmith_keep_arcane = 8;
  // Read before the run, so the expected log line carries the price of the step from 4 to 5.
  const auto [metal, arcane] = *state.character.equipment[EquipmentSlot::Ring]->upgrade_price();
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{upgrade_of(state, EquipmentSlot::Ring)});
  EXPECT_EQ(
      lines(Level::Info),
      std::vector<std::string>{fmt::format(
          "Blacksmith: upgrading equipped Ring (4 -> 5) for {} metal / {}                  arcane (keeping 7 metal / 8 arcane in reserve for gem extraction)",
          metal, arcane)});
}

// The raise needs the engine on, the song setting on and the achievement still open; the last
// three cases each break one of these and keep the user's 2,000. The 10,000 is a minimum and not a
// replacement: a reserve of 15,000 stays as it is.
TEST_F(BlacksmithRun, TheSongOfTheBlacksmithRaisesTheArcaneReserve) {
  struct Case {
    bool engine, song, achieved;
    std::uint64_t keep;
    std::uint64_t reserve;
  };
  for (const Case& c : std::vector<Case>{{true, true, false, 2'000, 10'000},
                                         {true, true, false, 15'000, 15'000},
                                         {true, true, true, 2'000, 2'000},
                                         {false, true, false, 2'000, 2'000},
                                         {true, false, false, 2'000, 2'000}}) {
    f.settings.achievement_engine_enabled = c.engine;
    f.settings.achievement_song_of_the_blacksmith = c.song;
    f.settings.blacksmith_keep_arcane = c.keep;
    // With 34 entries the last index is 33, the one the reserve looks at.
    state.achievements.assign(34, {});
    state.achievements[33].achieved = c.achieved;
    EXPECT_EQ(arcane_reserve(state, f.settings), c.reserve);
  }
  // A list too short to hold the achievement counts as not achieved.
  f.settings.achievement_engine_enabled = f.settings.achievement_song_of_the_blacksmith = true;
  // The 33 entries are all marked achieved, so a lookup that fell back to another entry would
  // wrongly lower the reserve to the user's own figure.
  state.achievements.assign(33, {true, 0});
  EXPECT_EQ(arcane_reserve(state, f.settings), 10'000u);
}

// A hat at 20 has no upgrade price, which leaves its missing socket as the only thing to spend on.
// Metal equal to the reserve means nothing is free to spend, although arcane is far above its own.
TEST_F(BlacksmithRun, MetalAtTheReserveAddsNoSocketAndTellsWhyOnceInTenMinutes) {
  wear(EquipmentSlot::Hat, 20);  // no upgrade price past 19
  state.character.equipment[EquipmentSlot::Hat]->gem_slot.reset();
  state.blacksmith->metal = 5'000;
  state.blacksmith->arcane = 9'000;
  f.settings.blacksmith_keep_metal = 5'000;
  f.settings.blacksmith_keep_arcane = 100;
  f.settings.blacksmith_add_gem_slot = true;
  const std::string notice =
      "Blacksmith: not upgrading anything. You have 5000 metal and 9000 arcane, and                      the reserves are set to keep 5000 metal and 100 arcane back for pulling gems                      out of replaced gear. Lower them under Blacksmith if you would rather                      spend it.";
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(lines(Level::Info), std::vector<std::string>{notice});
  // Ten minutes after the first notice it may be told again; the run in between stayed silent.
  f.clock->advance(minutes(10));
  ASSERT_TRUE(run());
  EXPECT_EQ(lines(Level::Info).size(), 2u);
  // One more than the reserve: the socket goes ahead.
  state.blacksmith->metal = 5'001;
  // This run follows held-back ones without a further wait, so an attempt stopped by the reserve
  // does not start the socket's 30-minute cooldown.
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
}

// Two ways lead to the pause: an answer without error that leaves the count where it was, and a
// refusal by the server. The first is logged as a warning, the second as information.
TEST_F(BlacksmithRun, ACompanionUpgradeWithoutEffectPausesCompanionUpgrades) {
  f.settings.blacksmith_upgrade_companions = true;
  auto& comp = item::testing::companion(state, CompanionClass::Mage);
  comp.equipment[EquipmentSlot::Belt] = make(K::Belt).attrs(10).upgrades(2).socket();
  ASSERT_TRUE(run());  // the answer leaves the belt at 2
  const std::string upgrade = request(
      command::BlacksmithCompanion{CompanionClass::Mage, EquipmentSlot::Belt, BlacksmithAction::Upgrade,
                                   comp.equipment[EquipmentSlot::Belt]->command_ident()});
  EXPECT_EQ(sent(), std::vector<std::string>{upgrade});
  EXPECT_EQ(
      lines(Level::Warn),
      std::vector<std::string>{
          "Blacksmith: Mage's Belt is still at 2 after the upgrade. The server may not upgrade companion gear; asking again in 30 minutes."});
  // The pause covers companion upgrades as a whole and is kept by character key, not by item.
  EXPECT_TRUE(companion_upgrades_paused(f.key(), *f.clock));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
  f.clock->advance(minutes(30));
  EXPECT_FALSE(companion_upgrades_paused(f.key(), *f.clock));

  // A refusal pauses them as well.
  f.answer("error:not enough metal");
  // The run still succeeds, because a refused companion upgrade is dealt with inside the module
  // and does not reach the caller.
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(
      lines(Level::Info).back(),
      "Blacksmith: upgrade of Mage's Belt refused: Server responded with error: not enough metal. Companion upgrades wait 30 minutes.");
  EXPECT_TRUE(companion_upgrades_paused(f.key(), *f.clock));
}

// Success of the request is not taken as proof: the gloves are looked at again after the answer,
// and since they still lack a socket, the warning follows.
TEST_F(BlacksmithRun, ACompanionSocketWithoutEffectIsReported) {
  f.settings.blacksmith_add_gem_slot = true;
  auto& comp = item::testing::companion(state, CompanionClass::Scout);
  comp.equipment[EquipmentSlot::Gloves] = make(K::Gloves).attrs(10);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{request(command::BlacksmithCompanion{
                        CompanionClass::Scout, EquipmentSlot::Gloves, BlacksmithAction::SocketUpgrade,
                        comp.equipment[EquipmentSlot::Gloves]->command_ident()})});
  EXPECT_EQ(
      lines(Level::Warn),
      std::vector<std::string>{
          "Blacksmith: Scout's Gloves still has no gem socket after the upgrade. The server may not accept companion items at the blacksmith. Retrying at most every 30 minutes."});
}

// The first six items are cheaper than the rest, and each is kept for a different reason, so price
// alone would pick the wrong one. The cheapest that remain are the talisman and the boots at 16,
// and the talisman comes earlier in the bag.
TEST_F(BlacksmithRun, DismantlingTakesTheCheapestPlainItemTheUserDidNotLock) {
  f.settings.blacksmith_dismantle = true;
  f.settings.blacksmith_dismantle_on_non_full = false;
  auto& bag = state.character.inventory;
  bag.assign(9, std::nullopt);
  bag[0] = make(K::Hat).price(10).model(50);                   // epic
  bag[1] = make(K::Ring).price(11).gem(gs::GemType::Luck, 5);  // gemmed
  bag[2] = make(K::Belt).price(12).enchanted();                // enchanted
  bag[3] = make(K::Gloves).price(13);                          // blocked kind
  bag[4] = make(K::Amulet).price(14);                          // locked
  bag[5] = make(K::Potion).price(1);                           // no equipment
  bag[6] = make(K::Talisman).price(16).socket();               // an empty socket is plain
  bag[7] = make(K::FootWear).price(16);
  bag[8] = make(K::Shield).price(99);
  // Blocking a slot number protects every bag item of that kind until the given time, here the
  // gloves for an hour.
  block_until(f.key(), gs::number(EquipmentSlot::Gloves), f.clock->local() + std::chrono::hours(1));
  // The lock is stored by character key and by a key made from the item's ident, so it follows the
  // item and not its place in the bag.
  f.home.write("korva-sf/item_locks.json", fmt::format(R"({{"accounts": {{"{}": ["{}"]}}}})", f.key(),
                                                       item::fmt_item_key(bag[4]->command_ident())));
  // A bag with a free place waits unless dismantling on a non-full bag is on.
  bag.push_back(std::nullopt);
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  bag.pop_back();

  ASSERT_TRUE(run());
  // Reads the bag when it is called, so after a place is refilled it gives the request for the new
  // item.
  const auto dismantle = [&](std::size_t i) {
    return request(
        command::Blacksmith{bag_position(i), BlacksmithAction::Dismantle, bag[i]->command_ident()});
  };
  EXPECT_EQ(sent(), std::vector<std::string>{dismantle(6)});  // equal prices keep bag order
  EXPECT_TRUE(lines().empty());

  // The value cap passes over what costs more; the cheaper items left out above stay left out.
  f.settings.blacksmith_dismantle_max_value = 15;
  // Needed from here on, as the emptied place 7 means the bag is no longer full.
  f.settings.blacksmith_dismantle_on_non_full = true;
  bag[6] = make(K::Talisman).price(15);
  bag[7].reset();
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), dismantle(6));
  bag[6].reset();
  ASSERT_TRUE(run());
  // What is left is either protected or above the cap, so the count stays at 2.
  EXPECT_EQ(sent().size(), 2u);
}

// Dismantling destroys the item: an upgrade the Items module is to wear stays, however cheap, and so
// does every bag item that is no equipment (the own potion, a pet egg, a gem, a dungeon key).
TEST_F(BlacksmithRun, DismantlingLeavesUpgradesAndEverythingButEquipment) {
  f.settings.blacksmith_dismantle = true;
  // The worn hat could otherwise be upgraded, and a run sends one command at most.
  f.settings.blacksmith_upgrade = false;
  state.character.class_ = gs::Class::Warrior;
  state.character.equipment[EquipmentSlot::Hat] = make(K::Hat).attrs(100);
  auto& bag = state.character.inventory;
  bag.assign(7, std::nullopt);
  gs::Item egg = make(K::PetItem).price(1);
  egg.typ.pet_item.kind = gs::PetItemType::Kind::Egg;
  bag[0] = item::testing::potion_item(gs::PotionType::Strength);
  bag[1] = egg;
  bag[2] = item::testing::gem_item(gs::GemType::Strength, 10);
  bag[3] = make(K::DungeonKey).price(1);
  bag[4] = make(K::Amulet).attrs(50).price(1);  // no amulet worn: an upgrade
  bag[5] = make(K::Hat).attrs(10).price(40);    // weaker than the hat worn
  // At price 1 these four would go before the hat at 40 if being no equipment did not keep them.
  for (std::size_t i = 0; i < 4; ++i)
    bag[i]->price = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{request(command::Blacksmith{
                        bag_position(5), BlacksmithAction::Dismantle, bag[5]->command_ident()})});
  // The upgrade stays even when it is all the bag has left to give; worn, it would be fair game.
  bag[5].reset();
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
  // With a better amulet worn, the one in the bag is no longer an upgrade and loses its
  // protection.
  state.character.equipment[EquipmentSlot::Amulet] = make(K::Amulet).attrs(200);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), request(command::Blacksmith{bag_position(4), BlacksmithAction::Dismantle,
                                                       bag[4]->command_ident()}));
}

// What the Items module puts on the character or a companion next is never dismantled, "ignore better" or
// not: the dearer plain item goes instead.
TEST_F(BlacksmithRun, WhatTheItemsModuleWearsNextIsNeverDismantled) {
  f.settings.blacksmith_dismantle = true;
  f.settings.blacksmith_upgrade = false;
  f.settings.sell_ignore_better = false;
  for (const item::testing::WornNext& c : item::testing::worn_next_cases()) {
    // Each case brings a whole game state of its own, so the smith's stock and charges are carried
    // over to it.
    const auto smith = state.blacksmith;
    state = c.state;
    state.blacksmith = smith;
    // The upgrade lies first and the plain item second, so the expected request names place 1.
    state.character.inventory = {c.upgrade, item::testing::plain_item()};
    ASSERT_TRUE(run());
    EXPECT_EQ(sent().back(), request(command::Blacksmith{bag_position(1), BlacksmithAction::Dismantle,
                                                         state.character.inventory[1]->command_ident()}))
        << c.what;
  }
  // One request for each case; this also fails if the list of cases is empty and the loop checks
  // nothing.
  EXPECT_EQ(sent().size(), 3u);
}

// The weapon at 5 is the cheaper item but takes two charges. With one left it is passed over, not
// waited for, and the hat at 50 goes. Index 7 lies past the five backpack places, so the request
// names place 2 of the extended inventory.
TEST_F(BlacksmithRun, ATwoChargeWeaponWaitsForTwoChargesAndExtendedPlacesAreNamedSo) {
  f.settings.blacksmith_dismantle = true;
  auto& bag = state.character.inventory;
  bag.assign(8, std::nullopt);
  bag[2] = make(K::Weapon).price(5).made_for(gs::Class::Scout);
  bag[7] = make(K::Hat).price(50);
  state.blacksmith->dismantle_left = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(),
            std::vector<std::string>{request(command::Blacksmith{{gs::PlayerItemPlace::ExtendedInventory, 2},
                                                                 BlacksmithAction::Dismantle,
                                                                 bag[7]->command_ident()})});
  EXPECT_EQ(
      lines(Level::Debug),
      std::vector<std::string>{"Blacksmith: skipping Scout/Mage weapon: needs 2 dismantle charges, 1 left"});
  // With the second charge the cheaper weapon is first in line again.
  state.blacksmith->dismantle_left = 2;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), request(command::Blacksmith{bag_position(2), BlacksmithAction::Dismantle,
                                                       bag[2]->command_ident()}));
}

// The capitals in the answer show that the wording is matched without regard to case. The refusal
// is not an error of the run, which ends well and logs one line.
TEST_F(BlacksmithRun, NotAvailableSilencesTheModuleForHalfAnHour) {
  f.settings.blacksmith_dismantle = true;
  state.character.inventory = {make(K::Hat).price(5)};
  f.answer("error:Blacksmith NOT AVAILABLE");
  ASSERT_TRUE(run());
  EXPECT_EQ(
      lines(Level::Info),
      std::vector<std::string>{"Blacksmith: not unlocked for this character, asking again in 30 minutes"});
  // One second short of 30 minutes the module still sends nothing; the next second opens it again.
  f.clock->advance(std::chrono::seconds(1799));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
  f.clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u);
  // Any other refusal of a dismantle reaches the engine.
  f.answer("error:item locked");
  // Unlike a refused companion upgrade, this error is handed on unchanged and starts no silence.
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Server responded with error: item locked");
}

// A missing state is reported as an error and not passed over as a run with nothing to do.
TEST_F(BlacksmithRun, WithoutAGameStateTheRunFails) {
  auto r = without_state();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

// These numbers are also used to block slots and, less one, as places in the equipment, so a shift
// would hit the wrong item.
TEST(BlacksmithSlots, EquipmentKindsHaveTheirSlotNumbers) {
  EXPECT_EQ(slot_of_item_type(gs::ItemType::of(K::Hat)), 1);
  EXPECT_EQ(slot_of_item_type(gs::ItemType::of(K::Weapon)), 9);
  EXPECT_EQ(slot_of_item_type(gs::ItemType::of(K::Shield)), 10);
  EXPECT_EQ(slot_of_item_type(gs::ItemType::of(K::Potion)), 0);
}

}  // namespace
}  // namespace korva_sf_lib::bot::blacksmith
