// Both command readers on the same texts: the in-memory value (parsed by nlohmann, members sorted, the
// last of repeated keys kept) and the buffered content of an input line (members in text order,
// repeated keys kept). Each row gives what each path must make of the text.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/command/command_json.h"
#include "core/command/command_visit.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace korva_sf_core::command {
namespace {

using namespace gamestate;
using Json = nlohmann::json;

// A command, or the refusal's text.
struct Outcome {
  // Set for a success; expect() decides by this alone and reads error only when it is empty.
  std::optional<Command> command;
  std::string error;
};
Outcome ok(Command c) {
  return {std::move(c), {}};
}
Outcome fails(std::string e) {
  return {std::nullopt, std::move(e)};
}

struct Case {
  const char* text;
  Outcome value;
  Outcome content;
  // Members are initialized in the order they are declared, so value copies both before content
  // moves it away.
  Case(const char* t, Outcome both) : text(t), value(both), content(std::move(both)) {}
  Case(const char* t, Outcome v, Outcome c) : text(t), value(std::move(v)), content(std::move(c)) {}
};

json::BufferedValue content_of(std::string_view text) {
  auto v = json::parse(text);
  // An ASSERT macro needs a function that returns void, so a text that does not parse is marked as
  // a failure and an empty value goes on to the reader.
  if (!v) ADD_FAILURE() << text << ": " << v.error().to_string();
  return v ? *v : json::BufferedValue();
}

// Compares one reader's result with the row. Each ASSERT stands before a dereference: without it
// *got or got.error() would be read from a result that holds the other. It leaves only this
// function, so the rows after it still run.
void expect(const json::Parsed<Command>& got, const Outcome& want, const char* text, const char* path) {
  if (want.command) {
    ASSERT_TRUE(got) << path << " " << text << ": " << got.error().message;
    EXPECT_EQ(*got, *want.command) << path << " " << text << " gave " << got->debug_text();
  } else {
    ASSERT_FALSE(got) << path << " " << text << " gave " << got->debug_text();
    EXPECT_EQ(got.error().message, want.error) << path << " " << text;
    // Both readers start from a value that is already parsed, so no line or column is left to
    // report.
    EXPECT_FALSE(got.error().has_position()) << path << " " << text;
  }
}

// Sends each text through both paths, each with its own parser. The label value or content in a
// failure tells which reader disagreed. Json::parse throws on malformed text, so a badly typed row
// ends the test there.
void run(std::span<const Case> cases) {
  for (const Case& c : cases) {
    expect(command_from_value(Json::parse(c.text)), c.value, c.text, "value");
    expect(deserialize_from_content(content_of(c.text)), c.content, c.text, "content");
  }
}

// What the value path answers when a struct variant is given as an array: read_struct takes that
// form from content alone, so the elements do not matter.
const char* const kStructVariant = "invalid type: sequence, expected struct variant";

// Covers the outer shape: a command is a bare name or an object of exactly one member.
// read_command judges the shape first, then the name, then the content, so {} and a two-member
// object are refused by their size with neither name looked up, and null, numbers, booleans and
// arrays are refused by their kind.
TEST(CommandJsonRead, ShapesAndUnitVariants) {
  // {"CheckArena":{}} splits the paths, because is_unit takes an empty object on the content path
  // only. An empty array, false, 0 and "" are refused by both, as none of them is null. For a
  // variant with fields, two failures are told apart: "Fight" brings no content and is called a
  // unit variant, while {"Fight":null} brings content of the wrong kind and is called null.
  const Case cases[] = {
      {R"("CheckArena")", ok(CheckArena{})},
      {R"({"CheckArena":null})", ok(CheckArena{})},
      {R"({"CheckArena":{}})", fails("invalid type: map, expected unit"), ok(CheckArena{})},
      {R"({"GetServerVersion":{}})", fails("invalid type: map, expected unit"), ok(GetServerVersion{})},
      {R"({"CheckArena":{"x":1}})", fails("invalid type: map, expected unit")},
      {R"({"CheckArena":false})", fails("invalid type: boolean `false`, expected unit")},
      {R"({"CheckArena":[]})", fails("invalid type: sequence, expected unit")},
      {R"({"CheckArena":0})", fails("invalid type: integer `0`, expected unit")},
      {R"({"CheckArena":""})", fails("invalid type: string \"\", expected unit")},
      {R"({})", fails("invalid value: map, expected map with a single key")},
      {R"({"CheckArena":null,"BuyBeer":null})", fails("invalid value: map, expected map with a single key")},
      // The in-memory value keeps one of the two members; the content sees both.
      {R"({"CheckArena":null,"CheckArena":null})", ok(CheckArena{}),
       fails("invalid value: map, expected map with a single key")},
      {R"(19)", fails("invalid type: integer `19`, expected string or map")},
      {R"(-1)", fails("invalid type: integer `-1`, expected string or map")},
      {R"(1.5)", fails("invalid type: floating point `1.5`, expected string or map")},
      {R"(null)", fails("invalid type: null, expected string or map")},
      {R"(true)", fails("invalid type: boolean `true`, expected string or map")},
      {R"(["CheckArena"])", fails("invalid type: sequence, expected string or map")},
      // A struct variant needs its fields.
      {R"("Fight")", fails("invalid type: unit variant, expected struct variant")},
      {R"("FinishQuest")", fails("invalid type: unit variant, expected struct variant")},
      {R"({"Fight":null})", fails("invalid type: null, expected struct variant")},
      {R"({"Fight":"x"})", fails("invalid type: string \"x\", expected struct variant")},
      {R"({"Fight":5})", fails("invalid type: integer `5`, expected struct variant")},
  };
  run(cases);
}

// The expected list is built from the catalogue the reader uses too, so a new variant needs no
// change here. That alone would let the reader and the test agree on a wrong list, hence the check
// of its start below.
TEST(CommandJsonRead, UnknownVariantListsEveryNameInOrder) {
  std::string names;
  for (std::size_t i = 0; i < catalogue().size(); ++i)
    names += (i ? ", `" : "`") + std::string(catalogue()[i].name) + "`";
  // rfind with position 0 can match only at the start, so this tests a prefix.
  ASSERT_EQ(names.rfind("`Custom`, `Login`, `SSOLogin`", 0), 0u);
  // The name stands in the text as given; the line that carries the text escapes it.
  const std::pair<const char*, std::string> cases[] = {
      {R"("checkarena")", "checkarena"},
      {R"(" CheckArena")", " CheckArena"},
      {R"("CheckArena ")", "CheckArena "},
      {R"("")", ""},
      {R"("0")", "0"},
      {R"({"Nope":{"x":[1,{}]}})", "Nope"},
      {R"({"a\"b\n":null})", "a\"b\n"},
  };
  // Lower case, a blank on either side, an empty string and a number in quotes all miss, so names
  // match byte by byte and never by position. {"Nope":{"x":[1,{}]}} shows that the content of an
  // unknown name is not judged, and the last row that quotes and line breaks come out unescaped in
  // the message.
  for (const auto& [text, name] : cases) {
    const std::string expected = "unknown variant `" + name + "`, expected one of " + names;
    auto by_value = command_from_value(Json::parse(text));
    ASSERT_FALSE(by_value) << text;
    EXPECT_EQ(by_value.error().message, expected);
    auto by_content = deserialize_from_content(content_of(text));
    ASSERT_FALSE(by_content) << text;
    EXPECT_EQ(by_content.error().message, expected);
  }
}

