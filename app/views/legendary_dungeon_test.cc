/*
 * Checks the dungeon page's view by building game states in memory, running legendary_dungeon_view
 * on them and comparing fields, sentences and finally the whole JSON text. The fixture supplies a
 * fake clock, default settings and a temporary configuration directory, and its helpers put a run
 * into a chosen stage. Learned statistics, mushroom records and module memories outlive a single
 * view, so they are cleared before and after each fixture test. Expected losses rest on the
 * built-in rates that apply while no samples exist.
 */
#include "app/views/legendary_dungeon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/bot/dungeons/legendary_dungeon/calculator.h"
#include "app/bot/dungeons/legendary_dungeon/learned.h"
#include "app/bot/dungeons/legendary_dungeon/memory.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/protocol/protocol.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::views::legendary_dungeon {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
namespace ld = bot::legendary_dungeon;
using gs::DoorType;
using korva_sf_core::clock::LocalTime;
using korva_testing::utc_date;
using Encounter = gs::RoomEncounter::Kind;

// Server URL and character name joined by '|'. The view cuts the URL off this key, and the revive
// spend and kept estimates are stored under the whole of it.
constexpr std::string_view kKey = "https://s1.example/|Hero";

// Holds the inputs of one view. Tests change state and settings directly and call view() again,
// since nothing is carried over between calls except the process-wide records.
class LegendaryDungeonViewTest : public ::testing::Test {
 protected:
  // The configuration directory has to point at the temporary one before anything reads the
  // learned statistics, or a file from the real directory would change the expected numbers.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    reset();
    // With no reserve and 1000 mushrooms the gate has no reason to refuse, so a test that wants a
    // refusal has to raise the reserve itself.
    settings.min_mushrooms = 0;
    state.character.mushrooms = 1000;
  }
  // Clears again afterwards so that samples or spending from one test do not reach others in the
  // same process.
  void TearDown() override { reset(); }
  // The three calls drop the learned statistics, the mushroom gate's records and the module
  // memories. The last of these includes the mushrooms spent on revives and the kept estimates.
  static void reset() {
    ld::reset_learned_for_tests();
    bot::mushroom_budget::reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }

  LocalTime now() const { return clock->local(); }

  // A running event with a theme and a run in `stage` on `floor`, with 1000 of 1000 life.
  gs::LegendaryDungeon& running(gs::LegendaryDungeonStage stage, std::uint32_t floor = 10) {
    auto& ev = state.legendary_dungeon;
    ev.theme = gs::LegendaryDungeonTheme::DiabolicalCompanyParty;
    ev.start = now() - 24h;
    ev.end = now() + 96h;
    ev.close = now() + 120h;
    // Replaces a run made earlier, so a reference returned by a previous call must not be used
    // after this one. It also means each call starts from a fresh run without doors, gems or
    // pending items.
    ev.active.emplace();
    gs::LegendaryDungeon& run = *ev.active;
    run.stage = stage;
    run.current_floor = floor;
    run.max_floor = floor;
    // A life of 1000 makes percentages easy to follow: ten points of life are one percent.
    run.current_hp = 1000;
    run.max_hp = 1000;
    return run;
  }
  gs::LegendaryDungeon& monster_room(std::int64_t hp, std::uint16_t monster = 412) {
    gs::LegendaryDungeon& run = running(gs::LegendaryDungeonStage::RoomEntered);
    // Sets the life out of 1000, so a value of 300 stands exactly on a flee mark of 30 percent.
    run.current_hp = hp;
    run.room_type = gs::RoomType::Encounter;
    run.encounter = {Encounter::Monster, monster};
    return run;
  }
  // Healing since long enough for `percent` (24 hours heal fully).
  gs::LegendaryDungeon& healing(std::uint32_t percent) {
    gs::LegendaryDungeon& run = running(gs::LegendaryDungeonStage::Healing);
    // No stored life is left, so a life above 0 in the view must have come from the healing
    // percentage.
    run.current_hp = 0;
    // For 40 percent this is 576 minutes plus one. The extra minute makes up for the integer
    // division and lifts the figure just over the step; at about 0.07 percent it is too short to
    // reach the next one.
    run.healing_start = now() - std::chrono::minutes(percent * 1440 / 100 + 1);
    return run;
  }

  LegendaryDungeonView view() const {
    auto v = legendary_dungeon_view(state, settings, kKey, *clock);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The error text is evaluated only when the check fails, and the empty view
    // returned then lets the test run on.
    EXPECT_TRUE(v) << v.error();
    return v ? std::move(*v) : LegendaryDungeonView{};
  }
  nlohmann::json value() const { return LegendaryDungeonView::serialize_to_value(view()); }

  korva_testing::TempDir dir;
  // 12:00 UTC with an offset of two hours, so local time reads 14:00 and the expected times end in
  // +02:00.
  std::unique_ptr<korva_testing::FakeClock> clock = test::clock_at(utc_date(2026, 6, 10, 12), 2h);
  gs::GameState state;
  // The expectations lean on these defaults where a test sets nothing: the golden answer shows a
  // 25 percent flee mark, a revive budget of 50 and mushrooms switched off.
  config::BotConfig settings = config::BotConfig::defaults();
};

