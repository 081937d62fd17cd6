// The dungeon target choice over scripted win ratios: the mushroom decision, which dungeons become
// candidates (parking, enemies left, level filters, class dungeons, the Tower's floors), ties, the
// priority list with its floor for paid fights, and one run on the real simulator.
#include "app/bot/dungeons/dungeon/choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "app/bot/arena/combat/features.h"
#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/dungeons/dungeon/test_simulation.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/config/bot_config.h"
#include "core/gamestate/game_state.h"
#include "core/simulate/constants.h"
#include "core/simulate/squad.h"
#include "core/simulate/wyrand.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace simulate = korva_sf_core::simulate;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using P = gs::DungeonProgress;
using Strings = std::vector<std::string>;
using L = gs::LightDungeon;
using S = gs::ShadowDungeon;
using C = gs::ClassDungeon;

// Parking and choosing must use the same character key, or a parked dungeon would not be
// recognised.
constexpr std::string_view kKey = "https://s1.example.net/|Hero";
constexpr std::string_view kChoiceTarget = "korva_sf_lib::bot::dungeon";

// The argument is the number of beaten enemies and thereby the index of the next one:
// open_floors(3) leads to monster #3.
P open_floors(std::uint16_t finished) {
  return {P::Kind::Open, finished};
}

// Gives each test a level-12 character with 10 mushrooms, default settings without a reserve, a
// fake clock and scripted win ratios. The tests fill in state, settings and script, then call
// choose.
class DungeonChoice : public ::testing::Test {
 protected:
  DungeonChoice() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // Parked dungeons and the mushroom budget are kept outside the fixture, so both are cleared
    // here and again in the destructor.
    bot::module::forget_all_memories_for_tests();
    mushroom_budget::reset_for_tests();
    state.character.level = 12;
    state.character.mushrooms = 10;
    settings.min_mushrooms = 0;
  }
  ~DungeonChoice() override {
    bot::module::forget_all_memories_for_tests();
    mushroom_budget::reset_for_tests();
  }

  // The free fight is not back for another hour.
  void free_fight_not_back() { state.dungeons.next_free_fight = clock.local() + std::chrono::hours(1); }
  // Replaces the whole class progress. The position selects the class: index 0 is the Warrior, 2
  // the Scout and 3 the Necromancer.
  void class_dungeons(std::vector<P> progress) {
    state.dungeons.class_dungeons.emplace().progress = progress;
  }

  TargetChoice choose() { return choose_target(state, settings, kKey, clock, script.simulation()); }

  static Strings texts(const TargetChoice& c) {
    Strings out;
    for (const DungeonCandidate& d : c.candidates)
      out.push_back(gs::to_string(d.target));
    return out;
  }
  // A dash stands for an empty optional, so a table can state that nothing was chosen.
  static std::string best_text(const TargetChoice& c) { return c.best ? gs::to_string(c.best->target) : "-"; }
  static std::string first_text(const TargetChoice& c) { return c.first ? gs::to_string(*c.first) : "-"; }

  korva_testing::TempDir home;
  korva_testing::FakeClock clock;
  gs::GameState state;
  config::BotConfig settings = config::BotConfig::defaults();
  testing::ScriptedBatches script;
};

