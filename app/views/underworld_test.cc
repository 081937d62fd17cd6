/*
 * Checks the underworld page from a hand-built game state to the finished view, and in three tests
 * on to its JSON. The fixture gives each building its own level and price, both derived from its
 * position, so an expected choice can be worked out by hand. A test bends that state or the bot
 * settings, calls underworld_view with a fixed clock and one character key, and compares rows, the
 * chosen building or the reason text. The table test carries the choice rules; the golden test
 * pins the complete text, so a renamed, added or dropped member shows up there.
 */
#include "app/views/underworld.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/config/bot_config.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::views {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
using test::local;
using UB = gs::UnderworldBuildingType;

// Server URL, '|' and name, the form underworld_view expects. The expected choices below hold only
// while no refused building is remembered under this key, since the bot passes over such
// buildings.
constexpr std::string_view kUnderworldKey = "https://s1.example|Hero";

// Silver 1000 and 500 souls; building i (in building order) at level i, its next upgrade for
// 100 x (i + 1) silver, 10 x (i + 1) souls and i + 1 minutes, so every one can be paid for.
gs::GameState state_with_underworld() {
  // The numbers matter together: the dearest building, Keeper at i = 9, costs 1000 silver and 100
  // souls, so the purse covers it exactly. Raising a price or lowering the silver changes which
  // buildings count as affordable in the tests below.
  gs::GameState s;
  s.character.silver = 1000;
  gs::Underworld& uw = s.underworld.emplace();
  uw.souls_current = 500;
  uw.souls_limit = 800;
  std::uint64_t i = 0;
  // Follows the enum's own order, which starts with HeartOfDarkness (level 0), Gate (1), GoldPit
  // (2) and SoulExtractor (3). The expected levels and prices in the tests depend on that order,
  // so a building inserted in the middle shifts the ones after it.
  for (const gs::EnumVariant& v : gs::variants_of<UB>()) {
    gs::UnderworldBuilding& b = uw.buildings[static_cast<UB>(v.number)];
    b.level = static_cast<std::uint8_t>(i);
    // The members are time, silver, souls. For Gate, i = 1, that makes 2 minutes, 200 silver and
    // 20 souls.
    b.upgrade_cost = {std::chrono::minutes(i + 1), 100 * (i + 1), 10 * (i + 1)};
    ++i;
  }
  // The first two numbers come out as uncollected and limit. The three rows cover a full store (40
  // of 40), one without a limit (7 of 0) and a partly filled one (3 of 10).
  uw.production[gs::UnderworldResourceType::Souls] = {40, 40, 5};
  uw.production[gs::UnderworldResourceType::Silver] = {7, 0, 1};
  uw.production[gs::UnderworldResourceType::ThirstForAdventure] = {3, 10, 1};
  // Level, count and total attributes lead each entry: two Goblins at level 4 with 300 attributes.
  uw.units[gs::UnderworldUnitType::Goblin] = {4, 2, 300, 0, {}, 0};
  uw.units[gs::UnderworldUnitType::Troll] = {5, 1, 400, 0, {}, 0};
  // 65536 is one more than 16 bits can hold, so a total squeezed into the width used for level and
  // count would come out as 0 and fail the golden text.
  uw.units[gs::UnderworldUnitType::Keeper] = {6, 1, 65536, 0, {}, 0};
  return s;
}

// Starts from the defaults and replaces just the order mode, the custom list and the exclusions,
// so a test that uses it still depends on the default switches being on.
config::BotConfig settings_with(config::BuildingOrder order, std::vector<std::string> custom = {},
                                std::vector<std::string> exclude = {}) {
  config::BotConfig c = config::BotConfig::defaults();
  c.underworld_building_order = order;
  c.underworld_custom_order = std::move(custom);
  c.underworld_exclude = std::move(exclude);
  return c;
}

// Returns a reference into the view, so the view must outlive its use.
const UnderworldBuildingRow& row_named(const UnderworldView& v, std::string_view name) {
  for (const auto& b : v.buildings)
    if (b.name == name) return b;
  // ADD_FAILURE marks the test as failed but does not leave the function, so something must still
  // be returned. The first row serves, which requires a view with at least one building.
  ADD_FAILURE() << "no row " << name;
  return v.buildings.front();
}