TEST_F(LegendaryDungeonViewTest, EventClosedSaysSoWhateverElseHolds) {
  // Automation is switched off too, which has a sentence of its own. The closed event must still
  // be the one reported.
  settings.auto_legendary_dungeon = false;
  const nlohmann::json v = value();
  EXPECT_FALSE(v["live"]);
  EXPECT_EQ(v["status"], "unavailable");
  EXPECT_EQ(v["next_action"], "The event is not running.");
  // Compares with an empty array, so a list written as null would fail.
  for (const char* list : {"doors", "gems", "blessings", "curses"})
    EXPECT_EQ(v[list], nlohmann::json::array()) << list;
  EXPECT_TRUE(v["calculator"]["here"].is_null());
  EXPECT_TRUE(v["calculator"]["decision"].is_null());
  // A factor of 1.0 changes nothing and is what the page gets without a run.
  EXPECT_EQ(v["calculator"]["fight_factor"], 1.0);
  EXPECT_EQ(v["starts"], nullptr);
  EXPECT_EQ(v["stats"]["total_gold"], 0);
}

TEST_F(LegendaryDungeonViewTest, RunningWithoutThemeHasNoThemeAndItsSentence) {
  running(gs::LegendaryDungeonStage::DoorSelect);
  state.legendary_dungeon.theme.reset();
  LegendaryDungeonView v = view();
  // The event counts as running without a theme; the missing name affects the sentence and not the
  // live flag.
  EXPECT_TRUE(v.live);
  EXPECT_EQ(v.theme, std::nullopt);
  EXPECT_EQ(v.theme_id, std::nullopt);
  EXPECT_EQ(
      v.next_action,
      "This version has no name for the theme of this event, and entering needs one. The dungeon is left alone; everything else carries on as normal.");

  // A theme of a kind this build does not know is no name either.
  state.legendary_dungeon.theme = gs::LegendaryDungeonTheme::Unknown;
  v = view();
  EXPECT_EQ(v.theme, std::nullopt);
  EXPECT_EQ(v.theme_id, std::nullopt);

  state.legendary_dungeon.theme = gs::LegendaryDungeonTheme::VileVacation;
  v = view();
  EXPECT_EQ(v.theme, "VileVacation");
  EXPECT_EQ(v.theme_id, 8);
  // The door stage was there throughout. The status is worked out apart from the theme, which only
  // kept the sentence from reaching it.
  EXPECT_EQ(v.status, "door_select");
  EXPECT_EQ(v.starts, "2026-06-09T14:00:00+02:00");
}

TEST_F(LegendaryDungeonViewTest, HealingFigureLifeAndReentry) {
  healing(40);
  settings.legendary_dungeon_reentry_percent = 0;
  LegendaryDungeonView v = view();
  EXPECT_EQ(v.status, "healing");
  EXPECT_EQ(v.hp, 400);
  EXPECT_EQ(v.healing_percent, 40u);
  // The stored life of 0 lies under any mark, but the flag is meant for rooms and healing is not
  // one.
  EXPECT_FALSE(v.would_flee);
  // Floor 10 without samples: the boss's worst 19.6, 15 floors to go at min(5.2, 13.5), plus 5: 63.6.
  ASSERT_EQ(v.calculator.reentry_at, 64);
  EXPECT_EQ(v.calculator.reentry_when, "2026-06-10T19:45:36+02:00");  // 24 × 864 s after 14:00

  // A setting above 100 is taken as 100, the point of a full heal.
  settings.legendary_dungeon_reentry_percent = 150;
  v = view();
  EXPECT_EQ(v.calculator.reentry_at, 100);

  // At or past the target: now.
  settings.legendary_dungeon_reentry_percent = 30;
  EXPECT_EQ(view().calculator.reentry_when, "2026-06-10T14:00:00+02:00");

  // The shown life saturates rather than wrapping.
  state.legendary_dungeon.active->max_hp = std::numeric_limits<std::int64_t>::max();
  // The largest maximum times 40 does not fit, so the product stops at the limit and the division
  // by 100 gives this value. A wrapped product would show some unrelated life.
  EXPECT_EQ(view().hp, std::numeric_limits<std::int64_t>::max() / 100);
  state.legendary_dungeon.active->max_hp = -5;
  // A negative maximum is raised to 0 before the percentage is taken, so the shown life does not
  // drop below 0.
  EXPECT_EQ(view().hp, 0);

  // Without a healing start there is no figure.
  state.legendary_dungeon.active->healing_start.reset();
  // The status stays in healing but has no percentage. The life then comes from the stored 0, and
  // both re-entry fields stay empty because they need the figure.
  v = view();
  EXPECT_EQ(v.healing_percent, std::nullopt);
  EXPECT_EQ(v.hp, 0);
  EXPECT_EQ(v.calculator.reentry_at, std::nullopt);
  EXPECT_EQ(v.calculator.reentry_when, std::nullopt);
}