// Variants with fields, given by name or by place. The array form works on the content path only,
// so each array row expects kStructVariant from the value path. Unknown keys are skipped with
// whatever they hold: "z":[1,{}] does no harm, while "Name" and "Guild_Ident" differ in case,
// count as unknown and leave the real field missing. Of several missing fields the first in
// declaration order is named, so Register without gender, race and class reports gender.
TEST(CommandJsonRead, StructVariantForms) {
  const Command bob = Fight{.name = "Bob", .use_mushroom = false};
  // Arrays are read from the left before any surplus is counted. ["Bob"] runs out at the second
  // field and gives length 1; [false,"Bob"] fails on its first element; in
  // ["Bob",false,{"not":"read"}] the third is only counted. With repeated keys the content path
  // judges the first value when it meets it, so "ident":5 fails there for the 5, before the second
  // ident is reached. In the FightClassDungeon row with two bad members, sorted keys put index
  // first and report the 300, while text order meets use_mushroom first and reports the 1.
  const Case cases[] = {
      {R"({"Fight":{"name":"Bob","use_mushroom":false}})", ok(bob)},
      {R"({"Fight":{"use_mushroom":false,"z":[1,{}],"name":"Bob"}})", ok(bob)},
      {R"({"Fight":["Bob",false]})", fails(kStructVariant), ok(bob)},
      {R"({"Fight":["Bob"]})", fails(kStructVariant),
       fails("invalid length 1, expected struct variant Command::Fight with 2 elements")},
      {R"({"Fight":[]})", fails(kStructVariant),
       fails("invalid length 0, expected struct variant Command::Fight with 2 elements")},
      {R"({"Fight":["Bob",false,{"not":"read"}]})", fails(kStructVariant),
       fails("invalid length 3, expected 2 elements in sequence")},
      {R"({"Fight":[false,"Bob"]})", fails(kStructVariant),
       fails("invalid type: boolean `false`, expected a string")},
      {R"({"ViewGuild":["a","b"]})", fails(kStructVariant),
       fails("invalid length 2, expected 1 element in sequence")},
      {R"({"ViewPlayer":[]})", fails(kStructVariant),
       fails("invalid length 0, expected struct variant Command::ViewPlayer with 1 element")},
      {R"({"Fight":{}})", fails("missing field `name`")},
      {R"({"Fight":{"use_mushroom":true}})", fails("missing field `name`")},
      {R"({"Fight":{"name":"Bob"}})", fails("missing field `use_mushroom`")},
      {R"({"Fight":{"Name":"Bob","use_mushroom":false}})", fails("missing field `name`")},
      {R"({"ViewGuild":{"Guild_Ident":"Abc"}})", fails("missing field `guild_ident`")},
      // A repeated field: the value keeps the last one; the content refuses the repeat from its key.
      {R"({"ViewPlayer":{"ident":"Bob","ident":"Eve"}})", ok(ViewPlayer{.ident = "Eve"}),
       fails("duplicate field `ident`")},
      {R"({"ViewPlayer":{"ident":5,"ident":"Eve"}})", ok(ViewPlayer{.ident = "Eve"}),
       fails("invalid type: integer `5`, expected a string")},
      {R"({"MessageDelete":{"pos":1,"pos":"x"}})", fails("invalid type: string \"x\", expected i32"),
       fails("duplicate field `pos`")},
      // Members in key order against members in text order: the first bad one decides.
      {R"({"FightClassDungeon":{"use_mushroom":1,"index":300}})",
       fails("invalid value: integer `300`, expected u8"),
       fails("invalid type: integer `1`, expected a boolean")},
      {R"({"StartQuest":{"overwrite_inv":"yes"}})",
       fails("invalid type: string \"yes\", expected a boolean")},
      {R"({"FightClassDungeon":{"x":1}})", fails("missing field `index`")},
      {R"({"CircusStartBattle":{}})", fails("missing field `currency`")},
      {R"({"Register":{"username":"a","password":"b"}})", fails("missing field `gender`")},
      {R"({"Register":{"username":"a","gender":"Male","race":"Human","class":"Warrior"}})",
       fails("missing field `password`")},
      {R"({"Register":["a","b","Male","Human","Warrior"]})", fails(kStructVariant),
       ok(Register{.username = "a",
                   .password = "b",
                   .gender = Gender::Male,
                   .race = Race::Human,
                   .class_ = Class::Warrior})},
      {R"({"ChangeMailAddress":["o","n","p","u"]})", fails(kStructVariant),
       ok(ChangeMailAddress{.old_mail = "o", .new_mail = "n", .password = "p", .username = "u"})},
      {R"({"ChangeMailAddress":["o","n","p"]})", fails(kStructVariant),
       fails("invalid length 3, expected struct variant Command::ChangeMailAddress with 4 elements")},
      {R"({"FightPetDungeon":[true,"Fire",3,7]})", fails(kStructVariant),
       ok(FightPetDungeon{
           .use_mush = true, .habitat = HabitatType::Fire, .enemy_pos = 3, .player_pet_id = 7})},
      {R"({"FightPetDungeon":[3,"Fire",true,7]})", fails(kStructVariant),
       fails("invalid type: integer `3`, expected a boolean")},
      {R"({"HellevatorJoinHellAttack":[true,3]})", fails(kStructVariant),
       ok(HellevatorJoinHellAttack{.use_mushroom = true, .plain = 3})},
      {R"({"HellevatorBuy":[1,"Unknown",2,true,5]})", fails(kStructVariant),
       fails("invalid length 5, expected 4 elements in sequence")},
      {R"({"Whisper":["a"]})", fails(kStructVariant),
       fails("invalid length 1, expected struct variant Command::Whisper with 2 elements")},
      {R"({"FightTower":{"current_level":3,"use_mushroom":false}})", fails("missing field `use_mush`")},
      {R"({"WorldBossBuyUpgrade":{"offer_idx":1,"use_mushroom":true}})",
       fails("missing field `use_mushrooms`")},
  };
  // The last two rows turn on near spellings: FightTower wants use_mush and WorldBossBuyUpgrade
  // use_mushrooms, so use_mushroom is skipped as unknown in both and the real key is reported
  // missing.
  run(cases);
}

