// Replacement worth, still-useful bag gems and gems that cannot be extracted.
#include "app/bot/upkeep/item/gem_tests.h"

#include <gtest/gtest.h>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/item/test_items.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::bot::item {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixtures
using gs::AttributeType;
using gs::EquipmentSlot;
using gs::GemType;
using namespace std::chrono_literals;

TEST(GemWeightTest, WeightsByTheWearersMainAttribute) {
  EXPECT_DOUBLE_EQ(gem_weight(GemType::Strength, AttributeType::Strength), 3.0);
  EXPECT_DOUBLE_EQ(gem_weight(GemType::Strength, AttributeType::Intelligence), 0.5);
  EXPECT_DOUBLE_EQ(gem_weight(GemType::Dexterity, AttributeType::Dexterity), 3.0);
  EXPECT_DOUBLE_EQ(gem_weight(GemType::Intelligence, AttributeType::Dexterity), 0.5);
  EXPECT_DOUBLE_EQ(gem_weight(GemType::Constitution, AttributeType::Strength), 2.5);
  EXPECT_DOUBLE_EQ(gem_weight(GemType::Luck, AttributeType::Strength), 2.0);
  EXPECT_DOUBLE_EQ(gem_weight(GemType::All, AttributeType::Strength), 8.5);
  EXPECT_DOUBLE_EQ(gem_weight(GemType::Legendary, AttributeType::Dexterity), 8.5);
  EXPECT_DOUBLE_EQ(weighted_gem_value(GemType::Luck, 40, AttributeType::Strength), 80);
}

TEST(GemReplaceWorthTest, AutomaticManualAndOff) {
  config::BotConfig s = config::BotConfig::defaults();
  const auto worth = [&](std::uint32_t old_value, GemType old_type, std::uint32_t new_value,
                         GemType new_type) {
    return gem_replace_worth(old_value, old_type, new_value, new_type, AttributeType::Strength, s);
  };
  // Automatic: at least 5.0 more and at least 1.25 times as much.
  EXPECT_TRUE(worth(100, GemType::Strength, 125, GemType::Strength));   // 375 against 300
  EXPECT_FALSE(worth(100, GemType::Strength, 124, GemType::Strength));  // 372 is below 375
  EXPECT_FALSE(worth(1, GemType::Strength, 2, GemType::Strength));      // twice as much, but only 3 more
  EXPECT_TRUE(worth(1, GemType::Strength, 3, GemType::Strength));       // 6 more
  EXPECT_TRUE(worth(100, GemType::Dexterity, 30, GemType::Strength));   // 90 against 50
  EXPECT_FALSE(worth(100, GemType::Dexterity, 20, GemType::Strength));  // 60 is below 62.5
  s.gem_value_mode = config::GemValueMode::Manual;
  // Manual: worth more and at least `better_item_gem_value` (100).
  EXPECT_TRUE(worth(50, GemType::Luck, 100, GemType::Strength));       // 300 against 100
  EXPECT_FALSE(worth(50, GemType::Luck, 99, GemType::Strength));       // below the value
  EXPECT_FALSE(worth(50, GemType::All, 100, GemType::Strength));       // 300 against 425
  EXPECT_TRUE(worth(100, GemType::Strength, 101, GemType::Strength));  // no 1.25 factor here
  s.gem_value_mode = config::GemValueMode::Disabled;
  EXPECT_FALSE(worth(1, GemType::Strength, 1000, GemType::Strength));
  s.gem_value_mode = config::GemValueMode::Automatic;
  s.equip_gems_replace = false;
  EXPECT_FALSE(worth(1, GemType::Strength, 1000, GemType::Strength));
}