TEST_F(LegendaryDungeonViewTest, ReentryCrossesTheSpringChangeAsAnInstant) {
  const char* old = std::getenv("TZ");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // 00:30 UTC on the day of the change (01:30 CET); the clocks jump from 02:00 to 03:00 local.
  clock = test::clock_at(utc_date(2026, 3, 29, 0, 30));
  clock->use_system_zone(true);
  // Called after the clock is replaced, since the healing start is counted back from the clock's
  // present time.
  healing(40);
  settings.legendary_dungeon_reentry_percent = 64;
  // The view is taken while the changed zone is in force, and the zone is restored before the
  // check so that a failure cannot leave it behind for other tests. Adding 5:45:36 to the local
  // reading of 01:30 would give 07:15:36, an hour short of the expected time.
  const LegendaryDungeonView v = view();
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  // 24 × 864 s = 5:45:36 later: 06:15:36 UTC, summer time.
  EXPECT_EQ(v.calculator.reentry_when, "2026-03-29T08:15:36+02:00");
}

TEST_F(LegendaryDungeonViewTest, FloorBandsAndFloorsToTheBoss) {
  struct Case {
    std::uint32_t floor;
    std::uint32_t to_boss;
    double kampf;  // the band's prior fight loss
  };
  // Floor 25 is the last of the first band and has 0 floors to go; floor 26 opens the second with
  // 24 left before 50. Floor 150 lies beyond the last band and uses its rate of 20.0, still
  // counting to the next multiple of 25. Floor 0 takes the first band with no floors to go.
  const Case cases[] = {{25, 0, 13.5}, {26, 24, 14.5}, {150, 0, 20.0}, {80, 20, 20.0}, {0, 0, 13.5}};
  for (const Case& c : cases) {
    running(gs::LegendaryDungeonStage::DoorSelect, c.floor);
    const LegendaryDungeonView v = view();
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(v.calculator.here) << c.floor;
    EXPECT_EQ(v.calculator.here->etage, c.floor);
    EXPECT_EQ(v.calculator.here->etagen_bis_boss, c.to_boss) << c.floor;
    EXPECT_DOUBLE_EQ(v.calculator.here->kampf, c.kampf) << c.floor;
  }
}

TEST_F(LegendaryDungeonViewTest, BandsEqualThePriorsWithoutStatisticsAndLearnFromTheFile) {
  // No file exists in the temporary directory yet, so the rates are the built-in ones and the
  // sample counts are 0.
  const nlohmann::json bands = value()["calculator"]["bands"];
  ASSERT_EQ(bands.size(), 4u);
  EXPECT_EQ(bands[0]["from"], 1);
  EXPECT_EQ(bands[0]["to"], 25);
  EXPECT_EQ(bands[3]["from"], 76);
  EXPECT_EQ(bands[3]["to"], 100);
  EXPECT_EQ(bands[0]["fight"], 13.5);
  EXPECT_EQ(bands[0]["boss"], 17.9);
  EXPECT_EQ(bands[0]["flee_fails"], 0.4);
  EXPECT_EQ(bands[0]["flee_damage"], 13.0);
  // A product of two doubles, 13.0 × 0.4, so it is compared with a tolerance instead of exactly.
  EXPECT_DOUBLE_EQ(bands[0]["flee_cost"].get<double>(), 5.2);
  EXPECT_EQ(bands[1]["boss"], 25.5);
  EXPECT_EQ(bands[3]["flee_fails"], 0.62);
  EXPECT_EQ(bands[0]["fights_seen"], 0);

  // A file read on first use: five fights of 23.5 in band 2 move its mean half-way.
  ld::reset_learned_for_tests();
  std::filesystem::create_directories(dir / "korva-sf");
  ld::Gelernt g;
  // Index 1 is the band of floors 26 to 50. The file stores a count and a sum rather than a mean,
  // here 5 and 117.5.
  g.kampf_n[1] = 5;
  g.kampf_summe[1] = 5 * 23.5;
  g.flucht_versuche[1] = 10;
  g.flucht_fehl[1] = 10;
  std::ofstream(dir / "korva-sf/ld_rechner.json") << g.to_json();
  LegendaryDungeonView v = view();
  // The built-in 14.5 weighs as much as the five samples of 23.5, which gives (14.5 + 23.5) / 2 =
  // 19.0.
  EXPECT_DOUBLE_EQ(v.calculator.bands[1].fight, 19.0);
  EXPECT_EQ(v.calculator.bands[1].fights_seen, 5u);
  // Ten failures in ten attempts meet a built-in rate of 0.48. Here too both sides weigh the same,
  // giving (0.48 + 1) / 2 = 0.74.
  EXPECT_DOUBLE_EQ(v.calculator.bands[1].flee_fails, 0.74);
  EXPECT_EQ(v.calculator.bands[1].flees_seen, 10u);

  // A malformed file counts as all zeros.
  ld::reset_learned_for_tests();
  // Opening the stream replaces the earlier file. The reset before it is needed because statistics
  // already loaded would be used again without a look at the disk.
  std::ofstream(dir / "korva-sf/ld_rechner.json") << "{not json";
  v = view();
  // Back at the built-in 14.5, and view() would have reported an error, so text that does not
  // parse counts as no samples rather than as a failure.
  EXPECT_DOUBLE_EQ(v.calculator.bands[1].fight, 14.5);
}

