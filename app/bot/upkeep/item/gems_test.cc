// The socketing and extraction planners and the two gem orders.
#include "app/bot/upkeep/item/gems.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/bot/models/remote.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/bag.h"
#include "app/bot/upkeep/item/gem_tests.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/sell.h"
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
using gs::AttributeType;
using gs::CompanionClass;
using gs::EquipmentSlot;
using gs::GemType;
using Level = korva_sf_core::log::Level;
namespace command = korva_sf_core::command;

constexpr std::string_view kGemsHero = "https://s1.example/|Hero";
// Must equal the target that gems.cc logs under, or `info()` finds no lines.
constexpr std::string_view kGemsTarget = "korva_sf_lib::bot::item";

// Each test edits `state` and `s`, then reads the next plan back as a short text or a bag index.
// Item locks, character memories and the remote models live outside the fixture, so they are reset
// both before and after each test.
class GemsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so `dir` already exists when its path becomes the
  // config home.
  GemsTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset_all();
  }
  ~GemsTest() override { reset_all(); }
  static void reset_all() {
    reset_item_locks_for_tests();
    bot::module::forget_all_memories_for_tests();
    models::remote::reset_for_tests();
  }
  // "Equip <bag index> -> <slot>", "Companion <name> <bag index> -> <slot>", or "none".
  std::string socketing() {
    const auto c = plan_gem_socketing(state, s);
    if (!c) return "none";
    if (const auto* e = c->get_if<command::Equip>())
      return fmt::format("Equip {} -> {}", index_of(e->from_pos, e->item_ident),
                         gs::variant_name(e->to_slot));
    if (const auto* e = c->get_if<command::EquipCompanion>())
      return fmt::format("Companion {} {} -> {}", gs::variant_name(e->to_companion),
                         index_of(e->from_pos, e->item_ident), gs::variant_name(e->to_slot));
    // A command of another kind must not pass for "none".
    return "other";
  }
  // Turns a command's position back into a bag index and checks that the identity sent along
  // belongs to the item in that place. Gives -1 when no bag position matches.
  int index_of(const command::PlayerItemPosition& pos, const command::ItemCommandIdent& ident) {
    const auto& bag = state.character.inventory;
    for (std::size_t i = 0; i < bag.size(); ++i)
      if (pos == bag_position(i)) {
        EXPECT_EQ(ident, bag[i]->command_ident());
        return static_cast<int>(i);
      }
    return -1;
  }
  // The bag index of the planned extraction, or -1.
  int extraction() {
    // Not a mere query: a planned extraction also records an attempt, so calling this twice moves
    // on to the next item.
    const auto c = plan_gem_extraction(state, s, kGemsHero, clock);
    if (!c) return -1;
    const auto* b = c->get_if<command::Blacksmith>();
    // A command of the wrong kind gives -2, to tell it from no plan at all.
    if (!b) return -2;
    EXPECT_EQ(b->action, gs::BlacksmithAction::GemExtract);
    return index_of(b->item_pos, b->item_ident);
  }
  // Returns what has gathered since the last `logs.clear()`, so tests clear before they compare a
  // whole list.
  std::vector<std::string> info() const { return logs.messages(kGemsTarget, Level::Info); }

  korva_testing::TempDir dir;
  korva_testing::FakeClock clock;
  korva_testing::LogCapture logs;
  config::BotConfig s = config::BotConfig::defaults();
  gs::GameState state = state_with({});
};

