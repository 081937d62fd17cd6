/*
 * Checks how flat lists of numbers from the server become character records, covering the player's
 * own save, another player's save, the portrait slice, the single-value readers, language codes
 * and the toilet. The own-save tests start from one complete list built by own_save() and change
 * an entry or the length, so a failure points at that spot. Log messages count as part of the
 * result, so a LogCapture is set up before the calls whose messages are compared. Several cases
 * also check what an update that failed halfway has left behind.
 */
#include "core/gamestate/character.h"

#include <gtest/gtest.h>

#include "core/base/misc.h"
#include "core/gamestate/social.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using Nums = std::vector<std::int64_t>;

// Builds a list of 45 numbers, just long enough for index 44, the end of the last run filled
// below. Entries not named here stay 0.
Nums own_save() {
  Nums n(45, 0);
  n[0] = 77;    // payment id
  n[1] = 1234;  // player id
  // The tests expect level 120 from 65656, which is its low 16 bits; the 65536 above them must not
  // reach the level.
  n[3] = 65536 + 120;
  n[4] = 5000;
  n[5] = 9000;
  n[6] = 300;
  n[7] = 42;
  n[8] = 3;              // mouth
  // Colour and style share one number, colour * 100 + style, so 14 * 100 + 5 = 1405.
  n[9] = 1405;           // hair colour 14, hair 5
  n[10] = 7;             // brows
  n[11] = 2;             // eyes
  n[16] = 105;           // horns 5
  n[18] = 3;             // race Dwarf
  n[19] = 1;             // gender Male
  n[20] = 2;             // class Mage
  // Two values in one number: 5 * 256 + 4 = 1284, with the mount in the low 8 bits and the mirror
  // above them.
  n[21] = (5 << 8) | 4;  // mirror 5, Dragon
  n[23] = 800;
  n[24] = 10;
  n[25] = 20;
  n[26] = 12;
  n[28] = 30;
  n[29] = 1700000000;
  // Three runs of five attributes, starting at 30, 35 and 40. Each run has its own tens digit, so
  // reading the wrong run shows up in the values; Luck comes last, hence 34 for the times bought.
  for (int k = 0; k < 5; ++k) {
    n[static_cast<std::size_t>(30 + k)] = 10 + k;
    n[static_cast<std::size_t>(35 + k)] = 20 + k;
    n[static_cast<std::size_t>(40 + k)] = 30 + k;
  }
  return n;
}

TEST(Character, OwnSave) {
  Character c;
  SaveExtras extras;
  ASSERT_TRUE(c.update_from_save(own_save(), 0, extras));
  EXPECT_EQ(extras.payment_id, 77u);
  EXPECT_EQ(extras.portal_dmg_bonus, 12);
  EXPECT_EQ(extras.portal_hp_bonus, 30);
  EXPECT_EQ(c.player_id, 1234u);
  EXPECT_EQ(c.level, 120);
  EXPECT_EQ(c.experience, 5000u);
  EXPECT_EQ(c.next_level_xp, 9000u);
  EXPECT_EQ(c.honor, 300u);
  EXPECT_EQ(c.rank, 42u);
  EXPECT_EQ(c.portrait.hair_color, 14);
  EXPECT_EQ(c.portrait.hair, 5);
  EXPECT_EQ(c.portrait.horns, 5);
  EXPECT_EQ(c.portrait.gender, Gender::Male);
  EXPECT_EQ(c.race, Race::Dwarf);
  EXPECT_EQ(c.class_, Class::Mage);
  EXPECT_EQ(c.mount, Mount::Dragon);
  EXPECT_EQ(c.mirror, 5);
  EXPECT_EQ(c.armor, 800u);
  EXPECT_EQ(c.max_damage, 20u);
  EXPECT_EQ(c.mount_end, clock::LocalTime(std::chrono::seconds(1700000000)));
  EXPECT_EQ(c.attribute_basis.values, (std::array<std::uint32_t, 5>{10, 11, 12, 13, 14}));
  EXPECT_EQ(c.attribute_times_bought[AttributeType::Luck], 34u);
}

