// The settings readers: the text form (settings files) and the buffered form (node messages), checked on
// the same inputs. Text errors end with their position; the tables compare the message alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/config/bot_config.h"
#include "app/config/files.h"
#include "app/config/key_table.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::config {
namespace {

namespace json = korva_sf_core::json;

// Builds the JSON tree first and hands it to the second reader, so it can only be used with
// well-formed text. Malformed input is a test failure here, reported with the text, and comes back
// as an error instead of a dereferenced empty result. EXPECT is used because ASSERT would need a
// function returning void.
json::Parsed<BotConfig> from_content(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return json::fail_with(std::string("unparsable test input"));
  return BotConfig::deserialize_content(std::move(*value));
}

// Turns a result into one string, so that success and failure can be compared with the same table
// column. The position is left out, because only the text reader has one.
std::string outcome(const json::Parsed<BotConfig>& r) {
  return r ? std::string("ok") : r.error().message;
}

// One member (or several) inside the settings object; `text` and `content` are the outcomes ("ok" or the
// message) of the two readers; "=" in `content` means the same as `text`. `check` looks at a read record.
struct ReadCase {
  // Pasted between braces by run(), so an empty string stands for the empty object.
  std::string members;
  std::string text;
  // Filled in only where the two readers differ.
  std::string content = "=";
  // Applied to the record of each reader that succeeded. It is a std::function because some
  // lambdas capture a local value.
  std::function<bool(const BotConfig&)> check = nullptr;
};

// Reads each row with both readers, compares the two outcomes with the table, and then compares
// the two records with each other. A row that gives only an outcome therefore still proves that
// both readers filled the record alike.
void run(const std::vector<ReadCase>& cases) {
  for (const ReadCase& tc : cases) {
    const std::string object = "{" + tc.members + "}";
    SCOPED_TRACE(object);
    auto t = parse_config(object);
    auto c = from_content(object);
    EXPECT_EQ(outcome(t), tc.text);
    EXPECT_EQ(outcome(c), tc.content == "=" ? tc.text : tc.content);
    if (!t.has_value()) {
      // The text reader knows where it stopped, so an error without a position fails the row.
      EXPECT_TRUE(t.error().has_position());
    }
    if (!c.has_value()) {
      // The tree no longer holds the places in the text, so an error from it must not claim one.
      EXPECT_FALSE(c.error().has_position());
    }
    // Where a row expects one reader to fail, the check runs for the other reader alone.
    if (tc.check && t) {
      EXPECT_TRUE(tc.check(*t));
    }
    if (tc.check && c) {
      EXPECT_TRUE(tc.check(*c));
    }
    if (t && c) {
      EXPECT_EQ(*t, *c);
    }
  }
}

// A choice is written as its name or as an object with that name and null. The names are compared
// exactly, so "capped" and " Capped" are unknown. For other shapes the text reader says just
// "expected value", while the tree reader names the type it found. The readers even disagree on
// {"Capped": {}}: the text form refuses it and the buffered form takes it. In {"Bogus": 5} the
// name is reported, not the 5. For ad_reward_mode an unknown name reads as Off, and so does
// "normal".
TEST(SettingsReaders, ChoiceShapesAndCatchAll) {
  // The order of the names is part of the expected message.
  const std::string speed_names = "expected one of `Free`, `Capped`, `Unlimited`";
  run({
      {R"("ss_speed": "Capped")", "ok", "=",
       [](const BotConfig& c) { return c.ss_speed == ServerStartSpeed::Capped; }},
      {R"("ss_speed": {"Capped": null})", "ok", "=",
       [](const BotConfig& c) { return c.ss_speed == ServerStartSpeed::Capped; }},
      {R"("ss_speed": { "Capped" : null } )", "ok"},
      {R"("ss_speed": "capped")", "unknown variant `capped`, " + speed_names},
      {R"("ss_speed": " Capped")", "unknown variant ` Capped`, " + speed_names},
      {R"("ss_speed": 1)", "expected value", "invalid type: integer `1`, expected string or map"},
      {R"("ss_speed": {"Capped": 0})", "invalid type: integer `0`, expected unit"},
      {R"("ss_speed": {"Capped": {}})", "invalid type: map, expected unit", "ok"},
      {R"("ss_speed": {"Capped": []})", "invalid type: sequence, expected unit"},
      {R"("ss_speed": {"Bogus": 5})", "unknown variant `Bogus`, " + speed_names},
      {R"("ss_speed": {})", "expected value", "invalid value: map, expected map with a single key"},
      {R"("ss_speed": {"Free": null, "Capped": null})", "expected value",
       "invalid value: map, expected map with a single key"},
      {R"("ss_speed": null)", "expected value", "invalid type: null, expected string or map"},
      {R"("ss_speed": ["Free"])", "expected value", "invalid type: sequence, expected string or map"},
      {R"("ss_speed": 1.5)", "expected value", "invalid type: floating point `1.5`, expected string or map"},
      {R"("ss_speed": {"\u0046ree": null})", "ok", "=",
       [](const BotConfig& c) { return c.ss_speed == ServerStartSpeed::Free; }},
      {R"("mushroom_budget_period": "Monthly")", "unknown variant `Monthly`, expected `Daily` or `Weekly`"},
      {R"("quest_priority": "XP")",
       "unknown variant `XP`, expected one of `Xp`, `Gold`, `Time`, `Mushrooms`, `Smart`"},
      {R"("calendar_collect_type": "XP")", "ok", "=",
       [](const BotConfig& c) { return c.calendar_collect_type == CalendarCollectType::XP; }},
      {R"("mount_type": "Horse")", "ok", "=",
       [](const BotConfig& c) { return c.mount_type == Mount::Horse; }},
      {R"("mount_type": "horse")",
       "unknown variant `horse`, expected one of `Cow`, `Horse`, `Tiger`, `Dragon`"},
      // The catch-all: only the shape can fail.
      {R"("ad_reward_mode": "Normal")", "ok", "=",
       [](const BotConfig& c) { return c.ad_reward_mode == AdRewardMode::Normal; }},
      {R"("ad_reward_mode": {"Normal": null})", "ok", "=",
       [](const BotConfig& c) { return c.ad_reward_mode == AdRewardMode::Normal; }},
      {R"("ad_reward_mode": "Sometimes")", "ok", "=",
       [](const BotConfig& c) { return c.ad_reward_mode == AdRewardMode::Off; }},
      {R"("ad_reward_mode": {"Sometimes": null})", "ok"},
      {R"("ad_reward_mode": "")", "ok"},
      {R"("ad_reward_mode": "normal")", "ok", "=",
       [](const BotConfig& c) { return c.ad_reward_mode == AdRewardMode::Off; }},
      {R"("ad_reward_mode": null)", "expected value", "invalid type: null, expected string or map"},
      {R"("ad_reward_mode": {"Normal": 1})", "invalid type: integer `1`, expected unit"},
  });
}

// Lists of modules and of module pairs. A pair is an array of exactly two names. With three, the
// text reader meets something where it wants the closing bracket and says "trailing characters",
// while the tree reader can count and reports length 3. In [["Bogus"]] the bad name is reported
// before the missing second element, because elements are read in turn.
TEST(SettingsReaders, ModuleLists) {
  run({
      {R"("module_priorities": ["Quest", "Quest", "CityGuard"])", "ok", "=",
       [](const BotConfig& c) {
         // Order and repeats are kept: Quest stays in the list twice.
         return c.module_priorities ==
                std::vector<BotModule>{BotModule::Quest, BotModule::Quest, BotModule::CityGuard};
       }},
      {R"("module_priorities": [])", "ok"},
      {R"("module_priorities": ["Combat"])",
       "unknown variant `Combat`, expected one of `Achievements`, `Webshop`, `Advertisements`, `Rewards`, `Items`, `Blacksmith`, `Wash`, `Fortress`, `Underworld`, `Mount`, `Toilet`, `Pets`, `Potion`, `Skills`, `Enchant`, `Arena`, `Scrapbook`, `Dungeon`, `Guild`, `Tavern`, `Quest`, `CityGuard`, `DiceGame`, `Hellevator`, `LegendaryDungeon`, `ClassWorld`, `WorldBoss`, `Tasks`, `IdleGame`"},
      {R"("module_priorities": "Quest")", "invalid type: string \"Quest\", expected a sequence"},
      {R"("whiteboard_links": [["Quest", "Arena"], ["Quest", "Quest"]])", "ok", "=",
       [](const BotConfig& c) {
         // A link from a module to itself is read like any other pair.
         return c.whiteboard_links == std::vector<ModulePair>{{BotModule::Quest, BotModule::Arena},
                                                              {BotModule::Quest, BotModule::Quest}};
       }},
      {R"("whiteboard_links": [["Quest"]])", "invalid length 1, expected a tuple of size 2"},
      {R"("whiteboard_links": [[]])", "invalid length 0, expected a tuple of size 2"},
      {R"("whiteboard_links": [["Quest", "Tavern", "Arena"]])", "trailing characters",
       "invalid length 3, expected 2 elements in sequence"},
      {R"("whiteboard_links": [["Bogus"]])",
       "unknown variant `Bogus`, expected one of `Achievements`, `Webshop`, `Advertisements`, `Rewards`, `Items`, `Blacksmith`, `Wash`, `Fortress`, `Underworld`, `Mount`, `Toilet`, `Pets`, `Potion`, `Skills`, `Enchant`, `Arena`, `Scrapbook`, `Dungeon`, `Guild`, `Tavern`, `Quest`, `CityGuard`, `DiceGame`, `Hellevator`, `LegendaryDungeon`, `ClassWorld`, `WorldBoss`, `Tasks`, `IdleGame`"},
      {R"("whiteboard_links": ["Quest"])", "invalid type: string \"Quest\", expected a tuple of size 2"},
      {R"("whiteboard_links": [{"Quest": null}])", "invalid type: map, expected a tuple of size 2"},
  });
}

// A record inside a list can be an array of its fields in declaration order or an object with the
// fields in any order. Unknown object keys are skipped with their whole value, such as the nested
// "note". The integer widths are those of the fields, so 70000 does not fit start_min or end_min
// and 256 does not fit a day.
TEST(SettingsReaders, WindowAndStepRecords) {
  // Captured by reference in two lambdas below, which is fine because run() uses them before this
  // function returns.
  const std::vector<ActiveWindow> one = {{480, 1320, 127}};
  run({
      {R"("active_windows": [[480, 1320, 127]])", "ok", "=",
       [&](const BotConfig& c) { return c.active_windows == one; }},
      {R"("active_windows": [{"days": 127, "end_min": 1320, "start_min": 480, "note": {"x": [1]}}])", "ok",
       "=", [&](const BotConfig& c) { return c.active_windows == one; }},
      {R"("active_windows": [[480, 1320]])",
       "invalid length 2, expected struct ActiveWindow with 3 elements"},
      {R"("active_windows": [[]])", "invalid length 0, expected struct ActiveWindow with 3 elements"},
      {R"("active_windows": [[480, 1320, 127, 1]])", "trailing characters",
       "invalid length 4, expected 3 elements in sequence"},
      {R"("active_windows": [{"start_min": 480, "end_min": 1320}])", "missing field `days`"},
      {R"("active_windows": [{}])", "missing field `start_min`"},
      {R"("active_windows": [{"start_min": 1, "start_min": 1}])", "duplicate field `start_min`"},
      {R"("active_windows": [[0, 70000, 1]])", "invalid value: integer `70000`, expected u16"},
      {R"("active_windows": [[0, 60.0, 1]])", "invalid type: floating point `60.0`, expected u16"},
      {R"("active_windows": [[0, 60, 256]])", "invalid value: integer `256`, expected u8"},
      {R"("active_windows": [null])", "invalid type: null, expected struct ActiveWindow"},
      {R"("active_windows": null)", "invalid type: null, expected a sequence"},
      {R"("active_windows": [])", "ok"},
      {R"("schedule_windows": [[]])", "ok", "=",
       [](const BotConfig& c) { return c.schedule_windows == std::vector<ScheduleWindow>{{}}; }},
      {R"("schedule_windows": [{"days": [1, 2]}, {"label": "x", "Days": [3]}])", "ok", "=",
       [](const BotConfig& c) {
         // A ScheduleWindow may leave fields out, and they keep their defaults, unlike the other
         // two record types, where a missing field is an error. "Days" with a capital is an
         // unknown key, so the second window stays empty.
         return c.schedule_windows == std::vector<ScheduleWindow>{{{1, 2}, 0, 0}, {}};
       }},
      {R"("schedule_windows": [[[0, 6], 60, 120]])", "ok", "=",
       [](const BotConfig& c) {
         // Positional form: the days list first, then start and end.
         return c.schedule_windows == std::vector<ScheduleWindow>{{{0, 6}, 60, 120}};
       }},
      {R"("schedule_windows": [{"days": [1], "days": [1]}])", "duplicate field `days`"},
      {R"("schedule_windows": [[[1], 60, 120, 5]])", "trailing characters",
       "invalid length 4, expected 3 elements in sequence"},
      {R"("schedule_windows": [{"days": [7, 256]}])", "invalid value: integer `256`, expected u8"},
      {R"("schedule_windows": [5])", "invalid type: integer `5`, expected struct ScheduleWindow"},
      {R"("idle_game_custom_order": [["Seat", 10], {"level": 5, "building": "Toilet"}])", "ok", "=",
       [](const BotConfig& c) {
         // Both forms may stand in one list. The second step gives level before building and still
         // lands in the right fields.
         return c.idle_game_custom_order == std::vector<IdleOrderStep>{{"Seat", 10}, {"Toilet", 5}};
       }},
      {R"("idle_game_custom_order": [{"building": "", "level": 0, "extra": null}])", "ok"},
      {R"("idle_game_custom_order": [["Seat", 10, 1]])", "trailing characters",
       "invalid length 3, expected 2 elements in sequence"},
      {R"("idle_game_custom_order": [["Seat"]])",
       "invalid length 1, expected struct IdleOrderStep with 2 elements"},
      {R"("idle_game_custom_order": [{"level": 3}])", "missing field `building`"},
      {R"("idle_game_custom_order": [{"building": "Seat"}])", "missing field `level`"},
      {R"("idle_game_custom_order": [["Seat", -1]])", "invalid value: integer `-1`, expected u32"},
      {R"("idle_game_custom_order": [[7, 1]])", "invalid type: integer `7`, expected a string"},
  });
}

// The edges of each number type, one value inside and one outside: 4294967295 fits a u32 and
// 4294967296 does not. Integer fields refuse a floating point number even when it is whole, as
// with 2.0 and 3e1, and -0 counts as floating point. 18446744073709551616 is one above the u64
// range, so it arrives as a floating point number and the message speaks of the type, not the
// range. The f64 field does take the integers 7 and -7.
TEST(SettingsReaders, ValueKindsAndWidths) {
  run({
      {R"("auto_quest": 1)", "invalid type: integer `1`, expected a boolean"},
      {R"("auto_quest": null)", "invalid type: null, expected a boolean"},
      {R"("auto_quest": "true")", "invalid type: string \"true\", expected a boolean"},
      {R"("config_version": 4294967295)", "ok", "=",
       [](const BotConfig& c) { return c.config_version == 4294967295u; }},
      {R"("config_version": 4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("config_version": -5)", "invalid value: integer `-5`, expected u32"},
      {R"("config_version": 2.0)", "invalid type: floating point `2.0`, expected u32"},
      {R"("config_version": 3e1)", "invalid type: floating point `30.0`, expected u32"},
      {R"("config_version": -0)", "invalid type: floating point `-0.0`, expected u32"},
      {R"("config_version": [])", "invalid type: sequence, expected u32"},
      {R"("config_version": {})", "invalid type: map, expected u32"},
      {R"("townwatch_from_hour": 255)", "ok"},
      {R"("townwatch_from_hour": 256)", "invalid value: integer `256`, expected u8"},
      {R"("ss_instructor_target": 65535)", "ok"},
      {R"("ss_instructor_target": 65536)", "invalid value: integer `65536`, expected u16"},
      {R"("blacksmith_keep_metal": 18446744073709551615)", "ok", "=",
       [](const BotConfig& c) { return c.blacksmith_keep_metal == 18446744073709551615ull; }},
      {R"("blacksmith_keep_metal": 18446744073709551616)",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"("blacksmith_keep_metal": -1)", "invalid value: integer `-1`, expected u64"},
      {R"("dungeon_min_level_diff": -2147483648)", "ok", "=",
       [](const BotConfig& c) { return c.dungeon_min_level_diff == -2147483647 - 1; }},
      {R"("dungeon_min_level_diff": 2147483648)", "invalid value: integer `2147483648`, expected i32"},
      {R"("dungeon_min_level_diff": -2147483649)", "invalid value: integer `-2147483649`, expected i32"},
      {R"("min_item_boost_percent": 7)", "ok", "=",
       [](const BotConfig& c) { return c.min_item_boost_percent == 7.0; }},
      {R"("min_item_boost_percent": -7)", "ok", "=",
       [](const BotConfig& c) { return c.min_item_boost_percent == -7.0; }},
      {R"("min_item_boost_percent": "5")", "invalid type: string \"5\", expected f64"},
      {R"("ss_guild_name": 7)", "invalid type: integer `7`, expected a string"},
      {R"("ss_guild_name": "")", "ok"},
      {R"("worthwhile_events": "x")", "invalid type: string \"x\", expected a sequence"},
      {R"("worthwhile_events": ["a", 1])", "invalid type: integer `1`, expected a string"},
      {R"("arena_never_attack": ["a", "a"])", "ok", "=",
       [](const BotConfig& c) {
         // A list of names keeps its repeats.
         return c.arena_never_attack == std::vector<std::string>{"a", "a"};
       }},
      {R"("pet_custom_order": [])", "ok", "=", [](const BotConfig& c) { return c.pet_custom_order.empty(); }},
      {R"("pet_custom_order": [1, -1, "x"])", "invalid value: integer `-1`, expected u32"},
      {R"("fortress_max_levels": {"Wall": 10, "Academy": 5, "Wall": 3})", "ok", "=",
       [](const BotConfig& c) {
         // Inside this map a repeated key is no error and the later value wins: Wall is 10 first
         // and 3 at the end. A repeated settings key, in contrast, is refused.
         return c.fortress_max_levels == LevelMap{{"Academy", 5}, {"Wall", 3}};
       }},
      {R"("fortress_max_levels": [])", "invalid type: sequence, expected a map"},
      {R"("fortress_max_levels": {"Wall": -1})", "invalid value: integer `-1`, expected u32"},
      {R"("fortress_max_levels": null)", "invalid type: null, expected a map"},
  });
}

TEST(SettingsReaders, KeysDuplicatesAndUnknownMembers) {
  run({
      {"", "ok", "=",
       [](const BotConfig& c) {
         BotConfig d = BotConfig::defaults();
         // A record without a version reads as version 0, not as the current one, while the other
         // settings take their defaults. That is what lets migrate() treat it as the oldest kind.
         d.config_version = 0;
         return c == d;
       }},
      {R"("config_version": 10)", "ok", "=", [](const BotConfig& c) { return c == BotConfig::defaults(); }},
      {R"("auto_quest": false, "auto_quest": false)", "duplicate field `auto_quest`"},
      {R"("auto_quest": true, "auto_quest": "x")", "duplicate field `auto_quest`"},
      {R"("auto_quest": "x", "auto_quest": true)", "invalid type: string \"x\", expected a boolean"},
      {R"("Auto_quest": 5, "auto_quest ": {}, " auto_quest": [])", "ok", "=",
       [](const BotConfig& c) { return c.auto_quest; }},
      {R"("auto\u005fquest": false)", "ok", "=", [](const BotConfig& c) { return !c.auto_quest; }},
      {R"("use_mannequin": true)", "ok", "=", [](const BotConfig& c) { return !c.use_manequin; }},
      {R"("zz": 1, "zz": {"a": [[{"b": null}]]})", "ok"},
  });
  // Calls the text reader directly, since from_content() could not build a tree from this text.
  EXPECT_EQ(parse_config(R"({"auto_quest": tru})").error().message, "expected ident");
  // A repeated key is refused before its second value is looked at, even a malformed one.
  EXPECT_EQ(parse_config(R"({"auto_quest": true, "auto_quest": tru})").error().message,
            "duplicate field `auto_quest`");
}

// What may stand at the top of a settings text: an object, or an array with the settings by
// position. The table covers the text reader alone, because many of its inputs are not valid JSON
// and would never reach the tree reader.
TEST(SettingsReaders, WholeRecordShapes) {
  struct Shape {
    std::string text;
    std::string expect;
  };
  // Input that ends too early and input that goes wrong get different messages: "nul" could still
  // become null and reports the end, "nulx" could not and reports an identifier. Position 0 of the
  // array form is a u32, the version, and position 1 a boolean, which is why [1.5] and [0, null]
  // fail with different types. White space is allowed around the object, but a byte order mark in
  // front of it is not.
  for (const Shape& s : std::vector<Shape>{
           {"", "EOF while parsing a value"},
           {" \n\t", "EOF while parsing a value"},
           {"null", "invalid type: null, expected struct BotConfig"},
           {"5", "invalid type: integer `5`, expected struct BotConfig"},
           {"\"x\"", "invalid type: string \"x\", expected struct BotConfig"},
           {"nulx", "expected ident"},
           {"nul", "EOF while parsing a value"},
           {"\xEF\xBB\xBF{}", "expected value"},
           {"{} x", "trailing characters"},
           {"{}{}", "trailing characters"},
           {"{} \r\n", "ok"},
           {"{ \n }", "ok"},
           {R"({"auto_quest": true,})", "trailing comma"},
           {R"({"auto_quest": true "auto_arena": true})", "expected `,` or `}`"},
           {R"({,})", "key must be a string"},
           {R"({"auto_quest": true)", "EOF while parsing an object"},
           {R"({"auto_quest")", "EOF while parsing an object"},
           {R"({"auto_quest" true})", "expected `:`"},
           {R"({"zz": 01})", "invalid number"},
           {"[]", "ok"},
           {"[7, true, []]", "ok"},
           {"[0,]", "trailing comma"},
           {"[0 true]", "expected `,` or `]`"},
           {"[0,", "EOF while parsing a value"},
           {"[0", "EOF while parsing a list"},
           {"[\"x\"]", "invalid type: string \"x\", expected u32"},
           {"[1.5]", "invalid type: floating point `1.5`, expected u32"},
           {"[4294967296]", "invalid value: integer `4294967296`, expected u32"},
           {"[0, null]", "invalid type: null, expected a boolean"},
       }) {
    SCOPED_TRACE(s.text);
    auto r = parse_config(s.text);
    EXPECT_EQ(outcome(r), s.expect);
    if (!r) {
      // The full error text has to tell the line, also for empty input.
      EXPECT_NE(r.error().to_string().find(" at line "), std::string::npos);
    }
  }
  auto short_array = parse_config("[7, true, []]");
  ASSERT_TRUE(short_array);
  // The array is read by position, so 7 is the version and true is schedule_enabled. Settings
  // after the third keep their defaults, as auto_quest shows.
  EXPECT_EQ(short_array->config_version, 7u);
  EXPECT_TRUE(short_array->schedule_enabled);
  EXPECT_EQ(short_array->auto_quest, true);
  // As with the empty object, a version that is not given reads as 0.
  EXPECT_EQ(parse_config("[]")->config_version, 0u);
  // The defaults carry version 10, so giving just that number yields the default record.
  EXPECT_EQ(parse_config("[10]").value(), BotConfig::defaults());

  // Built by hand, without any text, so that the tree reader itself has to refuse a value that is
  // neither object nor array.
  EXPECT_EQ(BotConfig::deserialize_content(json::BufferedValue::boolean(true)).error().message,
            "invalid type: boolean `true`, expected struct BotConfig");
  // The remaining lines repeat the array cases for the tree reader.
  EXPECT_EQ(from_content("[0, 1]").error().message, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(from_content("[]")->config_version, 0u);
  EXPECT_EQ(from_content("[10]").value(), BotConfig::defaults());
}

// The record as an array of its 500 values, in declaration order, as text.
std::string array_text(const BotConfig& c, std::size_t count = kSettingCount, std::string_view extra = "") {
  std::string pretty;
  // The values are taken from the written object in the order of its members, so this helper
  // relies on the writer putting out the keys in declaration order.
  c.to_json_pretty(pretty);
  auto object = json::parse(pretty);
  EXPECT_TRUE(object);
  json::BufferedValue::Array values;
  for (auto& m : object->as_object()) {
    // Values after the first `count` are dropped, which gives a shorter but still valid array.
    if (values.size() < count) values.push_back(std::move(m.value));
  }
  std::string text = json::to_text(json::BufferedValue::array(std::move(values)));
  // Inserted just before the closing bracket. With ", false" the array gains one more element,
  // with "," it ends in a trailing comma.
  if (!extra.empty()) text.insert(text.size() - 1, extra);
  return text;
}

BotConfig sample_record() {
  BotConfig c = BotConfig::defaults();
  // An older version on purpose: it must come back as 7, which shows that reading does not
  // migrate.
  c.config_version = 7;
  c.auto_quest = false;
  // One window with values and one with an empty day list, so that an empty inner list is written
  // and read too.
  c.schedule_windows = {{{0, 6}, 60, 1200}, {{}, 0, 0}};
  c.fortress_max_levels = {{"Wall", 10}, {"Academy", 5}};
  c.ss_speed = ServerStartSpeed::Unlimited;
  c.mount_type = Mount::Cow;
  // The smallest int32_t, written as a subtraction because the literal 2147483648 does not fit an
  // int.
  c.dungeon_min_level_diff = -2147483647 - 1;
  // Has no exact binary form, so it comes back equal only if the writer puts out enough digits.
  c.min_item_boost_percent = 0.1;
  // The largest uint64_t. It would lose its last digits if it passed through a double on the way.
  c.min_gold = 18446744073709551615ull;
  // Holds a two-byte UTF-8 letter, a newline, quotes and braces. The newline and the quotes have
  // to be escaped by the writer and restored by the readers.
  c.guild_info_text = "caf\xC3\xA9\n\"{level}\"";
  c.idle_game_custom_order = {{"Seat", 10}};
  c.active_windows = {{780, 900, 127}};
  c.module_priorities = {BotModule::IdleGame, BotModule::Achievements};
  c.whiteboard_links = {{BotModule::Quest, BotModule::Arena}};
  c.pet_custom_order = {3, 2, 1};
  c.whiteboard_enabled = true;
  return c;
}

// A document far deeper than any record: the text reader refuses it at its first bracket under a
// setting's key and steps over it without recursion under an unknown key; the content reader only ever
// gets values the JSON reader built, which stops at its nesting limit.
TEST(SettingsReaders, DeepDocumentsAreRefusedOrSkipped) {
  // One hundred thousand nested arrays, enough to exhaust the stack of a reader that calls itself
  // once per level.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  auto typed = parse_config(R"({"auto_quest":)" + deep + "}");
  ASSERT_FALSE(typed);
  // Only the start of the message is compared. It shows that the first bracket was judged by its
  // type, before any of the depth was read.
  EXPECT_TRUE(typed.error().message.starts_with("invalid type: sequence")) << typed.error().message;
  // The same text under an unknown key has to be skipped to its matching end, and the record is
  // still read.
  auto skipped = parse_config(R"({"no_such_setting":)" + deep + "}");
  EXPECT_TRUE(skipped) << skipped.error().message;
  // The tree builder does look at the depth and gives up, so the tree reader never receives such a
  // value.
  EXPECT_EQ(json::parse(R"({"auto_quest":)" + deep + "}").error().message, "recursion limit exceeded");
}

// The four readers agree on the same logical record, and the written text reads back equal.
TEST(SettingsReaders, FourReadersAgree) {
  // The defaults and a record with unusual values each go through four ways: object and array, as
  // text and as a tree. Each result is compared with the original record, so a fault in the writer
  // shows up here as well.
  for (const BotConfig& record : {BotConfig::defaults(), sample_record()}) {
    std::string object;
    record.to_json_pretty(object);
    const std::string array = array_text(record);
    EXPECT_EQ(parse_config(object).value(), record);
    EXPECT_EQ(parse_config(array).value(), record);
    EXPECT_EQ(from_content(object).value(), record);
    EXPECT_EQ(from_content(array).value(), record);
  }
  // A short array leaves the rest at the defaults in both array readers.
  const std::string three_hundred = array_text(sample_record(), 300);
  // Starts from the full sample and resets the fields that lie beyond the first 300 settings. The
  // sample's other changed fields lie within them and must be read. Adding or moving keys in the
  // key table can shift a field across that border, and then this list has to follow.
  BotConfig expected = sample_record();
  const BotConfig defaults = BotConfig::defaults();
  expected.idle_game_custom_order = defaults.idle_game_custom_order;
  expected.guild_info_text = defaults.guild_info_text;
  expected.active_windows = defaults.active_windows;
  expected.module_priorities = defaults.module_priorities;
  expected.whiteboard_links = defaults.whiteboard_links;
  expected.pet_custom_order = defaults.pet_custom_order;
  expected.whiteboard_enabled = defaults.whiteboard_enabled;
  EXPECT_EQ(parse_config(three_hundred).value(), expected);
  EXPECT_EQ(from_content(three_hundred).value(), expected);
  // 501 elements: the documented difference between the two inputs.
  const std::string too_long = array_text(BotConfig::defaults(), kSettingCount, ", false");
  // The text reader stops after 500 elements and finds more text where the bracket should be. The
  // tree reader knows the length beforehand and can name it.
  EXPECT_EQ(parse_config(too_long).error().message, "trailing characters");
  EXPECT_EQ(from_content(too_long).error().message, "invalid length 501, expected 500 elements in sequence");
  // After the last setting, a lone comma gets its own message, different from the one for a
  // further element.
  EXPECT_EQ(parse_config(array_text(BotConfig::defaults(), kSettingCount, ",")).error().message,
            "trailing comma");
  // All 500 keys in reverse order read as written.
  std::string pretty;
  sample_record().to_json_pretty(pretty);
  auto reversed = json::parse(pretty);
  ASSERT_TRUE(reversed);
  // Turns the member order around, so the version comes last. The record must come out the same,
  // which shows that no setting depends on another being read before it.
  std::reverse(reversed->as_object().begin(), reversed->as_object().end());
  EXPECT_EQ(parse_config(json::to_text(*reversed)).value(), sample_record());
}

}  // namespace
}  // namespace korva_sf_lib::config