TEST_F(GemsTest, GemOrdersForTheCharacterAndForACompanion) {
  std::vector<GemCandidate> gems = {
      {0, 100, GemType::Strength},   // 300 for Strength
      {1, 10, GemType::All},         // 85
      {2, 40, GemType::Luck},        // 80
      {3, 150, GemType::Dexterity},  // 75
      {4, 20, GemType::Legendary},   // 170
      {5, 40, GemType::Luck},        // 80, after the other one
  };
  const auto indices = [](const std::vector<GemCandidate>& g) {
    std::vector<std::size_t> out;
    for (const auto& x : g)
      out.push_back(x.index);
    return out;
  };
  auto character = gems;
  sort_gems(character, s, AttributeType::Strength);
  // Both preferred gems lead, 170 before 85, although the Strength gem weighs 300. The two Luck
  // gems tie at 80 and keep their bag order.
  EXPECT_EQ(indices(character), (std::vector<std::size_t>{4, 1, 0, 2, 5, 3}));
  s.gem_prefer_black = false;
  // The assignment restores the unsorted list first, so the sort does not start from the previous
  // result.
  sort_gems(character = gems, s, AttributeType::Strength);
  // Without its preference the black gem falls to its weight of 85, between 300 and 80. The
  // legendary gem is still preferred.
  EXPECT_EQ(indices(character), (std::vector<std::size_t>{4, 0, 1, 2, 5, 3}));
  // A companion ignores the prefer settings: for a Dexterity wearer the Dexterity gem (450) leads.
  s.gem_prefer_black = true;
  auto comp = gems;
  sort_gems_for_companion(comp, AttributeType::Dexterity);
  // For Dexterity the weights are 450, 170, 85, 80, 80, and the Strength gem drops to 50 and comes
  // last.
  EXPECT_EQ(indices(comp), (std::vector<std::size_t>{3, 4, 1, 2, 5, 0}));
}

TEST_F(GemsTest, EmptySocketsFillWeaponFirst) {
  // The Strength gem weighs 150 and the Luck gem 20. The gap between them makes a wrong index
  // visible.
  state.character.inventory = {gem_item(GemType::Luck, 10), std::nullopt, gem_item(GemType::Strength, 50)};
  wear(state, EquipmentSlot::Hat, make(K::Hat).socket());
  wear(state, EquipmentSlot::BreastPlate, make(K::BreastPlate).socket());
  wear(state, EquipmentSlot::Shield, make(K::Shield).socket());
  wear(state, EquipmentSlot::Weapon, make(K::Weapon).socket());
  EXPECT_EQ(socketing(), "Equip 2 -> Weapon");  // the best gem into the first slot of the order
  // The weapon now holds a gem equal to the one in the bag, so only the remaining empty sockets
  // can take it.
  wear(state, EquipmentSlot::Weapon, make(K::Weapon).gem(GemType::Strength, 50));
  EXPECT_EQ(socketing(), "Equip 2 -> Shield");
  wear(state, EquipmentSlot::Shield, make(K::Shield).gem(GemType::Strength, 50));
  EXPECT_EQ(socketing(), "Equip 2 -> BreastPlate");
  // A breastplate without a socket is passed over, which leaves the hat.
  wear(state, EquipmentSlot::BreastPlate, make(K::BreastPlate));
  EXPECT_EQ(socketing(), "Equip 2 -> Hat");

  // In Manual mode only gems of at least the user's value go in.
  s.gem_value_mode = config::GemValueMode::Manual;
  // One above the best gem in the bag, so neither gem may go in. At exactly 50 the Strength gem is
  // allowed again.
  s.better_item_gem_value = 51;
  EXPECT_EQ(socketing(), "none");
  s.better_item_gem_value = 50;
  EXPECT_EQ(socketing(), "Equip 2 -> Hat");
  // An unwanted type is skipped.
  s.gem_value_mode = config::GemValueMode::Automatic;
  s.equip_gems_manual_selection = true;
  s.equip_gem_strength = false;
  // The Luck gem goes in despite its lower weight, because the type is tested before a gem is
  // taken.
  EXPECT_EQ(socketing(), "Equip 0 -> Hat");
}

TEST_F(GemsTest, TheCharactersRatioDecidesItsSockets) {
  s.equip_gems_ratio_enabled = true;
  s.gem_ratio_strength = 1;
  s.gem_ratio_luck = 1;
  wear(state, EquipmentSlot::Weapon, make(K::Weapon).gem(GemType::Strength, 10));
  wear(state, EquipmentSlot::Hat, make(K::Hat).socket());
  // By weight the Strength gem would win with 1500 against 2, so only the ratio can bring the Luck
  // gem forward.
  state.character.inventory = {gem_item(GemType::Strength, 500), gem_item(GemType::Luck, 1)};
  EXPECT_EQ(socketing(), "Equip 1 -> Hat");  // Strength has its share of the two sockets
}