// The batch count shows whether simulations ran at all. One open dungeon gives one batch when the
// choice goes through and none when it stops early.
TEST_F(DungeonChoice, TheMushroomDecisionComesBeforeAnySimulation) {
  state.dungeons.light[L::Hell] = open_floors(0);
  struct Case {
    const char* what;
    std::function<void()> setup;
    bool simulated, mushroom_needed;
    std::size_t batches;
  } cases[] = {
      {"free fight back (timer unset)", [] {}, true, false, 1},
      {"free fight back (timer passed)",
       [&] { state.dungeons.next_free_fight = clock.local() - std::chrono::seconds(1); }, true, false, 1},
      {"timer now: not back yet, the gate refuses (no mushrooms)",
       [&] {
         // A timer equal to the current time does not count as passed, so the choice reaches the
         // mushroom gate, which refuses with 0 mushrooms.
         state.dungeons.next_free_fight = clock.local();
         state.character.mushrooms = 0;
         settings.use_mushrooms_dungeon = true;
       },
       false, false, 0},
      {"the gate refuses below the reserve",
       [&] {
         free_fight_not_back();
         // The character holds 10 mushrooms, so spending one would leave 9, below the reserve of
         // 10.
         settings.min_mushrooms = 10;
         settings.use_mushrooms_dungeon = true;
       },
       false, false, 0},
      {"the gate allows but no toggle is on", [&] { free_fight_not_back(); }, false, true, 0},
      {"the gate allows, the dungeon toggle is on",
       [&] {
         free_fight_not_back();
         settings.use_mushrooms_dungeon = true;
       },
       true, true, 1},
  };
  for (const Case& c : cases) {
    // The setups change only what they need, so timer, mushrooms, settings and recorded batches go
    // back to the starting point before each one.
    state.dungeons.next_free_fight.reset();
    state.character.mushrooms = 10;
    settings = config::BotConfig::defaults();
    settings.min_mushrooms = 0;
    script.batches.clear();
    c.setup();
    const TargetChoice got = choose();
    EXPECT_EQ(got.simulated, c.simulated) << c.what;
    EXPECT_EQ(got.mushroom_needed, c.mushroom_needed) << c.what;
    EXPECT_EQ(script.batches.size(), c.batches) << c.what;
    if (!c.simulated) {
      EXPECT_FALSE(got.best) << c.what;
      EXPECT_TRUE(got.candidates.empty()) << c.what;
    }
  }
}

// The choice does not narrow the candidates to the Tower when the Tower's toggle alone is on; a
// dungeon can still come out as the best.
TEST_F(DungeonChoice, OnlyTheTowerToggleStillSimulatesEveryDungeonAndTheTower) {
  free_fight_not_back();
  settings.use_mushrooms_tower = true;
  state.dungeons.light[L::Hell] = open_floors(0);
  state.dungeons.shadow[S::Hell] = open_floors(0);
  state.dungeons.light[L::Tower] = open_floors(3);
  // Ratios are looked up by the enemy's name, so this raises the light dungeon above its shadow
  // namesake and the Tower.
  script.ratios["Hell monster #0"] = 0.9;
  const TargetChoice got = choose();
  EXPECT_TRUE(got.simulated);
  EXPECT_TRUE(got.mushroom_needed);
  EXPECT_EQ(texts(got), (Strings{"Light(Hell)", "Shadow(Hell)", "Light(Tower)"}));
  EXPECT_EQ(script.enemies(), (Strings{"Hell monster #0", "Shadow Hell monster #0", "Tower monster #3"}));
  EXPECT_EQ(best_text(got), "Light(Hell)") << "the module then says it would need a mushroom";
  // Checks that the batch size is kBattlesPerCandidate and that the last argument is false for
  // dungeons and Tower alike.
  for (const auto& b : script.batches) {
    EXPECT_EQ(b.battles, 100u);
    EXPECT_FALSE(b.flag);
  }
}

