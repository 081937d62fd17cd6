// The class-weighted score, the class and restriction rules and the upgrade test.
#include "app/bot/upkeep/item/score.h"

#include <gtest/gtest.h>

#include <string>

#include "app/bot/models/remote.h"
#include "app/bot/upkeep/item/test_items.h"
#include "testing/fake_clock.h"
#include "testing/fake_server.h"

namespace korva_sf_lib::bot::item {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace): the fixtures
using config::EquipRestriction;
using config::GearCompareMode;
using gs::Class;
using gs::EquipmentSlot;
using gs::GemType;
using Mode = GearCompareMode;

// These three cover the three main attributes: Strength, Intelligence and Dexterity. The Assassin
// is also the class slots_for_kind treats apart.
constexpr ClassIndex kWarrior = class_index(Class::Warrior);
constexpr ClassIndex kMage = class_index(Class::Mage);
constexpr ClassIndex kAssassin = class_index(Class::Assassin);

// The weights model lives in models::remote, outside the fixture, so one test could leave its
// weights to the next. The expected numbers below assume the built-in weights unless a test loads
// a model itself.
class ScoreTest : public ::testing::Test {
 protected:
  ScoreTest() { models::remote::reset_for_tests(); }
  // The destructor also runs when an ASSERT ends a test early, so a loaded model does not outlive
  // its test.
  ~ScoreTest() override { models::remote::reset_for_tests(); }
};

TEST_F(ScoreTest, SmallItemsScoreAsTheirWeightedTerms) {
  struct Case {
    const char* what;
    gs::Item item;
    ClassIndex cls;
    Mode mode;
    double score;
  };
  // The values of attrs() go in the order Strength, Dexterity, Intelligence, Constitution, Luck.
  // The rows that expect stripping rely on make() giving a price other than 0. The two rows with a
  // Strength gem differ in the scored class alone, 50 x 0.3 against 50 x 3.0, which shows that the
  // class an item is made for does not enter the score.
  const Case cases[] = {
      // Warrior: Strength 3.0, Dexterity and Intelligence 0.3, Constitution 1.5, Luck 1.2.
      {"one of each attribute", make(K::Hat).attrs(10, 10, 10, 10, 10), kWarrior, Mode::Full, 63},
      {"+3 in Full keeps its upgrades", make(K::Hat).attrs(100).upgrades(3), kWarrior, Mode::Full, 300},
      {"+3 loses its upgrades in NoUpgrades: 100, 96, 92, 88", make(K::Hat).attrs(100).upgrades(3), kWarrior,
       Mode::NoUpgrades, 264},
      {"+3 loses its upgrades in BaseOnly", make(K::Hat).attrs(100).upgrades(3), kWarrior, Mode::BaseOnly,
       264},
      {"price 0 is never stripped", make(K::Hat).attrs(100).upgrades(3).price(0), kWarrior, Mode::BaseOnly,
       300},
      {"a half rounds away from zero: 13 / 1.04 is 12.5", make(K::Hat).attrs(13).upgrades(1), kWarrior,
       Mode::NoUpgrades, 39},
      {"armour is stripped too: 0.25 x 88", make(K::Hat).armour(100).upgrades(3), kWarrior, Mode::NoUpgrades,
       22},
      {"ring armour", make(K::Ring).armour(40), kWarrior, Mode::Full, 10},
      {"black gem on all five terms", make(K::Hat).gem(GemType::All, 10), kWarrior, Mode::Full, 63},
      {"legendary gem on all five terms", make(K::Hat).gem(GemType::Legendary, 10), kWarrior, Mode::Full, 63},
      {"a gem is never stripped", make(K::Hat).gem(GemType::Legendary, 10).upgrades(3), kWarrior,
       Mode::NoUpgrades, 63},
      {"a gem is ignored in BaseOnly", make(K::Hat).gem(GemType::All, 10), kWarrior, Mode::BaseOnly, 0},
      {"an empty socket adds nothing", make(K::Hat).attrs(10).socket(), kWarrior, Mode::Full, 30},
      {"Strength gem in a mage item for a Mage",
       make(K::Hat).made_for(Class::Mage).gem(GemType::Strength, 50), kMage, Mode::Full, 15},
      {"Strength gem in a mage item for a Warrior",
       make(K::Hat).made_for(Class::Mage).gem(GemType::Strength, 50), kWarrior, Mode::Full, 150},
      {"Luck gem", make(K::Hat).gem(GemType::Luck, 10), kWarrior, Mode::Full, 12},
      {"weapon: three times the mean damage, no armour term", make(K::Weapon).damage(10, 20).armour(100),
       kWarrior, Mode::Full, 45},
      {"weapon damage is stripped: 15 / 1.04 rounds to 14", make(K::Weapon).damage(10, 20).upgrades(1),
       kWarrior, Mode::NoUpgrades, 42},
      {"shield: block 50 multiplies by 1.5, no armour term", make(K::Shield).attrs(10).block(50).armour(100),
       kWarrior, Mode::Full, 45},
      {"shield: block 150 is capped at 100", make(K::Shield).attrs(10).block(150), kWarrior, Mode::Full, 60},
      {"shield: block exactly 100", make(K::Shield).attrs(10).block(100), kWarrior, Mode::Full, 60},
      {"another kind scores its attributes only", make(K::Gem).attrs(10).armour(100), kWarrior, Mode::Full,
       30},
  };
  // The row's text is printed on failure, since the line number is the same for all rows.
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(class_weighted_score(c.item, c.cls, c.mode), c.score) << c.what;
}

