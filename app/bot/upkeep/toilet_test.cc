// The Toilet module: flushing a full toilet and selling what came out, dropping the cheapest suitable
// item by the late-hour and gem rules, the items that never go in, and a started bot doing both.
#include "app/bot/upkeep/toilet.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "app/bot/engine/engine.h"
#include "app/bot/engine/modules.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::toilet {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using bot::testing::request;
using item::testing::K;
using item::testing::make;
using korva_sf_core::log::Level;

std::string drop(std::size_t i) {
  return request(command::ToiletDrop{.item_pos = bag_position(i)});
}

TEST(ToiletPick, TheLateHourAndTheGemRules) {
  config::BotConfig s = config::BotConfig::defaults();
  struct Case {
    std::vector<Candidate> candidates;
    // The three toilet settings, and whether it is past 23:00.
    bool prefer_gems = false, epic_after_23 = false, wait_until_23 = false, late = false;
    std::optional<std::size_t> picked;  // the candidate dropped; none: nothing
  };
  const Candidate plain10{.index = 0, .price = 10}, gem500{.index = 1, .price = 500, .gem = true},
      epic5{.index = 2, .price = 5, .epic = true}, free_item{.index = 3, .price = 0},
      plain20{.index = 4, .price = 20}, plain10b{.index = 5, .price = 10};
  const std::vector<Case> cases{
      {.candidates = {plain10, gem500}, .prefer_gems = true, .picked = 1},
      {.candidates = {plain10, gem500}, .picked = 0},
      {.candidates = {plain10, plain20}, .prefer_gems = true, .picked = 0},
      {.candidates = {epic5, plain20}, .epic_after_23 = true, .picked = 1},
      {.candidates = {epic5, plain20}, .epic_after_23 = true, .late = true, .picked = 0},
      {.candidates = {epic5, plain20}, .picked = 0},
      {.candidates = {plain10, plain20}, .wait_until_23 = true, .picked = std::nullopt},
      {.candidates = {plain10, plain20}, .wait_until_23 = true, .late = true, .picked = 0},
      // The gem rule comes before the wait.
      {.candidates = {plain10, gem500}, .prefer_gems = true, .wait_until_23 = true, .picked = 1},
      {.candidates = {free_item}, .late = true, .picked = std::nullopt},
      {.candidates = {plain20, plain10, plain10b}, .picked = 1},
      {.candidates = {},
       .prefer_gems = true,
       .epic_after_23 = true,
       .wait_until_23 = true,
       .late = true,
       .picked = std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    s.toilet_prefer_gems = c.prefer_gems;
    s.toilet_sell_epic_after_23 = c.epic_after_23;
    s.toilet_wait_non_gem_until_23 = c.wait_until_23;
    EXPECT_EQ(pick_drop(c.candidates, s, c.late), c.picked) << "case " << i;
  }
}

class ToiletRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  ToiletRun() : UpkeepRun("korva_sf_lib::bot::toilet", &toilet::run) {
    item::reset_item_locks_for_tests();
    bot::module::forget_all_memories_for_tests();
    f.clock->set_local_offset(std::chrono::hours(1));
    f.clock->set_utc(korva_testing::utc_date(2026, 12, 15, 20, 0, 0));  // 21:00 local
    state.tavern.toilet =
        gs::Toilet{.aura = 1, .mana_currently = 10, .mana_total = 100, .sacrifices_left = 3};
    state.character.inventory.assign(5, std::nullopt);
    f.settings.toilet_prefer_gems = false;
    f.settings.toilet_sell_epic_after_23 = false;
  }
  ~ToiletRun() override { item::reset_item_locks_for_tests(); }
  void lock_item(const gs::Item& it) {
    f.home.write("korva-sf/item_locks.json", fmt::format(R"({{"accounts": {{"{}": ["{}"]}}}})", f.key(),
                                                         item::fmt_item_key(it.command_ident())));
  }
};