// Taken from the enum rather than typed out, so the case that excludes everything still does so
// when a building is added.
std::vector<std::string> all_names() {
  std::vector<std::string> names;
  for (const gs::EnumVariant& v : gs::variants_of<UB>())
    names.emplace_back(v.name);
  return names;
}

// A missing underworld has to stay distinguishable from an empty one: the view is none, and its
// JSON is null rather than an object with zeros.
TEST(UnderworldView, NoUnderworldIsNull) {
  gs::GameState s;
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  auto v = underworld_view(s, config::BotConfig::defaults(), kUnderworldKey, *clock);
  EXPECT_FALSE(v);
  EXPECT_TRUE(UnderworldView::serialize_to_value(v).is_null());
}

TEST(UnderworldView, CustomOrderMatchesOnlyAsciiLettersCaseless) {
  gs::GameState s = state_with_underworld();
  // A building can be raised only while it stands below the Heart. The fixture leaves the Heart at
  // 0, where nothing else would qualify and Gate could not be chosen.
  s.underworld->buildings[UB::HeartOfDarkness].level = 10;  // every other building may be raised
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  // "gate" differs from the building name in case alone and must match; "Gold Pit" has a space and
  // must not. Only letter case is forgiven.
  auto v = underworld_view(s, settings_with(config::BuildingOrder::Custom, {"gate", "GoldPit", "Gold Pit"}),
                           kUnderworldKey, *clock);
  ASSERT_TRUE(v);
  // Positions count from zero, so the first entry gives 0, which is not the same as having no
  // position.
  EXPECT_EQ(row_named(*v, "Gate").order_position, 0u);
  EXPECT_TRUE(row_named(*v, "Gate").in_order);
  EXPECT_EQ(row_named(*v, "GoldPit").order_position, 1u);
  // Shows that the unmatched "Gold Pit" marks no row at all, neither as listed nor with a
  // position.
  for (const auto& b : v->buildings) {
    if (b.name == "Gate" || b.name == "GoldPit") continue;
    EXPECT_FALSE(b.in_order) << b.name;
    EXPECT_EQ(b.order_position, std::nullopt) << b.name;
  }
  EXPECT_EQ(v->would_build, "Gate");
  // The settings repeat the list as the user typed it, including the lower-case entry and the one
  // that matches nothing.
  EXPECT_EQ(v->settings.priority_order, (std::vector<std::string>{"gate", "GoldPit", "Gold Pit"}));

  // Another order mode keeps the list out of the view altogether.
  auto even =
      underworld_view(s, settings_with(config::BuildingOrder::Even, {"gate"}), kUnderworldKey, *clock);
  ASSERT_TRUE(even);
  for (const auto& b : even->buildings)
    EXPECT_FALSE(b.in_order || b.order_position) << b.name;
  EXPECT_TRUE(even->settings.priority_order.empty());
  EXPECT_EQ(even->settings.order_mode, "Even");
}

TEST(UnderworldView, BuildingsSortedByName) {
  gs::GameState s = state_with_underworld();
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  auto v = underworld_view(s, config::BotConfig::defaults(), kUnderworldKey, *clock);
  ASSERT_TRUE(v);
  std::vector<std::string> names;
  for (const auto& b : v->buildings)
    names.push_back(b.name);
  // Name order differs from building order, so a missing sort would show: the Heart, first in the
  // enum, belongs in sixth place here.
  EXPECT_EQ(names, (std::vector<std::string>{"Adventuromatic", "Gate", "GladiatorTrainer", "GoblinPit",
                                             "GoldPit", "HeartOfDarkness", "Keeper", "SoulExtractor",
                                             "TortureChamber", "TrollBlock"}));
  // Adventuromatic is building 8: level 8, 900 silver, 90 souls, 9 minutes.
  EXPECT_EQ(v->buildings[0].level, 8);
  EXPECT_EQ(v->buildings[0].silver, 900u);
  EXPECT_EQ(v->buildings[0].souls, 90u);
  EXPECT_EQ(v->buildings[0].seconds, 540u);
}