// skip and flag are optional. In an object the key may be absent or null, and both give an empty
// field. In an array the place has to be filled: [null] passes, [] has length 0 where 1 element is
// expected. typ of ExpeditionSkipWait is no optional, so its null goes on to the enum step and is
// refused as neither string nor map.
TEST(CommandJsonRead, OptionalFieldsAndTheFlag) {
  std::string flags;
  for (const auto& v : variants_of<Flag>())
    flags += (flags.empty() ? "`" : ", `") + std::string(v.name) + "`";
  const std::string unknown_flag = "unknown variant `germany`, expected one of " + flags;
  // Pins both ends of the built list by hand, so a change at either end of the table shows up
  // here; the flags between them are not checked by name.
  ASSERT_EQ(unknown_flag.rfind("unknown variant `germany`, expected one of `Argentina`, `Australia`", 0), 0u);
  ASSERT_TRUE(unknown_flag.ends_with("`Europe`, `World`"));
  // A flag may also stand as the one key of an object. The size is checked first, so {} and two
  // flags are refused as maps; then the name, so {"germany":1} is refused for its lower case; then
  // the content, so {"Germany":1} is refused for the 1. When flag is repeated, the value path
  // keeps the later null and gives an empty field, while the content path stops at the second key.
  const Case cases[] = {
      {R"({"FinishQuest":{}})", ok(FinishQuest{})},
      {R"({"FinishQuest":{"skip":null}})", ok(FinishQuest{})},
      {R"({"FinishQuest":{"skip":"Glass"}})", ok(FinishQuest{.skip = TimeSkip::Glass})},
      {R"({"FinishQuest":{"skip":{"Glass":null}}})", ok(FinishQuest{.skip = TimeSkip::Glass})},
      {R"({"FinishQuest":{"skip":{"Glass":{}}}})", fails("invalid type: map, expected unit"),
       ok(FinishQuest{.skip = TimeSkip::Glass})},
      {R"({"FinishQuest":[null]})", fails(kStructVariant), ok(FinishQuest{})},
      {R"({"FinishQuest":["Mushroom"]})", fails(kStructVariant), ok(FinishQuest{.skip = TimeSkip::Mushroom})},
      {R"({"FinishQuest":[]})", fails(kStructVariant),
       fails("invalid length 0, expected struct variant Command::FinishQuest with 1 element")},
      {R"({"FinishQuest":{"skip":1}})", fails("invalid type: integer `1`, expected string or map")},
      {R"({"FinishQuest":{"skip":"glass"}})",
       fails("unknown variant `glass`, expected `Mushroom` or `Glass`")},
      {R"({"ExpeditionSkipWait":{"typ":null}})", fails("invalid type: null, expected string or map")},
      {R"({"UpdateFlag":{}})", ok(UpdateFlag{})},
      {R"({"UpdateFlag":{"flag":null}})", ok(UpdateFlag{})},
      {R"({"UpdateFlag":{"flag":"Germany"}})", ok(UpdateFlag{.flag = Flag::Germany})},
      {R"({"UpdateFlag":{"flag":{"England":null}}})", ok(UpdateFlag{.flag = Flag::England})},
      {R"({"UpdateFlag":{"flag":{"Germany":{}}}})", fails("invalid type: map, expected unit"),
       ok(UpdateFlag{.flag = Flag::Germany})},
      {R"({"UpdateFlag":[null]})", fails(kStructVariant), ok(UpdateFlag{})},
      {R"({"UpdateFlag":[]})", fails(kStructVariant),
       fails("invalid length 0, expected struct variant Command::UpdateFlag with 1 element")},
      {R"({"UpdateFlag":{"flag":"Germany","flag":null}})", ok(UpdateFlag{}), fails("duplicate field `flag`")},
      {R"({"UpdateFlag":{"flag":"germany"}})", fails(unknown_flag)},
      {R"({"UpdateFlag":{"flag":18}})", fails("invalid type: integer `18`, expected string or map")},
      {R"({"UpdateFlag":{"flag":{}}})", fails("invalid value: map, expected map with a single key")},
      {R"({"UpdateFlag":{"flag":{"Germany":null,"France":null}}})",
       fails("invalid value: map, expected map with a single key")},
      {R"({"UpdateFlag":{"flag":{"Germany":1}}})", fails("invalid type: integer `1`, expected unit")},
      {R"({"UpdateFlag":{"flag":{"germany":1}}})", fails(unknown_flag)},
  };
  run(cases);
}

