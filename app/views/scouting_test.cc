/*
 * Tests the arena view, the decision's JSON, the gear and fighter writers and the opponent list.
 * The arena tests share a fixture with a fixed clock and emptied bot memories, and they read
 * decisions under one account key. Several checks compare whole dumped strings, which pins key
 * names and value types together; the library keeps object keys sorted, so the expected texts are
 * alphabetical and not in the order the code writes them.
 */
#include "app/views/scouting.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/bot/arena/combat/decision.h"
#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views::scouting {
namespace {

namespace gs = korva_sf_core::gamestate;
using namespace std::chrono_literals;

// Stored decisions and the watched stamp outlive a single test because they are kept in the bot's
// module memories, not in the fixture. Clearing before and after keeps one test's decision from
// showing up in the next.
class ArenaViewTest : public ::testing::Test {
 protected:
  void SetUp() override { bot::module::forget_all_memories_for_tests(); }
  void TearDown() override { bot::module::forget_all_memories_for_tests(); }
  // Noon UTC with an offset of 3600 seconds makes the local time 13:00:00, the moment the free
  // fight times below are measured against.
  std::unique_ptr<korva_testing::FakeClock> clock =
      test::clock_at(korva_testing::utc_date(2026, 3, 1, 12), 3600s);
  config::BotConfig settings;
  gs::GameState state;
};

TEST_F(ArenaViewTest, XpFightsLeft) {
  // The pair 12 and 0 lies past the daily limit of 10 and would come out as 254 if the subtraction
  // were not guarded.
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 10}, {3, 7}, {10, 0}, {12, 0}};
  for (const auto& [done, left] : cases) {
    state.arena.fights_for_xp = done;
    const auto v = arena_view(state, settings, "srv|me", *clock);
    EXPECT_EQ(v.fights_for_xp, done);
    // The cast to int makes a failure print a number, since a stream writes an eight-bit unsigned
    // value as a character.
    EXPECT_EQ(v.xp_fights_left, left) << int{done};
  }
}

// Covers no stored time, one second before now, one second after it and exactly now. The last case
// pins that the boundary itself counts as ready.
TEST_F(ArenaViewTest, FreeFightAgainstNow) {
  auto v = arena_view(state, settings, "srv|me", *clock);
  EXPECT_FALSE(v.next_free_fight);
  EXPECT_TRUE(v.free_fight_ready);
  // Local readings: the zone is an hour east of UTC.
  state.arena.next_free_fight = test::local(2026, 3, 1, 12, 59, 59);
  v = arena_view(state, settings, "srv|me", *clock);
  EXPECT_EQ(v.next_free_fight, "2026-03-01T12:59:59+01:00");
  EXPECT_TRUE(v.free_fight_ready);
  state.arena.next_free_fight = test::local(2026, 3, 1, 13, 0, 1);
  v = arena_view(state, settings, "srv|me", *clock);
  EXPECT_FALSE(v.free_fight_ready);
  state.arena.next_free_fight = test::local(2026, 3, 1, 13, 0, 0);
  EXPECT_TRUE(arena_view(state, settings, "srv|me", *clock).free_fight_ready);
}

TEST_F(ArenaViewTest, SettingsAndNoDecision) {
  settings.arena_target = config::ArenaTarget::HighestRank;
  settings.min_fight_win_chance = 61;
  settings.auto_arena = false;
  settings.auto_arena_stop_on_cityguard = true;
  // The 0 in the middle must come through, as the view copies the three ids without filtering
  // them.
  state.arena.enemy_ids = {4, 0, 9};
  const auto value = ArenaView::serialize_to_value(arena_view(state, settings, "srv|me", *clock));
  EXPECT_EQ(value.dump(),
            R"({"decision":null,"enemy_ids":[4,0,9],"fights_for_xp":0,"free_fight_ready":true,)"
            R"("next_free_fight":null,"settings":{"arena_target":"HighestRank","auto_arena":false,)"
            R"("min_win_chance":61,"stop_on_cityguard":true},"xp_fights_left":10})");
  EXPECT_TRUE(serialize_decision(bot::combat::decision_for_view("srv|me", *clock)).is_null());
  // Reading the decision stamps the account as watched.
  EXPECT_TRUE(bot::combat::preview_watched("srv|me", *clock));
}

// The decision is stored and read back through arena_view, so this covers the account key lookup
// as well as the writing. Fields left unset show the two kinds of default: weight_xp is the number
// 0.0, while last_target and cooldown_until are null.
TEST_F(ArenaViewTest, DecisionIsWrittenWithNonFiniteNumbersAsNull) {
  bot::combat::CombatDecision d;
  d.at = 1'700'000'000;
  d.outcome = "fight";
  d.reason = "because";
  d.weight_item = NAN;
  d.last_won = true;
  bot::combat::CombatCandidate c;
  c.name = "Bob";
  c.win_chance = NAN;
  c.sim_chance = 0.25;
  c.value = INFINITY;
  c.missing_items.push_back(gs::EquipmentIdent{std::nullopt, gs::EquipmentSlot::Hat, 12, 3});
  d.candidates.push_back(c);
  bot::combat::store_decision("srv|me", d);
  const auto v = arena_view(state, settings, "srv|me", *clock).decision;
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v["outcome"], "fight");
  EXPECT_TRUE(v["weight_item"].is_null());
  EXPECT_EQ(v["weight_xp"], 0.0);
  EXPECT_EQ(v["last_won"], true);
  EXPECT_TRUE(v["last_target"].is_null());
  EXPECT_TRUE(v["cooldown_until"].is_null());
  const auto& row = v["candidates"][0];
  EXPECT_TRUE(row["win_chance"].is_null());
  EXPECT_TRUE(row["value"].is_null());
  EXPECT_EQ(row["sim_chance"], 0.25);
  EXPECT_EQ(row["name"], "Bob");
  EXPECT_TRUE(row["class"].is_null());
  ASSERT_EQ(row["missing_items"].size(), 1U);
  EXPECT_EQ(row["missing_items"][0]["model_id"], 12);
  // Writing the same decision directly must give an equal value. This also relies on NaN having
  // become null, because a NaN left in the tree would not equal itself.
  EXPECT_EQ(serialize_decision(d), v);
}

