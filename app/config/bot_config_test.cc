/*
 * Checks the default settings and their JSON form, starting each time from a fresh default record.
 * One test compares the whole key table with a stored text, others pin chosen defaults and the
 * independence of copies, and the last fills the container fields and inspects the resulting JSON
 * object.
 */
#include "app/config/bot_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/config/golden_testing.h"
#include "app/config/key_table.h"

namespace korva_sf_lib::config {
namespace {

// Every key with its index, kind and default, pinned as one table.
TEST(BotConfig, KeyTableWithDefaultsMatchesGolden) {
  const nlohmann::json defaults = BotConfig::defaults().to_value();
  std::string table;
  for (const SettingKey& key : setting_keys()) {
    // An enum key is listed under the name of its own type, so swapping one enum for another
    // changes the table as well.
    std::string kind(key.kind == SettingKind::Enum ? key.enum_type : kind_name(key.kind));
    table += std::to_string(key.index) + " " + std::string(key.name) + " " + kind + " " +
             defaults.at(std::string(key.name)).dump() + "\n";
  }
  testing::expect_golden("keys.txt", table);
}

TEST(BotConfig, DefaultsHoldVersionTextsAndPetOrder) {
  const BotConfig c = BotConfig::defaults();
  EXPECT_EQ(c.config_version, 10u);
  EXPECT_EQ(c.guild_found_name, "Korva {world}");
  EXPECT_EQ(c.guild_info_text, "Recruiting. Active players welcome.");
  EXPECT_EQ(c.guild_adviser_priority, "safety");
  EXPECT_EQ(c.mount_type, Mount::Dragon);
  EXPECT_EQ(c.dungeon_min_level_diff, -1);
  EXPECT_EQ(c.min_item_boost_percent, 5.0);
  EXPECT_TRUE(c.schedule_windows.empty());
  EXPECT_TRUE(c.fortress_max_levels.empty());

  ASSERT_EQ(c.pet_custom_order.size(), 100u);
  // The first ten entries cover k = 20 and k = 19, five rows each: 20 + 20 * 4 gives the 100.
  EXPECT_EQ(std::vector<std::uint32_t>(c.pet_custom_order.begin(), c.pet_custom_order.begin() + 10),
            (std::vector<std::uint32_t>{20, 40, 60, 80, 100, 19, 39, 59, 79, 99}));
  EXPECT_EQ(std::vector<std::uint32_t>(c.pet_custom_order.end() - 10, c.pet_custom_order.end()),
            (std::vector<std::uint32_t>{2, 22, 42, 62, 82, 1, 21, 41, 61, 81}));
  // A hundred distinct values with least 1 and greatest 100 leave no gap, so the order is a
  // permutation of 1 to 100.
  std::set<std::uint32_t> seen(c.pet_custom_order.begin(), c.pet_custom_order.end());
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(*seen.begin(), 1u);
  EXPECT_EQ(*seen.rbegin(), 100u);
}

TEST(BotConfig, CopiesAreIndependent) {
  BotConfig a = BotConfig::defaults();
  BotConfig b = a;
  b.worthwhile_events.push_back("x");
  // An element is overwritten as well as one appended, so a list shared between the copies would
  // show in `a`.
  b.pet_custom_order[0] = 7;
  EXPECT_TRUE(a.worthwhile_events.empty());
  EXPECT_EQ(a.pet_custom_order[0], 20u);
  EXPECT_NE(a, b);
}

TEST(BotConfigValue, SortedMembersAndContainerShapes) {
  BotConfig c = BotConfig::defaults();
  // The two window lists differ in shape: here the days are a list of numbers, while an active
  // window packs them into one number, 127 having the seven lowest bits set.
  c.schedule_windows.push_back({{0, 1, 2, 3, 4, 5, 6}, 780, 900});
  c.active_windows.push_back({780, 900, 127});
  // Given with Wall first; the output is expected with Academy first, by name.
  c.fortress_max_levels = {{"Wall", 10}, {"Academy", 5}};
  c.whiteboard_links.push_back({BotModule::Quest, BotModule::Arena});
  c.module_priorities = {BotModule::CityGuard, BotModule::Arena};
  c.idle_game_custom_order.push_back({"Seat", 10});
  // JSON has no NaN, so the value is expected to come out as null.
  c.equip_gems_replace_min_diff = std::numeric_limits<double>::quiet_NaN();
  // Five thousand million does not fit in 32 bits, so a narrowed field would fail the check below.
  c.min_gold = 5000000000ull;

  const nlohmann::json v = c.to_value();
  EXPECT_EQ(v.size(), 500u);
  EXPECT_EQ(v.begin().key(), "achievement_engine_enabled");
  EXPECT_EQ((--v.end()).key(), "worthwhile_events");
  EXPECT_EQ(v["schedule_windows"].dump(), R"([{"days":[0,1,2,3,4,5,6],"end_min":900,"start_min":780}])");
  EXPECT_EQ(v["active_windows"].dump(), R"([{"days":127,"end_min":900,"start_min":780}])");
  EXPECT_EQ(v["fortress_max_levels"].dump(), R"({"Academy":5,"Wall":10})");
  EXPECT_EQ(v["whiteboard_links"].dump(), R"([["Quest","Arena"]])");
  EXPECT_EQ(v["module_priorities"].dump(), R"(["CityGuard","Arena"])");
  EXPECT_EQ(v["idle_game_custom_order"].dump(), R"([{"building":"Seat","level":10}])");
  EXPECT_TRUE(v["equip_gems_replace_min_diff"].is_null());
  // The default is -1, so it must be stored as a signed integer and not as a float or unsigned
  // number.
  EXPECT_TRUE(v["dungeon_min_level_diff"].is_number_integer());
  EXPECT_FALSE(v["dungeon_min_level_diff"].is_number_unsigned());
  EXPECT_TRUE(v["min_gold"].is_number_unsigned());
  EXPECT_EQ(v["min_gold"].get<std::uint64_t>(), 5000000000ull);
  EXPECT_EQ(v["mount_type"], "Dragon");
  EXPECT_EQ(v["ad_reward_mode"], "Off");
}

}  // namespace
}  // namespace korva_sf_lib::config