// Takes integer widths at their limits: 255 passes as u8 and 256 does not, 4294967295 passes as
// u32 and 4294967296 does not, and 65536 and 2147483648 are one past u16 and i32. A number out of
// range is an "invalid value"; a float is an "invalid type" even when it is whole, as 2.0 is, and
// so is a number in quotes.
TEST(CommandJsonRead, FieldValues) {
  // 18446744073709551615 is the largest 64-bit unsigned number. One more fits no integer type of
  // either parser, arrives as a float and is refused by type, as 1.8446744073709552e+19.
  // 9223372036854775808 is one past the largest i64 but still fits an unsigned number, so it is
  // refused as a value. The same 4294967296 passes as the page of HallOfFamePage, an index, and
  // fails as the page of HallOfFameGroupPage, a u32. FortressSetCAEnemy and FortressChangeEnemy
  // differ likewise: msg_id -3 fits only the signed one.
  const Case cases[] = {
      {R"({"StartWork":{"hours":255}})", ok(StartWork{.hours = 255})},
      {R"({"StartWork":{"hours":256}})", fails("invalid value: integer `256`, expected u8")},
      {R"({"StartWork":{"hours":-1}})", fails("invalid value: integer `-1`, expected u8")},
      {R"({"StartWork":{"hours":2.0}})", fails("invalid type: floating point `2.0`, expected u8")},
      {R"({"StartWork":{"hours":1e16}})", fails("invalid type: floating point `1e+16`, expected u8")},
      {R"({"StartWork":{"hours":"2"}})", fails("invalid type: string \"2\", expected u8")},
      {R"({"Login":{"username":"u","pw_hash":"h","login_count":4294967295}})",
       ok(Login{.username = "u", .pw_hash = "h", .login_count = 4294967295u})},
      {R"({"Login":{"username":"u","pw_hash":"h","login_count":4294967296}})",
       fails("invalid value: integer `4294967296`, expected u32")},
      {R"({"MessageOpen":{"pos":-1}})", ok(MessageOpen{.pos = -1})},
      {R"({"MessageOpen":{"pos":2147483648}})", fails("invalid value: integer `2147483648`, expected i32")},
      {R"({"MessageDelete":{"pos":-2147483649}})",
       fails("invalid value: integer `-2147483649`, expected i32")},
      {R"({"ViewPet":{"pet_id":65536}})", fails("invalid value: integer `65536`, expected u16")},
      {R"({"ClaimableClaim":{"msg_id":-7}})", ok(ClaimableClaim{.msg_id = -7})},
      {R"({"ClaimableClaim":{"msg_id":9223372036854775808}})",
       fails("invalid value: integer `9223372036854775808`, expected i64")},
      {R"({"HallOfFamePage":{"page":4294967296}})", ok(HallOfFamePage{.page = 4294967296u})},
      {R"({"HallOfFameGroupPage":{"page":4294967296}})",
       fails("invalid value: integer `4294967296`, expected u32")},
      {R"({"ExpeditionStart":{"pos":-1}})", fails("invalid value: integer `-1`, expected usize")},
      {R"({"GambleSilver":{"amount":18446744073709551615}})",
       ok(GambleSilver{.amount = 18446744073709551615u})},
      {R"({"GambleSilver":{"amount":18446744073709551616}})",
       fails("invalid type: floating point `1.8446744073709552e+19`, expected u64")},
      {R"({"FortressSecretDepotCollect":{"resource":"Wood","amount":1}})",
       fails("invalid type: string \"Wood\", expected u8")},
      {R"({"FortressSetCAEnemy":{"msg_id":-3}})", fails("invalid value: integer `-3`, expected u32")},
      {R"({"FortressChangeEnemy":{"msg_id":-3}})", ok(FortressChangeEnemy{.msg_id = -3})},
      {R"({"WitchEnchant":{"enchantment":255}})",
       ok(WitchEnchant{.enchantment = *EnchantmentIdent::from(255)})},
      {R"({"WitchEnchant":{"enchantment":0}})", fails("invalid value: integer `0`, expected a nonzero u8")},
      {R"({"WitchEnchant":{"enchantment":256}})",
       fails("invalid value: integer `256`, expected a nonzero u8")},
      {R"({"WitchEnchant":{"enchantment":2.0}})",
       fails("invalid type: floating point `2.0`, expected a nonzero u8")},
      {R"({"WitchEnchant":{"enchantment":{"value":3}}})", fails("invalid type: map, expected a nonzero u8")},
      {R"({"ViewLureSuggestion":{"suggestion":4294967296}})",
       fails("invalid value: integer `4294967296`, expected u32")},
      {R"({"ShowTips":{"show_tips":1}})", fails("invalid type: integer `1`, expected a boolean")},
      {R"({"ShowTips":{"show_tips":"true"}})", fails("invalid type: string \"true\", expected a boolean")},
      {R"({"GuildPetBattle":{"use_mushroom":null}})", fails("invalid type: null, expected a boolean")},
      {R"({"GuildFound":{"name":""}})", ok(GuildFound{.name = ""})},
      {R"({"GuildAttack":{"guild":7}})", fails("invalid type: integer `7`, expected a string")},
      {R"({"PlayerItemMoveMultiple":{"item_values":[]}})",
       fails("invalid type: sequence, expected a string")},
      {R"({"Custom":{"cmd_name":"x","arguments":[]}})", ok(Custom{.cmd_name = "x"})},
      {R"({"Custom":["x",["1","2"]]})", fails(kStructVariant),
       ok(Custom{.cmd_name = "x", .arguments = {"1", "2"}})},
      {R"({"Custom":{"cmd_name":"x","arguments":"a"}})",
       fails("invalid type: string \"a\", expected a sequence")},
      {R"({"Custom":{"cmd_name":"x","arguments":["a",2]}})",
       fails("invalid type: integer `2`, expected a string")},
  };
  run(cases);
}