TEST_F(ScoreTest, MainAttributeFollowsTheClassFamily) {
  using A = gs::AttributeType;
  // All thirteen classes are listed because main_attribute answers Dexterity for a class it does
  // not name. A new class missing from its switch would go unnoticed without a row here.
  const struct {
    Class cls;
    A main;
  } cases[] = {
      {Class::Warrior, A::Strength},      {Class::Mage, A::Intelligence},
      {Class::Scout, A::Dexterity},       {Class::Assassin, A::Dexterity},
      {Class::BattleMage, A::Strength},   {Class::Berserker, A::Strength},
      {Class::DemonHunter, A::Dexterity}, {Class::Druid, A::Intelligence},
      {Class::Bard, A::Intelligence},     {Class::Necromancer, A::Intelligence},
      {Class::Paladin, A::Strength},      {Class::PlagueDoctor, A::Dexterity},
      {Class::Bloodweaver, A::Strength},
  };
  for (const auto& c : cases)
    EXPECT_EQ(main_attribute(class_index(c.cls)), c.main) << gs::variant_name(c.cls);
  // A Dexterity item is worth the main weight to a Scout.
  EXPECT_DOUBLE_EQ(class_weighted_score(make(K::Hat).attrs(0, 10), class_index(Class::Scout), Mode::Full),
                   30);
}

