/*
 * Pins the JSON of the character, its album and the album's item identities. One test compares the
 * full dump of a fresh character, so a new, missing or moved key fails there. Another fills
 * selected fields with edge values and reads them back from the parsed value. The album test
 * compares without regard to order, because its entries have none to rely on.
 */
#include "core/gamestate_json/character.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "core/gamestate/character.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::both;

// The ten slots in dump order. The compiler joins the adjacent literals into one text, so each
// comma between slots has to stand inside a literal.
constexpr const char* kEmptyEquipment =
    R"({"Hat":null,"BreastPlate":null,"Gloves":null,"FootWear":null,"Amulet":null,"Belt":null,)"
    R"("Ring":null,"Talisman":null,"Weapon":null,"Shield":null})";
// Stands three times in a fresh character: for the basis, the additions and the times bought.
constexpr const char* kZeroAttributes =
    R"({"Strength":0,"Dexterity":0,"Intelligence":0,"Constitution":0,"Luck":0})";

TEST(GamestateJsonCharacter, FreshCharacterHasEveryKey) {
  FakeClock clock;
  Character c;
  // As std::string the two texts can be joined to literals with +, which does not work between two
  // char pointers. Adjacent literals are joined before any + applies, so the pieces below need no
  // + between them.
  std::string eq = kEmptyEquipment, attrs = kZeroAttributes;
  EXPECT_EQ(
      both(clock, c).dump,
      R"({"player_id":0,"name":"","level":0,"silver":0,"mushrooms":0,"class":"Warrior","race":"Human",)"
      R"("portrait":{"gender":"Female","hair_color":0,"hair":0,"mouth":0,"brows":0,"eyes":0,"beards":0,)"
      R"("nose":0,"ears":0,"extra":0,"horns":0,"special_portrait":0},"description":"","experience":0,)"
      R"("next_level_xp":0,"honor":0,"rank":0,"inventory":{"backpack":[]},"equipment":)" +
          eq + R"(,"mannequin":null,"active_potions":[null,null,null],"armor":0,"min_damage":0,)" +
          R"("max_damage":0,"attribute_basis":)" + attrs + R"(,"attribute_additions":)" + attrs +
          R"(,"attribute_times_bought":)" + attrs +
          R"(,"mount":null,"mount_end":null,"mount_dragon_refund":0,"mirror":0,"scrapbook":null,)"
          R"("relations":[]})");
}