TEST_F(LegendaryDungeonViewTest, DoorsAffordabilityAndTheDoorTaken) {
  // One pair of doors with the keys held, then what is expected of both rows and of the sentence.
  struct Case {
    DoorType left, right;
    std::uint32_t keys;
    bool left_affordable, right_affordable;
    std::uint32_t left_keys, right_keys;
    bool left_taken, right_taken;
    const char* sentence;
  };
  const Case cases[] = {
      {DoorType::LockedDoor, DoorType::OpenDoor, 0, false, true, 1, 0, false, true,
       "Taking the OpenDoor on the right."},
      {DoorType::DoubleLockedDoor, DoorType::EpicDoor, 1, false, true, 2, 1, false, true,
       "Taking the EpicDoor on the right."},
      // Equal scores: the right door is not taken.
      {DoorType::MysteryDoor, DoorType::MysteryDoor, 0, true, true, 0, 0, true, false,
       "Taking the MysteryDoor on the left."},
      {DoorType::Blocked, DoorType::Blocked, 9, false, false, 0, 0, false, false,
       "No door here can be paid for, so it waits."},
  };
  for (const Case& c : cases) {
    gs::LegendaryDungeon& run = running(gs::LegendaryDungeonStage::DoorSelect);
    // The right door has a trap in each case and the left has none, so the rows are checked for
    // carrying the trap over and for leaving it empty.
    run.doors = {gs::Door{c.left, std::nullopt}, gs::Door{c.right, gs::TrapType::BearTrap}};
    // With 0 keys a locked door is out of reach, and 1 key opens an epic door but not a
    // double-locked one. The 9 keys held before two blocked doors show that no number of keys
    // makes those affordable.
    run.keys = c.keys;
    const LegendaryDungeonView v = view();
    // Fatal, since the next line indexes both rows.
    ASSERT_EQ(v.doors.size(), 2u);
    const LdDoorRow &l = v.doors[0], &r = v.doors[1];
    EXPECT_EQ(l.position, 0u);
    EXPECT_EQ(r.position, 1u);
    EXPECT_EQ(l.affordable, c.left_affordable) << l.typ;
    EXPECT_EQ(r.affordable, c.right_affordable) << r.typ;
    EXPECT_EQ(l.keys_needed, c.left_keys) << l.typ;
    EXPECT_EQ(r.keys_needed, c.right_keys) << r.typ;
    EXPECT_EQ(l.would_take, c.left_taken) << l.typ;
    EXPECT_EQ(r.would_take, c.right_taken) << r.typ;
    EXPECT_EQ(l.trap, std::nullopt);
    EXPECT_EQ(r.trap, "BearTrap");
    EXPECT_EQ(r.trap_id, 4);
    EXPECT_EQ(v.next_action, c.sentence);
  }
}

// Kinds the game state does not know show the game's own code 255, not the -1 they are held as.
TEST_F(LegendaryDungeonViewTest, UnknownKindsShowTheGamesCode) {
  gs::LegendaryDungeon& run = running(gs::LegendaryDungeonStage::DoorSelect);
  run.doors = {gs::Door{DoorType::Unknown, gs::TrapType::Unknown},
               gs::Door{DoorType::OpenDoor, std::nullopt}};
  gs::GemOfFate unknown_gem;
  unknown_gem.typ = gs::GemOfFateType::Unknown;
  gs::GemOfFate known_gem;
  known_gem.typ = gs::GemOfFateType::RustyHealingStone;
  run.active_gems = {unknown_gem, known_gem};
  const LegendaryDungeonView v = view();
  ASSERT_EQ(v.doors.size(), 2u);
  EXPECT_EQ(v.doors[0].typ, "Unknown");
  EXPECT_EQ(v.doors[0].typ_id, 255);
  EXPECT_EQ(v.doors[0].trap, "Unknown");
  EXPECT_EQ(v.doors[0].trap_id, 255);
  // A known kind keeps its own number, so 255 stands for the unknown ones alone.
  EXPECT_EQ(v.doors[1].typ_id, 1003);
  // A door without a trap stays empty, which is different from a trap of an unknown kind with its
  // 255.
  EXPECT_EQ(v.doors[1].trap_id, std::nullopt);
  ASSERT_EQ(v.gems.size(), 2u);
  EXPECT_EQ(v.gems[0].typ, "Unknown");
  EXPECT_EQ(v.gems[0].typ_id, 255);
  EXPECT_EQ(v.gems[1].typ_id, 23);
  // The same codes are checked once more in the JSON, the form the page reads.
  const nlohmann::json doors = value()["doors"];
  EXPECT_EQ(doors[0]["typ_id"], 255);
  EXPECT_EQ(doors[0]["trap_id"], 255);
}