TEST_F(ScoreTest, HeldItemWeightsReplaceTheBuiltInOnes) {
  // Five different values, so that a weight applied to the wrong attribute changes the sum.
  const gs::Item hat = make(K::Hat).attrs(10, 20, 30, 40, 50);
  // The built-in result is 165, checked before the model is loaded and again after it is dropped.
  EXPECT_DOUBLE_EQ(class_weighted_score(hat, kWarrior, Mode::Full), 30 + 6 + 9 + 60 + 60);

  korva_testing::FakeServer fake;
  // The handler is registered before the server starts, so the first request already finds it.
  fake.server().Post("/api/models", [](const httplib::Request&, httplib::Response& res) {
    // The four weights all differ from the built-in ones and from each other, so a mix-up between
    // two fields shows in the sums.
    res.set_content(R"({"shape":1,"version":2,"item":{"main":2,"constitution":1,"luck":0.5,"other":0.25}})",
                    "application/json");
  });
  fake.start();
  korva_testing::FakeClock clock;
  // The model has to be in place when refresh returns, as the next line reads it without waiting.
  models::remote::refresh(clock, {fake.base_url() + "/api/models", true, std::chrono::seconds(5)});
  // An ASSERT, because without a model the sums below would fail for a reason that has nothing to
  // do with the scoring.
  ASSERT_TRUE(models::remote::item_weights().has_value());
  // main 2 for Strength, 0.25 for Dexterity and Intelligence, 1 for Constitution, 0.5 for Luck.
  EXPECT_DOUBLE_EQ(class_weighted_score(hat, kWarrior, Mode::Full), 20 + 5 + 7.5 + 40 + 25);
  // For a Mage the main weight moves to Intelligence: 30 x 2 = 60, and Strength drops to 10 x 0.25
  // = 2.5.
  EXPECT_DOUBLE_EQ(class_weighted_score(hat, kMage, Mode::Full), 2.5 + 5 + 60 + 40 + 25);

  // A failed model is no longer held, so weight_of goes back to the built-in weights and the first
  // result returns.
  models::remote::mark_failed(clock);
  EXPECT_DOUBLE_EQ(class_weighted_score(hat, kWarrior, Mode::Full), 165);
}

TEST_F(ScoreTest, SetScoreAddsTheWornSlots) {
  gs::Equipment set;
  set[EquipmentSlot::Hat] = make(K::Hat).attrs(10);
  set[EquipmentSlot::Weapon] = make(K::Weapon).damage(2, 4);
  // The hat gives 10 x 3.0 = 30 and the weapon a mean damage of 3 times 3.0 = 9; the slots left
  // empty add nothing.
  EXPECT_DOUBLE_EQ(set_score(set, kWarrior, Mode::Full), 30 + 9);
  EXPECT_DOUBLE_EQ(set_score(gs::Equipment{}, kWarrior, Mode::Full), 0);
}

TEST_F(ScoreTest, SlotsForKinds) {
  using S = EquipmentSlot;
  EXPECT_EQ(slots_for_kind(K::Hat, kWarrior), std::vector<S>{S::Hat});
  EXPECT_EQ(slots_for_kind(K::Amulet, kWarrior), std::vector<S>{S::Amulet});
  EXPECT_EQ(slots_for_kind(K::Ring, kWarrior), std::vector<S>{S::Ring});
  EXPECT_EQ(slots_for_kind(K::Weapon, kWarrior), std::vector<S>{S::Weapon});
  EXPECT_EQ(slots_for_kind(K::Shield, kWarrior), std::vector<S>{S::Shield});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(slots_for_kind(K::Weapon, kAssassin), (std::vector<S>{S::Weapon, S::Shield}));
  // An empty list, not the shield slot: that slot holds the Assassin's second weapon.
  EXPECT_TRUE(slots_for_kind(K::Shield, kAssassin).empty());
  // Gems and potions have no equipment slot, so they end in the same empty list through
  // equipment_slot.
  EXPECT_TRUE(slots_for_kind(K::Gem, kWarrior).empty());
  EXPECT_TRUE(slots_for_kind(K::Potion, kWarrior).empty());
}