// The choice and its reason over the rules' order. The Heart of Darkness stands at level 10, so every
// building may be raised; the Even rule takes the lowest level first, then the lower price.
TEST(UnderworldView, WouldBuildAndReason) {
  // The escapes are the three UTF-8 bytes of the dash. A hex escape swallows all hex digits that
  // follow it, so the space after \x94 is what ends it.
  const std::string kShort =
      "nothing in the order can be paid for yet \xE2\x80\x94 silver or souls are short";
  const std::string kPaid = "it is next in the order and can be paid for";
  const std::string kSaving =
      "it is next in the order and the bot is saving for it: silver or souls are short, and nothing else is raised ahead of it";
  // One row of the table: a label for failure messages, a change applied to the common starting
  // point, and the choice and reason expected afterwards. An empty would_build means that no
  // building may be named.
  struct Case {
    const char* what;
    std::function<void(gs::GameState&, config::BotConfig&)> change;
    std::optional<std::string> would_build;
    std::string reason;
  };
  // Unless a case changes it, Gate wins: at level 1 it is the lowest below the Heart's 10, and its
  // 200 silver and 20 souls are covered by 1000 and 500.
  const Case cases[] = {
      {"even order: the lowest level", [](gs::GameState&, config::BotConfig&) {}, "Gate", kPaid},
      {"excluded is never chosen",
       [](gs::GameState&, config::BotConfig& c) {
         // Both names are in the wrong case on purpose. With levels 1 and 2 out of the way,
         // SoulExtractor at level 3 is the lowest left.
         c.underworld_exclude = {"gate", "GOLDPIT"};
       },
       "SoulExtractor", kPaid},
      {"equal levels: the cheaper first",
       [](gs::GameState& s, config::BotConfig&) {
         // Ties GoldPit with Gate at level 1 and undercuts Gate's 200 silver with 150. GoldPit
         // still asks more souls, 30 against 20, and wins all the same.
         s.underworld->buildings[UB::GoldPit].level = 1;
         s.underworld->buildings[UB::GoldPit].upgrade_cost.silver = 150;
       },
       "GoldPit", kPaid},
      {"at the Heart's level never, the Heart itself always",
       [](gs::GameState& s, config::BotConfig&) {
         // With everything level at 10, no other building is below the Heart, which leaves the
         // Heart as the sole candidate.
         for (auto& [type, b] : s.underworld->buildings)
           b.level = 10;
       },
       "HeartOfDarkness", kPaid},
      {"unit buildings left out",
       [](gs::GameState& s, config::BotConfig& c) {
         c.ignore_underworld_unit_buildings = true;
         // At level 0 GoblinPit would come before Gate, so the answer Gate proves that the setting
         // took it out.
         s.underworld->buildings[UB::GoblinPit].level = 0;
       },
       "Gate", kPaid},
      {"an upgrade is running",
       [](gs::GameState& s, config::BotConfig&) {
         // The finish time lies ten hours after the clock's date, so the upgrade is still running.
         // The view goes on naming a candidate and lets the reason explain why nothing starts.
         s.underworld->upgrade_building = UB::Gate;
         s.underworld->upgrade_finish = local(2025, 1, 1, 10);
       },
       "Gate", "something is already being raised, and only one thing can be"},
      {"module off names the candidate",
       [](gs::GameState&, config::BotConfig& c) { c.auto_underworld = false; }, "Gate",
       "the underworld module is switched off"},
      {"upgrades off", [](gs::GameState&, config::BotConfig& c) { c.upgrade_underworld_building = false; },
       "Gate", "upgrading buildings is switched off"},
      {"everything excluded",
       [](gs::GameState&, config::BotConfig& c) { c.underworld_exclude = all_names(); }, std::nullopt,
       "every building is excluded by the settings"},
      {"too poor", [](gs::GameState& s, config::BotConfig&) { s.character.silver = 99; }, std::nullopt,
       kShort},
      {"Save Money holds back silver: only the Heart fits what is left",
       [](gs::GameState&, config::BotConfig& c) {
         // 100 silver make one gold, so holding back 9 gold leaves 1000 - 900 = 100 silver. Gate
         // at 200 no longer fits, and the Even order moves on to the Heart at 100 instead of
         // saving for Gate.
         c.save_money = true;
         c.min_gold = 9;  // 100 of the 1000 silver may be spent
       },
       "HeartOfDarkness", kPaid},
      {"custom order: its first entry",
       [](gs::GameState&, config::BotConfig& c) {
         c.underworld_building_order = config::BuildingOrder::Custom;
         // Keeper is the hardest entry to reach: level 9 is just below the Heart's 10 and its 1000
         // silver take the whole purse. It is chosen all the same, because the list's order
         // outranks level and price.
         c.underworld_custom_order = {"Keeper", "Gate"};
       },
       "Keeper", kPaid},
      {"custom order: its first entry is saved for, nothing cheaper raised",
       [](gs::GameState& s, config::BotConfig& c) {
         // Keeper needs 1000 silver and only 500 are there. Gate at 200 could be paid for, but
         // raising it would eat into the savings, so the choice stays with Keeper and just the
         // reason changes.
         s.character.silver = 500;
         c.underworld_building_order = config::BuildingOrder::Custom;
         c.underworld_custom_order = {"Keeper", "Gate"};
       },
       "Keeper", kSaving},
      {"custom order: an entry the soul store cannot hold is passed over",
       [](gs::GameState& s, config::BotConfig& c) {
         // Keeper asks 100 souls and the store holds at most 50, so saving for it could never
         // succeed. That separates this case from the one above, and Gate with 20 souls takes its
         // place.
         s.underworld->souls_limit = 50;
         c.underworld_building_order = config::BuildingOrder::Custom;
         c.underworld_custom_order = {"Keeper", "Gate"};
       },
       "Gate", kPaid},
      {"preset order: its next step is saved for",
       [](gs::GameState& s, config::BotConfig& c) {
         // Puts the Heart back to level 0 and prices it at 5000 against 1000 silver. A preset
         // order then waits for its next step, as a custom one does.
         s.underworld->buildings[UB::HeartOfDarkness].level = 0;
         s.underworld->buildings[UB::HeartOfDarkness].upgrade_cost.silver = 5000;
         c.underworld_building_order = config::BuildingOrder::Quillbay;
       },
       "HeartOfDarkness", kSaving},
  };
  // Each case gets a fresh state and fresh settings, so no change leaks into the next one. The
  // change runs after the common setup, which lets a case override the Heart's level 10 or the
  // Even order.
  for (const Case& c : cases) {
    gs::GameState s = state_with_underworld();
    s.underworld->buildings[UB::HeartOfDarkness].level = 10;
    config::BotConfig settings = config::BotConfig::defaults();
    settings.underworld_building_order = config::BuildingOrder::Even;
    c.change(s, settings);
    auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
    auto v = underworld_view(s, settings, kUnderworldKey, *clock);
    // A missing view ends the whole table, since the lines below read through it; a wrong choice
    // or reason is only recorded, and the remaining cases still run.
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->would_build, c.would_build) << c.what;
    EXPECT_EQ(v->would_build_reason, c.reason) << c.what;
  }
}