// Compares the complete candidate list in order, and also the first target, which must be the
// front of that list or a dash when the list is empty.
TEST_F(DungeonChoice, CandidatesInEvaluationOrderWithTheirFilters) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    Strings candidates;
    std::string first;
  } cases[] = {
      {"light in game order, then shadow, class and the Tower; locked and finished ones left out",
       [&] {
         // Hell is inserted before MinesOfGloria, yet the expected list has it second: the order
         // comes from the container and not from insertion.
         state.dungeons.light[L::Hell] = open_floors(0);
         state.dungeons.light[L::MinesOfGloria] = open_floors(2);
         state.dungeons.light[L::RuinsOfGnark] = P{P::Kind::Finished, 0};
         state.dungeons.light[L::CutthroatGrotto] = P{P::Kind::Locked, 0};
         state.dungeons.shadow[S::Hell] = open_floors(1);
         // The locked entry in the middle leaves a gap, so the Scout must keep index 2 and not
         // move up to the second class.
         class_dungeons({open_floors(0), P{P::Kind::Locked, 0}, open_floors(4)});
         state.dungeons.light[L::Tower] = open_floors(0);
       },
       {"Light(MinesOfGloria)", "Light(Hell)", "Shadow(Hell)", "Class(Warrior)", "Class(Scout)",
        "Light(Tower)"},
       "Light(MinesOfGloria)"},
      {"class dungeons only with auto_class_dungeon",
       [&] {
         class_dungeons({open_floors(0)});
         state.dungeons.light[L::Hell] = open_floors(0);
         // The switch is on by default, as the case above shows, so it has to be turned off
         // explicitly.
         settings.auto_class_dungeon = false;
       },
       {"Light(Hell)"},
       "Light(Hell)"},
      {"no dungeon without auto_dungeon, the Tower alone",
       [&] {
         // The class dungeon is open and its own switch is on, but it is still left out because
         // auto_dungeon covers it too.
         class_dungeons({open_floors(0)});
         state.dungeons.light[L::Hell] = open_floors(0);
         state.dungeons.light[L::Tower] = open_floors(0);
         settings.auto_dungeon = false;
       },
       {"Light(Tower)"},
       "Light(Tower)"},
      {"no Tower without auto_tower",
       [&] {
         state.dungeons.light[L::Tower] = open_floors(0);
         settings.auto_tower = false;
       },
       {},
       "-"},
      {"a parked dungeon is skipped, and so is its shadow namesake; a parked Tower too",
       [&] {
         state.dungeons.light[L::Hell] = open_floors(0);
         state.dungeons.shadow[S::Hell] = open_floors(0);
         state.dungeons.light[L::Tower] = open_floors(0);
         state.dungeons.light[L::MinesOfGloria] = open_floors(0);
         // The parking label carries no world, so one call covers Light(Hell) and Shadow(Hell).
         park(kKey, "Hell", clock);
         park(kKey, "Tower", clock);
       },
       {"Light(MinesOfGloria)"},
       "Light(MinesOfGloria)"},
      {"no enemy left to fight",
       [&] { state.dungeons.light[L::DesecratedCatacombs] = open_floors(10); },
       {},
       "-"},
      {"the Tower at 99 floors is a candidate, at 100 it is none",
       [&] { state.dungeons.light[L::Tower] = open_floors(99); },
       {"Light(Tower)"},
       "Light(Tower)"},
      {"the Tower at 100 floors", [&] { state.dungeons.light[L::Tower] = open_floors(100); }, {}, "-"},
      // Level 12 against DesecratedCatacombs enemies of levels 10, 14 and 19.
      {"min difference -1 enabled: two levels below is out, two above is in",
       [&] {
         // The limit itself keeps its default of -1. The light dungeon's first enemy has level 10,
         // and 10 - 12 = -2 lies below it.
         settings.dungeon_min_level_diff_enabled = true;
         state.dungeons.light[L::DesecratedCatacombs] = open_floors(0);
         state.dungeons.shadow[S::DesecratedCatacombs] = open_floors(0);
         state.dungeons.light[L::MinesOfGloria] = open_floors(0);
       },
       {"Light(MinesOfGloria)", "Shadow(DesecratedCatacombs)"},
       "Light(MinesOfGloria)"},
      {"min difference off: the same enemy is in",
       [&] { state.dungeons.light[L::DesecratedCatacombs] = open_floors(0); },
       {"Light(DesecratedCatacombs)"},
       "Light(DesecratedCatacombs)"},
      {"max difference 2 enabled: +2 is in, +7 is out",
       [&] {
         // With the default limit of 2, enemy 1 of the light dungeon gives 14 - 12 = 2 and stays,
         // since the limit is inclusive. Enemy 2 of the shadow dungeon gives 19 - 12 = 7 and drops
         // out.
         settings.dungeon_max_level_diff_enabled = true;
         state.dungeons.light[L::DesecratedCatacombs] = open_floors(1);
         state.dungeons.shadow[S::DesecratedCatacombs] = open_floors(2);
       },
       {"Light(DesecratedCatacombs)"},
       "Light(DesecratedCatacombs)"},
      {"the Tower has no level filter",
       [&] {
         // A limit of 0 would shut out any dungeon enemy above level 12, but consider_tower never
         // reads it.
         settings.dungeon_max_level_diff_enabled = true;
         settings.dungeon_max_level_diff = 0;
         state.dungeons.light[L::Tower] = open_floors(0);
       },
       {"Light(Tower)"},
       "Light(Tower)"},
  };
  for (const Case& c : cases) {
    // One case parks Hell and Tower, which would otherwise carry over and remove candidates from
    // the cases after it.
    bot::module::forget_all_memories_for_tests();
    state.dungeons = gs::Dungeons{};
    settings = config::BotConfig::defaults();
    settings.min_mushrooms = 0;
    c.setup();
    const TargetChoice got = choose();
    EXPECT_EQ(texts(got), c.candidates) << c.what;
    EXPECT_EQ(first_text(got), c.first) << c.what;
  }
}

