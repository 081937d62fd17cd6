// Equipping the character and the companions, the mannequin swap and runes, special items and the witch.
#include "app/bot/upkeep/item/equip.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "app/bot/models/remote.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::item {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixtures
using namespace std::chrono_literals;
using gs::Class;
using gs::EquipmentSlot;
using gs::RuneType;
namespace command = korva_sf_core::command;

constexpr std::string_view kHero = "https://s1.example/|Hero";

gs::Item with_rune(gs::Item it, RuneType r, std::uint8_t v) {
  it.rune = gs::Rune{r, v};
  return it;
}

// (bag index, slot number) of a planned move; (-1, -1) for none.
using Move = std::pair<int, int>;
constexpr Move kNoMove{-1, -1};

template <class C>
Move move_of(const std::optional<korva_sf_core::Command>& c, const gs::Backpack& bag) {
  if (!c) return kNoMove;
  const auto* m = c->get_if<C>();
  if (!m) return {-2, -2};
  for (std::size_t i = 0; i < bag.size(); ++i)
    if (m->from_pos == bag_position(i)) {
      EXPECT_TRUE(bag[i].has_value());
      if (bag[i]) {
        EXPECT_EQ(m->item_ident, bag[i]->command_ident());
      }
      return {static_cast<int>(i), gs::number(m->to_slot)};
    }
  return {-3, -3};
}

class EquipTest : public ::testing::Test {
 protected:
  EquipTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset_all();
  }
  ~EquipTest() override { reset_all(); }
  static void reset_all() {
    bot::module::forget_all_memories_for_tests();
    reset_item_locks_for_tests();
    models::remote::reset_for_tests();
  }
  Move equip(Class c = Class::Warrior) {
    return move_of<command::Equip>(plan_equip(bag, worn, s, class_index(c), kHero, clock), bag);
  }

  korva_testing::TempDir dir;
  korva_testing::FakeClock clock;
  config::BotConfig s = config::BotConfig::defaults();
  gs::Backpack bag;
  gs::Equipment worn;
};