// An enum argument takes the shapes a command without fields takes, one level down: the name, or
// an object of that name holding null or, on the content path, {}. Two Rock members shrink to one
// in memory, so the value path passes and the content path refuses. The names allowed belong to
// the field's own enum: Gate is refused for UnderworldUpgradeCancel and taken by
// UnderworldUpgradeStart.
TEST(CommandJsonRead, ArgumentEnumsAndTheDungeon) {
  // A dungeon nests two names, the world and the dungeon in it. A bare "Light" lacks the inner
  // one; null is no name; {} has no member; and "Dark" is refused as a world before Hell is looked
  // at. In {"Light":{"Tower":{}}} the innermost {} is the empty content of Tower, which the
  // content path takes. Expected commands that name fewer fields than the text rely on defaults:
  // the 0 mushrooms and the false use_mushroom equal what a new record holds.
  const Case cases[] = {
      {R"({"LegendaryDungeonPlayRPC":{"choice":"Rock"}})",
       ok(LegendaryDungeonPlayRPC{.choice = RpsChoice::Rock})},
      {R"({"LegendaryDungeonPlayRPC":{"choice":{"Rock":null}}})",
       ok(LegendaryDungeonPlayRPC{.choice = RpsChoice::Rock})},
      {R"({"LegendaryDungeonPlayRPC":{"choice":{"Rock":{}}}})", fails("invalid type: map, expected unit"),
       ok(LegendaryDungeonPlayRPC{.choice = RpsChoice::Rock})},
      {R"({"LegendaryDungeonPlayRPC":{"choice":{"Rock":[]}}})",
       fails("invalid type: sequence, expected unit")},
      {R"({"LegendaryDungeonPlayRPC":{"choice":{"Rock":{"x":1}}}})",
       fails("invalid type: map, expected unit")},
      {R"({"LegendaryDungeonPlayRPC":{"choice":"rock"}})",
       fails("unknown variant `rock`, expected one of `Rock`, `Paper`, `Scissors`")},
      {R"({"LegendaryDungeonPlayRPC":{"choice":{"Rock":null,"Rock":null}}})",
       ok(LegendaryDungeonPlayRPC{.choice = RpsChoice::Rock}),
       fails("invalid value: map, expected map with a single key")},
      {R"({"LegendaryDungeonPlayRPC":{"choice":{"Stone":5}}})",
       fails("unknown variant `Stone`, expected one of `Rock`, `Paper`, `Scissors`")},
      {R"({"LegendaryDungeonPlayRPC":{"choice":0}})",
       fails("invalid type: integer `0`, expected string or map")},
      {R"({"WorldBossProjectileBuy":{"offer_idx":0,"amount":"Huge"}})",
       fails("unknown variant `Huge`, expected `Small` or `Large`")},
      {R"({"BrewPotion":{"fruit_type":"water"}})",
       fails("unknown variant `water`, expected one of `Shadow`, `Light`, `Earth`, `Fire`, `Water`")},
      {R"({"UnderworldUpgradeCancel":{"building":"Keeper"}})",
       ok(UnderworldUpgradeCancel{.building = UnderworldUnitType::Keeper})},
      {R"({"UnderworldUpgradeCancel":{"building":"Gate"}})",
       fails("unknown variant `Gate`, expected one of `Goblin`, `Troll`, `Keeper`")},
      {R"({"UnderworldUpgradeStart":{"building":"Gate","mushrooms":0}})",
       ok(UnderworldUpgradeStart{.building = UnderworldBuildingType::Gate})},
      {R"({"HellevatorBuy":{"position":1,"typ":"Unknown","price":2,"use_mushroom":false}})",
       ok(HellevatorBuy{.position = 1, .typ = HellevatorTreatType::Unknown, .price = 2})},
      {R"({"BuyMount":{"mount":"Dragon"}})", ok(BuyMount{.mount = Mount::Dragon})},
      {R"({"BuyMount":{"mount":"Unicorn"}})",
       fails("unknown variant `Unicorn`, expected one of `Cow`, `Horse`, `Tiger`, `Dragon`")},
      {R"({"FightDungeon":{"dungeon":{"Class":"Necromancer"},"use_mushroom":true}})",
       ok(FightDungeon{.dungeon = Dungeon{ClassDungeon::Necromancer}, .use_mushroom = true})},
      {R"({"FightDungeon":{"dungeon":{"Light":{"Tower":null}},"use_mushroom":false}})",
       ok(FightDungeon{.dungeon = Dungeon{LightDungeon::Tower}})},
      {R"({"FightDungeon":{"dungeon":{"Light":{"Tower":{}}},"use_mushroom":false}})",
       fails("invalid type: map, expected unit"), ok(FightDungeon{.dungeon = Dungeon{LightDungeon::Tower}})},
      {R"({"FightDungeon":[{"Shadow":"Twister"},true]})", fails(kStructVariant),
       ok(FightDungeon{.dungeon = Dungeon{ShadowDungeon::Twister}, .use_mushroom = true})},
      {R"({"FightDungeon":[{"Shadow":"Twister"},true,1]})", fails(kStructVariant),
       fails("invalid length 3, expected 2 elements in sequence")},
      {R"({"FightDungeon":{"dungeon":"Light","use_mushroom":true}})",
       fails("invalid type: unit variant, expected newtype variant")},
      {R"({"FightDungeon":{"dungeon":{"Light":null},"use_mushroom":true}})",
       fails("invalid type: null, expected string or map")},
      {R"({"FightDungeon":{"dungeon":{"Light":{}},"use_mushroom":true}})",
       fails("invalid value: map, expected map with a single key")},
      {R"({"FightDungeon":{"dungeon":{"Dark":"Hell"},"use_mushroom":true}})",
       fails("unknown variant `Dark`, expected one of `Light`, `Shadow`, `Class`")},
      {R"({"FightDungeon":{"dungeon":{"Class":"Bard"},"use_mushroom":true}})",
       fails("unknown variant `Bard`, expected one of `Warrior`, `Mage`, `Scout`, `Necromancer`")},
  };
  run(cases);

  // An inner name of the other world is refused with that world's whole list.
  std::string shadow = "unknown variant `Tower`, expected one of ";
  for (const auto& v : variants_of<ShadowDungeon>())
    shadow += (shadow.ends_with("of ") ? "`" : ", `") + std::string(v.name) + "`";
  const Case other_world[] = {
      {R"({"FightDungeon":{"dungeon":{"Shadow":"Tower"},"use_mushroom":true}})", fails(shadow)},
  };
  run(other_world);
}

