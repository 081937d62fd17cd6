// Item kinds as the log lines print them.
#include "app/bot/upkeep/item/kind_text.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace korva_sf_lib::bot::item {
namespace {

namespace gs = korva_sf_core::gamestate;
using K = gs::ItemType::Kind;

// Each item sets only the fields its kind prints, apart from the nest, and the table below pairs
// it with the exact line expected.
TEST(ItemTypeTextTest, NamesWithTheirData) {
  gs::ItemType weapon = gs::ItemType::of(K::Weapon);
  weapon.min_dmg = 10;
  weapon.max_dmg = 20;
  gs::ItemType shield = gs::ItemType::of(K::Shield);
  shield.block_chance = 25;
  gs::ItemType gem = gs::ItemType::of(K::Gem);
  gem.gem = {gs::GemType::Legendary, 400};
  gs::ItemType potion = gs::ItemType::of(K::Potion);
  potion.potion = {gs::PotionType::Luck, gs::PotionSize::Large, std::nullopt};
  // A copy of the potion above, so the expiry is the only difference between the two expected
  // texts.
  gs::ItemType timed = potion;
  // The local time is rebuilt from the UTC count since the epoch, so 18:05:09 stays 18:05:09
  // without a zone shift. The extra 250 ms make the fraction appear, as ".250".
  timed.potion.expires = korva_sf_core::clock::LocalTime(
      korva_testing::utc_date(2026, 12, 15, 18, 5, 9).time_since_epoch() + std::chrono::milliseconds(250));
  gs::ItemType egg = gs::ItemType::of(K::PetItem);
  egg.pet_item = {gs::PetItemType::Kind::Egg, gs::HabitatType::Water};
  gs::ItemType nest = gs::ItemType::of(K::PetItem);
  // The habitat is set on purpose: the expected "Nest" shows that it does not reach the text.
  nest.pet_item = {gs::PetItemType::Kind::Nest, gs::HabitatType::Shadow};
  gs::ItemType key = gs::ItemType::of(K::DungeonKey);
  key.id = 3;
  key.shadow_key = true;
  gs::ItemType resource = gs::ItemType::of(K::Resource);
  resource.amount = 7;
  resource.resource = gs::ResourceType::Metal;
  gs::ItemType shard = gs::ItemType::of(K::Shard);
  shard.piece = 4;

  // Hat and Scrapbook go through the default branch, which prints the bare name.
  const std::pair<gs::ItemType, std::string> cases[] = {
      {gs::ItemType::of(K::Hat), "Hat"},
      {gs::ItemType::of(K::Scrapbook), "Scrapbook"},
      {weapon, "Weapon { min_dmg: 10, max_dmg: 20 }"},
      {shield, "Shield { block_chance: 25 }"},
      {gem, "Gem(Gem { typ: Legendary, value: 400 })"},
      {potion, "Potion(Potion { typ: Luck, size: Large, expires: None })"},
      {timed, "Potion(Potion { typ: Luck, size: Large, expires: Some(2026-12-15T18:05:09.250) })"},
      {egg, "PetItem { typ: Egg(Water) }"},
      {nest, "PetItem { typ: Nest }"},
      {key, "DungeonKey { id: 3, shadow_key: true }"},
      {resource, "Resource { amount: 7, typ: Metal }"},
      {shard, "Shard { piece: 4 }"},
      {gs::ItemType::unknown(77), "Unknown(77)"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports every wrong text.
  for (const auto& [typ, text] : cases)
    EXPECT_EQ(item_type_text(typ), text);
}

}  // namespace
}  // namespace korva_sf_lib::bot::item