TEST_F(EquipTest, SocketRuleAndSocketBonus) {
  // A socketed worn hat is never given up for a socketless one, however strong.
  worn[EquipmentSlot::Hat] = make(K::Hat).attrs(100).socket();
  bag = {make(K::Hat).attrs(10'000)};
  EXPECT_EQ(equip(), kNoMove);
  // Both socketed and of equal score: no gain.
  bag = {make(K::Hat).attrs(100).socket()};
  EXPECT_EQ(equip(), kNoMove);

  // A socket gained is worth a tenth of the item's score: 10 %, enough for the default 5 %.
  worn[EquipmentSlot::Hat] = make(K::Hat).attrs(100);
  EXPECT_EQ(equip(), (Move{0, 1}));
  s.min_item_boost_percent = 10.5;
  EXPECT_EQ(equip(), kNoMove);
  bag = {make(K::Hat).attrs(100)};
  s.min_item_boost_percent = 0.0;
  EXPECT_EQ(equip(), (Move{0, 1}));  // a gain of 0 clears a threshold of 0
  s.min_item_boost_percent = 5.0;
  EXPECT_EQ(equip(), kNoMove);

  // An empty slot takes anything that scores, a worn item of score 0 likewise.
  worn[EquipmentSlot::Hat].reset();
  EXPECT_EQ(equip(), (Move{0, 1}));
  worn[EquipmentSlot::Hat] = make(K::Hat);
  EXPECT_EQ(equip(), (Move{0, 1}));
  bag = {make(K::Hat)};
  EXPECT_EQ(equip(), kNoMove);
}

TEST_F(EquipTest, ExtraHitPointsHeadroom) {
  struct Case {
    std::uint8_t own;
    std::uint8_t other_slots;  // on the worn ring
    std::uint8_t same_slot;    // on the worn hat, which the candidate replaces
    std::uint32_t headroom;
  };
  const Case cases[] = {
      {0, 0, 0, 0},   {10, 0, 0, 10}, {20, 0, 0, 15},  {10, 10, 0, 5},
      {10, 15, 0, 0}, {10, 20, 0, 0}, {10, 0, 15, 10},  // the slot's own worn rune is not counted
  };
  for (const Case& c : cases) {
    worn = {};
    if (c.other_slots)
      worn[EquipmentSlot::Ring] = with_rune(make(K::Ring), RuneType::ExtraHitPoints, c.other_slots);
    if (c.same_slot)
      worn[EquipmentSlot::Hat] = with_rune(make(K::Hat), RuneType::ExtraHitPoints, c.same_slot);
    const std::optional<gs::Item> it =
        c.own ? with_rune(make(K::Hat), RuneType::ExtraHitPoints, c.own) : make(K::Hat).get();
    EXPECT_EQ(hp_rune_headroom(it, worn, EquipmentSlot::Hat), c.headroom)
        << int(c.own) << " " << int(c.other_slots) << " " << int(c.same_slot);
  }
  EXPECT_EQ(hp_rune_headroom(std::nullopt, worn, EquipmentSlot::Hat), 0u);
  EXPECT_EQ(hp_rune_headroom(with_rune(make(K::Hat), RuneType::QuestXP, 10), {}, EquipmentSlot::Hat), 0u);

  // A full rune of 15 headroom adds a tenth of the score; with 15 worn elsewhere it adds nothing.
  worn = {};
  worn[EquipmentSlot::Hat] = make(K::Hat).attrs(100);
  bag = {with_rune(make(K::Hat).attrs(100), RuneType::ExtraHitPoints, 15)};
  EXPECT_EQ(equip(), (Move{0, 1}));
  worn[EquipmentSlot::Ring] = with_rune(make(K::Ring).attrs(100), RuneType::ExtraHitPoints, 15);
  EXPECT_EQ(equip(), kNoMove);
  // Losing the worn item's headroom counts against the candidate.
  worn[EquipmentSlot::Ring].reset();
  worn[EquipmentSlot::Hat] = with_rune(make(K::Hat).attrs(100), RuneType::ExtraHitPoints, 15);
  bag = {make(K::Hat).attrs(108)};  // +8 % in score, -10 % in headroom
  EXPECT_EQ(equip(), kNoMove);
}

TEST_F(EquipTest, LargestGainWinsAndTheAssassinPicksAHand) {
  worn[EquipmentSlot::Hat] = make(K::Hat).attrs(100);
  worn[EquipmentSlot::Ring] = make(K::Ring).attrs(100);
  bag = {make(K::Hat).attrs(120), std::nullopt, make(K::Ring).attrs(150), make(K::Ring).attrs(150),
         make(K::Hat).attrs(1000).made_for(Class::Mage)};
  EXPECT_EQ(equip(), (Move{2, 7}));  // the first of two equal gains
  s.equip_restriction_player = config::EquipRestriction::OnlyLegendary;
  EXPECT_EQ(equip(), kNoMove);
  s.equip_restriction_player = config::EquipRestriction::Everything;

  // An achievement keeps the ring slot empty.
  block_until(kHero, gs::number(EquipmentSlot::Ring), clock.local() + 1h);
  EXPECT_EQ(equip(), (Move{0, 1}));
  // One hold per character: a later one for the hat frees the ring; kind 0 holds every slot.
  block_until(kHero, gs::number(EquipmentSlot::Hat), clock.local() + 2h);
  EXPECT_EQ(equip(), (Move{2, 7}));
  block_until(kHero, 0, clock.local() + 3h);
  EXPECT_EQ(equip(), kNoMove);
  bot::module::forget_all_memories_for_tests();

  worn = {};
  worn[EquipmentSlot::Weapon] = make(K::Weapon).damage(50, 50).made_for(Class::Warrior);
  worn[EquipmentSlot::Shield] = make(K::Weapon).damage(90, 90).made_for(Class::Warrior);
  bag = {make(K::Weapon).damage(100, 100).made_for(Class::Warrior)};
  EXPECT_EQ(equip(Class::Assassin), (Move{0, 9}));
  std::swap(worn[EquipmentSlot::Weapon], worn[EquipmentSlot::Shield]);
  EXPECT_EQ(equip(Class::Assassin), (Move{0, 10}));
  // Anyone else has only the one hand, and the Assassin no shield.
  EXPECT_EQ(equip(Class::Warrior), (Move{0, 9}));
  bag = {make(K::Shield).attrs(1000)};
  worn = {};
  EXPECT_EQ(equip(Class::Assassin), kNoMove);
  EXPECT_EQ(equip(Class::Warrior), (Move{0, 10}));
}

TEST_F(EquipTest, CompanionsByBagOrder) {
  gs::GameState state = state_with({make(K::Hat).attrs(100)});
  auto plan = [&] { return plan_companion_equip(state, s); };
  auto to = [&]() -> std::pair<Move, int> {
    const auto c = plan();
    const auto* e = c ? c->get_if<command::EquipCompanion>() : nullptr;
    return {move_of<command::EquipCompanion>(c, state.character.inventory),
            e ? gs::number(e->to_companion) : -1};
  };
  EXPECT_EQ(plan(), std::nullopt);  // no companions yet
  companion(state, gs::CompanionClass::Warrior);
  EXPECT_EQ(to(), (std::pair{Move{0, 1}, 0}));

  // Bag order decides, not the size of the gain; a shield and another class's item never go.
  state.character.inventory = {make(K::Shield).attrs(5000), make(K::Ring).attrs(10).made_for(Class::Scout),
                               make(K::Ring).attrs(10), make(K::Ring).attrs(5000)};
  EXPECT_EQ(to(), (std::pair{Move{2, 7}, 0}));
  companion(state, gs::CompanionClass::Warrior).equipment[EquipmentSlot::Ring] = make(K::Ring).attrs(6000);
  EXPECT_EQ(to(),
            (std::pair{Move{2, 7}, 1}));  // the mage: Strength is worth little to it, but its slot is empty
  companion(state, gs::CompanionClass::Mage).level = 0;  // the mage has not joined: the scout's ring
  EXPECT_EQ(to(), (std::pair{Move{1, 7}, 2}));

  // The cap on upgrades: a +8 item only with no cap or a cap above 8.
  state.character.inventory = {make(K::Hat).attrs(100).upgrades(8)};
  for (auto [cap, given] : {std::pair{0, true}, std::pair{8, false}, std::pair{9, true}}) {
    s.equip_companion_max_upgrade_count = static_cast<std::uint8_t>(cap);
    EXPECT_EQ(plan().has_value(), given) << cap;
  }
  s.equip_companion_max_upgrade_count = 0;
  s.equip_restriction_companion = config::EquipRestriction::EpicAndLegendary;
  EXPECT_EQ(plan(), std::nullopt);
  s.equip_restriction_companion = config::EquipRestriction::Everything;
  state.character.inventory.clear();
  EXPECT_EQ(plan(), std::nullopt);
}

// The keep rule of the sale, the toilet and the blacksmith is the equip rule itself: what it holds back
// is what the Items module puts on, and only while it would.
TEST_F(EquipTest, WhatIsKeptForWearingIsWhatTheItemsModulePutsOn) {
  for (WornNext& c : worn_next_cases()) {
    c.state.character.inventory = {c.upgrade, plain_item()};
    const auto& b = c.state.character.inventory;
    const Move own = move_of<command::Equip>(
        plan_equip(b, c.state.character.equipment, s, class_index(c.state.character.class_), kHero, clock),
        b);
    const Move companion = move_of<command::EquipCompanion>(plan_companion_equip(c.state, s), b);
    EXPECT_TRUE(own.first == 0 || companion.first == 0) << c.what;
    EXPECT_TRUE(would_wear(c.upgrade, c.state, s, kHero, clock)) << c.what;
    EXPECT_FALSE(would_wear(*b[1], c.state, s, kHero, clock)) << c.what;
    s.auto_equip_better = s.equip_companion = s.auto_dungeon_companion_equip = false;
    EXPECT_FALSE(would_wear(c.upgrade, c.state, s, kHero, clock)) << c.what;
    s.auto_equip_better = s.equip_companion = s.auto_dungeon_companion_equip = true;
  }
}

TEST_F(EquipTest, MannequinSwapNeedsMoreThanTenPercent) {
  gs::Equipment mannequin;
  worn[EquipmentSlot::Hat] = make(K::Hat).attrs(0, 0, 0, 200);  // 300
  struct Case {
    std::uint32_t con, str;
    bool better;
  };
  const Case cases[] = {
      {220, 0, false},  // exactly 1.1 times
      {221, 0, true},
      {0, 111, true},
      {300, 0, true},
  };
  for (const Case& c : cases) {
    mannequin[EquipmentSlot::Hat] = make(K::Hat).attrs(c.str, 0, 0, c.con);
    EXPECT_EQ(
        mannequin_is_better(worn, mannequin, class_index(Class::Warrior), config::GearCompareMode::BaseOnly),
        c.better)
        << c.con << " " << c.str;
  }
  // Less of the main attribute never swaps, however high the score.
  worn[EquipmentSlot::Ring] = make(K::Ring).attrs(10);
  mannequin[EquipmentSlot::Hat] = make(K::Hat).attrs(9, 0, 0, 5000);
  EXPECT_FALSE(
      mannequin_is_better(worn, mannequin, class_index(Class::Warrior), config::GearCompareMode::BaseOnly));
  mannequin[EquipmentSlot::Hat] = make(K::Hat).attrs(10, 0, 0, 5000);
  EXPECT_TRUE(
      mannequin_is_better(worn, mannequin, class_index(Class::Warrior), config::GearCompareMode::BaseOnly));
  EXPECT_FALSE(mannequin_is_better(worn, {}, class_index(Class::Warrior), config::GearCompareMode::BaseOnly));
}

TEST_F(EquipTest, MannequinRunes) {
  gs::Equipment mannequin;
  struct Case {
    RuneType type;
    std::uint32_t value;
    std::uint8_t elsewhere;  // the same rune on the mannequin's ring
    std::uint32_t worth;
  };
  const Case cases[] = {
      {RuneType::QuestXP, 5, 0, 100005},
      {RuneType::QuestXP, 20, 0, 100010},
      {RuneType::QuestXP, 5, 4, 100005},
      {RuneType::QuestXP, 8, 4, 100006},
      {RuneType::QuestXP, 5, 10, 0},
      {RuneType::QuestXP, 5, 12, 0},
      {RuneType::ItemQuality, 9, 0, 85005},
      {RuneType::FireResistance, 75, 0, 40075},
      {RuneType::TotalResistence, 60, 0, 55050},
      {RuneType::LightningDamage, 1, 0, 35001},
      {RuneType::ExtraHitPoints, 60, 0, 65060},
      {RuneType::QuestGold, 50, 0, 90050},
      {RuneType::EpicChance, 1, 0, 80001},
      {RuneType::ColdResistence, 1, 74, 40001},
  };
  for (const Case& c : cases) {
    mannequin = {};
    if (c.elsewhere) mannequin[EquipmentSlot::Ring] = with_rune(make(K::Ring), c.type, c.elsewhere);
    mannequin[EquipmentSlot::Hat] = with_rune(make(K::Hat), c.type, 50);  // the slot's own is not counted
    EXPECT_EQ(mannequin_rune_value(mannequin, c.type, c.value, EquipmentSlot::Hat), c.worth)
        << gs::number(c.type) << " " << c.value << " " << int(c.elsewhere);
  }

  const ClassIndex warrior = class_index(Class::Warrior);
  auto plan = [&](const gs::Backpack& b) {
    return move_of<command::EquipMannequin>(plan_mannequin_runes(b, mannequin, warrior), b);
  };
  mannequin = {};
  // QuestXP beats any resistance for the slot; a rune already capped elsewhere is worth nothing.
  const gs::Backpack bag1 = {with_rune(make(K::Hat), RuneType::FireResistance, 75),
                             with_rune(make(K::Hat), RuneType::QuestXP, 1), make(K::Hat).attrs(1000),
                             with_rune(make(K::Hat).made_for(Class::Mage), RuneType::QuestXP, 10),
                             with_rune(make(K::Shard), RuneType::QuestXP, 10)};
  EXPECT_EQ(plan(bag1), (Move{1, 1}));
  mannequin[EquipmentSlot::Ring] = with_rune(make(K::Ring), RuneType::QuestXP, 10);
  EXPECT_EQ(plan(bag1), (Move{0, 1}));
  // The mannequin's own rune in the slot sets the bar.
  mannequin[EquipmentSlot::Hat] = with_rune(make(K::Hat), RuneType::FireResistance, 75);
  EXPECT_EQ(plan(bag1), kNoMove);
  mannequin[EquipmentSlot::Hat] = with_rune(make(K::Hat), RuneType::FireResistance, 70);
  EXPECT_EQ(plan(bag1), (Move{0, 1}));

  // The slot with the larger gain goes first.
  mannequin = {};
  mannequin[EquipmentSlot::Hat] = with_rune(make(K::Hat), RuneType::FireResistance, 10);
  const gs::Backpack bag2 = {with_rune(make(K::Hat), RuneType::FireResistance, 75),
                             with_rune(make(K::Belt), RuneType::FireDamage, 1)};
  EXPECT_EQ(plan(bag2), (Move{1, 6}));
  EXPECT_EQ(plan({}), kNoMove);
}

TEST_F(EquipTest, SpecialItemsFirstInBagOrder) {
  auto plan = [](const gs::Backpack& b) -> std::pair<Move, bool> {
    const auto c = plan_use_special_item(b);
    return {move_of<command::Equip>(c, b), c && c->get_if<command::ToiletOpen>()};
  };
  EXPECT_EQ(plan({make(K::Hat), std::nullopt, make(K::ToiletKey), make(K::Shard)}),
            (std::pair{Move{-2, -2}, true}));
  for (K k : {K::Shard, K::WheelOfFortune, K::Resource, K::Gral})
    EXPECT_EQ(plan({make(K::Gem), make(k), make(K::ToiletKey)}), (std::pair{Move{1, 8}, false}))
        << gs::kind_name(k);
  EXPECT_EQ(plan({make(K::Hat), make(K::QuickSandGlass), make(K::Mannequin), std::nullopt}),
            (std::pair{kNoMove, false}));
}

TEST_F(EquipTest, WitchTakesTheCheapestPlainItemOfHerKind) {
  gs::GameState state = state_with({make(K::Hat).price(5).model(50), make(K::Hat).price(5).enchanted(),
                                    with_rune(make(K::Hat).price(5), RuneType::QuestXP, 1),
                                    make(K::Hat).price(5).gem(gs::GemType::Luck, 3), make(K::Ring).price(1),
                                    make(K::Hat).price(40).socket(), make(K::Hat).price(30),
                                    make(K::Hat).price(30), make(K::Hat).price(60)});
  auto fed = [&]() -> int {
    const auto c = plan_witch_feed(state, s, kHero, clock);
    if (!c) return -1;
    const auto* w = c->get_if<command::WitchDropCauldron>();
    for (std::size_t i = 0; w && i < state.character.inventory.size(); ++i)
      if (w->item_pos == bag_position(i)) return static_cast<int>(i);
    return -2;
  };
  EXPECT_EQ(fed(), -1);  // no witch
  state.witch = gs::Witch{};
  EXPECT_EQ(fed(), -1);  // she asks for nothing
  state.witch->required_item = EquipmentSlot::Hat;
  EXPECT_EQ(fed(), 6);
  state.witch->cauldron_bubbling = true;
  EXPECT_EQ(fed(), -1);
  state.witch->cauldron_bubbling = false;

  // A locked item stays out of the cauldron.
  dir.write("korva-sf/item_locks.json",
            fmt::format(R"({{"accounts": {{"{}": ["{}"]}}}})", kHero,
                        fmt_item_key(state.character.inventory[6]->command_ident())));
  reset_item_locks_for_tests();
  EXPECT_EQ(fed(), 7);

  state.witch->required_item = EquipmentSlot::Ring;
  EXPECT_EQ(fed(), 4);
  block_until(kHero, gs::number(EquipmentSlot::Ring), clock.local() + 1h);
  EXPECT_EQ(fed(), -1);
  state.witch->required_item = EquipmentSlot::Belt;
  EXPECT_EQ(fed(), -1);

  // A hat the Items module would put on is not fed to her, however cheap.
  state.witch->required_item = EquipmentSlot::Hat;
  state.character.inventory[5] = make(K::Hat).attrs(100).price(1);
  EXPECT_EQ(fed(), 7);
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