// Records within a command may be objects or arrays on both paths, unlike the struct variant
// around them. A short array names the record and its field count, as in "struct ItemPosition with
// 2 elements"; a long one gets the wording of its path. Unknown members such as note are skipped.
// ItemMove.from and ToiletDrop.item_pos have the same fields but different place enums, so
// ExtendedInventory is refused in the first and WeaponShop in the second.
TEST(CommandJsonRead, ArgumentRecordsAndTheDice) {
  // Four different numbers, so two fields swapped in reading would make the comparison fail.
  const ItemCommandIdent ident{.typ = 1, .full_model_id = 2, .price = 3, .mush_price = 4};
  // The first two rows spell this one command with objects and arrays exchanged between its three
  // records.
  const Command move =
      ItemMove{.from = {ItemPlace::Equipment, 3}, .to = {ItemPlace::MageShop, 1}, .item_ident = ident};
  // The first fault met decides, and sorted keys change which one that is. In SellShop, price
  // sorts before typ, so the value path reports the -1 and the content path the 300. In the row
  // that ends in two empty arrays, memory keeps MageShop, from passes, and item_ident sorts before
  // to, so its empty array is what fails; the content path stops at the second place. When the
  // first place is a bad name and the second a good one, the content path reports the bad name and
  // the value path goes on to the missing to.
  const Case cases[] = {
      {R"({"ItemMove":{"from":{"position":3,"place":"Equipment","note":[1,{}]},"to":["MageShop",1],
          "item_ident":[1,2,3,4]}})",
       ok(move)},
      {R"({"ItemMove":{"from":[{"Equipment":null},3],"to":{"place":"MageShop","position":1},
          "item_ident":{"mush_price":4,"price":3,"full_model_id":2,"typ":1}}})",
       ok(move)},
      {R"({"ItemMove":{"from":{}}})", fails("missing field `place`")},
      {R"({"ItemMove":{"from":{"place":"Equipment"}}})", fails("missing field `position`")},
      {R"({"ItemMove":{"from":["Equipment"]}})",
       fails("invalid length 1, expected struct ItemPosition with 2 elements")},
      {R"({"ItemMove":{"from":[]}})",
       fails("invalid length 0, expected struct ItemPosition with 2 elements")},
      {R"({"ItemMove":{"from":["Equipment",1,2]}})",
       fails("invalid length 3, expected fewer elements in array"),
       fails("invalid length 3, expected 2 elements in sequence")},
      {R"({"ItemMove":{"from":["ExtendedInventory",1,2]}})",
       fails(
           "unknown variant `ExtendedInventory`, expected one of `Equipment`, `MainInventory`, `WeaponShop`, `MageShop`, `FortressChest`")},
      {R"({"ItemMove":{"from":"Equipment"}})",
       fails("invalid type: string \"Equipment\", expected struct ItemPosition")},
      {R"({"ItemMove":{"from":null}})", fails("invalid type: null, expected struct ItemPosition")},
      {R"({"ItemMove":{"from":{"place":"Equipment","place":"MageShop","position":1},"to":[],"item_ident":[]}})",
       fails("invalid length 0, expected struct ItemCommandIdent with 4 elements"),
       fails("duplicate field `place`")},
      {R"({"ItemMove":{"from":{"place":"ExtendedInventory","place":"Equipment","position":1}}})",
       fails("missing field `to`"),
       fails(
           "unknown variant `ExtendedInventory`, expected one of `Equipment`, `MainInventory`, `WeaponShop`, `MageShop`, `FortressChest`")},
      {R"({"ToiletDrop":{"item_pos":{"place":"WeaponShop","position":1}}})",
       fails(
           "unknown variant `WeaponShop`, expected one of `Equipment`, `MainInventory`, `ExtendedInventory`")},
      {R"({"ToiletDrop":{"item_pos":3}})",
       fails("invalid type: integer `3`, expected struct PlayerItemPosition")},
      {R"({"ToiletDrop":{"item_pos":{"place":"MainInventory","position":-1}}})",
       fails("invalid value: integer `-1`, expected usize")},
      {R"({"ToiletDrop":{"item_pos":{"place":"MainInventory","position":3.0}}})",
       fails("invalid type: floating point `3.0`, expected usize")},
      // Two bad members: key order on one path, text order on the other.
      {R"({"SellShop":{"item_ident":{"typ":300,"full_model_id":0,"price":-1,"mush_price":0}}})",
       fails("invalid value: integer `-1`, expected u32"),
       fails("invalid value: integer `300`, expected u8")},
      {R"({"BuyShop":{"shop_pos":1,"item_ident":2}})",
       fails("invalid type: integer `2`, expected struct ItemCommandIdent"),
       fails("invalid type: integer `1`, expected struct ShopPosition")},
      {R"({"BuyShop":{"shop_pos":["Weapon"]}})",
       fails("invalid length 1, expected struct ShopPosition with 2 elements")},
      {R"({"BuyShop":{"shop_pos":{"typ":"Armour","pos":1}}})",
       fails("unknown variant `Armour`, expected `Weapon` or `Magic`")},
      {R"({"BuyShop":[["Weapon",3],["MainInventory",0]]})", fails(kStructVariant),
       fails("invalid length 2, expected struct variant Command::BuyShop with 3 elements")},
      {R"({"UnlockFeature":{"unlockable":[1,-2]}})", ok(UnlockFeature{.unlockable = {1, -2}})},
      {R"({"UnlockFeature":{"unlockable":{"main_ident":9223372036854775808,"sub_ident":0}}})",
       fails("invalid value: integer `9223372036854775808`, expected i64")},
      {R"({"GuildSetInfo":{"description":"d","emblem":["e"]}})",
       ok(GuildSetInfo{.description = "d", .emblem = {"e"}})},
      {R"({"GuildSetInfo":{"description":"d","emblem":{"raw":"e"}}})",
       ok(GuildSetInfo{.description = "d", .emblem = {"e"}})},
      {R"({"GuildSetInfo":{"description":"d","emblem":"e"}})",
       fails("invalid type: string \"e\", expected struct Emblem")},
      {R"({"GuildSetInfo":{"description":"d","emblem":[]}})",
       fails("invalid length 0, expected struct Emblem with 1 element")},
      {R"({"GuildSetInfo":{"description":"d","emblem":["a","b"]}})",
       fails("invalid length 2, expected fewer elements in array"),
       fails("invalid length 2, expected 1 element in sequence")},
      {R"({"GuildSetInfo":{"description":"d","emblem":{"raw":5}}})",
       fails("invalid type: integer `5`, expected a string")},
      {R"({"RollDice":{"dices":["Silver","Stone","Wood","Souls","Arcane"],"payment":"Free"}})",
       ok(RollDice{
           .payment = RollDicePrice::Free,
           .dices = {DiceType::Silver, DiceType::Stone, DiceType::Wood, DiceType::Souls, DiceType::Arcane}})},
      {R"({"RollDice":["Mushrooms",["Silver","Stone","Wood","Souls",{"Arcane":{}}]]})", fails(kStructVariant),
       ok(RollDice{
           .payment = RollDicePrice::Mushrooms,
           .dices = {DiceType::Silver, DiceType::Stone, DiceType::Wood, DiceType::Souls, DiceType::Arcane}})},
      {R"({"RollDice":{"payment":"Free","dices":["Wood","Wood","Wood","Wood"]}})",
       fails("invalid length 4, expected an array of length 5")},
      {R"({"RollDice":{"payment":"Free","dices":[]}})",
       fails("invalid length 0, expected an array of length 5")},
      {R"({"RollDice":{"payment":"Free","dices":["Wood","Wood","Wood","Wood","Wood","Nope"]}})",
       fails("invalid length 6, expected fewer elements in array"),
       fails("invalid length 6, expected 5 elements in sequence")},
      {R"({"RollDice":{"payment":"Free","dices":["Wood","Nope","Wood","Wood"]}})",
       fails(
           "unknown variant `Nope`, expected one of `ReRoll`, `Silver`, `Stone`, `Wood`, `Souls`, `Arcane`, `Hourglass`")},
      {R"({"RollDice":{"payment":"Free","dices":{}}})",
       fails("invalid type: map, expected an array of length 5")},
      {R"({"RollDice":{"payment":"Free","dices":"Silver"}})",
       fails("invalid type: string \"Silver\", expected an array of length 5")},
  };
  // The dice rows want exactly five names. Four give length 4, yet a bad second name among four is
  // reported first, since elements are read in order. With six, the five good ones are read and
  // the sixth, Nope, is only counted. As an array RollDice starts with payment, its first declared
  // field.
  run(cases);
}