// A plain test without the fixture, because taken_door depends on nothing but its two arguments.
// The table covers ties, missing scores and negative ones on either side.
TEST(LegendaryDungeonTakenDoor, RightOnlyWhenItBeatsTheLeft) {
  struct Case {
    std::optional<std::int32_t> left, right;
    std::optional<std::size_t> taken;
  };
  const Case cases[] = {
      {30, 30, 0},
      {30, 31, 1},
      {std::nullopt, 0, 1},
      {-5, 0, 1},
      {-5, -5, std::nullopt},
      {0, -1, 0},
      {std::nullopt, std::nullopt, std::nullopt},
      {0, std::nullopt, 0},
      {-1, -2, std::nullopt},
  };
  // The -99 appears only in a failure message, where it marks a missing score; no case uses it as
  // a real one.
  for (const Case& c : cases)
    EXPECT_EQ(taken_door(c.left, c.right), c.taken) << c.left.value_or(-99) << " " << c.right.value_or(-99);
}

TEST_F(LegendaryDungeonViewTest, ReviveBudgetZeroMeansNoCap) {
  gs::LegendaryDungeon& run = healing(10);
  run.heal_quarter_cost = 30;
  settings.use_mushrooms_legendary = true;
  settings.legendary_dungeon_revive_mushroom_budget = 0;
  // Far more than any usual allowance, so a budget of 0 that was taken as a limit would turn the
  // revive down.
  ld::add_revive_mushrooms(kKey, 100000);
  LegendaryDungeonView v = view();
  EXPECT_TRUE(v.would_revive);
  EXPECT_EQ(v.revive_spent, 100000u);
  EXPECT_EQ(v.next_action, "Reviving for 30 mushrooms. 100000 spent on revives this run.");

  // With a budget the spend counts, and the sum saturates rather than wrapping under it.
  settings.legendary_dungeon_revive_mushroom_budget = 50;
  v = view();
  EXPECT_FALSE(v.would_revive);
  EXPECT_EQ(v.next_action, "Waiting to heal. This run has used its 50 mushroom allowance.");
  ld::add_revive_mushrooms(kKey, std::numeric_limits<std::uint32_t>::max());
  // The highest budget that a total held at the type's maximum still exceeds. If either the
  // recorded spend or the sum with the next cost wrapped, the total would look small and the
  // revive would be allowed.
  settings.legendary_dungeon_revive_mushroom_budget = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_FALSE(view().would_revive);

  // The allowance is used up at this point as well, so this also shows that the switched-off
  // setting is named first.
  settings.use_mushrooms_legendary = false;
  EXPECT_EQ(view().next_action, "Waiting to heal. Reviving with mushrooms is switched off.");

  // The gate refuses below the reserve, and logs it.
  korva_sf_lib::bot::module::forget_all_memories_for_tests();
  settings.use_mushrooms_legendary = true;
  // A purchase of 30 would leave 970 of the 1000 mushrooms, under the reserve of 990. The memories
  // were cleared just before, so the earlier spending does not bring up the allowance sentence
  // instead.
  settings.min_mushrooms = 990;
  // Started before the view is built, because the refusal is logged while the view asks the gate.
  korva_testing::LogCapture log;
  v = view();
  EXPECT_FALSE(v.would_revive);
  EXPECT_EQ(v.next_action, "Waiting to heal. A revive would go under the mushroom reserve.");
  EXPECT_TRUE(log.contains("Mushrooms: a purchase of 30 was refused."));
}