TEST_F(GemsTest, WeakerSocketedGemsAreReplaced) {
  wear(state, EquipmentSlot::Weapon, make(K::Weapon).gem(GemType::Strength, 100));
  state.character.inventory = {gem_item(GemType::Strength, 124)};
  EXPECT_EQ(socketing(), "none");  // 372 is below 1.25 x 300
  // The exact limit: 125 x 3.0 = 375, which is 1.25 x 300.
  state.character.inventory = {gem_item(GemType::Strength, 125)};
  EXPECT_EQ(socketing(), "Equip 0 -> Weapon");
  // The gem that just passed is still in the bag, so the mode alone explains the "none". The
  // replace switch is tested the same way below.
  s.gem_value_mode = config::GemValueMode::Disabled;
  EXPECT_EQ(socketing(), "none");
  s.gem_value_mode = config::GemValueMode::Automatic;
  s.equip_gems_replace = false;
  EXPECT_EQ(socketing(), "none");
}

TEST_F(GemsTest, CompanionsReplaceWithoutTheFactorAndSkipTheRatio) {
  // The character's two sockets hold Strength gems, over Strength's share: a Strength gem does not fit it.
  s.equip_gems_ratio_enabled = true;
  s.gem_ratio_strength = 1;
  s.gem_ratio_luck = 1;
  wear(state, EquipmentSlot::Weapon, make(K::Weapon).gem(GemType::Strength, 900));
  wear(state, EquipmentSlot::Hat, make(K::Hat).gem(GemType::Strength, 900));
  state.character.inventory = {gem_item(GemType::Strength, 50)};
  EXPECT_EQ(socketing(), "none");

  companion(state, CompanionClass::Warrior).equipment[EquipmentSlot::Weapon] = make(K::Weapon).socket();
  // The ratio settings are still on, yet the companion's empty socket takes the gem.
  EXPECT_EQ(socketing(), "Companion Warrior 0 -> Weapon");
  EXPECT_EQ(info(), std::vector<std::string>{
                        "Items: socketing Strength gem (value 50) into Warrior companion's Weapon"});

  // The mage's Intelligence 100 gem (300) gives way to 102 (306): 6 more is enough without 1.25.
  s = config::BotConfig::defaults();
  // Removes the Warrior companion, whose empty socket could take an Intelligence gem as well.
  state.dungeons.companions.reset();
  companion(state, CompanionClass::Mage).equipment[EquipmentSlot::Hat] =
      make(K::Hat).gem(GemType::Intelligence, 100);
  // The stronger gem lies second, so index 1 shows that the list was sorted for the mage.
  state.character.inventory = {gem_item(GemType::Intelligence, 101), gem_item(GemType::Intelligence, 102)};
  logs.clear();
  EXPECT_EQ(socketing(), "Companion Mage 1 -> Hat");
  EXPECT_EQ(
      info(),
      std::vector<std::string>{
          "Items: socketing Intelligence gem (value 102) into Mage companion's Hat (replacing a weaker gem)"});
  state.character.inventory = {gem_item(GemType::Intelligence, 101)};  // 3 more: not enough
  EXPECT_EQ(socketing(), "none");

  // Manual: the value and a gain.
  s.gem_value_mode = config::GemValueMode::Manual;
  // 101 meets the limit and 303 beats 300. The gain of 3, too small in automatic mode, is enough
  // here.
  s.better_item_gem_value = 101;
  EXPECT_EQ(socketing(), "Companion Mage 0 -> Hat");
  s.better_item_gem_value = 102;
  EXPECT_EQ(socketing(), "none");
  // A companion that has not joined gets nothing.
  s = config::BotConfig::defaults();
  // Worth 600 to the mage against 300, so only the missing companion can explain the "none".
  state.character.inventory = {gem_item(GemType::Intelligence, 200)};
  companion(state, CompanionClass::Mage).level = 0;
  EXPECT_EQ(socketing(), "none");
}