TEST_F(ToiletRun, AFullToiletIsFlushedAndTheNewItemSold) {
  state.tavern.toilet->mana_currently = 100;
  for (std::size_t i = 0; i < 3; ++i)
    state.character.inventory[i] = make(K::Hat).price(100);
  // The answer to the flush puts an item into bag place 3 (boots; with `enchantment`, enchanted).
  const auto flushed_bag = [](int enchantment) {
    std::string bag;
    for (std::size_t i = 0; i < 5; ++i) {
      for (int n = 0; n < 19; ++n)
        bag += fmt::format("{}{}", bag.empty() ? "" : "/",
                           i <= 3 ? (n == 0    ? 6
                                     : n == 2  ? (i == 3 ? enchantment : 0)
                                     : n == 3  ? 1
                                     : n == 13 ? 12'345
                                               : 0)
                                  : 0);
    }
    return bag;
  };
  const std::string bag = flushed_bag(0);
  f.answer("backpack:" + bag);
  ASSERT_TRUE(run());
  const auto sent_now = sent();
  ASSERT_EQ(sent_now.size(), 2u);
  EXPECT_EQ(sent_now[0], request(command::ToiletFlush{}));
  gs::Item flushed;
  {
    std::unique_lock lock(session->lock);
    flushed = *session->session.gamestate->character.inventory[3];
  }
  EXPECT_TRUE(bot::testing::same_sale(
      sent_now[1], command::SellShop{.item_pos = bag_position(3), .item_ident = flushed.command_ident()}))
      << sent_now[1];
  EXPECT_EQ(lines(Level::Info), std::vector<std::string>{"Toilet: selling the flushed item (123 gold)"});

  // The same item locked by the user: flushed, not sold.
  lock_item(flushed);
  item::reset_item_locks_for_tests();
  f.answer("backpack:" + bag);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent().back(), request(command::ToiletFlush{}));

  // An enchanted flushed item while "ignore enchanted" is on: kept, as the Items module would keep it.
  f.home.write("korva-sf/item_locks.json", R"({"accounts": {}})");
  item::reset_item_locks_for_tests();
  f.settings.sell_ignore_enchanted = true;
  f.answer("backpack:" + flushed_bag(41));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_EQ(sent().back(), request(command::ToiletFlush{}));
}

TEST_F(ToiletRun, AFlushWithoutANewItemOrALockedOneSellsNothing) {
  state.tavern.toilet->mana_currently = 150;
  state.character.inventory[0] = make(K::Hat).price(100);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{request(command::ToiletFlush{})});
  EXPECT_EQ(lines(Level::Debug),
            std::vector<std::string>{"Toilet: flushed, but no new item to sell in the response"});
  // Selling off: the flush alone.
  f.settings.toilet_flush_sell = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u);
  // Flushing off: a drop instead, though the toilet is full.
  f.settings.toilet_flush = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), drop(0));
}

TEST_F(ToiletRun, AToiletWithoutATotalIsNeverFlushed) {
  state.tavern.toilet->mana_total = 0;
  state.tavern.toilet->mana_currently = 0;
  state.character.inventory[2] = make(K::Ring).price(40);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{drop(2)});
  state.tavern.toilet->sacrifices_left = 0;
  ASSERT_TRUE(run());
  state.tavern.toilet->aura = 0;
  state.tavern.toilet->sacrifices_left = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ToiletRun, TheLateHourIsTwentyThreeLocalTime) {
  f.settings.toilet_wait_non_gem_until_23 = true;
  state.character.inventory[1] = make(K::Ring).price(40);
  state.character.inventory[3] = make(K::Hat).price(30);
  f.clock->set_utc(korva_testing::utc_date(2026, 12, 15, 21, 59, 59));  // 22:59:59
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  f.clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{drop(3)});
  EXPECT_FALSE(is_late(f.clock->local() - std::chrono::seconds(1)));
  EXPECT_TRUE(is_late(f.clock->local() + std::chrono::minutes(59) + std::chrono::seconds(59)));
}

