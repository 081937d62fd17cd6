/*
 * Checks the settings page description against the key table, the default record and fixed
 * expected counts, so a change to the stored document or to the keys shows up as a failing test.
 * Tests of the stored document mostly read one shared English answer from layout_en, while the
 * tests of odd or broken input write a small document as text, pack it with gzip and hand it to
 * settings_layout_from. For translations, english_texts gathers what must be translated,
 * kept_parts splits a text into the pieces that must survive, and dictionary_problems compares
 * both sides. The shared answer is const, so the tests may run in any order.
 */
#include "app/config/settings_layout.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/bot_config.h"
#include "app/config/key_table.h"
#include "core/json/reader.h"

namespace korva_sf_lib::config {
namespace {

// One gzip member of the given text.
std::string gzip(std::string_view text) {
  // The braces zero the struct: deflateInit2 reads zalloc, zfree and opaque, and null there
  // selects zlib's own allocator.
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound must follow deflateInit2, since the bound depends on the chosen settings and
  // wrapper. With at least that much room one deflate call can finish the whole stream, so no
  // output loop is needed.
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  // zlib declares next_in without const by default, but deflate only reads the input, so casting
  // const away changes nothing in the text.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END means the trailer is written too; Z_OK here would mean the output buffer was too
  // small and the member incomplete.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case, so it is cut to the bytes written; otherwise zero
  // bytes would trail the member.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds the answer on the first call and returns the same object afterwards. English has no
// dictionary, because its texts are the keys of the others, so "text" is empty here and the labels
// in "fields" are the English ones. A failure is reported once, in the test that asks first, and
// an empty object is kept in place of the answer.
const nlohmann::json& layout_en() {
  static const nlohmann::json doc = [] {
    auto answer = settings_layout("en");
    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on an answer that holds a value. The same pattern is used throughout these tests.
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? *answer : nlohmann::json::object();
  }();
  return doc;
}

// The keys that the page does not show: each must have neither a field nor a place in a section.
// To show one of them, remove it here, give it a field and a section in the stored document, and
// adjust the counts in the tests below.
const std::set<std::string> kHidden = {"config_version",
                                       "schedule_windows",
                                       "auto_ad_reward",
                                       "world_boss_max_mushroom_spend",
                                       "guild_fights_attack",
                                       "guild_fights_def",
                                       "guild_fights_raid",
                                       "auto_fortress_upgrade_soldier",
                                       "auto_fortress_upgrade_archer",
                                       "auto_fortress_upgrade_mage",
                                       "auto_arena_simulate",
                                       "auto_buy_potions",
                                       "skip_quests_hourglass_minutes",
                                       "event_priority_mode",
                                       "event_ending_threshold_mins",
                                       "worthwhile_events",
                                       "dungeon_priority",
                                       "equip_mannequin",
                                       "equip_gems_manual_selection",
                                       "gem_ratio_main",
                                       "gem_ratio_strength",
                                       "gem_ratio_dexterity",
                                       "gem_ratio_constitution",
                                       "gem_ratio_intelligence",
                                       "gem_ratio_luck",
                                       "gem_ratio_black",
                                       "gem_ratio_dynamic",
                                       "sell_worst_first",
                                       "buy_dungeon_keys",
                                       "buy_pet_eggs",
                                       "use_mush_for_browse_bottles",
                                       "toilet_sell",
                                       "fortress_attack_min_loot_per_soldier",
                                       "fortress_custom_order",
                                       "underworld_custom_order",
                                       "idle_game_custom_order",
                                       "arena_favorite_chars",
                                       "arena_never_attack",
                                       "scrapbook_scan_arena_opponents",
                                       "scrapbook_early_game_priority",
                                       "hof_names_storage",
                                       "hof_names_max_mb",
                                       "hof_names_keep_days",
                                       "achievement_track_locations",
                                       "smart_early_game",
                                       "early_game_max_level",
                                       "early_game_force_scrapbook",
                                       "early_game_auto_unlock_features",
                                       "early_game_buy_beer",
                                       "early_game_spin_wheel",
                                       "pet_custom_order",
                                       "dungeon_save_fight_report",
                                       "underworld_attack_favorite_chars",
                                       "start_guild_raid_datetime",
                                       "guild_fights_favorite_guilds",
                                       "legendary_dungeon_trace",
                                       "quest_priority",
                                       "arena_target",
                                       "active_hours_start",
                                       "active_hours_end",
                                       "active_windows",
                                       "notify_discord_webhook",
                                       "notify_telegram_token",
                                       "notify_telegram_chat",
                                       "module_priorities",
                                       "whiteboard_links"};

TEST(SettingsLayout, AnswerHasTheDocumentWithoutDictionaries) {
  const nlohmann::json& doc = layout_en();
  std::vector<std::string> members;
  // nlohmann::json keeps object members sorted by name, so the expected list is alphabetical and
  // says nothing about the order in the stored document.
  for (const auto& [name, value] : doc.items())
    members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"fields", "groups", "hinweis", "language", "sections", "tabs",
                                               "text"}));
  EXPECT_TRUE(doc["hinweis"].is_string());
  EXPECT_EQ(doc["groups"], nlohmann::json({"Start", "Playing", "Building", "Equipment", "Money", "The app"}));
  // The same total results from adding up the section column of the tab table in the next test.
  EXPECT_EQ(doc["sections"].size(), 93u);
  // A braced list whose elements are all pairs starting with a string becomes an object, while the
  // four plain strings under "keys" become an array. The key order inside a section is therefore
  // compared as well.
  EXPECT_EQ(doc["sections"][0], nlohmann::json({{"tab", "mushrooms"},
                                                {"title", "The limits"},
                                                {"keys",
                                                 {"min_mushrooms", "mushroom_budget_enabled",
                                                  "mushroom_budget_amount", "mushroom_budget_period"}}}));
  // The nine mushroom sections, then the whiteboard, then the general tab.
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(doc["sections"][i]["tab"], "mushrooms") << i;
  EXPECT_EQ(doc["sections"][9]["tab"], "whiteboard");
  EXPECT_EQ(doc["sections"][10]["tab"], "general");
}