TEST_F(GemsTest, ExtractionInfoLinesOncePerHour) {
  state.character.inventory = {make(K::Hat).gem(GemType::Luck, 5).get()};
  EXPECT_EQ(extraction(), -1);
  const std::string no_smith =
      "A gemmed item cannot be sold until the gem is out, but this character has no blacksmith yet. The item stays in the bag rather than being sold with the gem inside, which would destroy it. Turn on \"sell gemmed items when the gem cannot be extracted\" if you would rather lose the gem than the slot.";
  EXPECT_EQ(info(), std::vector<std::string>{no_smith});
  EXPECT_EQ(extraction(), -1);
  // The clock has not moved, so the second call stays silent.
  EXPECT_EQ(info().size(), 1u);

  state.blacksmith.emplace();
  state.blacksmith->dismantle_left = 0;
  logs.clear();
  // The other notice was logged at this same clock time, yet this one still appears, because each
  // has its own cooldown.
  EXPECT_EQ(extraction(), -1);
  EXPECT_EQ(extraction(), -1);
  EXPECT_EQ(
      info(),
      std::vector<std::string>{
          "The blacksmith has no dismantles left today, so a socketed gem cannot be extracted. Any gemmed item waits in the bag until tomorrow. Selling it now would destroy the gem."});

  // Both switches off: nothing, not even a line.
  state.blacksmith.reset();
  s.auto_equip_gems = false;
  s.auto_sell_items = false;
  // Past the 60 minutes, so a running cooldown cannot be the reason for the silence.
  clock.advance(2h);
  logs.clear();
  EXPECT_EQ(extraction(), -1);
  EXPECT_TRUE(info().empty());
}

TEST_F(GemsTest, EachItemIsTriedAtMostOnceAnHour) {
  state.blacksmith.emplace();
  state.blacksmith->dismantle_left = 5;
  // The plain hat at 0 and the gap at 2 must be passed over, which leaves 1 and 3 to extract.
  state.character.inventory = {make(K::Hat).get(), make(K::Hat).gem(GemType::Luck, 5).get(), std::nullopt,
                               make(K::Ring).gem(GemType::All, 5).get()};
  EXPECT_EQ(extraction(), 1);
  EXPECT_EQ(extraction(), 3);  // the answer may have been lost: the first one waits
  EXPECT_EQ(extraction(), -1);
  clock.advance(3599s);
  EXPECT_EQ(extraction(), -1);
  clock.advance(1s);
  // Both items were tried at the same time and are due again together, so bag order decides.
  EXPECT_EQ(extraction(), 1);
  const auto tried =
      extraction_attempts(kGemsHero, fmt_item_key(state.character.inventory[1]->command_ident()));
  ASSERT_TRUE(tried.has_value());
  // Two plans make two attempts. The calls that returned -1 added none.
  EXPECT_EQ(tried->count, 2u);
}

TEST_F(GemsTest, WithOnlySellingOnAnItemThatWouldBeKeptAnywayKeepsItsGem) {
  state.blacksmith.emplace();
  state.blacksmith->dismantle_left = 5;
  s.auto_equip_gems = false;
  s.sell_ignore_epics = true;
  state.character.inventory = {make(K::Hat).model(60).gem(GemType::Luck, 5).get(),
                               make(K::Hat).gem(GemType::Luck, 5).get()};
  // The epic at 0 would be kept even without its gem, so no dismantle is spent on it and the plain
  // hat is picked.
  EXPECT_EQ(extraction(), 1);
  EXPECT_EQ(extraction(), -1);
  // With gem automation on, the epic's gem comes out too.
  s.auto_equip_gems = true;
  // Due at once although the clock stands still, because passing over the epic earlier recorded no
  // attempt.
  EXPECT_EQ(extraction(), 0);
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