TEST_F(ToiletRun, BlockedLockedAndExtractableGemmedItemsStayOut) {
  auto& bag = state.character.inventory;
  bag[0] = make(K::Gloves).price(1);                           // its slot is blocked
  bag[1] = make(K::Hat).price(2);                              // locked
  bag[2] = make(K::Ring).price(3).gem(gs::GemType::Luck, 10);  // the gem can still come out
  bag[3] = make(K::Potion).price(4);                           // no equipment
  bag[4] = make(K::Amulet).price(5).socket();
  block_until(f.key(), gs::number(gs::EquipmentSlot::Gloves), f.clock->local() + std::chrono::hours(1));
  lock_item(*bag[1]);
  const auto candidates = drop_candidates(state, f.settings, f.key(), *f.clock);
  EXPECT_EQ(candidates, (std::vector<Candidate>{{4, 5, false, false}}));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{drop(4)});
  // A gem that cannot be taken out lets its item go when the sale rules allow it.
  f.settings.sell_gemmed_when_stuck = true;
  state.blacksmith.reset();  // no blacksmith: nothing can be extracted
  const bool stuck = item::gem_cannot_be_extracted(state, f.key(), bag[2]->command_ident(), *f.clock);
  const auto with_gem = drop_candidates(state, f.settings, f.key(), *f.clock);
  EXPECT_EQ(with_gem.size(), stuck ? 2u : 1u);
}

// The toilet destroys what goes in. Of a bag with the character's own potion, a pet egg, a loose gem, a
// dungeon key, an hourglass, a mannequin and an upgrade waiting to be worn, all cheaper, only the plain
// hat goes; the sale's own preferences ("ignore epics", "ignore enchanted") protect nothing here.
TEST_F(ToiletRun, OnlyEquipmentNothingProtectsGoesIn) {
  using item::testing::gem_item;
  using item::testing::potion_item;
  state.character.class_ = gs::Class::Warrior;
  item::testing::wear(state, gs::EquipmentSlot::Hat, make(K::Hat).attrs(100));
  auto& bag = state.character.inventory;
  bag.assign(9, std::nullopt);
  gs::Item egg = make(K::PetItem).price(1);
  egg.typ.pet_item.kind = gs::PetItemType::Kind::Egg;
  gs::Item potion = potion_item(gs::PotionType::Strength);
  potion.price = 1;
  gs::Item gem = gem_item(gs::GemType::Strength, 10);
  gem.price = 1;
  bag[0] = potion;
  bag[1] = egg;
  bag[2] = gem;
  bag[3] = make(K::DungeonKey).price(1);
  bag[4] = make(K::QuickSandGlass).price(1);
  bag[5] = make(K::Mannequin).price(1);
  bag[6] = make(K::Amulet).attrs(50).price(1);  // no amulet worn: the Items module wears it next
  bag[7] = make(K::Hat).attrs(10).price(500).model(60).enchanted();
  f.settings.sell_ignore_epics = true;
  f.settings.sell_ignore_enchanted = true;
  EXPECT_EQ(drop_candidates(state, f.settings, f.key(), *f.clock),
            (std::vector<Candidate>{{7, 500, true, false}}));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{drop(7)});
  // With the hat gone nothing is left that may go in.
  bag[7].reset();
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
}

// The toilet destroys what goes in: what the Items module puts on the character or a companion next stays
// out, "ignore better" or not, however cheap; with equipping off it is fair game.
TEST_F(ToiletRun, WhatTheItemsModuleWearsNextNeverGoesIn) {
  f.settings.sell_ignore_better = false;
  for (const item::testing::WornNext& c : item::testing::worn_next_cases()) {
    const auto toilet = state.tavern.toilet;
    state = c.state;
    state.tavern.toilet = toilet;
    state.character.inventory = {c.upgrade, item::testing::plain_item()};
    f.settings.auto_equip_better = f.settings.equip_companion = f.settings.auto_dungeon_companion_equip =
        true;
    ASSERT_TRUE(run());
    EXPECT_EQ(sent().back(), drop(1)) << c.what;
    f.settings.auto_equip_better = f.settings.equip_companion = f.settings.auto_dungeon_companion_equip =
        false;
    ASSERT_TRUE(run());
    EXPECT_EQ(sent().back(), drop(0)) << c.what;
  }
  EXPECT_EQ(sent().size(), 6u);
}