TEST_F(ScoreTest, ClassRuleRowsPerFamily) {
  // `family` is the class the item is made for, and nullopt leaves the item without one. The mixed
  // classes get rows for both halves of their rule, for example the Assassin with warrior weapons
  // and scout armour, and the two shield bans have a row each next to a hat of the same family
  // that is allowed.
  const struct {
    Class wearer;
    K kind;
    std::optional<Class> family;
    bool wears;
  } cases[] = {
      {Class::Warrior, K::Hat, std::nullopt, true},  // classless items fit everyone
      {Class::Mage, K::Weapon, std::nullopt, true},
      {Class::Warrior, K::Shield, Class::Warrior, true},
      {Class::Warrior, K::Hat, Class::Mage, false},
      {Class::Paladin, K::Hat, Class::Warrior, true},
      {Class::Bloodweaver, K::Weapon, Class::Scout, false},
      {Class::Necromancer, K::Hat, Class::Mage, true},
      {Class::Scout, K::Weapon, Class::Scout, true},
      {Class::Scout, K::Hat, Class::Warrior, false},
      {Class::Assassin, K::Weapon, Class::Warrior, true},
      {Class::Assassin, K::Weapon, Class::Scout, false},
      {Class::Assassin, K::Hat, Class::Scout, true},
      {Class::Assassin, K::Hat, Class::Warrior, false},
      {Class::BattleMage, K::Weapon, Class::Warrior, true},
      {Class::BattleMage, K::Hat, Class::Mage, true},
      {Class::PlagueDoctor, K::Weapon, Class::Mage, false},
      {Class::Berserker, K::Hat, Class::Warrior, true},
      {Class::Berserker, K::Shield, Class::Warrior, false},
      {Class::DemonHunter, K::Weapon, Class::Scout, true},
      {Class::DemonHunter, K::Hat, Class::Warrior, true},
      {Class::DemonHunter, K::Shield, Class::Warrior, false},
      {Class::DemonHunter, K::Hat, Class::Scout, false},
      {Class::Druid, K::Weapon, Class::Mage, true},
      {Class::Bard, K::Hat, Class::Scout, true},
      {Class::Bard, K::Hat, Class::Mage, false},
  };
  for (const auto& c : cases) {
    ItemMaker m = make(c.kind);
    // made_for is skipped for a row without a family, which leaves the item's class unset and
    // takes the early return of class_may_wear.
    if (c.family) m.made_for(*c.family);
    EXPECT_EQ(class_may_wear(m, class_index(c.wearer)), c.wears)
        << gs::variant_name(c.wearer) << " " << gs::kind_name(c.kind) << " "
        << (c.family ? gs::variant_name(*c.family) : "any");
  }
}

TEST_F(ScoreTest, RestrictionsAndTheEnablingFlag) {
  // The checks on this item need its default model to lie below 50 and its default quality below
  // 3.
  const gs::Item plain = make(K::Hat);
  const gs::Item epic_model = make(K::Hat).model(50);
  const gs::Item epic_quality = make(K::Hat).quality(3);
  const gs::Item legendary = make(K::Hat).quality(4);
  using R = EquipRestriction;
  EXPECT_TRUE(restriction_admits(plain, R::Everything));
  EXPECT_FALSE(restriction_admits(plain, R::EpicAndLegendary));
  // Together with the item of model 50 this pins the boundary: 49 is out, 50 is in.
  EXPECT_FALSE(restriction_admits(make(K::Hat).model(49), R::EpicAndLegendary));
  EXPECT_TRUE(restriction_admits(epic_model, R::EpicAndLegendary));
  EXPECT_TRUE(restriction_admits(epic_quality, R::EpicAndLegendary));
  // A high model number counts as epic but does not make an item legendary; that takes quality 4.
  EXPECT_FALSE(restriction_admits(epic_model, R::OnlyLegendary));
  EXPECT_FALSE(restriction_admits(epic_quality, R::OnlyLegendary));
  EXPECT_TRUE(restriction_admits(legendary, R::OnlyLegendary));

  EXPECT_TRUE(wearable_upgrade_candidate(plain, true, R::Everything, kWarrior));
  // The item passes both rules, so the flag alone turns the answer to false. The two checks after
  // it fail one rule each, first the restriction and then the class.
  EXPECT_FALSE(wearable_upgrade_candidate(plain, false, R::Everything, kWarrior));
  EXPECT_FALSE(wearable_upgrade_candidate(plain, true, R::OnlyLegendary, kWarrior));
  EXPECT_FALSE(wearable_upgrade_candidate(make(K::Hat).made_for(Class::Mage), true, R::Everything, kWarrior));
}

