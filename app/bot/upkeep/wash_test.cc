// The Wash module: which bag items go to the wash, the argument naming the bag place, and refusals that
// are remembered per item identity.
#include "app/bot/upkeep/wash.h"

#include <gtest/gtest.h>

#include "app/bot/module/memory.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/bot/upkeep/wash_memory.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::wash {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using bot::testing::request;
using item::testing::K;
using item::testing::make;
using korva_sf_core::log::Level;

constexpr std::string_view kTarget = "korva_sf_lib::bot::wash";

std::string wash_of(std::size_t place) {
  return request(
      command::Custom{.cmd_name = "PlayerToilettWash", .arguments = {"1/" + std::to_string(place)}});
}

class WashRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  WashRun() : UpkeepRun(kTarget, &wash::run) {
    bot::module::forget_all_memories_for_tests();
    state.character.class_ = gs::Class::Warrior;
    state.tavern.toilet = gs::Toilet{.aura = 1};
  }
  ~WashRun() override { bot::module::forget_all_memories_for_tests(); }
};

TEST_F(WashRun, TheFirstWashableItemGoesWithItsOneBasedPlace) {
  gs::Item washed = make(K::Hat).made_for(gs::Class::Warrior);
  washed.is_washed = true;
  state.character.inventory = {washed, make(K::Ring).made_for(gs::Class::Mage)};
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{wash_of(2)});
  EXPECT_EQ(wash_of(2), "PlayerToilettWash:1/2");
}

TEST_F(WashRun, TheClassRulesAndTheGemmedWeaponRule) {
  struct Case {
    gs::Item item;
    bool own, other, none, gem_weapon;
    bool washed;
  };
  const std::vector<Case> cases{
      {make(K::Hat).made_for(gs::Class::Warrior), true, false, false, false, true},
      {make(K::Hat).made_for(gs::Class::Warrior), false, true, true, true, false},
      {make(K::Hat).made_for(gs::Class::Scout), false, true, false, false, true},
      {make(K::Hat).made_for(gs::Class::Scout), true, false, true, true, false},
      {make(K::Hat), false, false, true, false, true},
      {make(K::Hat), true, true, false, true, false},
      {make(K::Weapon).made_for(gs::Class::Warrior).gem(gs::GemType::Strength, 5), true, true, true, false,
       false},
      {make(K::Weapon).made_for(gs::Class::Warrior).gem(gs::GemType::Strength, 5), true, true, true, true,
       true},
      {make(K::Weapon).made_for(gs::Class::Warrior).socket(), true, true, true, false, true},
      {make(K::Ring).made_for(gs::Class::Warrior).gem(gs::GemType::Luck, 5), true, true, true, false, true},
      {make(K::Potion), true, true, true, true, false},
      {make(K::Scrapbook), true, true, true, true, false},
  };
  // Each case is a bag of its own, not the next cycle of the one before: no count of answers that did not
  // move carries from one to the next.
  f.watch_commands = false;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    f.settings.wash_items_own_class = c.own;
    f.settings.wash_items_other_class = c.other;
    f.settings.wash_items_no_class = c.none;
    f.settings.wash_items_gem_weapon = c.gem_weapon;
    state.character.inventory = {c.item};
    const std::size_t before = sent().size();
    ASSERT_TRUE(run());
    EXPECT_EQ(sent().size() - before, c.washed ? 1u : 0u) << "case " << i;
  }
}

TEST_F(WashRun, ARefusedItemAndItsTwinsAreLeftAlone) {
  const gs::Item hat = make(K::Hat).made_for(gs::Class::Warrior);
  gs::Item other = make(K::Belt).made_for(gs::Class::Warrior);
  state.character.inventory = {hat, hat, other};
  f.answer("error:Move Not ALLOWED");
  ASSERT_TRUE(run());
  EXPECT_EQ(lines(Level::Info),
            std::vector<std::string>{"Wash: the server will not wash the item in bag slot 1, leaving it"});
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), (std::vector<std::string>{wash_of(1), wash_of(3)}));
  // Another refusal reaches the engine.
  f.answer("error:toilet locked");
  EXPECT_FALSE(run());
}

// A refusal is about an item in the bag: it holds while the bag does, and goes with the item, so a year of
// refused items passing through the bag leaves no more behind than the bag holds.
TEST_F(WashRun, ARefusalGoesWithItsItem) {
  auto remembered = [&] { return bot::module::memory_of(f.key()).of<WashMemory>().refused.size(); };
  for (std::uint32_t n = 1; n <= 30; ++n) {
    state.character.inventory = {make(K::Hat).made_for(gs::Class::Warrior).price(n)};
    f.answer("error:move not allowed");
    ASSERT_TRUE(run());
    EXPECT_EQ(remembered(), 1u) << "item " << n;
  }
  const std::size_t asked = sent().size();
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), asked) << "the item still in the bag is not offered again";
  state.character.inventory = {make(K::Belt).made_for(gs::Class::Warrior)};
  ASSERT_TRUE(run());
  EXPECT_EQ(remembered(), 0u);
}

TEST_F(WashRun, NothingHappensWithoutTheToiletOrTheSwitch) {
  state.character.inventory = {make(K::Hat).made_for(gs::Class::Warrior)};
  state.tavern.toilet->aura = 0;
  ASSERT_TRUE(run());
  state.tavern.toilet.reset();
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  f.settings.wash_items = false;
  EXPECT_TRUE(without_state());
  f.settings.wash_items = true;
  EXPECT_FALSE(without_state());
}

}  // namespace
}  // namespace korva_sf_lib::bot::wash
