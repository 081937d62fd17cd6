// The server-start page: the phase rows and their percents, the held-back activities per phase, the
// album push figures, and a phase computed with the opening switched off.
#include "app/views/server_start.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bot/upkeep/server_start.h"
#include "app/config/bot_config.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace ss = bot::server_start;
using Names = std::vector<std::string>;

// The push's memory is looked up by character key, so a test that stores spending must use the
// same key as the fixture's view().
const std::string kServerStartKey = "https://s1.example.net/|Hero";

// Gives each test its own config directory and an empty push memory, so that spending stored by
// one test cannot show up in another.
class ServerStartViewTest : public ::testing::Test {
 protected:
  ServerStartViewTest() {
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    // The push file is loaded once per process, so what an earlier test loaded must be dropped
    // before this test's directory can count.
    ss::reset_album_push_for_tests();
  }
  // The body runs before the members are destroyed, so the memory is cleared while the directory
  // still exists.
  ~ServerStartViewTest() override { ss::reset_album_push_for_tests(); }

  // A failed build is reported by EXPECT, because ASSERT cannot be used in a function that returns
  // a value; the caller then goes on with an empty view. The error text is evaluated only on
  // failure, when there is an error to read.
  ServerStartView view(const gs::GameState& state, const config::BotConfig& settings) const {
    auto v = server_start_view(state, settings, kServerStartKey, *clock_);
    EXPECT_TRUE(v) << v.error();
    return v ? std::move(*v) : ServerStartView{};
  }

  korva_testing::TempDir dir_;
  // Fixed time, shared by recording a spend and building the view, so both fall on the same day.
  std::unique_ptr<korva_testing::FakeClock> clock_ = test::clock_at(korva_testing::utc_date(2025, 2, 1, 9));
};

// No guild targets, the album bought with `items` of them, and no open dungeon: phase 2 or later.
gs::GameState with_album(std::size_t items) {
  gs::GameState s;
  // The album is created even for 0 items, which makes it bought but empty; a default state has no
  // album at all.
  gs::ScrapBook& album = s.character.scrapbook.emplace();
  // The model ids start at 1 and differ, so the album holds exactly `items` entries as long as the
  // number fits 16 bits.
  for (std::size_t i = 0; i < items; ++i)
    album.items.insert(gs::EquipmentIdent{.model_id = static_cast<std::uint16_t>(i + 1)});
  return s;
}

// With all three targets at 0, even a character without a guild is past Preparation, which lets
// the tests reach the later phases by album and dungeons alone.
config::BotConfig no_guild_targets() {
  config::BotConfig c = config::BotConfig::defaults();
  c.ss_guild_min_members = 0;
  c.ss_instructor_target = 0;
  c.ss_treasure_target = 0;
  return c;
}

TEST_F(ServerStartViewTest, AFreshCharacterIsPreparingAndHoldsBackTheRest) {
  config::BotConfig settings = config::BotConfig::defaults();
  // Set here so that the percent has a real divisor; the 6 and 4 expected in the detail text come
  // from the defaults.
  settings.ss_guild_min_members = 5;
  const ServerStartView v = view(gs::GameState{}, settings);
  EXPECT_FALSE(v.enabled);  // computed all the same
  EXPECT_EQ(v.phase, "preparation");
  EXPECT_EQ(v.phase_label, "Preparation");
  EXPECT_EQ(v.blocking, "Looking for a guild");
  ASSERT_EQ(v.phases.size(), 5u);
  EXPECT_EQ(v.phases[0].state, "current");
  EXPECT_EQ(v.phases[0].percent, 0u);
  EXPECT_EQ(v.phases[0].detail, "0 members, Instructor 0/6, Treasure 0/4");
  for (std::size_t i = 1; i < 5; ++i)
    EXPECT_EQ(v.phases[i].state, "ahead") << i;
  EXPECT_EQ(v.phases[1].detail, "Fighting until the album can be bought");
  EXPECT_EQ(v.phases[3].detail, "0 still open");
  EXPECT_EQ(v.phases[4].key, "expansion");
  EXPECT_EQ(v.phases[4].label, "Expansion");
  // The list is compared with its order. Quest and tavern are missing because this phase lets them
  // run, while the arena phase in HeldBackPerPhase holds them back.
  EXPECT_EQ(v.held_back, (Names{"ad_", "enchant", "fortress", "pet", "arena", "scrapbook", "dungeon",
                                "class_world", "hellevator", "legendary", "world_boss"}));
}

// Checks the rounding and limits of both percent figures: whole percents in the rows and
// hundredths for the whole album.
TEST_F(ServerStartViewTest, PercentsDivideByOneBelowTwoAndStopAtAHundred) {
  gs::GameState s;
  s.guild.emplace().member_count = 3;
  struct Case {
    std::uint32_t min_members;
    std::uint64_t percent;
  } cases[] = {{0, 100}, {1, 100}, {2, 100}, {5, 60}, {7, 42}};
  // With 3 members, targets 0 and 1 both divide by 1 and 2 gives 150, so all three are capped at
  // 100; 5 gives 60, and 7 gives 42 after rounding down.
  for (const Case& c : cases) {
    config::BotConfig settings = config::BotConfig::defaults();
    settings.ss_guild_min_members = c.min_members;
    EXPECT_EQ(view(s, settings).phases[0].percent, c.percent) << c.min_members;
  }

  config::BotConfig settings = no_guild_targets();
  settings.ss_scrapbook_target_items = 400;
  settings.ss_scrapbook_total = 900;
  ServerStartView v = view(with_album(450), settings);
  // 450 of 400 would be 112 percent: the percent is capped, while the detail text keeps the real
  // numbers.
  EXPECT_EQ(v.phases[2].percent, 100u);
  EXPECT_EQ(v.phases[2].detail, "450 of 400 collected");
  // Measured against the total of 900, not the target of 400: 450 * 10000 / 900 = 5000.
  EXPECT_EQ(v.scrapbook_percent_x100, 5000u);
  settings.ss_scrapbook_total = 0;
  EXPECT_EQ(view(with_album(450), settings).scrapbook_percent_x100, 0u);
  settings.ss_scrapbook_total = 2440;
  settings.ss_scrapbook_target_items = 1000;
  // The same 333 items give 13.64 percent of the total 2440 and 33 percent of the target 1000,
  // both rounded down.
  v = view(with_album(333), settings);
  EXPECT_EQ(v.scrapbook_percent_x100, 1364u);
  EXPECT_EQ(v.phases[2].percent, 33u);
}