TEST(SettingsLayout, TabsWithTheirSectionsAndKeys) {
  // One expected tab: the first three members are compared with the document's tab entry, the last
  // two with totals counted from the sections that name the tab.
  struct Tab {
    const char* id;
    const char* label;
    const char* group;
    int sections;
    int keys;
  };
  // The order is compared too, since row i is held against tab i of the document. The section
  // column adds up to 93 and the key column to 434, the totals that the other tests expect, so
  // moving a key between tabs changes two rows and no total.
  const Tab tabs[] = {
      {"general", "General", "Start", 9, 33},
      {"mushrooms", "Mushrooms (real money)", "Money", 9, 46},
      {"serverStart", "Server Start", "Start", 3, 23},
      {"tavern", "Tavern & Quests", "Playing", 5, 22},
      {"arena", "Arena & Scrapbook", "Playing", 5, 28},
      {"arenaManager", "Arena Manager", "Playing", 3, 15},
      {"dungeon", "Dungeons", "Playing", 2, 9},
      {"legendary", "Legendary Dungeon", "Playing", 2, 12},
      {"worldboss", "World Boss", "Playing", 1, 4},
      {"hellevator", "Hellevator", "Playing", 1, 7},
      {"fortress", "Fortress", "Building", 7, 34},
      {"underworld", "Underworld", "Building", 4, 17},
      {"guild", "Guild", "Building", 7, 31},
      {"pets", "Pets", "Building", 3, 17},
      {"shop", "Shop & Merchants", "Equipment", 9, 38},
      {"equipment", "Equipment & Gems", "Equipment", 5, 27},
      {"blacksmith", "Blacksmith", "Equipment", 3, 12},
      {"witch", "Witch", "Equipment", 1, 1},
      {"runes", "Runes", "Equipment", 1, 2},
      {"skills", "Skills", "Equipment", 4, 19},
      {"ads", "Advertisements", "The app", 1, 4},
      {"models", "Learned models", "The app", 0, 0},
      {"notifications", "Notifications", "The app", 1, 7},
      {"extras", "Extras", "The app", 5, 18},
      {"whiteboard", "Whiteboard", "The app", 1, 1},
      {"humanizer", "Humanizer", "The app", 1, 7},
      {"performance", "Performance", "The app", 0, 0},
      {"system", "System", "The app", 0, 0},
  };
  const nlohmann::json& doc = layout_en();
  // Must stop the test on a mismatch, because the loop below uses the table's indices on the
  // document's array.
  ASSERT_EQ(doc["tabs"].size(), std::size(tabs));
  std::map<std::string, std::pair<int, int>> counted;
  for (const auto& section : doc["sections"]) {
    // The binding refers to the pair inside the map, which operator[] creates as {0, 0} at a tab's
    // first section, so both additions land in the map.
    auto& [sections, keys] = counted[section["tab"].get<std::string>()];
    ++sections;
    keys += static_cast<int>(section["keys"].size());
  }
  // 25 tabs have sections: a 26th would name a tab that is not in the list.
  EXPECT_EQ(counted.size(), 25u);
  for (std::size_t i = 0; i < std::size(tabs); ++i) {
    const Tab& want = tabs[i];
    EXPECT_EQ(doc["tabs"][i],
              nlohmann::json({{"id", want.id}, {"label", want.label}, {"group", want.group}}));
    // For a tab without sections, such as "models", operator[] inserts {0, 0}, which is just what
    // the table expects. These insertions also make the map grow, so its size has to be checked
    // before this loop.
    EXPECT_EQ(counted[want.id], std::make_pair(want.sections, want.keys)) << want.id;
  }
}