TEST(UnderworldView, FullnessNeedsALimit) {
  gs::GameState s = state_with_underworld();
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  // 500 souls against a limit of 0 would pass a bare "current >= limit" test, yet must not be
  // reported as full.
  s.underworld->souls_limit = 0;
  auto v = underworld_view(s, config::BotConfig::defaults(), kUnderworldKey, *clock);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->souls_full);
  EXPECT_TRUE(v->resources[0].full);   // 40 of 40
  EXPECT_FALSE(v->resources[1].full);  // limit 0
  EXPECT_FALSE(v->resources[2].full);  // 3 of 10
  // Now the limit equals the 500 souls in store: reaching it already counts as full.
  s.underworld->souls_limit = 500;
  EXPECT_TRUE(underworld_view(s, config::BotConfig::defaults(), kUnderworldKey, *clock)->souls_full);
}

TEST(UnderworldView, GoldenText) {
  gs::GameState s = state_with_underworld();
  s.underworld->upgrade_building = UB::TrollBlock;
  s.underworld->upgrade_finish = local(2025, 1, 1, 10, 30);
  // 250 silver pay for the Heart (100) and Gate (200) but not for GoldPit (300), so the golden
  // rows contain both values of affordable.
  s.character.silver = 250;
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  // Gate is excluded yet still shown as affordable, so the two flags are independent. GoldPit at
  // level 2 cannot rise past the Heart at 0, which is why the expected choice is the Heart
  // although the list does not name it.
  config::BotConfig settings = settings_with(config::BuildingOrder::Custom, {"goldpit"}, {"Gate"});
  const std::string text = korva_sf_core::json::to_text(
      UnderworldView::serialize_to_value(underworld_view(s, settings, kUnderworldKey, *clock)));
  // An exact comparison, so member order counts as well: names are sorted inside each object,
  // while resources and units keep their own order. Absent positions are written as null, not left
  // out.
  EXPECT_EQ(
      text,
      R"({"building_finishes":"2025-01-01T10:30:00+00:00","building_now":"TrollBlock","buildings":[)"
      R"({"affordable":false,"excluded":false,"in_order":false,"level":8,"name":"Adventuromatic","order_position":null,"seconds":540,"silver":900,"souls":90},)"
      R"({"affordable":true,"excluded":true,"in_order":false,"level":1,"name":"Gate","order_position":null,"seconds":120,"silver":200,"souls":20},)"
      R"({"affordable":false,"excluded":false,"in_order":false,"level":6,"name":"GladiatorTrainer","order_position":null,"seconds":420,"silver":700,"souls":70},)"
      R"({"affordable":false,"excluded":false,"in_order":false,"level":4,"name":"GoblinPit","order_position":null,"seconds":300,"silver":500,"souls":50},)"
      R"({"affordable":false,"excluded":false,"in_order":true,"level":2,"name":"GoldPit","order_position":0,"seconds":180,"silver":300,"souls":30},)"
      R"({"affordable":true,"excluded":false,"in_order":false,"level":0,"name":"HeartOfDarkness","order_position":null,"seconds":60,"silver":100,"souls":10},)"
      R"({"affordable":false,"excluded":false,"in_order":false,"level":9,"name":"Keeper","order_position":null,"seconds":600,"silver":1000,"souls":100},)"
      R"({"affordable":false,"excluded":false,"in_order":false,"level":3,"name":"SoulExtractor","order_position":null,"seconds":240,"silver":400,"souls":40},)"
      R"({"affordable":false,"excluded":false,"in_order":false,"level":5,"name":"TortureChamber","order_position":null,"seconds":360,"silver":600,"souls":60},)"
      R"({"affordable":false,"excluded":false,"in_order":false,"level":7,"name":"TrollBlock","order_position":null,"seconds":480,"silver":800,"souls":80}],)"
      R"("resources":[{"full":true,"limit":40,"name":"Souls","uncollected":40},{"full":false,"limit":0,"name":"Silver","uncollected":7},)"
      R"({"full":false,"limit":10,"name":"ThirstForAdventure","uncollected":3}],)"
      R"("settings":{"auto_underworld":true,"excluded":["Gate"],"fights":true,"gather_silver":true,"gather_souls":true,)"
      R"("gather_tfa":true,"ignore_unit_buildings":false,"order_mode":"Custom","priority_order":["goldpit"],"upgrade_buildings":true},)"
      R"("souls":500,"souls_full":false,"souls_limit":800,)"
      R"("units":[{"count":2,"level":4,"name":"Goblin","total_attributes":300},{"count":1,"level":5,"name":"Troll","total_attributes":400},)"
      R"({"count":1,"level":6,"name":"Keeper","total_attributes":65536}],)"
      R"("would_build":"HeartOfDarkness","would_build_reason":"something is already being raised, and only one thing can be"})");
}

TEST(UnderworldView, ShortReasonKeepsTheDashRaw) {
  gs::GameState s = state_with_underworld();
  // Without silver even the Heart's 100 cannot be paid, which brings up the one reason that
  // contains the dash.
  s.character.silver = 0;
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  const std::string text = korva_sf_core::json::to_text(UnderworldView::serialize_to_value(
      underworld_view(s, settings_with(config::BuildingOrder::Even), kUnderworldKey, *clock)));
  EXPECT_NE(
      text.find(
          "\"would_build_reason\":\"nothing in the order can be paid for yet \xE2\x80\x94 silver or souls are short\""),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace korva_sf_lib::views