TEST(GemStillUsefulTest, ForTheCharacterAndItsCompanions) {
  config::BotConfig s = config::BotConfig::defaults();
  gs::GameState state = state_with({});
  wear(state, EquipmentSlot::Hat, make(K::Hat));
  EXPECT_FALSE(gem_still_useful(state, 50, GemType::Strength, s));  // nowhere to put it

  wear(state, EquipmentSlot::Hat, make(K::Hat).socket());
  EXPECT_TRUE(gem_still_useful(state, 50, GemType::Strength, s));
  s.auto_equip_gems = false;
  EXPECT_FALSE(gem_still_useful(state, 50, GemType::Strength, s));
  s.auto_equip_gems = true;
  s.equip_gems_manual_selection = true;
  s.equip_gem_strength = false;
  EXPECT_FALSE(gem_still_useful(state, 50, GemType::Strength, s));  // a type the user does not want
  s = config::BotConfig::defaults();

  // A socketed weaker gem: replaced only when it is worth it.
  wear(state, EquipmentSlot::Hat, make(K::Hat).gem(GemType::Strength, 100));
  EXPECT_TRUE(gem_still_useful(state, 125, GemType::Strength, s));
  EXPECT_FALSE(gem_still_useful(state, 124, GemType::Strength, s));

  // The mage companion weighs Intelligence 3.0: an Intelligence 125 gem beats its Intelligence 100 gem,
  // but a Strength gem (0.5 to it) does not.
  companion(state, gs::CompanionClass::Mage).equipment[EquipmentSlot::Hat] =
      make(K::Hat).gem(GemType::Intelligence, 100);
  EXPECT_TRUE(gem_still_useful(state, 125, GemType::Intelligence, s));
  EXPECT_FALSE(gem_still_useful(state, 124, GemType::Intelligence, s));
  // An empty companion socket takes anything wanted.
  companion(state, gs::CompanionClass::Scout).equipment[EquipmentSlot::Ring] = make(K::Ring).socket();
  EXPECT_TRUE(gem_still_useful(state, 1, GemType::Luck, s));
  // A companion that has not joined counts for nothing.
  companion(state, gs::CompanionClass::Scout).level = 0;
  EXPECT_FALSE(gem_still_useful(state, 1, GemType::Luck, s));
}

class CannotExtractTest : public ::testing::Test {
 protected:
  CannotExtractTest() {
    bot::module::forget_all_memories_for_tests();
    state.blacksmith.emplace();
    state.blacksmith->dismantle_left = 5;
  }
  ~CannotExtractTest() override { bot::module::forget_all_memories_for_tests(); }
  bool stuck() { return gem_cannot_be_extracted(state, key, item.command_ident(), clock); }
  void attempt() { record_extraction_attempt(key, fmt_item_key(item.command_ident()), clock); }

  korva_testing::FakeClock clock;
  const std::string key = "https://s1.example/|Hero";
  gs::GameState state = state_with({});
  gs::Item item = make(K::Hat).gem(GemType::Luck, 10);
};

TEST_F(CannotExtractTest, ThreeTriesOverHalfAnHour) {
  EXPECT_FALSE(stuck());
  attempt();
  clock.advance(1000s);
  attempt();
  EXPECT_FALSE(stuck());  // two tries
  attempt();
  clock.advance(799s);
  EXPECT_FALSE(stuck());  // three tries, but 1799 s since the first
  clock.advance(1s);
  EXPECT_TRUE(stuck());
  // Another character's attempts and another item's are their own.
  EXPECT_FALSE(gem_cannot_be_extracted(state, "https://s1.example/|Other", item.command_ident(), clock));
  EXPECT_FALSE(
      gem_cannot_be_extracted(state, key, make(K::Hat).gem(GemType::Luck, 10).get().command_ident(), clock));
  // A spent allowance comes back tomorrow: not stuck.
  state.blacksmith->dismantle_left = 0;
  EXPECT_FALSE(stuck());
}

TEST_F(CannotExtractTest, NoBlacksmithOrOneThatIsNotAvailableAtThisLevel) {
  state.blacksmith.reset();
  EXPECT_TRUE(stuck());
  state.blacksmith.emplace();
  state.blacksmith->dismantle_left = 5;
  level_gate::record(module::memory_of(key), level_gate::kGemExtract, state.character.level);
  EXPECT_TRUE(stuck());
  state.character.level += 1;  // past the refused level
  EXPECT_FALSE(stuck());
}

TEST_F(CannotExtractTest, AttemptsOlderThanADayAreDroppedAtTheNextRecord) {
  attempt();
  clock.advance(86'400s);
  record_extraction_attempt(key, "15/1/2/3", clock);
  EXPECT_FALSE(extraction_attempts(key, fmt_item_key(item.command_ident())).has_value());
  attempt();
  attempt();
  const auto a = extraction_attempts(key, fmt_item_key(item.command_ident()));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->count, 2u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