TEST(Character, OwnSaveFailures) {
  LogCapture logs;
  {
    // An unknown race ends the section after the portrait; what was read stays.
    Nums n = own_save();
    n[18] = 9;
    Character c;
    SaveExtras extras;
    EXPECT_EQ(c.update_from_save(n, 0, extras).error(), CoreError::parse_failed("char race", "9"));
    // Rank stands at index 7, before the race at 18, and armor at 23, after it. A failed update
    // therefore leaves a partly filled character.
    EXPECT_EQ(c.rank, 42u);
    EXPECT_EQ(c.armor, 0u);
  }
  {
    // An unknown class warns and falls back to Warrior; the section goes on.
    Nums n = own_save();
    n[20] = 14;
    Character c;
    // A class other than Warrior is set first, so that the Warrior expected below can only come
    // from the fallback and not from a default.
    c.class_ = Class::Bard;
    SaveExtras extras;
    EXPECT_TRUE(c.update_from_save(n, 0, extras));
    EXPECT_EQ(c.class_, Class::Warrior);
    // The capture spans the whole test, so a count of 1 also means that the race failure above
    // logged no warning for this target.
    EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Warn).size(), 1u);
    EXPECT_EQ(c.armor, 800u);
  }
  {
    Nums n = own_save();
    // 256 is the first value past 8 bits, and it is an error here rather than being cut to 0. The
    // hp bonus at index 28 comes after it and stays unset.
    n[26] = 256;
    Character c;
    SaveExtras extras;
    EXPECT_EQ(c.update_from_save(n, 0, extras).error(), CoreError::parse_failed("portal dmg bonus", "256"));
    EXPECT_FALSE(extras.portal_hp_bonus);
  }
  {
    Nums n = own_save();
    // The list now ends at index 38: the first attribute run is whole, the second lacks its last
    // number and the third is absent.
    n.resize(39);
    Character c;
    SaveExtras extras;
    EXPECT_EQ(c.update_from_save(n, 0, extras).error().name(), "char attr tb");
  }
}

TEST(Character, Portrait) {
  LogCapture logs;
  // Laid out like the save from index 8 on: horns at 8 here are at 16 there, gender at 11 here is
  // at 19 there.
  Nums slice{3, -7, 205, 4, 312, 1, 1, 1, -3, 99, 3, 0};
  auto p = parse_portrait(slice);
  ASSERT_TRUE(p);
  // -7 / 100 truncates to 0, so the colour passes without a warning while the remainder -7 does
  // not.
  EXPECT_EQ(p->hair_color, 0);
  EXPECT_EQ(p->hair, 1);  // negative remainder: warning and 1
  EXPECT_EQ(p->brows, 5);
  EXPECT_EQ(p->beards, 12);
  EXPECT_EQ(p->horns, 1);
  EXPECT_EQ(p->special_portrait, 99);
  EXPECT_EQ(p->gender, Gender::Female);
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Warn),
            (std::vector<std::string>{"Invalid value for hair in server response: -7",
                                      "Invalid value for horns in server response: -3"}));
  EXPECT_EQ(parse_portrait(Nums{1}).error(), CoreError::response_too_short("hair color", 1, "[1]"));
  // Eleven zeros fill indices 0 to 10, so the gender at 11 is the first value missing.
  EXPECT_EQ(parse_portrait(Nums(11, 0)).error().name(), "gender");
}

TEST(Character, LenientReaders) {
  LogCapture logs;
  Nums n(22, 0);
  // The call itself succeeds; it is the optional inside that is empty for the number 0.
  EXPECT_EQ(*race_parse_lenient(n), std::nullopt);
  n[20] = 0;
  EXPECT_EQ(*class_parse_lenient(n, 20, "character class", misc::minus_one), std::nullopt);
  n[20] = 14;
  EXPECT_EQ(*class_parse_lenient(n, 20, "character class", misc::minus_one), std::nullopt);
  n[21] = 260;
  EXPECT_EQ(*mount_parse(n, misc::low_8_bits), 4);
  n[21] = 9;
  EXPECT_EQ(*mount_parse(n, misc::low_8_bits), 0);
  // Only 14 and 9 are noted. The zeros read above as no race and no class leave no debug message.
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Debug),
            (std::vector<std::string>{"There might be a new character class -> 14",
                                      "There might be a new character mount -> 9"}));
  EXPECT_EQ(scrapbook_count_from_raw(10000), 0u);
  EXPECT_EQ(relationship_from_friend_status(1), Relationship::Friend);
  EXPECT_EQ(relationship_from_friend_status(2), Relationship::Ignored);
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Warn).size(), 1u);
}