// The kind a key's field must have, from the key's type.
std::string kind_for(const SettingKey& key) {
  // Decided by name before the switch, so the kind that the key table gives this key has no
  // influence on the expected field.
  if (key.name == "guild_adviser_priority") return "select";
  switch (key.kind) {
    case SettingKind::Bool:
      return "toggle";
    case SettingKind::U8:
    case SettingKind::U16:
    case SettingKind::U32:
    case SettingKind::U64:
    case SettingKind::I32:
    case SettingKind::F64:
      return "slider";
    case SettingKind::Enum:
      return "select";
    case SettingKind::Text:
      return "text";
    case SettingKind::TextList:
      // A list of texts normally becomes a choice of entries to exclude, as for fortress_exclude;
      // this one list is typed in as free text.
      return key.name == "fortress_protect_chars" ? "text" : "exclude";
    case SettingKind::LevelMap:
      return "caps";
    default:
      // No field is expected to have this kind, so a shown key of any kind not listed above fails
      // the comparison and its name appears in the message.
      return "(no field)";
  }
}

// Walks the key table rather than the fields, so a key that is neither hidden nor shown is found
// by name. Fields that belong to no key are caught by the totals instead: 434 fields exist, and
// the kinds counted for real keys also add up to 434.
TEST(SettingsLayout, EveryShownKeyHasOneFieldInOneSection) {
  const nlohmann::json& doc = layout_en();
  const nlohmann::json& fields = doc["fields"];
  EXPECT_EQ(fields.size(), 434u);
  // Counts how often each key is listed over all sections, so a key placed twice shows up as 2.
  std::map<std::string, int> placed;
  for (const auto& section : doc["sections"]) {
    for (const auto& key : section["keys"])
      ++placed[key.get<std::string>()];
  }
  std::map<std::string, int> kinds;
  for (const SettingKey& key : setting_keys()) {
    const std::string name(key.name);
    if (kHidden.count(name)) {
      EXPECT_FALSE(fields.contains(name)) << name;
      // Uses count() rather than operator[], which would insert the hidden name and falsify the
      // size of the map checked after the loop.
      EXPECT_EQ(placed.count(name), 0u) << name;
      continue;
    }
    // Must stop the test here, since operator[] on a const json object requires the member to
    // exist.
    ASSERT_TRUE(fields.contains(name)) << name;
    // A shown key that no section lists is inserted with 0 by operator[] and fails here.
    EXPECT_EQ(placed[name], 1) << name;
    const nlohmann::json& field = fields[name];
    EXPECT_EQ(field["kind"], kind_for(key)) << name;
    EXPECT_TRUE(field["label"].is_string() && !field["label"].get<std::string>().empty()) << name;
    ++kinds[field["kind"].get<std::string>()];
  }
  // 66 hidden and 434 shown keys make up the 500 fields, numbered 0 to 499.
  EXPECT_EQ(kHidden.size(), 66u);
  EXPECT_EQ(placed.size(), 434u) << "a section names a key without a field";
  // 269 + 130 + 25 + 6 + 3 + 1 = 434, one kind for each shown key.
  EXPECT_EQ(kinds,
            (std::map<std::string, int>{
                {"toggle", 269}, {"slider", 130}, {"select", 25}, {"text", 6}, {"exclude", 3}, {"caps", 1}}));
}