TEST(GamestateJsonCharacter, FilledCharacter) {
  FakeClock clock;
  // A shifted clock makes the offset visible in mount_end; with no shift the text would end in Z.
  clock.set_local_offset(std::chrono::hours(2));
  Character c;
  c.player_id = 42;
  // The quotes inside the name must be escaped in the dump and come back unchanged after parsing.
  c.name = "Tom \"T\"";
  // The largest 64-bit unsigned number. A detour through a double would round it, so it is checked
  // below by its digits.
  c.silver = 18446744073709551615u;
  c.class_ = Class::Necromancer;
  c.race = Race::DarkElf;
  c.portrait.gender = Gender::Male;
  c.portrait.special_portrait = -3;
  Item hat;
  // The same hat goes into the bag and into the Shield slot. The writer does not check that an
  // item fits its slot, so "Shield" is expected to hold an item of typ "Hat".
  hat.typ = ItemType::of(ItemType::Kind::Hat);
  c.inventory = {std::nullopt, std::nullopt, hat};
  c.equipment[EquipmentSlot::Shield] = hat;
  // A mannequin that exists but wears nothing must give ten slot keys, not null.
  c.mannequin = Equipment{};
  // Filling only the middle of three places shows that the potions keep their position: null,
  // potion, null.
  c.active_potions[1] = Potion{PotionType::Strength, PotionSize::Small, std::nullopt};
  c.attribute_basis[AttributeType::Constitution] = 7;
  c.mount = Mount::Tiger;
  // The value is already local wall time, so the hour stays 14 and the offset is only appended,
  // not added: 14:05:09 becomes "14:05:09+02:00".
  c.mount_end = clock::LocalTime(korva_testing::utc_date(2025, 3, 7, 14, 5, 9).time_since_epoch());
  c.scrapbook = ScrapBook{};
  c.relations.push_back(RelationEntry{9, "Ann", "G/1", 300, Relationship::Ignored});
  // The raw number 2 must also be written under the name "Ignored", like the named value one line
  // up.
  c.relations.push_back(RelationEntry{10, "Bob", "", 1, static_cast<Relationship>(2)});
  auto b = both(clock, c);
  const nlohmann::json& v = b.value;
  EXPECT_EQ(v["name"], "Tom \"T\"");
  EXPECT_EQ(v["silver"].dump(), "18446744073709551615");
  EXPECT_EQ(v["class"], "Necromancer");
  EXPECT_EQ(v["race"], "DarkElf");
  EXPECT_EQ(v["portrait"]["gender"], "Male");
  EXPECT_EQ(v["portrait"]["special_portrait"].dump(), "-3");
  // Free bag slots stay in place.
  ASSERT_EQ(v["inventory"]["backpack"].size(), 3u);
  // The size check above ends the test on a mismatch, so these index reads stay within the array.
  EXPECT_TRUE(v["inventory"]["backpack"][0].is_null());
  EXPECT_EQ(v["inventory"]["backpack"][2]["typ"], "Hat");
  EXPECT_EQ(v["equipment"]["Shield"]["typ"], "Hat");
  EXPECT_TRUE(v["equipment"]["Hat"].is_null());
  EXPECT_EQ(v["mannequin"].size(), 10u);
  // Text taken from the parsed value has sorted keys, hence "expires" before "size" and "typ".
  EXPECT_EQ(v["active_potions"].dump(), R"([null,{"expires":null,"size":"Small","typ":"Strength"},null])");
  EXPECT_EQ(v["attribute_basis"]["Constitution"], 7);
  EXPECT_EQ(v["mount"], "Tiger");
  EXPECT_EQ(v["mount_end"], "2025-03-07T14:05:09+02:00");
  EXPECT_EQ(v["scrapbook"].dump(), R"({"items":[],"monster":[]})");
  EXPECT_EQ(v["relations"].dump(), R"([{"guild":"G/1","id":9,"level":300,"name":"Ann","relation":"Ignored"},)"
                                   R"({"guild":"","id":10,"level":1,"name":"Bob","relation":"Ignored"}])");
  // The dump holds the same value, keys in declaration order.
  EXPECT_EQ(nlohmann::json::parse(b.dump), v);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the dump
  // begins with this text.
  EXPECT_EQ(b.dump.rfind(R"({"player_id":42,"name":"Tom \"T\"","level":0,)", 0), 0u);
}

TEST(GamestateJsonCharacter, AlbumAndIdentity) {
  FakeClock clock;
  ScrapBook album;
  album.items.insert(EquipmentIdent{Class::Mage, EquipmentSlot::Ring, 12, 3});
  // An item without a class is a valid identity and must be written with "class":null.
  album.items.insert(EquipmentIdent{std::nullopt, EquipmentSlot::Weapon, 1, 0});
  // 65535 is the largest 16-bit unsigned number.
  album.monster = {5, 65535};
  auto b = both(clock, album);
  // Sets have no order to keep: compare as sets.
  nlohmann::json items = b.value["items"];
  ASSERT_EQ(items.size(), 2u);
  // Parses the expected text and compares objects, so neither the place in the array nor the key
  // order matters.
  auto has = [&](const char* text) {
    for (const auto& i : items)
      if (i == nlohmann::json::parse(text)) return true;
    return false;
  };
  EXPECT_TRUE(has(R"({"class":"Mage","typ":"Ring","model_id":12,"color":3})"));
  EXPECT_TRUE(has(R"({"class":null,"typ":"Weapon","model_id":1,"color":0})"));
  EXPECT_EQ(b.value["monster"].size(), 2u);
  // The search above ignores key order; this single record pins it.
  EXPECT_EQ(both(clock, EquipmentIdent{Class::Mage, EquipmentSlot::Ring, 12, 3}).dump,
            R"({"class":"Mage","typ":"Ring","model_id":12,"color":3})");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