TEST(Character, LanguageCodes) {
  LogCapture logs;
  EXPECT_EQ(language_from_code("de"), GameLanguage::German);
  EXPECT_EQ(language_from_code("pl"), GameLanguage::Polish);
  EXPECT_EQ(language_from_code(""), std::nullopt);
  // Checked before the next call, because the capture keeps collecting: an empty code is quiet, an
  // unknown one warns.
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(language_from_code("xx"), std::nullopt);
  EXPECT_EQ(logs.messages("korva_sf_core::command", log::Level::Warn),
            std::vector<std::string>{"Invalid language value: xx"});
}

TEST(Character, OtherPlayerSave) {
  LogCapture logs;
  struct Case {
    std::int64_t race, cls, mount, scrapbook;
    Race want_race;
    Class want_class;
    std::optional<Mount> want_mount;
    std::optional<std::uint32_t> want_count;
  };
  // 260 keeps its low 8 bits, 4, the Dragon. Race 9 falls back to Human here, although it fails
  // the own save. Scrapbook counts start at 10000, so 10042 means 42 and 9999 means no count.
  const Case cases[] = {
      {0, 0, 260, 10000, Race::Human, Class::Warrior, Mount::Dragon, 0u},
      {9, 14, 0, 9999, Race::Human, Class::Warrior, std::nullopt, std::nullopt},
      {8, 3, 1, 10042, Race::Demon, Class::Scout, Mount::Cow, 42u},
  };
  for (const auto& c : cases) {
    Nums n(70, 0);
    n[1] = 5;
    n[3] = 40;
    n[18] = c.race;
    n[20] = c.cls;
    n[21] = c.mount;
    // Past the own save's 8-bit limit, yet kept whole here, while the hp bonus of 2^33 exceeds 32
    // bits and is expected as 0.
    n[26] = 70000;
    n[28] = 1ll << 33;
    n[66] = c.scrapbook;
    n[69] = 12;
    OtherPlayer p;
    ASSERT_TRUE(update_other_player_from_save(p, n, 0));
    EXPECT_EQ(p.race, c.want_race);
    EXPECT_EQ(p.class_, c.want_class);
    EXPECT_EQ(p.mount, c.want_mount);
    EXPECT_EQ(p.scrapbook_count, c.want_count);
    EXPECT_EQ(p.portal_dmg_bonus, 70000u);
    EXPECT_EQ(p.portal_hp_bonus, 0u);
    EXPECT_EQ(p.gladiator_lvl, 12u);
  }
  OtherPlayer p;
  EXPECT_EQ(update_other_player_from_save(p, Nums{0, 1, 2}, 0).error(),
            CoreError::response_too_short("level", 3, "[0, 1, 2]"));
}

TEST(Toilet, Update) {
  Toilet t;
  // Set beforehand to show that the -1 in the second update leaves the count alone.
  t.sacrifices_left = 4;
  EXPECT_EQ(t.update(Nums{3, 50}, 0).error(), CoreError::response_too_short("mana time", 2, "[3, 50]"));
  EXPECT_EQ(t.aura, 3u);
  EXPECT_EQ(t.mana_currently, 50u);
  LogCapture logs;
  ASSERT_TRUE(t.update(Nums{3, 50, 0, -1}, 0));
  EXPECT_EQ(t.mana_total, 1000u);
  EXPECT_EQ(t.sacrifices_left, 4u);
}

}  // namespace
}  // namespace korva_sf_core::gamestate