TEST(SettingsLayout, SlidersDescriptionsAndTheUnavailableText) {
  const nlohmann::json& fields = layout_en()["fields"];
  const nlohmann::json defaults = BotConfig::defaults().to_value();
  std::map<std::string, int> units;
  std::map<std::string, int> slider_types;
  int with_desc = 0;
  int with_unit = 0;
  for (const auto& [name, field] : fields.items()) {
    // Counted before the slider check below, so the total covers fields of every kind, unlike the
    // units, which are counted for sliders only.
    if (field.contains("desc")) ++with_desc;
    // Compares two truth values, so it fails both when the one named field loses its text and when
    // another field gains one.
    EXPECT_EQ(field.contains("unavailable"), name == "world_boss_use_mushrooms") << name;
    if (field["kind"] != "slider") {
      EXPECT_FALSE(field.contains("min") || field.contains("unit")) << name;
      continue;
    }
    // The three numbers must be integers before they are read as long below: get<long>() throws on
    // a text and silently cuts off a fraction.
    ASSERT_TRUE(field["min"].is_number_integer() && field["max"].is_number_integer() &&
                field["step"].is_number_integer())
        << name;
    EXPECT_LT(field["min"].get<long>(), field["max"].get<long>()) << name;
    EXPECT_GT(field["step"].get<long>(), 0) << name;
    // The steps counted from the minimum must land exactly on the maximum, or the highest value
    // could not be set. For min_mushrooms, (500 - 0) % 5 is 0.
    EXPECT_EQ((field["max"].get<long>() - field["min"].get<long>()) % field["step"].get<long>(), 0) << name;
    // field_from_str turns the name into the key's number, which is also its position in
    // setting_keys().
    const SettingKey& key = setting_keys()[field_from_str(name)];
    ++slider_types[std::string(kind_name(key.kind))];
    // Only signed keys may have a slider that goes below zero.
    if (key.kind != SettingKind::I32) {
      EXPECT_GE(field["min"].get<long>(), 0) << name;
    }
    // The maximum must fit the key's width: with 8 bits the limit is 1L << 8 = 256, so 255 is the
    // highest maximum allowed. Wider keys are left out because shifting a 64-bit long by 64 is
    // undefined.
    if (key.bits < 64) {
      EXPECT_LT(field["max"].get<long>(), 1L << key.bits) << name;
    }
    // The page must be able to show the value a new character starts with.
    const double start = defaults[name].get<double>();
    // Both sides are compared as double, so integer and floating point keys go through the same
    // check.
    EXPECT_GE(start, field["min"].get<double>()) << name;
    EXPECT_LE(start, field["max"].get<double>()) << name;
    if (field.contains("unit")) {
      ++with_unit;
      ++units[field["unit"].get<std::string>()];
    }
  }
  EXPECT_EQ(with_desc, 414);
  EXPECT_EQ(with_unit, 56);
  std::set<std::string> unit_texts;
  for (const auto& [unit, n] : units)
    unit_texts.insert(unit);
  // Units are compared byte for byte, and a leading space is part of the unit: "min" and " min"
  // are two entries, as are "%" and " %". A new spelling of a known unit therefore fails here.
  EXPECT_EQ(unit_texts, (std::set<std::string>{"min", " lvl", "%", "m", "/min", "h", "s", " min", " %",
                                               " floors left", " h", " fruits", "ms"}));
  // 94 + 13 + 9 + 9 + 2 + 3 = 130, the number of sliders counted in the previous test.
  EXPECT_EQ(slider_types, (std::map<std::string, int>{{std::string(kind_name(SettingKind::U32)), 94},
                                                      {std::string(kind_name(SettingKind::U8)), 13},
                                                      {std::string(kind_name(SettingKind::U16)), 9},
                                                      {std::string(kind_name(SettingKind::U64)), 9},
                                                      {std::string(kind_name(SettingKind::I32)), 2},
                                                      {std::string(kind_name(SettingKind::F64)), 3}}));

  const nlohmann::json& reserve = fields["min_mushrooms"];
  // The description is taken from the field itself, which leaves its wording open, while the
  // comparison of the whole object still rejects any additional member, such as a unit.
  EXPECT_EQ(reserve, nlohmann::json({{"kind", "slider"},
                                     {"min", 0},
                                     {"max", 500},
                                     {"step", 5},
                                     {"label", "Always Keep (reserve)"},
                                     {"desc", reserve["desc"]}}));
  EXPECT_EQ(fields["fortress_build_skip_time"]["max"], 1440);
  EXPECT_EQ(fields["fortress_build_skip_time"]["step"], 30);
  EXPECT_EQ(fields["fortress_build_skip_time"]["unit"], "min");
  EXPECT_EQ(fields["guild_invite_level_spread"]["max"], 200);
  EXPECT_EQ(fields["guild_invite_level_spread"]["unit"], " lvl");
  EXPECT_EQ(fields["world_boss_use_mushrooms"]["unavailable"],
            "Not available: the bot only ever buys catapult upgrades with resources, never with mushrooms.");
}