TEST_F(ToiletRun, PreferGemsAndEpicsAfterTwentyThree) {
  f.settings.toilet_prefer_gems = true;
  f.settings.toilet_sell_epic_after_23 = true;
  state.character.inventory[0] = make(K::Hat).price(10);
  state.character.inventory[1] = make(K::Hat).price(500).socket();  // an empty socket is plain
  state.character.inventory[2] = make(K::Hat).price(5).model(60);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{drop(0)});
  f.clock->advance(std::chrono::hours(2));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().back(), drop(2));
  f.answer("error:toilet full");
  EXPECT_FALSE(run());
  EXPECT_FALSE(without_state());
}

// A hat as the game sends it: 19 numbers with the model and the price.
std::string hat_numbers(int model, int price) {
  std::string out;
  for (int i = 0; i < 19; ++i)
    out += fmt::format("{}{}", i ? "/" : "", i == 0 ? 6 : i == 3 ? model : i == 5 ? 10 : i == 13 ? price : 0);
  return out;
}

// Starts a bot with the real module table on a login answer with `extra` keys and stops it after the
// first cycle; gives what it sent.
std::vector<std::string> first_cycle(engine::testing::BotFixture& f, const std::string& extra) {
  f.table = *engine::default_module_table();
  const std::string login = engine::testing::login_answer() + extra;
  f.server.set_handler([&f, login](const korva_testing::RawRequest& r) {
    const std::string text = korva_testing::decode_modern(r);
    std::lock_guard lock(f.mu);
    if (text.starts_with("AccountLogin:")) return korva_testing::FakeAnswer{200, login};
    f.commands.push_back(text);
    return korva_testing::FakeAnswer{200, "a:1"};
  });
  std::promise<void> first_cycle_over;
  std::atomic<bool> told{false};
  f.waiter->set_hook([&](std::size_t, std::chrono::nanoseconds d) {
    if (d == std::chrono::seconds(1) && !told.exchange(true)) first_cycle_over.set_value();
  });
  auto bot = engine::Engine::start(f.make_session(), f.settings, f.env());
  first_cycle_over.get_future().wait();
  bot->stop();
  return f.sent();
}

TEST(ToiletBot, AStartedBotFlushesAFullToilet) {
  engine::testing::BotFixture f;
  item::reset_item_locks_for_tests();
  const auto sent = first_cycle(f, "&arcanetoilet:1/100/0/100");
  EXPECT_NE(std::find(sent.begin(), sent.end(), request(command::ToiletFlush{})), sent.end())
      << fmt::format("{}", fmt::join(sent, "\n"));
}

TEST(ToiletBot, AStartedBotNeverDropsALockedItem) {
  engine::testing::BotFixture f;
  item::reset_item_locks_for_tests();
  // Nothing is worn, so both hats would be upgrades the Items module puts on; with equipping off they
  // are plain.
  f.settings.auto_equip_better = f.settings.equip_companion = f.settings.auto_dungeon_companion_equip = false;
  const korva_sf_core::command::ItemCommandIdent locked{6, 1, 100, 0};
  f.home.write("korva-sf/item_locks.json",
               fmt::format(R"({{"accounts": {{"{}": ["{}"]}}}})", f.key(), item::fmt_item_key(locked)));
  std::string zeros = "0";
  for (int i = 1; i < 19; ++i)
    zeros += "/0";
  const auto sent =
      first_cycle(f, "&arcanetoilet:1/10/0/100&toiletstate:0/0/2&backpack:" + hat_numbers(1, 100) + "/" +
                         hat_numbers(2, 200) + "/" + zeros + "/" + zeros + "/" + zeros);
  EXPECT_NE(std::find(sent.begin(), sent.end(), drop(1)), sent.end())
      << fmt::format("{}", fmt::join(sent, "\n"));
  EXPECT_EQ(std::find(sent.begin(), sent.end(), drop(0)), sent.end());
  item::reset_item_locks_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::bot::toilet