// Checks which monster table each world reads and who stands on the own side. The scripted batches
// record the enemy names and the number of own fighters.
TEST_F(DungeonChoice, TheMonstersOfEachWorldAndTheTowerSideWithCompanions) {
  state.dungeons.light[L::Hell] = open_floors(3);
  state.dungeons.shadow[S::Twister] = open_floors(0);
  // Three locked classes come first so that the Necromancer at index 3 is the only class
  // candidate.
  class_dungeons({P{P::Kind::Locked, 0}, P{P::Kind::Locked, 0}, P{P::Kind::Locked, 0}, open_floors(2)});
  state.dungeons.light[L::Tower] = open_floors(42);
  // Creates the companions; without them the squad has none and the Tower side would hold the
  // character alone.
  state.dungeons.companions_or_create();
  const TargetChoice got = choose();
  EXPECT_EQ(script.enemies(), (Strings{"Hell monster #3", "Shadow Twister monster #0",
                                       "Class World Necromancer monster #2", "Tower monster #42"}));
  // Has to be an ASSERT, because the next lines index batches 0 and 3.
  ASSERT_EQ(script.batches.size(), 4u);
  EXPECT_EQ(script.batches[0].own_side, 1u);
  EXPECT_EQ(script.batches[3].own_side, 4u) << "the character and its three companions";

  // The features are those of the own fighter alone against the enemy.
  const auto own = simulate::Fighter::from_squad_member(simulate::squad_from_game_state(state).character);
  const auto tower =
      simulate::Fighter::from_monster(simulate::constants::dungeon_monsters(gs::Dungeon{L::Tower})[42]);
  // The Tower is evaluated last, so it is the back of the list. Its features ignore the companions
  // although four fighters took part in the batch.
  EXPECT_EQ(got.candidates.back().features, combat::fight_features(own, tower));

  // Without known companions the Tower is fought alone.
  state.dungeons.companions.reset();
  script.batches.clear();
  // The returned choice is not needed; the test looks at the batch that this call records.
  choose();
  EXPECT_EQ(script.batches.back().own_side, 1u);
}

