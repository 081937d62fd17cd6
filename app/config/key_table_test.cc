/*
 * Guards the key table against accidental edits of the key list. It compares totals per kind,
 * looks up each key by its text along with near misses, and spot-checks rows picked from across
 * the table. The numbers are written out by hand, so adding, removing, retyping or moving a key
 * means changing the expectations here as well.
 */
#include "app/config/key_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "app/config/bot_config.h"

namespace korva_sf_lib::config {
namespace {

TEST(KeyTable, CountsPerKindMatchTheRecord) {
  std::map<SettingKind, int> counts;
  // A set, because several keys can share one enumeration: 27 enum keys use 23 types.
  std::set<std::string_view> enums;
  for (const SettingKey& key : setting_keys()) {
    ++counts[key.kind];
    if (key.kind == SettingKind::Enum) enums.insert(key.enum_type);
  }
  EXPECT_EQ(setting_keys().size(), 500u);
  EXPECT_EQ(counts[SettingKind::Bool], 296);
  EXPECT_EQ(counts[SettingKind::U32], 110);
  EXPECT_EQ(counts[SettingKind::U8], 15);
  EXPECT_EQ(counts[SettingKind::U16], 9);
  EXPECT_EQ(counts[SettingKind::U64], 9);
  EXPECT_EQ(counts[SettingKind::I32], 2);
  EXPECT_EQ(counts[SettingKind::F64], 3);
  EXPECT_EQ(counts[SettingKind::Text], 10);
  EXPECT_EQ(counts[SettingKind::TextList], 12);
  EXPECT_EQ(counts[SettingKind::Enum], 27);
  EXPECT_EQ(enums.size(), 23u);
  const int containers = counts[SettingKind::ScheduleWindows] + counts[SettingKind::ActiveWindows] +
                         counts[SettingKind::IdleOrder] + counts[SettingKind::Modules] +
                         counts[SettingKind::ModulePairs] + counts[SettingKind::U32List] +
                         counts[SettingKind::LevelMap];
  // Seven container kinds are summed, so a swap among them passes this line. Together with the
  // counts above, the total is exactly 500.
  EXPECT_EQ(containers, 7);
}

TEST(KeyTable, EveryKeyIsFoundByItsTextAndNothingElse) {
  for (const SettingKey& key : setting_keys()) {
    EXPECT_EQ(field_from_str(key.name), key.index) << key.name;
    std::string longer(key.name);
    // One more byte moves the text to another length's run; for a 40-byte key it goes past the
    // length limit instead.
    longer += ' ';
    EXPECT_EQ(field_from_str(longer), kUnknownField);
    // This also requires that no key equals another key without its last byte. A new pair such as
    // "some_option" and "some_options" would fail here although the lookup is right.
    EXPECT_EQ(field_from_str(key.name.substr(0, key.name.size() - 1)), kUnknownField) << key.name;
  }
  // Near misses in case, spacing and spelling. "use_mannequin" is unknown because the key is
  // spelled "use_manequin", as the lookup of 196 below shows.
  for (std::string_view other : {"", "Auto_quest", "auto_quest ", " auto_quest", "use_mannequin",
                                 "auto_city_guard", "auto_guild_def"}) {
    EXPECT_EQ(field_from_str(other), kUnknownField) << other;
  }
  // Fixed numbers near the start, in the middle and at the end of the list, so a key inserted or
  // removed before them shows up.
  EXPECT_EQ(field_from_str("auto_quest"), 3);
  EXPECT_EQ(field_from_str("use_manequin"), 196);
  EXPECT_EQ(field_from_str("whiteboard_enabled"), 499);
}

// A few telling rows of the table: index, key, kind and width.
TEST(KeyTable, TellingRows) {
  struct Row {
    std::uint16_t index;
    std::string_view name;
    SettingKind kind;
    std::uint8_t bits;
    std::string_view enum_type;
  };
  const Row rows[] = {
      {0, "config_version", SettingKind::U32, 32, ""},
      {2, "schedule_windows", SettingKind::ScheduleWindows, 0, ""},
      {25, "ad_reward_mode", SettingKind::Enum, 0, "AdRewardMode"},
      {52, "fortress_max_levels", SettingKind::LevelMap, 32, ""},
      {132, "townwatch_until_hour", SettingKind::U8, 8, ""},
      {134, "mount_type", SettingKind::Enum, 0, "Mount"},
      {144, "ss_instructor_target", SettingKind::U16, 16, ""},
      {177, "dungeon_min_level_diff", SettingKind::I32, 32, ""},
      {184, "min_item_boost_percent", SettingKind::F64, 64, ""},
      {260, "blacksmith_keep_metal", SettingKind::U64, 64, ""},
      {347, "idle_game_custom_order", SettingKind::IdleOrder, 0, ""},
      {371, "guild_adviser_priority", SettingKind::Text, 0, ""},
      {416, "pet_custom_order", SettingKind::U32List, 32, ""},
      {477, "poll_interval_secs", SettingKind::U64, 64, ""},
      {485, "active_windows", SettingKind::ActiveWindows, 0, ""},
      {497, "module_priorities", SettingKind::Modules, 0, "BotModule"},
      {498, "whiteboard_links", SettingKind::ModulePairs, 0, "BotModule"},
      {499, "whiteboard_enabled", SettingKind::Bool, 0, ""},
  };
  for (const Row& row : rows) {
    // The row's number is used as the position, so the index check also confirms that position and
    // stored index agree.
    const SettingKey& key = setting_keys()[row.index];
    EXPECT_EQ(key.index, row.index);
    EXPECT_EQ(key.name, row.name);
    EXPECT_EQ(key.kind, row.kind) << row.name;
    // The LevelMap and U32List rows expect 32, the width of their elements, while enums, texts and
    // bools expect 0.
    EXPECT_EQ(key.bits, row.bits) << row.name;
    EXPECT_EQ(key.enum_type, row.enum_type) << row.name;
  }
  // Key 134 is mount_type. The game numbers Mount from 1, yet "Cow" stands at position 0, as
  // settings count variants from 0.
  EXPECT_EQ(setting_keys()[134].variants.size(), 4u);
  EXPECT_EQ(setting_keys()[134].variants[0], "Cow");
  // Key 497 is a Modules key rather than an Enum one, but it still carries the BotModule names.
  EXPECT_EQ(setting_keys()[497].variants.size(), 29u);
  EXPECT_EQ(setting_keys()[497].variants[15], "Arena");
}

}  // namespace
}  // namespace korva_sf_lib::config