TEST(SettingsLayout, OptionsOfTheChoiceFields) {
  // Shared by fortress_exclude and fortress_max_levels, which must offer the same buildings in the
  // same order.
  const std::vector<std::string> fortress = {"Fortress",   "LaborersQuarters", "WoodcuttersHut", "Quarry",
                                             "GemMine",    "Academy",          "ArcheryGuild",   "Barracks",
                                             "MagesTower", "Treasury",         "Smithy",         "Wall"};
  const std::vector<std::string> order = {"Even", "Custom", "Harvomint", "Quillbay"};
  const std::vector<std::string> restriction = {"Everything", "EpicAndLegendary", "OnlyLegendary"};
  // The expected values of every field that has options, in the order the page offers them. The 29
  // entries are the 25 select fields, the 3 exclude fields and the one caps field.
  const std::map<std::string, std::vector<std::string>> want = {
      {"mushroom_budget_period", {"Weekly", "Daily"}},
      {"guild_adviser_priority", {"safety", "balanced", "honour"}},
      {"gear_compare_mode", {"Full", "NoUpgrades", "BaseOnly"}},
      {"equip_restriction_player", restriction},
      {"equip_restriction_companion", restriction},
      {"skill_type", {"Auto", "Universal", "UniversalDungeon", "Ratio", "Simulation"}},
      {"gem_value_mode", {"Automatic", "Manual", "Disabled"}},
      {"mount_type", {"Cow", "Horse", "Tiger", "Dragon"}},
      {"tavern_inventory_full", {"Wait", "Ignore", "DoCityguard", "DoCityguardIfMirror"}},
      {"quest_smart_primary", {"Xp", "Gold"}},
      {"quest_smart_secondary", {"Gold", "Time", "Xp"}},
      {"expedition_preference", {"Short", "Long", "Type"}},
      {"expedition_strategy", {"Heroism", "Gold"}},
      {"fortress_building_order", order},
      {"underworld_building_order", order},
      {"ss_speed", {"Free", "Capped", "Unlimited"}},
      {"ss_guild_mode", {"WaitThenFound", "JoinMyself", "FoundNow"}},
      {"calendar_collect_type", {"None", "All", "XP", "Mushroom", "XPPlus"}},
      {"idle_game_build_strategy", {"Cheapest", "RushImportantLevels", "Days20", "Days5AndLate", "Custom"}},
      {"idle_game_sacrifice_strategy",
       {"StaticAmount", "IncreasingAmount", "ToiletCycles", "ShareOfBanked", "EverySoOften"}},
      {"ad_reward_mode", {"Off", "Normal"}},
      {"arena_mode", {"None", "Suggestions", "Favorized", "FavorizedRows", "Scrapbook"}},
      {"pets_feed_mode", {"None", "LowestLevel", "HighestLevel", "HighestIndex", "PriorityList"}},
      {"pet_juice_priority", {"FeedFirst", "JuiceFirst"}},
      {"underworld_attack_mode", {"None", "Suggestions", "Favorized"}},
      {"fortress_exclude", fortress},
      {"fortress_max_levels", fortress},
      {"underworld_exclude",
       {"HeartOfDarkness", "Gate", "GoldPit", "SoulExtractor", "GoblinPit", "TortureChamber",
        "GladiatorTrainer", "TrollBlock", "Adventuromatic", "Keeper"}},
      {"idle_game_exclude",
       {"Seat", "PopcornStand", "ParkingLot", "Trap", "Drinks", "DeadlyTrap", "VIPSeat", "Snacks",
        "StrayingMonsters", "Toilet"}},
  };
  const nlohmann::json& fields = layout_en()["fields"];
  int with_options = 0;
  for (const auto& [name, field] : fields.items()) {
    if (!field.contains("options")) {
      // Catches a field that should have options but lost them; without this check only the final
      // count would be off, with no name in the message.
      EXPECT_EQ(want.count(name), 0u) << name;
      continue;
    }
    ++with_options;
    // Must stop the test for an unexpected field, since want.at(name) below would throw.
    ASSERT_EQ(want.count(name), 1u) << name;
    // Only the exclude and caps fields carry an icon beside each option; the select fields have
    // value and label alone.
    const bool icons = field["kind"] == "exclude" || field["kind"] == "caps";
    std::vector<std::string> values;
    for (const auto& option : field["options"]) {
      values.push_back(option["value"].get<std::string>());
      EXPECT_TRUE(option["label"].is_string()) << name;
      EXPECT_EQ(option.contains("icon"), icons) << name;
      // With "value", "label" and perhaps "icon" checked above, the exact size leaves no room for
      // any other member.
      EXPECT_EQ(option.size(), icons ? 3u : 2u) << name;
    }
    // Comparing vectors makes the order count as well as the content.
    EXPECT_EQ(values, want.at(name)) << name;
  }
  // Every field counted here was found in the table under its own name, so reaching 29 also proves
  // that no entry of the table was left unmatched.
  EXPECT_EQ(with_options, 29);
  EXPECT_EQ(fields["mushroom_budget_period"]["options"],
            nlohmann::json::parse(
                R"([{"value": "Weekly", "label": "Per week"}, {"value": "Daily", "label": "Per day"}])"));
  const auto& presets = fields["fortress_building_order"]["options"];
  // The stored value is one word, "Harvomint", while the label has a space. Positions 2 and 3
  // follow "Even" and "Custom" in the order list above.
  EXPECT_EQ(presets[2]["label"], "Harvo Mint");
  EXPECT_EQ(presets[3]["label"], "Quill Bay");
}

TEST(SettingsLayout, LanguageIsMatchedExactly) {
  // "DE" and "de " come close to "de", which has a dictionary, and must still get none: neither
  // case nor spaces are normalised. The empty code is answered like any other unknown one.
  for (std::string_view language : {"en", "", "DE", "de ", "xx"}) {
    auto answer = settings_layout(language);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["language"].get<std::string>(), language);
    EXPECT_EQ((*answer)["text"], nlohmann::json::object()) << language;
    EXPECT_FALSE(answer->contains("texte"));
    // The language affects only "language" and "text"; the fields stay in English, and their texts
    // serve as keys into the dictionary.
    EXPECT_EQ((*answer)["fields"], layout_en()["fields"]);
  }
}

// Every English text of the document: group names, tab labels, section titles, and the labels,
// descriptions, option labels and unavailable texts of the fields.
std::set<std::string> english_texts(const nlohmann::json& doc) {
  // A set, because dictionaries are keyed by the English text: a label used by several fields
  // needs one translation and is counted once.
  std::set<std::string> texts;
  for (const auto& group : doc["groups"])
    texts.insert(group.get<std::string>());
  for (const auto& tab : doc["tabs"])
    texts.insert(tab["label"].get<std::string>());
  for (const auto& section : doc["sections"])
    texts.insert(section["title"].get<std::string>());
  for (const auto& [name, field] : doc["fields"].items()) {
    // "desc" and "unavailable" are optional, so each member is tested before it is read.
    for (const char* member : {"label", "desc", "unavailable"}) {
      if (field.contains(member)) texts.insert(field[member].get<std::string>());
    }
    // For a field without options, value() returns the empty array and the loop does nothing.
    for (const auto& option : field.value("options", nlohmann::json::array())) {
      texts.insert(option["label"].get<std::string>());
    }
  }
  return texts;
}

