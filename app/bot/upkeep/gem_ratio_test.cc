// Which gem types are wanted, and the socket division by ratio.
#include "app/bot/upkeep/gem_ratio.h"

#include <gtest/gtest.h>

#include "app/bot/upkeep/item/test_items.h"
#include "app/config/bot_config.h"

namespace korva_sf_lib::bot::gem_ratio {
namespace {

using namespace item::testing;  // NOLINT(google-build-using-namespace): the fixtures
using gs::EquipmentSlot;
using gs::GemType;

constexpr std::uint8_t kWarrior = 0;
constexpr std::uint8_t kMage = 1;

// Ratio order: Strength, Dexterity, Constitution, Intelligence, Luck.
TEST(SocketQuotasTest, WholePartsThenLargestRemainders) {
  const struct {
    const char* what;
    Ratios ratios;
    std::uint32_t sockets;
    Ratios quotas;
  } cases[] = {
      // 14/4, 7/4, 7/4: 3, 1, 1 with remainders 2, 3, 3; the two left go to Constitution and Luck.
      {"Strength 2, Constitution 1, Luck 1 over 7", {2, 0, 1, 0, 1}, 7, {3, 0, 2, 0, 2}},
      {"equal remainders: the larger ratio first", {1, 3, 2, 0, 0}, 3, {0, 2, 1, 0, 0}},
      {"equal remainders and ratios: the earlier attribute", {1, 1, 0, 0, 0}, 1, {1, 0, 0, 0, 0}},
      {"equal remainders and ratios, later pair", {0, 0, 0, 1, 1}, 1, {0, 0, 0, 1, 0}},
      {"a zero ratio never gets a leftover", {0, 1, 0, 0, 0}, 3, {0, 3, 0, 0, 0}},
      {"no ratio at all", {0, 0, 0, 0, 0}, 5, {0, 0, 0, 0, 0}},
      {"no sockets", {1, 2, 3, 4, 5}, 0, {0, 0, 0, 0, 0}},
      {"huge ratios do not overflow", {4'294'967'295u, 4'294'967'295u, 0, 0, 0}, 10, {5, 5, 0, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(socket_quotas(c.ratios, c.sockets), c.quotas) << c.what;
}

TEST(GemTypeWantedTest, RatioModeManualSelectionAndMain) {
  config::BotConfig s = config::BotConfig::defaults();
  for (GemType t : {GemType::Strength, GemType::Luck, GemType::All, GemType::Legendary})
    EXPECT_TRUE(gem_type_wanted(t, s, kWarrior));

  s.equip_gems_manual_selection = true;
  s.equip_gem_luck = false;
  s.equip_gem_black = false;
  EXPECT_FALSE(gem_type_wanted(GemType::Luck, s, kWarrior));
  EXPECT_FALSE(gem_type_wanted(GemType::All, s, kWarrior));
  EXPECT_TRUE(gem_type_wanted(GemType::Strength, s, kWarrior));

  // The ratio alone decides the attribute gems; the black toggle still decides the black gem.
  s.equip_gems_ratio_enabled = true;
  s.gem_ratio_luck = 1;
  EXPECT_TRUE(gem_type_wanted(GemType::Luck, s, kWarrior));
  EXPECT_FALSE(gem_type_wanted(GemType::Strength, s, kWarrior));
  EXPECT_FALSE(gem_type_wanted(GemType::All, s, kWarrior));
  EXPECT_TRUE(gem_type_wanted(GemType::Legendary, s, kWarrior));

  // `gem_ratio_main` raises the class family's attribute, only with `gem_ratio_dynamic` on.
  s.gem_ratio_luck = 0;
  s.gem_ratio_main = 3;
  EXPECT_TRUE(gem_type_wanted(GemType::Strength, s, kWarrior));
  EXPECT_TRUE(gem_type_wanted(GemType::Intelligence, s, kMage));
  EXPECT_FALSE(gem_type_wanted(GemType::Strength, s, kMage));
  EXPECT_EQ(effective_ratios(s, kMage), (Ratios{0, 0, 0, 3, 0}));
  s.gem_ratio_dynamic = false;
  EXPECT_EQ(effective_ratios(s, kMage), (Ratios{0, 0, 0, 0, 0}));
  // No ratio in force any more: back to the manual selection.
  EXPECT_TRUE(gem_type_wanted(GemType::Strength, s, kMage));
  EXPECT_FALSE(gem_type_wanted(GemType::Luck, s, kMage));

  s.gem_ratio_dynamic = true;
  s.gem_ratio_strength = 4'294'967'295u;
  EXPECT_EQ(effective_ratios(s, kWarrior)[0], 4'294'967'295u);  // saturates
}

class GemFitsTest : public ::testing::Test {
 protected:
  GemFitsTest() {
    s.equip_gems_ratio_enabled = true;
    s.gem_ratio_strength = 2;
    s.gem_ratio_constitution = 1;
    s.gem_ratio_luck = 1;
    // Eight sockets: a black gem, three Strength gems, one Luck gem and three empty ones. Quotas over the
    // seven non-black sockets: Strength 3, Constitution 2, Luck 2.
    const EquipmentSlot slots[] = {EquipmentSlot::Hat,      EquipmentSlot::BreastPlate, EquipmentSlot::Gloves,
                                   EquipmentSlot::FootWear, EquipmentSlot::Amulet,      EquipmentSlot::Belt,
                                   EquipmentSlot::Ring,     EquipmentSlot::Talisman};
    for (EquipmentSlot slot : slots)
      worn[slot] = make(K::Hat).socket();
    worn[EquipmentSlot::Hat] = make(K::Hat).gem(GemType::All, 10);
    worn[EquipmentSlot::BreastPlate] = make(K::BreastPlate).gem(GemType::Strength, 10);
    worn[EquipmentSlot::Gloves] = make(K::Gloves).gem(GemType::Strength, 10);
    worn[EquipmentSlot::FootWear] = make(K::FootWear).gem(GemType::Strength, 10);
    worn[EquipmentSlot::Amulet] = make(K::Amulet).gem(GemType::Luck, 10);
    worn[EquipmentSlot::Weapon] = make(K::Weapon);  // no socket: not counted
  }
  config::BotConfig s = config::BotConfig::defaults();
  gs::Equipment worn;
};

TEST_F(GemFitsTest, AnAttributeAtItsQuotaWaitsWhileAnotherIsBelow) {
  EXPECT_FALSE(gem_fits(GemType::Strength, worn, s, kWarrior));  // 3 of 3, Constitution at 0 of 2
  EXPECT_TRUE(gem_fits(GemType::Constitution, worn, s, kWarrior));
  EXPECT_TRUE(gem_fits(GemType::Luck, worn, s, kWarrior));        // 1 of 2
  EXPECT_FALSE(gem_fits(GemType::Dexterity, worn, s, kWarrior));  // ratio 0
  EXPECT_TRUE(gem_fits(GemType::All, worn, s, kWarrior));
  s.equip_gem_black = false;
  EXPECT_FALSE(gem_fits(GemType::All, worn, s, kWarrior));
  EXPECT_TRUE(gem_fits(GemType::Legendary, worn, s, kWarrior));
}

TEST_F(GemFitsTest, OnceEveryQuotaIsFilledAnyWantedAttributeFitsAgain) {
  worn[EquipmentSlot::Belt] = make(K::Belt).gem(GemType::Constitution, 10);
  worn[EquipmentSlot::Ring] = make(K::Ring).gem(GemType::Constitution, 10);
  EXPECT_FALSE(gem_fits(GemType::Strength, worn, s, kWarrior));  // Luck is still at 1 of 2
  worn[EquipmentSlot::Talisman] = make(K::Talisman).gem(GemType::Luck, 10);
  EXPECT_TRUE(gem_fits(GemType::Strength, worn, s, kWarrior));
  EXPECT_TRUE(gem_fits(GemType::Constitution, worn, s, kWarrior));
  EXPECT_FALSE(gem_fits(GemType::Dexterity, worn, s, kWarrior));
}

TEST_F(GemFitsTest, WithoutARatioEverythingFits) {
  s.equip_gems_ratio_enabled = false;
  EXPECT_TRUE(gem_fits(GemType::Strength, worn, s, kWarrior));
  EXPECT_TRUE(gem_fits(GemType::Dexterity, worn, s, kWarrior));
  s.equip_gems_ratio_enabled = true;
  s.gem_ratio_strength = s.gem_ratio_constitution = s.gem_ratio_luck = 0;
  s.gem_ratio_main = 5;
  s.gem_ratio_dynamic = false;  // main without dynamic counts for nothing
  EXPECT_TRUE(gem_fits(GemType::Dexterity, worn, s, kWarrior));
  s.gem_ratio_dynamic = true;  // now Strength holds every non-black socket
  EXPECT_FALSE(gem_fits(GemType::Dexterity, worn, s, kWarrior));
  EXPECT_TRUE(gem_fits(GemType::Strength, worn, s, kWarrior));
}

}  // namespace
}  // namespace korva_sf_lib::bot::gem_ratio