TEST_F(LegendaryDungeonViewTest, RoomFleeAndSentences) {
  settings.legendary_dungeon_escape_hp_percent = 30;
  monster_room(300);
  LegendaryDungeonView v = view();
  EXPECT_EQ(v.room, "Encounter");
  EXPECT_EQ(v.encounter, "Monster(412)");
  EXPECT_EQ(v.monster_id, 412);
  EXPECT_EQ(v.flee_below_hp, 300);
  EXPECT_TRUE(v.would_flee);
  EXPECT_EQ(v.next_action,
            "Running from what is in the room: 300 of 1000 health is at or under the 30% mark.");

  // One point above the mark of 300, the smallest life at which the bot stays and fights.
  monster_room(301);
  v = view();
  EXPECT_FALSE(v.would_flee);
  EXPECT_EQ(v.next_action, "Fighting what is in the room.");

  gs::LegendaryDungeon& run = running(gs::LegendaryDungeonStage::RoomEntered);
  run.room_type = gs::RoomType::WishingWell;
  // An unknown encounter must leave both the name and the monster id empty, and the sentence then
  // names the room.
  run.encounter = {Encounter::Unknown, 0};
  v = view();
  EXPECT_EQ(v.encounter, std::nullopt);
  EXPECT_EQ(v.monster_id, std::nullopt);
  EXPECT_EQ(v.next_action, "Working through the WishingWell.");

  // The room is still a WishingWell. A chest of this kind together with a life of 10 is enough to
  // flee, so the encounter decides and not the room type.
  run.encounter = {Encounter::MimicChest, 0};
  run.current_hp = 10;
  v = view();
  EXPECT_EQ(v.encounter, "MimicChest");
  EXPECT_TRUE(v.would_flee);

  // The escape share is capped at 100 and the product saturates.
  settings.legendary_dungeon_escape_hp_percent = 250;
  // The setting of 250 is cut to 100, yet the largest maximum times 100 still overflows, so the
  // mark is the limit divided by 100.
  run.max_hp = std::numeric_limits<std::int64_t>::max();
  v = view();
  EXPECT_EQ(v.escape_hp_percent, 100);
  EXPECT_EQ(v.flee_below_hp, std::numeric_limits<std::int64_t>::max() / 100);
  // The same at the other end: a negative maximum saturates at the lowest value, and the mark
  // comes out negative.
  run.max_hp = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(view().flee_below_hp, std::numeric_limits<std::int64_t>::min() / 100);
}

TEST_F(LegendaryDungeonViewTest, FreshDecisionInAMonsterRoomElseTheKeptOne) {
  monster_room(500);
  LegendaryDungeonView v = view();
  ASSERT_TRUE(v.calculator.decision);
  EXPECT_DOUBLE_EQ(v.calculator.decision->lp, 50);
  // 13.5 less the key's 0.52 × 5.2 against 0.4 × 13.0: fleeing is cheaper.
  EXPECT_FALSE(v.calculator.decision->kaempfen);
  // The loss is shown before the key's worth is taken off. The comparison uses 13.5 − 2.704 =
  // 10.796 against 5.2.
  EXPECT_DOUBLE_EQ(v.calculator.decision->verlust_kampf, 13.5);
  EXPECT_DOUBLE_EQ(v.calculator.decision->verlust_flucht, 5.2);
  EXPECT_DOUBLE_EQ(v.calculator.decision->schluessel_wert, 0.52 * 5.2);
  EXPECT_EQ(
      v.calculator.reason,
      "Etage 10, 50 % LP: Kampf 13.5 % \u2212 Schl\u00fcssel 2.7 % gegen Flucht 40 % \u00d7 13.0 % = 5.2 % \u2192 Flucht");
  // With enough keys beyond the ones kept a won key is worth nothing.
  state.legendary_dungeon.active->keys = 4;
  // The life is restored in the same run, so lp rises from 50 to 100 while the room and the
  // monster stay as they were.
  state.legendary_dungeon.active->current_hp = 1000;
  v = view();
  EXPECT_DOUBLE_EQ(v.calculator.decision->schluessel_wert, 0);
  EXPECT_DOUBLE_EQ(v.calculator.decision->lp, 100);

  // Elsewhere: nothing until the module kept an estimate, then that one with its own floor.
  running(gs::LegendaryDungeonStage::DoorSelect, 40);
  // The views above judged a fight afresh but did not store it, so outside a room there is nothing
  // to show yet.
  v = view();
  EXPECT_EQ(v.calculator.decision, std::nullopt);
  EXPECT_EQ(v.calculator.reason, std::nullopt);

  // A copy, so the kept estimate can come from floor 7 with 200 life while the run in the state
  // stays on floor 40.
  gs::LegendaryDungeon kept_run = *state.legendary_dungeon.active;
  kept_run.current_floor = 7;
  kept_run.current_hp = 200;
  gs::LegendaryDungeonStatus s;
  s.kind = gs::LegendaryDungeonStatus::Kind::Room;
  s.dungeon = &kept_run;
  s.typ = gs::RoomType::Encounter;
  // Captures the log with logging off, so that taking the snapshot adds no lines to the test
  // output.
  korva_testing::LogCapture quiet("off");
  // Stores the estimate under the character's key, the same key the view looks it up by.
  ASSERT_TRUE(ld::pre_fight_snapshot(kKey, s, settings));
  v = view();
  ASSERT_TRUE(v.calculator.reason);
  EXPECT_TRUE(v.calculator.reason->starts_with("Etage 7, 20 % LP")) << *v.calculator.reason;
  EXPECT_DOUBLE_EQ(v.calculator.decision->lp, 20);
  // The floor numbers still describe the current run. Only the decision and its reason come from
  // the kept estimate.
  EXPECT_EQ(v.calculator.here->etage, 40u);
}

