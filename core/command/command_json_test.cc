/*
 * Checks that a game command survives the trip to JSON and back, and pins the exact JSON it is
 * written as, the forms accepted on reading and the error texts for refused input. Filler sets a
 * record's fields by type, and every_variant runs it over the catalogue to give the round-trip
 * test one command per variant. That test reads each command from a Json value, from reparsed text
 * and from buffered content, and expects equal results. The other tests compare mostly with
 * literals, so a change of format shows there even when writer and reader still agree with each
 * other.
 */
#include "core/command/command_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/command/command_visit.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace korva_sf_core::command {
namespace {

using namespace gamestate;
using Json = nlohmann::json;

// Fills every field with the values at one end of its range (high: far from the default), so that a
// field lost, swapped or narrowed shows.
struct Filler {
  bool high = true;
  // Counts the strings filled so far, so two string fields of one record get different texts and a
  // swap between them shows.
  int n = 0;
  // The high text holds a quote, a slash, a two-byte UTF-8 letter and a newline, so escaping is
  // exercised. The part after the quote starts with 1 for the first string and 2 for the second.
  void operator()(std::string_view, std::string& s) {
    s = high ? "s\"" + std::to_string(++n) + "/\xc3\xa9\n" : "";
  }
  // bool also counts as integral, but a plain overload is preferred to the template below when
  // both match equally well.
  void operator()(std::string_view, bool& b) { b = high; }
  template <class T>
  requires std::is_integral_v<T>
  void operator()(std::string_view, T& v) {
    // Signed types take their minimum for high and their maximum for low, so neither end is zero:
    // a 32-bit field gets -2147483648, then 2147483647. Unsigned ones get their maximum, then 0.
    if (std::is_signed_v<T>)
      v = high ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    else
      v = high ? std::numeric_limits<T>::max() : 0;
  }
  template <GameEnum E>
  void operator()(std::string_view, E& e) {
    // Positions run from 0 to size - 1, so both ends name an existing variant and the result can
    // be dereferenced.
    e = *from_position<E>(high ? variants_of<E>().size() - 1 : 0);
  }
  template <class T>
  void operator()(std::string_view name, std::optional<T>& o) {
    o.reset();
    // Low leaves the optional empty, which covers the null form; high goes on to cover a held
    // value.
    if (!high) return;
    T v{};
    (*this)(name, v);
    o = v;
  }
  void operator()(std::string_view, std::vector<std::string>& v) {
    // The empty string in the middle shows whether an element is dropped, and "y/z" whether one is
    // split at the slash.
    v = high ? std::vector<std::string>{"x", "", "y/z"} : std::vector<std::string>{};
  }
  void operator()(std::string_view, Dice& d) {
    std::size_t n = variants_of<DiceType>().size();
    // Starting at position 2 gives neighbouring dice different types, so a changed order shows.
    // The modulo keeps the position valid: with 6 types the five dice would get 2, 3, 4, 5 and 0.
    for (std::size_t i = 0; i < d.size(); ++i)
      d[i] = *from_position<DiceType>(high ? (i + 2) % n : 0);
  }
  template <class R>
  requires requires(R r) { r.place; }
  void operator()(std::string_view n, R& r) { (*this)(n, r.place), (*this)(n, r.position); }
  void operator()(std::string_view n, ShopPosition& r) { (*this)(n, r.typ), (*this)(n, r.pos); }
  void operator()(std::string_view n, ItemCommandIdent& r) {
    (*this)(n, r.typ), (*this)(n, r.full_model_id), (*this)(n, r.price), (*this)(n, r.mush_price);
    // Has to follow the fill above, which would overwrite it. 7 is at neither end of an integer
    // range, so this field can't be mistaken for its neighbours.
    if (high) r.full_model_id = 7;
  }
  void operator()(std::string_view n, Unlockable& r) {
    (*this)(n, r.main_ident), (*this)(n, r.sub_ident);
    // The fill gives both halves the same minimum; moving this one to the opposite end, the 64-bit
    // maximum, makes an exchange of the two visible.
    if (high) r.sub_ident = 9223372036854775807;
  }
  void operator()(std::string_view n, Emblem& r) { (*this)(n, r.raw); }
  void operator()(std::string_view, Dungeon& d) {
    // The two ends hold different alternatives of the variant, so the tag is tested along with the
    // dungeon's name.
    if (high)
      d.value = ShadowDungeon::MeetingRoom;
    else
      d.value = LightDungeon::DesecratedCatacombs;
  }
  // The low end is 1, not 0: from(0) yields no value, and dereferencing that would be undefined.
  void operator()(std::string_view, EnchantmentIdent& e) { e = *EnchantmentIdent::from(high ? 255 : 1); }
  void operator()(std::string_view, LureSuggestion& l) { l.value = high ? 4294967295u : 0; }
};

// Returns the commands in catalogue order, filled with high values when the flag is true and low
// ones otherwise.
std::vector<Command> every_variant(bool filled) {
  std::vector<Command> out;
  for (const VariantInfo& v : catalogue()) {
    // The lambda gets a default record of the given kind by reference, fills it in place and only
    // then wraps it, so the Command holds the filled values.
    out.push_back(with_default(v.kind, [&](auto& record) {
      for_each_field(record, Filler{.high = filled});
      return Command(record);
    }));
  }
  return out;
}

// Low values cover empty strings, lists and optionals; high values cover escaping and the far ends
// of the number ranges.
TEST(CommandJson, EveryVariantReadsBackAsWrittenOnBothPaths) {
  std::size_t n = 0;
  for (bool filled : {false, true}) {
    for (const Command& c : every_variant(filled)) {
      Json value = serialize_to_value(c);
      auto back = command_from_value(value);
      // ASSERT rather than EXPECT, because the next line dereferences the result; the message
      // names the variant and shows its JSON.
      ASSERT_TRUE(back) << c.variant_name() << ": " << back.error().message << " in " << value.dump();
      EXPECT_EQ(*back, c) << value.dump();
      // Through the JSON text as well.
      auto again = command_from_value(Json::parse(serialize_to_text(c)));
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(*again, c);
      // The buffered content of the same text reads as the value does.
      auto content = json::parse(serialize_to_text(c));
      ASSERT_TRUE(content);
      auto from_content = deserialize_from_content(*content);
      ASSERT_TRUE(from_content) << c.variant_name() << ": " << from_content.error().message;
      EXPECT_EQ(*from_content, *back);
      ++n;
    }
  }
  // Guards against a loop that passes because it ran over too little. With the 208 catalogue
  // entries that command_test.cc expects, two rounds give 416.
  EXPECT_EQ(n, 2 * kVariantCount);
}

TEST(CommandJson, WritesTheForms) {
  struct Case {
    Command command;
    std::string text;
  };
  // A variant without fields is a bare string, the others an object with one key. An empty
  // optional is written as null rather than left out. Keys come out in alphabetical order: Custom
  // has cmd_name as its first field, yet arguments is written first.
  const Case cases[] = {
      {CheckArena{}, R"("CheckArena")"},
      {Fight{.name = "x", .use_mushroom = true}, R"({"Fight":{"name":"x","use_mushroom":true}})"},
      {FinishQuest{}, R"({"FinishQuest":{"skip":null}})"},
      {FinishQuest{.skip = TimeSkip::Glass}, R"({"FinishQuest":{"skip":"Glass"}})"},
      {UpdateFlag{}, R"({"UpdateFlag":{"flag":null}})"},
      {MessageOpen{.pos = -1}, R"({"MessageOpen":{"pos":-1}})"},
      {PlayerNewsView{.news_id = std::numeric_limits<std::int64_t>::min()},
       R"({"PlayerNewsView":{"news_id":-9223372036854775808}})"},
      {Custom{.cmd_name = "c"}, R"({"Custom":{"arguments":[],"cmd_name":"c"}})"},
      {FightDungeon{.dungeon = Dungeon{ShadowDungeon::Twister}, .use_mushroom = false},
       R"({"FightDungeon":{"dungeon":{"Shadow":"Twister"},"use_mushroom":false}})"},
      {WitchEnchant{.enchantment = *EnchantmentIdent::from(3)}, R"({"WitchEnchant":{"enchantment":3}})"},
      {GuildSetInfo{.description = "d", .emblem = Emblem{"e"}},
       R"({"GuildSetInfo":{"description":"d","emblem":{"raw":"e"}}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serialize_to_text(c.command), c.text);
  // For default dice only the shape is pinned, five strings, and not which names they carry.
  Json dice = serialize_to_value(RollDice{})["RollDice"]["dices"];
  ASSERT_TRUE(dice.is_array());
  EXPECT_EQ(dice.size(), 5u);
  for (const Json& d : dice)
    EXPECT_TRUE(d.is_string());
}

TEST(CommandJson, ReadsAcceptedForms) {
  struct Case {
    const char* text;
    Command expected;
  };
  // Beyond the written form, the reader takes {"Glass":null} for "Glass", an array in field order
  // for a struct, and a missing optional as empty; it skips unknown keys such as "x". The repeated
  // guild_ident is settled by Json::parse, which keeps the last value, "b". Light and Shadow spell
  // the pyramids with a different capital, and both spellings must stay.
  const Case cases[] = {
      {R"("CheckArena")", CheckArena{}},
      {R"({"CheckArena":null})", CheckArena{}},
      {R"({"Fight":{"x":[1,{}],"use_mushroom":false,"name":"n"}})", Fight{.name = "n"}},
      {R"({"ViewGuild":{"guild_ident":"a","guild_ident":"b"}})", ViewGuild{.guild_ident = "b"}},
      {R"({"StartWork":{"hours":255}})", StartWork{.hours = 255}},
      {R"({"MessageOpen":{"pos":-1}})", MessageOpen{.pos = -1}},
      {R"({"PlayerNewsView":{"news_id":-5}})", PlayerNewsView{.news_id = -5}},
      {R"({"ViewPet":{"pet_id":65535}})", ViewPet{.pet_id = 65535}},
      {R"({"FinishQuest":{}})", FinishQuest{}},
      {R"({"FinishQuest":{"skip":null}})", FinishQuest{}},
      {R"({"FinishQuest":{"skip":{"Glass":null}}})", FinishQuest{.skip = TimeSkip::Glass}},
      {R"({"Custom":{"cmd_name":"c","arguments":[]}})", Custom{.cmd_name = "c"}},
      {R"({"GuildIncreaseSkill":{"skill":{"Pet":null},"current":1}})",
       GuildIncreaseSkill{.skill = GuildSkill::Pet, .current = 1}},
      {R"({"UnlockFeature":{"unlockable":[1,-2]}})", UnlockFeature{.unlockable = {1, -2}}},
      {R"({"UnderworldUpgradeCancel":{"building":"Goblin"}})",
       UnderworldUpgradeCancel{.building = UnderworldUnitType::Goblin}},
      {R"({"UnderworldUpgradeStart":{"building":"Gate","mushrooms":0}})",
       UnderworldUpgradeStart{.building = UnderworldBuildingType::Gate}},
      {R"({"FightDungeon":{"dungeon":{"Light":"PyramidsofMadness"},"use_mushroom":true}})",
       FightDungeon{.dungeon = Dungeon{LightDungeon::PyramidsofMadness}, .use_mushroom = true}},
      {R"({"FightDungeon":{"dungeon":{"Shadow":{"PyramidsOfMadness":null}},"use_mushroom":true}})",
       FightDungeon{.dungeon = Dungeon{ShadowDungeon::PyramidsOfMadness}, .use_mushroom = true}},
      {R"({"WitchEnchant":{"enchantment":1}})", WitchEnchant{.enchantment = *EnchantmentIdent::from(1)}},
      {R"({"UpdateFlag":{"flag":"England"}})", UpdateFlag{.flag = Flag::England}},
  };
  for (const Case& c : cases) {
    auto got = command_from_value(Json::parse(c.text));
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(CommandJson, RefusesWithTheReadersTexts) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Json::parse stores keys sorted, so the order in the text does not decide which error comes
  // first: with shop_pos 1 and item_ident 2 the complaint is about item_ident. Missing fields are
  // reported in field order instead, so an empty Fight names `name`. A whole number out of range
  // is an invalid value, while 1.5 and even 3.0 are an invalid type. Short and overlong arrays
  // have separate texts.
  const Case cases[] = {
      {R"("ViewGuild")", "invalid type: unit variant, expected struct variant"},
      {R"({"ViewGuild":null})", "invalid type: null, expected struct variant"},
      {R"({"ViewGuild":["Abc"]})", "invalid type: sequence, expected struct variant"},
      {R"({"GuildRaid":{}})", "invalid type: map, expected unit"},
      {R"({"ViewGuild":{}})", "missing field `guild_ident`"},
      {R"({"ViewGuild":{"Guild_Ident":"Abc"}})", "missing field `guild_ident`"},
      {R"({"ViewGuild":{"guild_ident":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"Fight":{"name":"n"}})", "missing field `use_mushroom`"},
      {R"({"Fight":{}})", "missing field `name`"},
      {R"({"StartWork":{"hours":256}})", "invalid value: integer `256`, expected u8"},
      {R"({"StartWork":{"hours":-1}})", "invalid value: integer `-1`, expected u8"},
      {R"({"StartWork":{"hours":1.5}})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"ViewPet":{"pet_id":3.0}})", "invalid type: floating point `3.0`, expected u16"},
      {R"({"ViewPet":{"pet_id":"3"}})", "invalid type: string \"3\", expected u16"},
      {R"({"MessageOpen":{"pos":2147483648}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"FightClassDungeon":{"use_mushroom":1,"index":300}})",
       "invalid value: integer `300`, expected u8"},
      {R"({"FightClassDungeon":{"x":1}})", "missing field `index`"},
      {R"({"GuildIncreaseSkill":{"skill":{"Pet":{}},"current":1}})", "invalid type: map, expected unit"},
      {R"({"GuildIncreaseSkill":{"skill":"pet","current":1}})",
       "unknown variant `pet`, expected one of `Treasure`, `Instructor`, `Pet`"},
      {R"({"GuildIncreaseSkill":{"skill":{},"current":1}})",
       "invalid value: map, expected map with a single key"},
      {R"({"GuildIncreaseSkill":{"skill":2,"current":1}})",
       "invalid type: integer `2`, expected string or map"},
      {R"({"FinishQuest":{"skip":"glass"}})", "unknown variant `glass`, expected `Mushroom` or `Glass`"},
      {R"({"UnderworldUpgradeCancel":{"building":"Gate"}})",
       "unknown variant `Gate`, expected one of `Goblin`, `Troll`, `Keeper`"},
      {R"({"BuyShop":{"shop_pos":["Weapon"]}})",
       "invalid length 1, expected struct ShopPosition with 2 elements"},
      {R"({"BuyShop":{"shop_pos":["Weapon",3,4]}})", "invalid length 3, expected fewer elements in array"},
      {R"({"BuyShop":{"shop_pos":"Weapon"}})",
       "invalid type: string \"Weapon\", expected struct ShopPosition"},
      {R"({"BuyShop":{"shop_pos":{"typ":"Weapon","pos":-1}}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"BuyShop":{"shop_pos":1,"item_ident":2}})",
       "invalid type: integer `2`, expected struct ItemCommandIdent"},
      {R"({"GuildSetInfo":{"description":"d","emblem":"e"}})",
       "invalid type: string \"e\", expected struct Emblem"},
      {R"({"GuildSetInfo":{"description":"d","emblem":[]}})",
       "invalid length 0, expected struct Emblem with 1 element"},
      {R"({"ToiletDrop":{"item_pos":{"place":"WeaponShop","position":1}}})",
       "unknown variant `WeaponShop`, expected one of `Equipment`, `MainInventory`, `ExtendedInventory`"},
      {R"({"FightDungeon":{"dungeon":"Light","use_mushroom":true}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"FightDungeon":{"dungeon":{"Dark":"Tower"},"use_mushroom":true}})",
       "unknown variant `Dark`, expected one of `Light`, `Shadow`, `Class`"},
      {R"({"WitchEnchant":{"enchantment":0}})", "invalid value: integer `0`, expected a nonzero u8"},
      {R"({"WitchEnchant":{"enchantment":256}})", "invalid value: integer `256`, expected a nonzero u8"},
      {R"({"RollDice":{"payment":"Free","dices":["Wood","Wood","Wood","Wood"]}})",
       "invalid length 4, expected an array of length 5"},
      {R"({"RollDice":{"payment":"Free","dices":["Wood","Wood","Wood","Wood","Wood","Wood"]}})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"Custom":{"cmd_name":"c","arguments":"a"}})", "invalid type: string \"a\", expected a sequence"},
      {R"({"UnlockFeature":{"unlockable":[9223372036854775808,1]}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"Fight":{},"CheckArena":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(5)", "invalid type: integer `5`, expected string or map"},
  };
  for (const Case& c : cases) {
    auto got = command_from_value(Json::parse(c.text));
    // Stops before error() is read from a result that holds a command.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
    // These errors come from an already parsed value, which has no place in a text to point to.
    EXPECT_FALSE(got.error().has_position());
  }
}

// Matching is by exact case, so the lower-case name is refused and the message has to list the
// whole catalogue.
TEST(CommandJson, UnknownVariantListsEveryNameInOrder) {
  auto got = command_from_value(Json("checkarena"));
  ASSERT_FALSE(got);
  std::string expected = "unknown variant `checkarena`, expected one of ";
  // The first name gets no comma: i = 0 adds `Custom`, i = 1 adds a comma, a space and `Login`.
  for (std::size_t i = 0; i < catalogue().size(); ++i)
    expected += (i ? ", `" : "`") + std::string(catalogue()[i].name) + "`";
  EXPECT_EQ(got.error().message, expected);
  // The loop would follow any reordering of the catalogue; this literal pair does not.
  EXPECT_NE(expected.find("`Custom`, `Login`"), std::string::npos);
}

}  // namespace
}  // namespace korva_sf_core::command
