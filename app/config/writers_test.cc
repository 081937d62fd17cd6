/*
 * Checks both written forms of the settings record, mostly by exact text. Whole default records
 * are compared with golden files, while the other tests change a few settings and look for
 * fragments or single member lines in the pretty text. Because indentation, commas and line breaks
 * are part of the expected strings, a change in layout fails here even when the JSON stays
 * equivalent.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "app/config/bot_config.h"
#include "app/config/golden_testing.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::config {
namespace {

std::string pretty(const BotConfig& c) {
  std::string out;
  c.to_json_pretty(out);
  return out;
}

// The member line of `key` in the pretty text (without its indentation).
std::string line_of(const std::string& text, const std::string& key) {
  // The newline and exactly two spaces restrict the match to top-level members, as nested ones are
  // indented further. The closing quote stops a key from matching a longer one that begins with
  // it.
  const auto at = text.find("\n  \"" + key + "\"");
  if (at == std::string::npos) return "";
  // Skips the newline and the two spaces, so the result starts at the key's opening quote.
  const auto start = at + 3;
  // Stops at the first line break, so a non-empty container yields only its opening line, and a
  // trailing comma is included.
  return text.substr(start, text.find('\n', start) - start);
}

TEST(SettingsWriters, DefaultRecordGoldens) {
  const BotConfig c = BotConfig::defaults();
  testing::expect_golden("default_pretty.json", pretty(c));
  // The value form has no text of its own, so it is rendered with to_text before the comparison.
  testing::expect_golden("default_value.json",
                         korva_sf_core::json::to_text(c.to_value(), korva_sf_core::json::Style::Pretty));
}

TEST(SettingsWriters, PrettyLayoutOfTheDefaultRecord) {
  const std::string text = pretty(BotConfig::defaults());
  EXPECT_TRUE(text.starts_with(
      "{\n  \"config_version\": 10,\n  \"schedule_enabled\": false,\n  \"schedule_windows\": [],\n"));
  // The last member has no comma, and nothing follows the closing brace, not even a newline.
  EXPECT_TRUE(text.ends_with("\n  \"whiteboard_enabled\": false\n}"));
  // A whole-numbered double keeps its ".0", which sets it apart from an integer setting.
  EXPECT_EQ(line_of(text, "min_item_boost_percent"), "\"min_item_boost_percent\": 5.0,");
  EXPECT_EQ(line_of(text, "dungeon_min_level_diff"), "\"dungeon_min_level_diff\": -1,");
  EXPECT_EQ(line_of(text, "ss_guild_name"), "\"ss_guild_name\": \"\",");
  // An empty map stays on one line, whereas the non-empty list below breaks after its bracket.
  EXPECT_EQ(line_of(text, "fortress_max_levels"), "\"fortress_max_levels\": {},");
  EXPECT_EQ(line_of(text, "pet_custom_order"), "\"pet_custom_order\": [");
}

TEST(SettingsWriters, ContainersInTextForm) {
  BotConfig c = BotConfig::defaults();
  c.active_windows = {{780, 900, 127}};
  // The second window has no days, to check that an empty list nested in a record is also written
  // as [] on one line.
  c.schedule_windows = {{{0, 1, 2, 3, 4, 5, 6}, 780, 900}, {{}, 0, 0}};
  // Given with Wall first but expected with Academy first: the map is written in name order, not
  // in the order of insertion.
  c.fortress_max_levels = {{"Wall", 10}, {"Academy", 5}};
  c.whiteboard_links = {{BotModule::Quest, BotModule::Arena}};
  c.module_priorities = {BotModule::CityGuard, BotModule::Arena};
  c.idle_game_custom_order = {{"Seat", 10}};
  const std::string text = pretty(c);
  EXPECT_NE(text.find("  \"active_windows\": [\n    {\n      \"start_min\": 780,\n      \"end_min\": 900,\n"
                      "      \"days\": 127\n    }\n  ],\n"),
            std::string::npos);
  EXPECT_NE(text.find("  \"schedule_windows\": [\n    {\n      \"days\": [\n        0,\n"),
            std::string::npos);
  EXPECT_NE(text.find("    {\n      \"days\": [],\n      \"start_min\": 0,\n      \"end_min\": 0\n    }\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"fortress_max_levels\": {\n    \"Academy\": 5,\n    \"Wall\": 10\n  },"),
            std::string::npos);
  EXPECT_NE(text.find("\"whiteboard_links\": [\n    [\n      \"Quest\",\n      \"Arena\"\n    ]\n  ],"),
            std::string::npos);
  EXPECT_NE(text.find("\"module_priorities\": [\n    \"CityGuard\",\n    \"Arena\"\n  ],"),
            std::string::npos);
  EXPECT_NE(
      text.find("\"idle_game_custom_order\": [\n    {\n      \"building\": \"Seat\",\n      \"level\": 10\n"),
      std::string::npos);
}

TEST(SettingsWriters, TextsAndFloats) {
  struct Case {
    double value;
    const char* written;
  };
  // Covers a plain fraction, a whole number, both kinds of non-finite value, and 1e20, which is
  // written with an exponent and without ".0".
  for (const Case& tc :
       {Case{2.5, "2.5"}, Case{5.0, "5.0"}, Case{std::numeric_limits<double>::quiet_NaN(), "null"},
        Case{std::numeric_limits<double>::infinity(), "null"}, Case{1e20, "1e20"}}) {
    BotConfig c = BotConfig::defaults();
    c.equip_gems_replace_min_diff = tc.value;
    EXPECT_EQ(line_of(pretty(c), "equip_gems_replace_min_diff"),
              std::string("\"equip_gems_replace_min_diff\": ") + tc.written + ",");
  }
  BotConfig c = BotConfig::defaults();
  c.guild_info_text = "line\nnext \"q\" \\ caf\xC3\xA9 /\x01";
  // The largest 64-bit unsigned value; a detour through double would round it up to
  // 18446744073709551616.
  c.min_gold = 18446744073709551615ull;
  const std::string text = pretty(c);
  EXPECT_EQ(line_of(text, "guild_info_text"),
            "\"guild_info_text\": \"line\\nnext \\\"q\\\" \\\\ caf\xC3\xA9 /\\u0001\",");
  EXPECT_EQ(line_of(text, "min_gold"), "\"min_gold\": 18446744073709551615,");
}

}  // namespace
}  // namespace korva_sf_lib::config