TEST_F(LegendaryDungeonViewTest, BusyAndSwitchedOff) {
  korva_sf_core::protocol::ProtocolSettings ps;
  // Names the host from kKey as a private server, the setup under which the quest here is reported
  // as blocking. These settings belong to the whole process.
  ps.private_server_hosts = {"s1.example"};
  korva_sf_core::protocol::set_settings(ps);
  korva_sf_core::protocol::reset_learned_protocols();
  running(gs::LegendaryDungeonStage::DoorSelect);
  // The quest ends ten minutes after the fake present, so it is still under way when the view is
  // built.
  state.tavern.current_action = {gs::CurrentAction::Kind::Quest, 0, 1, now() + 10min};
  LegendaryDungeonView v = view();
  // Restored before the checks, so a failed expectation cannot leave the private host set for
  // later tests.
  korva_sf_core::protocol::set_settings({});
  korva_sf_core::protocol::reset_learned_protocols();
  EXPECT_EQ(v.busy, "quest");
  EXPECT_EQ(
      v.next_action,
      "The character is still on a quest and cannot act in the dungeon until that is finished. Nothing is lost; the run starts on the pass after it.");

  // The quest is still in the state, so both sentences would fit; the switched-off automation is
  // tested first.
  settings.auto_legendary_dungeon = false;
  EXPECT_EQ(view().next_action, "Automation for the legendary dungeon is switched off.");
}

TEST_F(LegendaryDungeonViewTest, StatusSentences) {
  // The state is built by a function instead of being stored, because it has to be made inside the
  // loop after the previous case has been wiped. The door stage with a pending item shows that the
  // item outranks the stage.
  struct Case {
    std::function<void()> make;
    const char* status;
    const char* sentence;
  };
  const Case cases[] = {
      {[&] { running(gs::LegendaryDungeonStage::NotEntered); }, "not_entered", "Starting a run."},
      {[&] { running(gs::LegendaryDungeonStage::Finished); }, "ended",
       "The event is over for this character."},
      {[&] { running(gs::LegendaryDungeonStage::Unknown); }, "unknown",
       "The response did not read as a state this version knows. It tries twice and then leaves the dungeon alone for the cycle rather than filling the server with commands."},
      {[&] { running(gs::LegendaryDungeonStage::RoomSpecial).room_type = gs::RoomType::BossRoom; },
       "pick_gem", "Picking a gem of fate."},
      {[&] { running(gs::LegendaryDungeonStage::DoorSelect).pending_items.emplace_back(); }, "take_item",
       "Taking the item it was given."},
  };
  for (const Case& c : cases) {
    // Starting from an empty state keeps one case's event and run out of the next.
    state = gs::GameState{};
    state.character.mushrooms = 1000;
    c.make();
    const LegendaryDungeonView v = view();
    EXPECT_EQ(v.status, c.status);
    EXPECT_EQ(v.next_action, c.sentence) << c.status;
  }
  // The ended status carries no run for the page.
  state.legendary_dungeon.active->stage = gs::LegendaryDungeonStage::Finished;
  // The last case's run is used again. Its pending item is removed so that the finished stage
  // alone sets the status.
  state.legendary_dungeon.active->pending_items.clear();
  state.legendary_dungeon.active->total_stats.gold_found = 99;
  const LegendaryDungeonView v = view();
  // The run itself holds 1000 life and 99 gold, so the zeros show that the view ignored it.
  EXPECT_EQ(v.max_hp, 0);
  EXPECT_EQ(v.stats.total_gold, 0u);
  EXPECT_FALSE(v.calculator.here);
}