// Every integer field names its width in a refusal, the same on both paths. The words are those of the
// field tables; where a 64-bit field's table gives no word, an index says "usize" and an amount "u64".
TEST(CommandJsonRead, EveryIntegerFieldNamesItsWidth) {
  // Pairs of a field and its width word, split at white space, so the line breaks carry no
  // meaning. nonzero is short for "a nonzero u8", whose blanks would upset the pairs.
  const std::string kWords = R"(
    Login.login_count u32  HallOfFamePage.page usize  HallOfFameFortressPage.page usize
    StartQuest.quest_pos usize  StartWork.hours u8  IncreaseAttribute.increase_to u32  RemovePotion.pos usize
    GuildIncreaseSkill.current u16  MessageOpen.pos i32  MessageDelete.pos i32  PlayerNewsView.news_id i64
    ViewPet.pet_id u16  FightClassDungeon.index u8  FightTower.current_level u8  FightPetOpponent.opponent_id u32
    FightPetDungeon.enemy_pos u32  FightPetDungeon.player_pet_id u32  GambleSilver.amount u64
    GambleMushrooms.amount u64  WitchEnchant.enchantment nonzero  WitchEnchantCompanion.enchantment nonzero
    ViewLureSuggestion.suggestion u32  CollectEventTaskReward.pos usize  CollectDailyQuestReward.pos usize
    FortressChangeEnemy.msg_id i64  FortressGatherSecretStorage.stone u64  FortressGatherSecretStorage.wood u64
    FortressBuildFinish.mushrooms u32  FortressBuildUnit.count u32  FortressGemStoneSearchFinish.mushrooms u32
    FortressAttack.soldiers u32  FortressSetCAEnemy.msg_id u32  UnderworldUpgradeStart.mushrooms u32
    UnderworldUpgradeFinish.mushrooms u32  UnderworldAttack.player_id u32  PetFeed.pet_id u32
    PetFeed.fruit_idx u32  IdleMercantBuy.item i64  UpgradeSkill.next_attribute u32
    HallOfFameGroupPage.page u32  HallOfFameUnderworldPage.page u32  HallOfFamePetsPage.page u32
    SetPlayerRelation.player_id u32  SetPortraitFrame.portrait_id i64  SwapRunes.from_pos usize
    SwapRunes.to_pos usize  ChangeItemLook.pos usize  ChangeItemLook.raw_model_id u16
    ExpeditionPickEncounter.pos usize  ExpeditionPickReward.pos usize  ExpeditionStart.pos usize
    LegendaryDungeonBuyCurse.keys u32  LegendaryDungeonBuyBlessing.keys u32  LegendaryDungeonTakeItem.item_idx usize
    LegendaryDungeonPickDoor.pos usize  LegendaryDungeonInteract.val usize  HellevatorBuy.position usize
    HellevatorBuy.price u32  HellevatorJoinHellAttack.plain usize  HallOfFameHellevatorPage.page usize
    ClaimablePreview.msg_id i64  ClaimableClaim.msg_id i64  WorldBossBuyCatapult.length u32
    WorldBossBuyUpgrade.offer_idx usize  WorldBossProjectileBuy.offer_idx usize
    FortressSecretDepotCollect.resource u8  FortressSecretDepotCollect.amount u64
    UnderworldLoadTimeMachine.mushrooms u32  CircusStartBattle.currency u8  CircusStartBattle.monster_face_id u32
    CircusSetMonsterMultiplierMode.mode u8  CircusSetMonsterMultiplierMode.monster_type u32
    LegendaryDungeonBuyLife.mushrooms u32
  )";
  std::map<std::string, std::string> want;
  std::istringstream in(kWords);
  for (std::string field, word; in >> field >> word;)
    want[field] = word == "nonzero" ? "a nonzero u8" : word;
  // A field listed twice would vanish in the map; the count shows it.
  ASSERT_EQ(want.size(), 73u);

  // A float is refused by every integer form, before any field is found missing.
  std::map<std::string, std::string> got;
  const std::string head = "invalid type: floating point `0.5`, expected ";
  // Every field is probed, whatever its type, so a new integer field turns up in got without being
  // listed anywhere first.
  for (const VariantInfo& v : catalogue()) {
    for (const FieldInfo& f : v.fields) {
      Json probe;
      // Indexing an empty Json by name creates the objects, so the StartWork probe is
      // {"StartWork":{"hours":0.5}}. One member is enough, as its fault comes before a missing
      // field is looked for.
      probe[std::string(v.name)][std::string(f.name)] = 0.5;
      auto by_value = command_from_value(probe);
      auto by_content = deserialize_from_content(content_of(probe.dump()));
      ASSERT_FALSE(by_value) << probe.dump();
      ASSERT_FALSE(by_content) << probe.dump();
      EXPECT_EQ(by_value.error().message, by_content.error().message) << probe.dump();
      const std::string& message = by_value.error().message;
      const std::string word = message.rfind(head, 0) == 0 ? message.substr(head.size()) : "";
      // Fields of other types answer a float in the same form, with "a string", "a boolean" or
      // "string or map" at the end. Of the endings here only integer widths begin with u or i; the
      // nonzero form begins with "a" and is compared whole.
      if (word.starts_with('u') || word.starts_with('i') || word == "a nonzero u8")
        got[std::string(v.name) + "." + std::string(f.name)] = word;
    }
  }
  // Equal maps check both directions: an integer field missing from the table fails, and so does a
  // table entry that the catalogue does not bear out.
  EXPECT_EQ(got, want);
}

// Positions count in declaration order, and the field count is the answer for no match: 5 for
// Register. The key is class, while class_ is just the name of the C++ member and matches nothing.
// A beginning such as user does not match either.
TEST(CommandJsonRead, FieldMatcherIsExact) {
  const std::pair<std::string_view, std::size_t> register_keys[] = {
      {"username", 0}, {"password", 1}, {"gender", 2}, {"race", 3}, {"class", 4},
      {"class_", 5},   {"Class", 5},    {"", 5},       {"user", 5},
  };
  for (const auto& [key, position] : register_keys)
    EXPECT_EQ(register_field_from_str(key), position) << key;
  // IncreaseAttribute has two fields: the key names the second, at 1, and with a blank at its end
  // it names none, giving 2.
  EXPECT_EQ(field_from_str(Kind::IncreaseAttribute, "increase_to"), 1u);
  EXPECT_EQ(field_from_str(Kind::IncreaseAttribute, "increase_to "), 2u);
  EXPECT_EQ(field_from_str(Kind::CheckArena, "x"), 0u);
}

}  // namespace
}  // namespace korva_sf_core::command