TEST_F(DungeonChoice, EqualRatiosKeepTheFirstEvaluated) {
  // Applies to enemies without an entry in ratios, so all candidates tie at 0.5 unless a case
  // scripts one.
  script.otherwise = 0.5;
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string best;
  } cases[] = {
      {"light before shadow, class and the Tower",
       [&] {
         // The light dungeon is filled in last but must win, so the result cannot come from the
         // order of these assignments.
         state.dungeons.shadow[S::Hell] = open_floors(0);
         class_dungeons({open_floors(0)});
         state.dungeons.light[L::Tower] = open_floors(0);
         state.dungeons.light[L::Hell] = open_floors(0);
       },
       "Light(Hell)"},
      {"shadow before class and the Tower",
       [&] {
         state.dungeons.light[L::Tower] = open_floors(0);
         class_dungeons({open_floors(0)});
         state.dungeons.shadow[S::Hell] = open_floors(0);
       },
       "Shadow(Hell)"},
      {"class before the Tower",
       [&] {
         state.dungeons.light[L::Tower] = open_floors(0);
         class_dungeons({open_floors(0)});
       },
       "Class(Warrior)"},
      {"game order within a world",
       [&] {
         state.dungeons.light[L::Hell] = open_floors(0);
         state.dungeons.light[L::MinesOfGloria] = open_floors(0);
       },
       "Light(MinesOfGloria)"},
      {"a strictly higher ratio later wins",
       [&] {
         state.dungeons.light[L::Hell] = open_floors(0);
         state.dungeons.light[L::Tower] = open_floors(0);
         // A tiny lead is enough, because offer compares with a plain greater-than and no
         // tolerance.
         script.ratios["Tower monster #0"] = 0.5000001;
       },
       "Light(Tower)"},
  };
  for (const Case& c : cases) {
    state.dungeons = gs::Dungeons{};
    // Removes a ratio scripted by an earlier case, which would break the tie.
    script.ratios.clear();
    c.setup();
    EXPECT_EQ(best_text(choose()), c.best) << c.what;
  }
}

// Covers the three outcomes for a list entry: taken, passed over silently because no candidate has
// that text, or skipped with a debug line because the fight is paid and below the floor.
TEST_F(DungeonChoice, ThePriorityListMatchesExactlyAndSkipsPaidFightsBelowTheFloor) {
  state.dungeons.light[L::Hell] = open_floors(0);
  state.dungeons.shadow[S::Hell] = open_floors(0);
  state.dungeons.light[L::Tower] = open_floors(0);
  // Spread around the floor of 0.5: Light(Hell) at 0.9 passes, while Shadow(Hell) at 0.4 and the
  // Tower at 0 fail when the fight costs a mushroom.
  script.ratios = {{"Hell monster #0", 0.9}, {"Shadow Hell monster #0", 0.4}, {"Tower monster #0", 0.0}};
  const std::string floor_line =
      "Dungeon priority: skipping Shadow(Hell): 40% is below the floor and this fight would cost a mushroom";
  struct Case {
    const char* what;
    bool enabled, paid;
    Strings priority;
    std::string best;
    // The exact messages expected at each level. An empty info list means the priority made no
    // choice and the best ratio stands.
    Strings debug, info;
  } cases[] = {
      {"off: the best ratio", false, false, {"Light(Tower)"}, "Light(Hell)", {}, {}},
      {"an empty list: the best ratio", true, false, {}, "Light(Hell)", {}, {}},
      {"a free fight takes the match whatever its ratio, even 0",
       true,
       false,
       {"Light(Tower)"},
       "Light(Tower)",
       {},
       {"Dungeon: Light(Tower) chosen by priority (0% win chance)"}},
      {"letter case must match", true, false, {"Light(tower)", "shadow(Hell)"}, "Light(Hell)", {}, {}},
      {"entries without a candidate are passed over",
       true,
       false,
       {"Light(MinesOfGloria)", "Shadow(Hell)"},
       "Shadow(Hell)",
       {},
       {"Dungeon: Shadow(Hell) chosen by priority (40% win chance)"}},
      {"a paid fight skips a match below 0.5 and takes the next",
       true,
       true,
       {"Shadow(Hell)", "Light(Tower)", "Light(Hell)"},
       "Light(Hell)",
       {floor_line,
        "Dungeon priority: skipping Light(Tower): 0% is below the floor and this fight would cost a mushroom"},
       {"Dungeon: Light(Hell) chosen by priority (90% win chance)"}},
      {"a paid fight with no match above the floor keeps the best ratio",
       true,
       true,
       {"Shadow(Hell)"},
       "Light(Hell)",
       {floor_line},
       {}},
  };
  for (const Case& c : cases) {
    settings.dungeon_priority_enabled = c.enabled;
    settings.dungeon_priority = c.priority;
    // A paid case needs both this toggle and the running timer below. With the timer alone
    // choose_target would return before simulating anything.
    settings.use_mushrooms_dungeon = c.paid;
    state.dungeons.next_free_fight.reset();
    if (c.paid) free_fight_not_back();
    // Created anew for each case, so the messages of earlier cases are not counted.
    LogCapture logs;
    const TargetChoice got = choose();
    EXPECT_EQ(got.mushroom_needed, c.paid) << c.what;
    EXPECT_EQ(best_text(got), c.best) << c.what;
    EXPECT_EQ(logs.messages(kChoiceTarget, Level::Debug), c.debug) << c.what;
    EXPECT_EQ(logs.messages(kChoiceTarget, Level::Info), c.info) << c.what;
  }
}