TEST_F(LegendaryDungeonViewTest, GoldenAnswer) {
  // Compares the whole answer as text, so a renamed key, a changed order or a different number
  // format fails here. The life of 640 lies above the mark of 250, which is why the sentence
  // speaks of fighting.
  gs::LegendaryDungeon& run = monster_room(640, 77);
  run.current_floor = 33;
  run.max_floor = 41;
  run.keys = 2;
  run.heal_quarter_cost = 12;
  // Slot 1 is filled and slot 0 is left empty, yet the effect comes first in the list because
  // empty slots are dropped.
  run.blessings[1] = gs::DungeonEffect{gs::DungeonEffectType::EscapeAssistant, 2, 3, 0};
  // A strength of 50 shows up as a fight factor of 1.5: the band's 14.5 becomes 21.75 and its boss
  // figure of 25.5 becomes 38.25.
  run.curses[0] = gs::DungeonEffect{gs::DungeonEffectType::BrokenArmor, 1, 1, 50};
  gs::GemOfFate gem;
  gem.typ = gs::GemOfFateType::EyeOfTheBull;
  // With the blessing above this gives a flee chance factor of 1.375. The band's 0.52 chance to
  // get away rises to 0.715, so 0.285 fail, and at 17.0 damage the expected loss is 4.845.
  gem.advantage = gs::GemOfFateEffect::EscapeChance;
  gem.advantage_pwr = 10;
  gem.disadvantage_pwr = 0;
  run.active_gems.push_back(gem);
  run.stats = {3, 1, 4, 5000, 2};
  // By position, in an order that differs from LdRunStats: 9 is the best run's attempts, 14 the
  // epics and 77000 the gold. Distinct values make a mix-up in the view visible.
  run.total_stats = {6, 9, 120, 14, 77000};
  // 24 of the default 50 are spent, so the budget would allow a cost of 12. The revive flag is
  // false because mushrooms are switched off by default.
  ld::add_revive_mushrooms(kKey, 24);
  // Every object's keys in byte order: "automating" before "blessings", "busy" before "buy_blessings".
  EXPECT_EQ(korva_sf_core::json::to_text(value()),
            "{\"automating\":true,\"blessings\":[{\"max_uses\":3,\"remaining_uses\":2,\"strength\":0,"
            "\"typ\":\"EscapeAssistant\",\"typ_id\":3}],\"busy\":null,\"buy_blessings\":true,"
            "\"buy_curses\":true,\"calculator\":{\"bands\":[{\"boss\":17.9,\"bosses_seen\":0,"
            "\"fight\":13.5,\"fights_seen\":0,\"flee_cost\":5.2,\"flee_damage\":13.0,"
            "\"flee_fails\":0.4,\"flees_seen\":0,\"from\":1,\"to\":25},{\"boss\":25.5,\"bosses_seen\":0,"
            "\"fight\":14.5,\"fights_seen\":0,\"flee_cost\":8.16,\"flee_damage\":17.0,"
            "\"flee_fails\":0.48,\"flees_seen\":0,\"from\":26,\"to\":50},{\"boss\":25.5,"
            "\"bosses_seen\":0,\"fight\":14.0,\"fights_seen\":0,\"flee_cost\":10.149999999999999,"
            "\"flee_damage\":17.5,\"flee_fails\":0.58,\"flees_seen\":0,\"from\":51,\"to\":75},"
            "{\"boss\":47.8,\"bosses_seen\":0,\"fight\":20.0,\"fights_seen\":0,"
            "\"flee_cost\":12.709999999999999,\"flee_damage\":20.5,\"flee_fails\":0.62,"
            "\"flees_seen\":0,\"from\":76,\"to\":100}],\"decision\":{\"kaempfen\":false,\"lp\":64.0,"
            "\"schluessel_wert\":2.5193999999999996,\"tod_flucht\":0.0,\"tod_kampf\":0.0,"
            "\"verlust_flucht\":4.844999999999999,\"verlust_kampf\":21.75},\"fight_factor\":1.5,"
            "\"flee_chance_factor\":1.375,\"flee_damage_factor\":1.0,\"here\":{\"boss\":38.25,"
            "\"boss_oben\":42.150000000000006,\"etage\":33,\"etagen_bis_boss\":17,"
            "\"flucht\":4.844999999999999,\"flucht_fehl\":0.2849999999999999,"
            "\"flucht_schaden\":17.0,\"kampf\":21.75,\"kampf_oben\":24.0,"
            "\"weg_bis_boss\":79.43249999999999},\"on\":true,\"reason\":\"Etage 33,"
            " 64 % LP: Kampf 21.8 % \u2212 Schl\u00fcssel 2.5 % gegen Flucht 28 % \u00d7 17.0 % = 4.8 % "
            "\u2192 Flucht\","
            "\"reentry_at\":null,\"reentry_when\":null},\"closes\":\"2026-06-15T14:00:00+02:00\","
            "\"curses\":[{\"max_uses\":1,\"remaining_uses\":1,\"strength\":50,\"typ\":\"BrokenArmor\","
            "\"typ_id\":101}],\"doors\":[],\"encounter\":\"Monster(77)\","
            "\"ends\":\"2026-06-14T14:00:00+02:00\",\"escape_hp_percent\":25,\"flee_below_hp\":250,"
            "\"floor\":33,\"gems\":[{\"advantage\":\"EscapeChance\",\"advantage_pwr\":10,"
            "\"disadvantage\":null,\"disadvantage_pwr\":0,\"typ\":\"EyeOfTheBull\",\"typ_id\":1}],"
            "\"heal_cost\":12,\"healing_percent\":null,\"hp\":640,\"keys\":2,\"live\":true,"
            "\"max_floor\":41,\"max_hp\":1000,\"monster_id\":77,"
            "\"next_action\":\"Fighting what is in the room.\",\"revive_budget\":50,"
            "\"revive_spent\":24,\"room\":\"Encounter\",\"starts\":\"2026-06-09T14:00:00+02:00\","
            "\"stats\":{\"attempts\":2,\"best_run_attempts\":9,\"epics_found\":1,\"items_found\":3,"
            "\"keys_found\":4,\"silver_found\":5000,\"total_enemies\":120,\"total_epics\":14,"
            "\"total_gold\":77000,\"total_legendaries\":6},\"status\":\"room\","
            "\"theme\":\"DiabolicalCompanyParty\",\"theme_id\":1,\"use_mushrooms\":false,"
            "\"would_flee\":false,\"would_revive\":false}");
}

}  // namespace
}  // namespace korva_sf_lib::views::legendary_dungeon