// The languages of the document, in the order of its dictionaries.
const char* const kLanguages[] = {"de", "pl", "cs", "ru", "zh", "ja", "it", "fr", "es",    "pt", "hu", "sk",
                                  "nl", "da", "sv", "nb", "fi", "ro", "tr", "el", "hr",    "sl", "sr", "uk",
                                  "lt", "et", "bg", "lv", "ko", "th", "id", "hi", "zh-tw", "tl", "vi"};

// The parts of a text that a translation must keep: its placeholders such as {name} (no more, no fewer),
// its numbers and the names that no language translates (a translation may add a number, as "1日" for
// "per day"), and its line breaks.
struct KeptParts {
  // Multisets keep repetitions: "{world}, {name}, {name}." holds {name} twice and so differs from
  // a text that has it once.
  std::multiset<std::string> placeholders;
  std::multiset<std::string> numbers;
  std::multiset<std::string> names;
  int line_breaks = 0;
};

// Scans byte by byte for placeholders, numbers and line breaks, then searches the whole text again
// for the names. This works on UTF-8 without decoding, because the bytes of a multi-byte character
// never equal an ASCII digit, brace or line break. "How many dice games to play per day. 0: no
// limit." yields the single number "0".
KeptParts kept_parts(std::string_view text) {
  KeptParts parts;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '{') {
      // Takes the placeholder whole, braces included, and jumps behind it, so digits inside it do
      // not count as numbers. A brace that is not closed falls through and is treated as an
      // ordinary character.
      if (const std::size_t end = text.find('}', i); end != std::string_view::npos) {
        parts.placeholders.emplace(text.substr(i, end + 1 - i));
        i = end + 1;
        continue;
      }
    }
    if (text[i] >= '0' && text[i] <= '9') {
      // Collects the whole run of digits, so "10" is one number and does not count as containing
      // "0".
      std::size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
      parts.numbers.emplace(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (text[i] == '\n') ++parts.line_breaks;
    ++i;
  }
  // The match is exact, case included, so the altered spelling "Korwa" does not count as the name.
  for (std::string_view name : {"Korva", "Harvo Mint", "Quill Bay"}) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
      parts.names.emplace(name);
  }
  return parts;
}

// True if whole contains every element of part at least as often as part does. std::includes needs
// both ranges sorted, which multisets guarantee. For example {"0", "1"} holds {"0"}, but {"10"}
// does not.
bool holds(const std::multiset<std::string>& whole, const std::multiset<std::string>& part) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// What is wrong with one language's dictionary: a key that is no text of the document (left behind when
// the English text changed), a value that is no text or empty, or a value that lost or changed a part of
// its key that must be kept.
std::vector<std::string> dictionary_problems(const std::set<std::string>& texts,
                                             const nlohmann::json& dictionary) {
  std::vector<std::string> problems;
  for (const auto& [english, translated] : dictionary.items()) {
    // A stale key ends the check of its entry, so one outdated text gives one problem rather than
    // several.
    if (!texts.count(english)) {
      problems.push_back("stale key: " + english);
      continue;
    }
    // The type is tested first, because get<std::string>() throws on a value that is no text.
    if (!translated.is_string() || translated.get<std::string>().empty()) {
      problems.push_back("no translation: " + english);
      continue;
    }
    const KeptParts want = kept_parts(english);
    const KeptParts got = kept_parts(translated.get<std::string>());
    // Placeholders and line breaks must match exactly, while numbers and names only have to be
    // contained, so a translation may add some. One entry can report several of these problems.
    if (got.placeholders != want.placeholders) problems.push_back("placeholders differ: " + english);
    if (!holds(got.numbers, want.numbers)) problems.push_back("number lost: " + english);
    if (!holds(got.names, want.names)) problems.push_back("name lost: " + english);
    if (got.line_breaks != want.line_breaks) problems.push_back("line breaks differ: " + english);
  }
  return problems;
}

TEST(SettingsLayout, EveryDictionaryTranslatesEveryTextAndKeepsItsParts) {
  const std::set<std::string> texts = english_texts(layout_en());
  for (const char* language : kLanguages) {
    auto answer = settings_layout(language);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["language"], language);
    const nlohmann::json& dictionary = (*answer)["text"];
    // A language whose file is not written yet has no dictionary at all.
    if (dictionary.empty()) continue;
    // Comparing with an empty vector instead of testing empty() makes a failure print each problem
    // found.
    EXPECT_EQ(dictionary_problems(texts, dictionary), std::vector<std::string>{}) << language;
    std::vector<std::string> missing;
    // The opposite direction to dictionary_problems, which looks only at entries that exist. Once
    // a dictionary has a single entry it must cover every text, so a new English text fails for
    // each language that has a dictionary.
    for (const std::string& text : texts) {
      if (!dictionary.contains(text)) missing.push_back(text);
    }
    EXPECT_EQ(missing, std::vector<std::string>{}) << language;
  }
}