TEST_F(ScoreTest, UpgradeTestWithTheSocketRule) {
  // The items here carry Strength alone, so a score is three times the value: 110 gives 330, a
  // gain of 10 percent over 300.
  const gs::Item socketed_worn = make(K::Hat).attrs(100).socket();  // 300
  const gs::Item plain_worn = make(K::Hat).attrs(100);              // 300
  // This scores 3000, ten times the worn item, so a refusal can come from the socket rule alone.
  const gs::Item strong_plain = make(K::Hat).attrs(1000);
  const gs::Item equal_socketed = make(K::Hat).attrs(100).socket();
  const gs::Item better_socketed = make(K::Hat).attrs(110).socket();
  // No socket never beats a socket, however strong.
  EXPECT_FALSE(beats(strong_plain, socketed_worn, kWarrior, Mode::Full, 5.0));
  // A socket against no socket goes by the score alone.
  EXPECT_TRUE(beats(better_socketed, plain_worn, kWarrior, Mode::Full, 5.0));
  // An equal score is a gain of 0 percent, below the threshold of 5.
  EXPECT_FALSE(beats(equal_socketed, plain_worn, kWarrior, Mode::Full, 5.0));
  // The threshold: 5 percent passes at exactly 5.
  EXPECT_TRUE(beats(make(K::Hat).attrs(105), plain_worn, kWarrior, Mode::Full, 5.0));
  // 312 against 300 is a gain of 4 percent.
  EXPECT_FALSE(beats(make(K::Hat).attrs(104), plain_worn, kWarrior, Mode::Full, 5.0));
  // A worn score of 0: any positive score beats it, whatever the threshold.
  EXPECT_TRUE(beats(make(K::Hat).attrs(1), make(K::Hat), kWarrior, Mode::Full, 1e9));
  // Even a threshold of 0 does not let 0 beat 0, because a worn score of 0 takes the branch that
  // asks for a positive score.
  EXPECT_FALSE(beats(make(K::Hat), make(K::Hat), kWarrior, Mode::Full, 0));
  // An empty slot.
  EXPECT_TRUE(beats(make(K::Hat).attrs(1), std::nullopt, kWarrior, Mode::Full, 1e9));
  // The empty slot follows the same rule: an item that scores 0 is not worth putting on.
  EXPECT_FALSE(beats(make(K::Hat), std::nullopt, kWarrior, Mode::Full, 0));
}

TEST_F(ScoreTest, TheAssassinTriesAWeaponInBothHands) {
  gs::Equipment worn;
  // Mean damage times three: 300 in the weapon hand, 30 in the shield hand, and 150 for the
  // candidate below.
  worn[EquipmentSlot::Weapon] = make(K::Weapon).damage(100, 100);
  worn[EquipmentSlot::Shield] = make(K::Weapon).damage(10, 10);
  const gs::Item middling = make(K::Weapon).damage(50, 50);
  // The first hand fails at minus 50 percent and the second passes at plus 400. The Warrior is
  // measured against the weapon slot alone and so gets false for the same gear.
  EXPECT_TRUE(beats_worn_gear(middling, worn, kAssassin, Mode::Full, 5.0));
  EXPECT_FALSE(beats_worn_gear(middling, worn, kWarrior, Mode::Full, 5.0));
  // No slot for a shield: it beats nothing.
  EXPECT_FALSE(beats_worn_gear(make(K::Shield).attrs(100), gs::Equipment{}, kAssassin, Mode::Full, 0));
  // The same shield scores 300 for a Warrior and fills the empty shield slot, so the refusal above
  // comes from the missing slot and not from the item.
  EXPECT_TRUE(beats_worn_gear(make(K::Shield).attrs(100), gs::Equipment{}, kWarrior, Mode::Full, 0));
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