// The log shows the ratio times 100 without decimals, and an exact half goes to the even
// neighbour.
TEST_F(DungeonChoice, PercentagesRoundLikePrintf) {
  state.dungeons.light[L::Tower] = open_floors(0);
  settings.dungeon_priority_enabled = true;
  settings.dungeon_priority = {"Light(Tower)"};
  // 0.125 gives 12.5 and becomes 12, 0.375 gives 37.5 and becomes 38, and 0.005 gives 0.5 and
  // becomes 0. A round-half-up would print 13 and 1 instead.
  const std::pair<double, std::string> cases[] = {{0.634, "63%"}, {0.635, "64%"}, {0.125, "12%"},
                                                  {0.625, "62%"}, {0.375, "38%"}, {0.005, "0%"}};
  for (const auto& [ratio, text] : cases) {
    script.ratios["Tower monster #0"] = ratio;
    LogCapture logs;
    // No timer is set, so the fight is free and even the ratios below the floor are chosen and
    // logged.
    choose();
    EXPECT_EQ(logs.messages(kChoiceTarget, Level::Info),
              Strings{"Dungeon: Light(Tower) chosen by priority (" + text + " win chance)"})
        << ratio;
  }
}

// Runs the default simulator instead of the script and repeats the same batch by hand. Equal
// ratios show that choose_target passed on the right fighters, battle count and flag.
TEST_F(DungeonChoice, TheRealSimulatorSeesTheSquadAndTheMonster) {
  state.character.level = 300;
  state.character.attribute_basis.values = {20000, 20000, 20000, 20000, 20000};
  state.dungeons.light[L::Hell] = open_floors(4);
  const simulate::MonsterRecord& monster = simulate::constants::dungeon_monsters(gs::Dungeon{L::Hell})[4];

  // Seeding fixes the random draws. Hell is the single open dungeon, so its batch is the first to
  // draw from the generator; another candidate before it would shift the sequence.
  simulate::thread_generator() = simulate::Wyrand(77);
  const TargetChoice got = choose_target(state, settings, kKey, clock);
  ASSERT_EQ(got.candidates.size(), 1u);

  // The same fighters and batch, drawn in the same order from the same seed.
  simulate::thread_generator() = simulate::Wyrand(77);
  // Building the fighters again from the same state gives equal inputs, and the batch then starts
  // from the same seed as the one above.
  const auto own = simulate::Fighter::from_squad_member(simulate::squad_from_game_state(state).character);
  const auto enemy = simulate::Fighter::from_monster(monster);
  const auto want = simulate::simulate_battles(std::span(&own, 1), std::span(&enemy, 1), 100, false);
  EXPECT_EQ(got.candidates[0].win_ratio, want.win_ratio);
  EXPECT_EQ(got.best->features, combat::fight_features(own, enemy));
  // The feature counts own level minus enemy level, the opposite sign of the difference that
  // consider compares with the limits.
  EXPECT_EQ(got.best->features.level_diff, 300 - static_cast<int>(monster.level));
  // Makes sure that battles were really simulated, so that the equality above does not merely
  // compare two empty results.
  EXPECT_GT(want.fights, 0u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::dungeon