TEST(SettingsLayout, CheckFindsStaleKeysAndLostParts) {
  // A small fixed set of texts, so these cases do not depend on the wording of the stored
  // document.
  const std::set<std::string> texts = {
      "Always Keep (reserve)",
      "Name of the founded guild. {world} becomes the server's name, {name} your character's name.",
      "How many dice games to play per day. 0: no limit.", "First line\nsecond line", "Korva buys beer."};
  struct Case {
    const char* english;
    const char* translated;
    const char* problem;  // the start of the one problem found, or nullptr for none
  };
  // Each faulty translation breaks exactly one rule. "Always keep" fails through its small k
  // alone, since keys are matched exactly; "10: bez limitu" fails because 10 is a different number
  // from 0; the Japanese text passes with its added 1, because the 0 is still there.
  const Case cases[] = {
      {"Always Keep (reserve)", "Zawsze zachowaj (rezerwa)", nullptr},
      {"Always keep (reserve)", "Zawsze zachowaj (rezerwa)", "stale key"},
      {"Name of the founded guild. {world} becomes the server's name, {name} your character's name.",
       "{name} i {world}: nazwa serwera i postaci.", nullptr},
      {"Name of the founded guild. {world} becomes the server's name, {name} your character's name.",
       "Nazwa gildii. {world} to nazwa serwera.", "placeholders differ"},
      {"Name of the founded guild. {world} becomes the server's name, {name} your character's name.",
       "Nazwa gildii. {swiat} to serwer, {name} to postac.", "placeholders differ"},
      {"Name of the founded guild. {world} becomes the server's name, {name} your character's name.",
       "{world}, {name}, {name}.", "placeholders differ"},
      {"How many dice games to play per day. 0: no limit.", "Ile gier w kości dziennie. Bez limitu.",
       "number lost"},
      {"How many dice games to play per day. 0: no limit.", "Ile gier dziennie. 10: bez limitu.",
       "number lost"},
      {"How many dice games to play per day. 0: no limit.", "1日に遊ぶ回数。0：制限なし。", nullptr},
      {"First line\nsecond line", "Pierwsza linia druga linia", "line breaks differ"},
      {"First line\nsecond line", "Pierwsza\nlinia\ndruga", "line breaks differ"},
      {"Korva buys beer.", "Korwa kupuje piwo.", "name lost"},
      {"Korva buys beer.", "", "no translation"},
  };
  for (const Case& c : cases) {
    // The inner pair becomes one member, giving a dictionary with a single entry.
    const auto problems = dictionary_problems(texts, nlohmann::json({{c.english, c.translated}}));
    if (!c.problem) {
      EXPECT_EQ(problems, std::vector<std::string>{}) << c.translated;
      continue;
    }
    // Exactly one problem is required, so a rule that fires on the wrong case is noticed too;
    // stopping here also protects the access to problems[0].
    ASSERT_EQ(problems.size(), 1u) << c.translated;
    // rfind with position 0 tries only the start of the text, so this tests for a prefix.
    EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
  }
}

TEST(SettingsLayout, AnswersInTheTranslatedLanguages) {
  struct Case {
    const char* language;
    const char* field;
    const char* member;  // "label", "desc" or the label of an option
    const char* translated;
  };
  const Case cases[] = {
      {"de", "min_mushrooms", "label", "Immer behalten (Reserve)"},
      {"pl", "min_mushrooms", "label", "Zawsze zachowaj (rezerwa)"},
      {"pl", "auto_quest", "label", "Zadania"},
      {"zh-tw", "min_mushrooms", "label", "始終保留（儲備）"},
      {"zh-tw", "auto_hellevator", "label", "地獄電梯"},
      {"tl", "min_mushrooms", "label", "Laging Itabi (reserba)"},
      {"ja", "min_mushrooms", "label", "常に確保（予備）"},
      {"ja", "guild_found_name", "desc",
       "設立するギルドの名前。{world} はサーバー名に、{name} はあなたのキャラクター名になります。"},
  };
  const nlohmann::json& fields = layout_en()["fields"];
  for (const Case& c : cases) {
    auto answer = settings_layout(c.language);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["language"], c.language);
    // Takes the English text from the shared answer and uses it as the key below, as a reader of
    // the answer has to do. A reworded English text therefore needs no change here as long as the
    // dictionaries follow it.
    const nlohmann::json& english = fields[c.field][c.member];
    ASSERT_TRUE(english.is_string()) << c.field;
    // value() gives an empty text for a missing entry, which fails the comparison instead of
    // throwing.
    EXPECT_EQ((*answer)["text"].value(english.get<std::string>(), ""), c.translated) << c.language;
  }
  // The presets keep their names in every language.
  EXPECT_EQ((*settings_layout("de"))["text"]["Harvo Mint"], "Harvo Mint");
  // A language the document does not have answers the layout with an empty text.
  auto arabic = settings_layout("ar");
  ASSERT_TRUE(arabic.has_value()) << arabic.error();
  EXPECT_EQ((*arabic)["language"], "ar");
  EXPECT_EQ((*arabic)["text"], nlohmann::json::object());
  EXPECT_EQ((*arabic)["fields"], fields);
}