// The model ids 1 and 2 tell the two Belt rows apart and prove that their order survives. BeltX
// follows both because a string sorts after its own prefix.
TEST(GearRows, SortBySlotKeepingEqualSlotsInOrder) {
  std::vector<GearRow> rows(5);
  rows[0].slot = "Weapon";
  rows[1].slot = "Belt";
  rows[1].model_id = 1;
  rows[2].slot = "Amulet";
  rows[3].slot = "Belt";
  rows[3].model_id = 2;
  rows[4].slot = "BeltX";
  sort_gear_rows(rows);
  std::vector<std::pair<std::string, std::uint16_t>> got;
  for (const auto& r : rows)
    got.emplace_back(r.slot, r.model_id);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint16_t>>{
                     {"Amulet", 0}, {"Belt", 1}, {"Belt", 2}, {"BeltX", 0}, {"Weapon", 0}}));
}

TEST(GearRows, AbsentRuneAndGemAreNull) {
  GearRow plain;
  plain.slot = "Hat";
  GearRow rich = plain;
  rich.rune = std::make_pair(std::string("LightningDamage"), 40U);
  rich.gem = std::make_pair(std::string("Strength"), 7U);
  rich.attributes = {{"Luck", 3}};
  // The plain row shares its slot with the rich one, so v[0] and v[1] differ just by the rune, gem
  // and attributes under test.
  const auto v = PlayerScout::write_gear({plain, rich});
  EXPECT_TRUE(v[0]["rune"].is_null());
  EXPECT_TRUE(v[0]["gem"].is_null());
  EXPECT_EQ(v[0]["attributes"], nlohmann::json::array());
  EXPECT_EQ(v[1]["rune"].dump(), R"(["LightningDamage",40])");
  EXPECT_EQ(v[1]["gem"].dump(), R"(["Strength",7])");
  EXPECT_EQ(v[1]["attributes"].dump(), R"([["Luck",3]])");
}

}  // namespace
}  // namespace korva_sf_lib::views::scouting

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;

TEST(ArenaOpponents, RowsInIdOrderSkippingUnknownPlayers) {
  gs::GameState state;
  // An empty id list must serialize as an empty array; a default-made JSON value would be null and
  // fail this comparison.
  EXPECT_EQ(PlayerSummary::serialize_list_to_value(arena_opponents(state, {})), nlohmann::json::array());
  gs::OtherPlayer a;
  a.player_id = 5;
  a.name = "Ann";
  a.level = 40;
  a.class_ = gs::Class::Bard;
  a.race = gs::Race::DarkElf;
  a.honor = 900;
  a.rank = 12;
  a.guild = "Owls";
  // Copied from the first player so that the id, the name and the missing guild are what
  // distinguishes the two.
  gs::OtherPlayer b = a;
  b.player_id = 9;
  b.name = "Ben";
  b.guild.reset();
  state.lookup.insert_player(a);
  state.lookup.insert_player(b);
  // The ids run against numeric order and 7 was never inserted, so two rows are expected, with 9
  // ahead of 5.
  const auto v = PlayerSummary::serialize_list_to_value(arena_opponents(state, {9, 7, 5}));
  ASSERT_EQ(v.size(), 2U);
  EXPECT_EQ(v[0]["id"], 9);
  EXPECT_EQ(v[0]["name"], "Ben");
  EXPECT_TRUE(v[0]["guild"].is_null());
  EXPECT_EQ(v[1]["name"], "Ann");
  EXPECT_EQ(v[1]["guild"], "Owls");
  EXPECT_EQ(v[1]["class"], "Bard");
  EXPECT_EQ(v[1]["race"], "DarkElf");
  EXPECT_TRUE(v[1]["portrait"].is_object());
}

TEST(ArenaOpponents, ScoutRows) {
  // Ten different numbers make any swapped pair or shifted attribute name visible in the dump.
  const auto attrs = scouting::PlayerScout::write_attributes({{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}});
  EXPECT_EQ(
      attrs.dump(),
      R"([["Strength",1,2],["Dexterity",3,4],["Intelligence",5,6],["Constitution",7,8],["Luck",9,10]])");
  EXPECT_EQ(scouting::PlayerScout::write_fighter(gs::Class::PlagueDoctor, 3, 50, 7, 1000, 4, 9).dump(),
            R"({"armor":7,"attributes":50,"class":"PlagueDoctor","health":1000,"level":3,"max_damage":9,)"
            R"("min_damage":4})");
}

}  // namespace
}  // namespace korva_sf_lib::views