// Walks through the phases after Preparation and checks which modules each one holds back.
TEST_F(ServerStartViewTest, HeldBackPerPhase) {
  using gs::DungeonProgress;
  // Ten items meet the target of 10 used in the table, so the open dungeon decides: with it the
  // phase is dungeons, and the same album without it gives expansion.
  gs::GameState dungeons_open = with_album(10);
  dungeons_open.dungeons.light[gs::LightDungeon::DesecratedCatacombs] = {DungeonProgress::Kind::Open, 0};
  // The album is bought but holds 0 of 10 items, which keeps the character in the scrapbook phase.
  // Its two cases differ only in the quest setting, which takes quest and tavern off the held-back
  // list.
  gs::GameState bought_empty = with_album(0);
  struct Case {
    const char* what;
    gs::GameState state;
    std::uint32_t album_target;
    bool allows_quests;
    std::string phase;
    Names held_back;
  } cases[] = {
      {"arena",
       gs::GameState{},
       10,
       false,
       "arena",
       {"ad_", "enchant", "quest", "tavern", "fortress", "pet", "dungeon", "class_world", "hellevator",
        "legendary", "world_boss"}},
      {"scrapbook without quests",
       bought_empty,
       10,
       false,
       "scrapbook",
       {"ad_", "enchant", "quest", "tavern", "fortress", "pet", "dungeon", "class_world", "hellevator",
        "legendary", "world_boss"}},
      {"scrapbook with quests",
       bought_empty,
       10,
       true,
       "scrapbook",
       {"ad_", "enchant", "fortress", "pet", "dungeon", "class_world", "hellevator", "legendary",
        "world_boss"}},
      {"dungeons",
       dungeons_open,
       10,
       false,
       "dungeons",
       {"ad_", "enchant", "fortress", "pet", "class_world", "hellevator", "legendary", "world_boss"}},
      {"expansion", with_album(10), 10, false, "expansion", {}},
  };
  for (const Case& c : cases) {
    config::BotConfig settings = no_guild_targets();
    settings.ss_scrapbook_target_items = c.album_target;
    settings.ss_album_allows_quests = c.allows_quests;
    const ServerStartView v = view(c.state, settings);
    EXPECT_EQ(v.phase, c.phase) << c.what;
    EXPECT_EQ(v.held_back, c.held_back) << c.what;
  }
}

// Checks the JSON form of a view in the scrapbook phase, including figures that come from the
// push's memory and not from the state.
TEST_F(ServerStartViewTest, RowsStatesAndTheWrittenObject) {
  config::BotConfig settings = no_guild_targets();
  settings.server_start_enabled = true;
  settings.ss_scrapbook_target_items = 20;
  settings.ss_use_mushrooms = true;
  settings.ss_mushrooms_per_day = 3;
  settings.ss_album_target_pct = 40;
  settings.ss_album_push_mushrooms = 50;
  ss::AlbumPush::store(kServerStartKey, 7, 0);
  // Must run before the view is built. It raises the stored 7 to the 8 expected as push_spent and
  // counts as the one mushroom fight of today.
  ss::record_album_push_spend(kServerStartKey, *clock_);
  const nlohmann::json out = view(with_album(5), settings).serialize_to_value();
  // The arena row is done because the current phase comes after it, though it has no percent and
  // writes null. JSON objects compare by key, so the order of the members here does not matter.
  EXPECT_EQ(out["phases"][1], (nlohmann::json{{"detail", "The album is bought"},
                                              {"key", "arena"},
                                              {"label", "Arena"},
                                              {"percent", nullptr},
                                              {"state", "done"}}));
  EXPECT_EQ(out["phases"][2]["state"], "current");
  // 5 of the 20 wanted items.
  EXPECT_EQ(out["phases"][2]["percent"], 25);
  EXPECT_EQ(out["blocking"], "Filling the album (5 of 20)");
  EXPECT_EQ(out["enabled"], true);
  EXPECT_EQ(out["mushroom_fights_today"], 1);
  EXPECT_EQ(out["mushroom_fights_max"], 3);
  EXPECT_EQ(out["mushroom_fights_on"], true);
  EXPECT_EQ(out["push_spent"], 8);
  EXPECT_EQ(out["push_budget"], 50);
  EXPECT_EQ(out["push_target_pct"], 40);
  // Fails when a key is added to or dropped from the written object, so a change of the view's
  // JSON has to be made here too.
  EXPECT_EQ(out.size(), 25u);
}

// Checks both ends of the label list; the enumerator Free is shown as "Expansion".
TEST(ServerStartPhaseLabel, OneLabelPerPhase) {
  EXPECT_EQ(phase_label(ss::ServerStartPhase::Preparation), "Preparation");
  EXPECT_EQ(phase_label(ss::ServerStartPhase::Free), "Expansion");
}

}  // namespace
}  // namespace korva_sf_lib::views