// The stored document is parsed once; the answer must be the one a fresh reading of it gives.
TEST(SettingsLayout, StoredAnswerIsTheFreshReadingOfTheStoredDocument) {
  // Two languages with a dictionary and one code without, so both ways of filling "text" are
  // compared.
  for (std::string_view language : {"de", "zh-tw", "xx"}) {
    auto fresh = settings_layout_from(stored_settings_layout(), language);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(*settings_layout(language), *fresh) << language;
  }
}

TEST(SettingsLayout, EnumerationFieldWithoutOptionsOffersEveryVariant) {
  // Each field covers a different case: an enumeration key without options, a key that is no
  // enumeration, an enumeration key whose options are present but empty, a toggle, and a name that
  // is not in the key table. The 3 under "fr" shows that an unusable dictionary of another
  // language does not disturb the answer for "de".
  const std::string doc = R"({"fields": {
      "ss_speed": {"kind": "text", "label": "Speed"},
      "min_mushrooms": {"kind": "slider", "label": "Reserve", "min": 0, "max": 500, "step": 5},
      "mount_type": {"kind": "select", "label": "Mount", "options": []},
      "auto_quest": {"kind": "toggle", "label": "Quests"},
      "no_such_key": {"kind": "toggle"}},
    "texte": {"de": {"Speed": "Tempo"}, "fr": 3}})";
  auto answer = settings_layout_from(gzip(doc), "de");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const nlohmann::json fields = (*answer)["fields"];
  // The kind changes from "text" to "select", and each variant's name serves as both label and
  // value, in the order of the enumeration.
  EXPECT_EQ(fields["ss_speed"], nlohmann::json::parse(R"({"kind": "select", "label": "Speed", "options": [
      {"label": "Free", "value": "Free"}, {"label": "Capped", "value": "Capped"},
      {"label": "Unlimited", "value": "Unlimited"}]})"));
  EXPECT_EQ(fields["min_mushrooms"], nlohmann::json::parse(doc)["fields"]["min_mushrooms"]);
  // Options count as given once the member exists, so an empty list stays empty and is not filled
  // with the variants.
  EXPECT_EQ(fields["mount_type"]["options"], nlohmann::json::array());
  EXPECT_EQ(fields["auto_quest"]["kind"], "toggle");
  // A field whose name is no settings key is passed on unchanged rather than rejected.
  EXPECT_EQ(fields["no_such_key"], nlohmann::json({{"kind", "toggle"}}));
  EXPECT_EQ((*answer)["text"], nlohmann::json({{"Speed", "Tempo"}}));
  EXPECT_FALSE(answer->contains("texte"));

  // Without "texte", or with "texte" not an object, the text is empty; the rest is passed on.
  for (const char* other : {R"({"a": 1})", R"({"a": 1, "texte": ["de"]})"}) {
    auto plain = settings_layout_from(gzip(other), "de");
    ASSERT_TRUE(plain.has_value()) << plain.error();
    // The exact comparison also shows that a "texte" of the wrong type is removed, not passed on.
    EXPECT_EQ(*plain, nlohmann::json({{"a", 1}, {"language", "de"}, {"text", nlohmann::json::object()}}));
  }
}

TEST(SettingsLayout, FailuresOfTheStoredDocument) {
  // Taken from the parser itself, so this test fixes only the prefix and leaves the parser's
  // wording free to change.
  const std::string parse_error = korva_sf_core::json::parse("{\"a\": ").error().to_string();
  const std::string whole = gzip(R"({"a": 1})");
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The cases follow the stages of reading: unpacking, the UTF-8 check, parsing, and the demand
  // for an object at the top. The last two are valid JSON and fail only at that final stage.
  const Case cases[] = {
      {"not gzip at all", "settings layout: incorrect header check"},
      {gzip("{\"a\": \"\xff\"}"), "settings layout: stream did not contain valid UTF-8"},
      {gzip("{\"a\": "), "settings layout: " + parse_error},
      {gzip("[1, 2]"), "settings layout: not an object"},
      {gzip("\"text\""), "settings layout: not an object"},
  };
  for (const Case& c : cases) {
    auto answer = settings_layout_from(c.bytes, "en");
    ASSERT_FALSE(answer.has_value()) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
  // A member cut short fails with zlib's text instead of answering a part of the document.
  auto cut = settings_layout_from(std::string_view(whole).substr(0, whole.size() - 6), "en");
  // A gzip member ends with 8 bytes of checksum and length, so dropping 6 leaves the compressed
  // text complete and damages the trailer alone. The answer must fail even though the whole
  // document could be unpacked.
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().rfind("settings layout: ", 0), 0u) << cut.error();
  auto empty = settings_layout_from("", "en");
  // No input at all must be an error too, not an empty document.
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().rfind("settings layout: ", 0), 0u) << empty.error();
}

}  // namespace
}  // namespace korva_sf_lib::config
