// The Pets module against the loopback game server: the free pet dungeon fight, the duel and its refusal
// for the day, the feeding orders and limits, the juice threshold and what lands in the pets memo.
#include "app/bot/dungeons/pets/module.h"

#include <gtest/gtest.h>

#include "app/bot/dungeons/pets/memo.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::pets {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::log::Level;
using gs::HabitatType;
using korva_testing::LogCapture;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

constexpr std::string_view kTarget = "korva_sf_lib::bot::pets";

// A "resources" answer with the given mushrooms and fruits per habitat.
std::string resources(std::uint32_t mushrooms, std::array<int, 5> fruits) {
  std::string s = fmt::format("resources:0/{}/0/0/0/0/0/0/0/0/0/0", mushrooms);
  for (int f : fruits)
    s += fmt::format("/{}", f);
  return s;
}

class PetsModule : public ::testing::Test {
 protected:
  PetsModule() {
    reset_for_tests();
    bot::module::forget_all_memories_for_tests();
    session = f.make_session();
    {
      std::unique_lock lock(session->lock);
      EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    }
    seen_ = f.sent().size();
    f.settings.min_mushrooms = 0;
    f.settings.auto_pets_dungeons = false;
    f.settings.auto_pets_arena = false;
    f.settings.juice_enable = false;
    st().character.mushrooms = 30;
    st().pets.emplace().rank = 1;  // a state without a rank has no pets
  }
  ~PetsModule() override {
    reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }

  gs::GameState& st() { return *session->session.gamestate; }
  gs::Pets& pets() { return *st().pets; }
  gs::Habitat& habitat(HabitatType h) { return pets().habitats.at(h); }
  gs::Pet& pet(std::uint32_t id) {
    return pets().habitats.at(static_cast<HabitatType>((id - 1) / 20)).pets[(id - 1) % 20];
  }

  core::Result<void> run_once() { return f.run_module(run, session); }
  Strings sent() {
    Strings all = f.sent();
    Strings out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return out;
  }

  engine::testing::BotFixture f;
  node::SessionHandle session;
  std::size_t seen_ = 0;
};

TEST_F(PetsModule, AFreeExplorationIsFoughtOnlyNinetySecondsAfterItsTimeAndAMissingTimeIsNotedRarely) {
  f.settings.auto_pets_dungeons = true;
  for (auto h : {HabitatType::Shadow, HabitatType::Light, HabitatType::Earth, HabitatType::Water})
    habitat(h).exploration.finished = true;
  pet(63).level = 12;
  habitat(HabitatType::Fire).exploration = {false, 4, 9};

  // No time from the game: the notice once per 360 minutes, and no fight.
  for (int i = 0; i < 2; ++i) {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Info).size(), i == 0 ? 1u : 0u);
    EXPECT_EQ(logs.messages(kTarget, Level::Debug), Strings{"Pets: Free exploration on cooldown"});
  }
  f.clock->advance(minutes(360));
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        Strings{
            "Pets: not fighting a pet dungeon: the game sends no time for the next free fight, and on this account that has meant every fight cost a mushroom"});
  }
  EXPECT_TRUE(sent().empty());

  pets().next_free_exploration = f.clock->local() - seconds(60);
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug), Strings{"Pets: Free exploration on cooldown"});
    EXPECT_TRUE(sent().empty());
  }
  pets().next_free_exploration = f.clock->local() - seconds(91);
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        Strings{
            "Pets: Fighting habitat Fire dungeon pos 5 with pet 63 (pet lvl 12, enemy lvl 9, margin +3)"});
    EXPECT_EQ(sent(), Strings{"PetsDungeonFight:0/4/5/63"});
  }
  // A failed fight is the run's error; switched off, nothing is fought.
  f.answer("Error:boom");
  EXPECT_FALSE(run_once());
  f.settings.pet_dungeons_enable = false;
  ASSERT_TRUE(run_once());
  f.settings.auto_pets = false;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"PetsDungeonFight:0/4/5/63"});
}

TEST_F(PetsModule, TheDuelTakesTheStrongestHabitatLeftAndARefusalHoldsTheArenaUntilTheNextLocalDay) {
  f.settings.auto_pets_arena = true;
  f.clock->set_utc(korva_testing::utc_date(2025, 3, 2, 20, 0, 0));
  pets().opponent.id = 77;
  pets().opponent.pet_count = 3;
  pet(2).level = 10;   // Shadow 10
  pet(81).level = 30;  // Water 30, but it has fought today
  habitat(HabitatType::Water).battled_opponent = true;
  pet(45).level = 5;  // Earth 5
  {
    LogCapture logs;
    f.answer("Error:You already have a pvp pet of this class today");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{"PetsPvPFight:0/77/1"});
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        (Strings{
            "Pets: PvP duel vs opponent 77 using Shadow (total pet lvl 10, free)",
            "Pets: the server allows no more pet duels today (Server responded with error: You already have a pvp pet of this class today); leaving the pet arena until tomorrow"}));
  }
  ASSERT_TRUE(run_once());
  f.clock->advance(hours(3) + minutes(59));  // 23:59
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  f.clock->advance(minutes(1));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"PetsPvPFight:0/77/1"});

  // Any other refusal is the run's error.
  f.answer("Error:boom");
  EXPECT_FALSE(run_once());
  sent();

  // The free duel spent: only with every habitat on and the mushroom gate agreeing, paid for.
  pets().opponent.next_free_battle = f.clock->local() + hours(1);
  f.settings.pets_arena_all_habitats = true;
  st().character.mushrooms = 0;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(
        logs.messages(kTarget, Level::Debug),
        Strings{
            "Pets: the free duel is spent. The habitats that have not fought today still could, for a mushroom each, which is \"Fight the pet arena with every habitat\" on the Mushrooms page."});
  }
  st().character.mushrooms = 5;
  {
    LogCapture logs;
    f.answer(resources(4, {0, 0, 0, 0, 0}));
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{"PetsPvPFight:0/77/1"});
    EXPECT_EQ(logs.messages(kTarget, Level::Info),
              (Strings{"Pets: PvP duel vs opponent 77 using Shadow (total pet lvl 10, paid for)",
                       "Pets: that duel cost 1 mushroom(s), balance 5 -> 4"}));
  }
  // Every habitat has fought: on to feeding.
  for (auto& [type, h] : pets().habitats)
    h.battled_opponent = true;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug),
              Strings{"Pets: PvP: every habitat has battled today or has no usable pet"});
  }
  EXPECT_EQ(pvp_habitat_totals(pets()), (std::vector<HabitatTotal>{{HabitatType::Shadow, 10},
                                                                   {HabitatType::Light, 0},
                                                                   {HabitatType::Earth, 5},
                                                                   {HabitatType::Fire, 0},
                                                                   {HabitatType::Water, 30}}));
}

// A paid duel is a spend the gate granted: the session takes its mushroom as asked for, so the next
// paid duel goes out in the following run and feeding follows once every habitat has fought.
TEST_F(PetsModule, PaidDuelsAreNotHeldBackAndFeedingFollows) {
  f.settings.auto_pets_arena = true;
  f.settings.pets_arena_all_habitats = true;
  pets().opponent.id = 77;
  pets().opponent.pet_count = 3;
  pets().opponent.next_free_battle = f.clock->local() + hours(1);
  pet(2).level = 10;  // Shadow
  pet(45).level = 8;  // Earth
  pet(64).level = 7;  // Fire
  habitat(HabitatType::Fire).fruits = 12;
  st().character.mushrooms = 5;
  LogCapture logs;
  f.answer(resources(4, {0, 0, 0, 12, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"PetsPvPFight:0/77/1"});
  habitat(HabitatType::Shadow).battled_opponent = true;
  f.answer(resources(3, {0, 0, 0, 12, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"PetsPvPFight:0/77/3"});
  for (auto& [type, h] : pets().habitats)
    h.battled_opponent = true;
  f.answer("a:1");
  f.answer(resources(3, {0, 0, 0, 11, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"PlayerPetFeed:64/3", "Poll:"}));
  EXPECT_TRUE(logs.messages("korva_sf_core::session", Level::Warn).empty());
  EXPECT_EQ(mushroom_budget::ledger(f.key()).spent, 0u);  // counted with the next cycle, ...
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_amount = 2;
  EXPECT_FALSE(mushroom_budget::within_budget(f.key(), 1, f.settings, *f.clock));  // ... seen already
}

TEST_F(PetsModule, FeedingAndJuiceRunInTheOrderTheSettingsGive) {
  f.settings.juice_enable = true;
  f.settings.juice_min_shadow = 0;
  f.settings.juice_min_light = 0;
  pet(64).level = 7;  // Fire
  habitat(HabitatType::Fire).fruits = 12;

  f.settings.pet_juice_priority = config::PetJuicePriority::FeedFirst;
  f.answer("a:1");                            // the feeding
  f.answer(resources(30, {0, 0, 0, 11, 0}));  // the update after it: a fruit went
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{"PlayerPetFeed:64/3", "Poll:", "PlayerWitchBrewPotion:3"}));
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        (Strings{
            "Pets: feeding pet 64 (habitat Fire, lvl 7) with fruit type 3 (fruits available: 12, keep: 0)",
            "Pets: brewing juice from Fire (11 fruits, threshold 10)"}));
    EXPECT_EQ(logs.messages(kTarget, Level::Debug),
              (Strings{"Pets: fed a pet this cycle", "Pets: brewed juice this cycle"}));
  }
  habitat(HabitatType::Fire).fruits = 12;
  f.settings.pet_juice_priority = config::PetJuicePriority::JuiceFirst;
  f.answer("a:1");
  f.answer("a:1");
  f.answer(resources(30, {0, 0, 0, 11, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"PlayerWitchBrewPotion:3", "PlayerPetFeed:64/3", "Poll:"}));

  // A failed brew is the run's error.
  f.answer("Error:boom");
  EXPECT_FALSE(run_once());
}

TEST_F(PetsModule, TheJuiceThresholdIsTheSettingButAtLeastTen) {
  f.settings.juice_enable = true;
  f.settings.juice_min_shadow = 0;
  f.settings.juice_min_light = 0;
  f.settings.juice_min_fire = 5;
  habitat(HabitatType::Fire).fruits = 9;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  habitat(HabitatType::Fire).fruits = 10;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"PlayerWitchBrewPotion:3"});
  // The first habitat in order that qualifies; a setting of 0 never brews.
  f.settings.juice_min_shadow = 20;
  habitat(HabitatType::Shadow).fruits = 20;
  habitat(HabitatType::Earth).fruits = 50;
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"PlayerWitchBrewPotion:0"});
}

TEST_F(PetsModule, EachFeedingOrderPicksItsFirstCandidate) {
  // Shadow pet 3 (level 40), Light pets 22 (level 5) and 30 (level 40), Water pet 95 (level 20); Earth pet 50
  // has no fruits in its habitat.
  pet(3).level = 40;
  pet(22).level = 5;
  pet(30).level = 40;
  pet(95).level = 20;
  pet(50).level = 1;
  for (auto h : {HabitatType::Shadow, HabitatType::Light, HabitatType::Water})
    habitat(h).fruits = 5;
  struct Case {
    config::PetsFeedMode mode;
    std::vector<std::uint32_t> order;
    std::string fed;
  };
  const std::vector<Case> cases = {
      {config::PetsFeedMode::LowestLevel, {}, "PlayerPetFeed:22/1"},
      {config::PetsFeedMode::HighestLevel, {}, "PlayerPetFeed:3/0"},  // ties keep habitat order
      {config::PetsFeedMode::HighestIndex, {}, "PlayerPetFeed:95/4"},
      {config::PetsFeedMode::PriorityList, {30, 3}, "PlayerPetFeed:30/1"},
      {config::PetsFeedMode::PriorityList, {7, 8}, "PlayerPetFeed:3/0"},  // none listed: all last, in order
      {config::PetsFeedMode::PriorityList, {}, "PlayerPetFeed:95/4"},     // empty list: highest id
  };
  for (const Case& c : cases) {
    f.settings.pets_feed_mode = c.mode;
    f.settings.pet_custom_order = c.order;
    f.answer("a:1");
    f.answer(resources(30, {4, 4, 0, 0, 4}));
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{c.fed, "Poll:"})) << c.fed;
    for (auto h : {HabitatType::Shadow, HabitatType::Light, HabitatType::Water})
      habitat(h).fruits = 5;
  }
  f.settings.pets_feed_mode = config::PetsFeedMode::None;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
}

TEST_F(PetsModule, DailyLimitsCapsAndIgnoredClassesNarrowTheCandidates) {
  f.settings.pets_feed_mode = config::PetsFeedMode::HighestIndex;
  habitat(HabitatType::Shadow).fruits = 5;
  pet(2).level = 10;  // a warrior
  pet(1).level = 10;  // a scout
  pet(2).fruits_today = 3;

  // Fed three times today: not a candidate, unless the pets event runs (limit 9).
  f.answer("a:1");
  f.answer(resources(30, {4, 0, 0, 0, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"PlayerPetFeed:1/0", "Poll:"}));
  st().specials.events.insert(gs::Event::AssemblyOfAwesomeAnimals);
  f.answer("a:1");
  f.answer(resources(30, {3, 0, 0, 0, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"PlayerPetFeed:2/0", "Poll:"}));

  // The scout left out: the warrior; the warrior left out too: nobody.
  f.settings.pets_feed_ignore_scout = true;
  pet(2).level = 9;
  f.answer("a:1");
  f.answer(resources(30, {2, 0, 0, 0, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"PlayerPetFeed:2/0", "Poll:"}));
  f.settings.pets_feed_ignore_warrior = true;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  f.settings.pets_feed_ignore_warrior = false;
  f.settings.pets_feed_ignore_scout = false;

  // The day's total reached: no feeding at all.
  f.settings.pet_feed_max_amount_enable = true;
  f.settings.pet_feed_max_amount = 3;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
  f.settings.pet_feed_max_amount_enable = false;

  // A pet at the cap is passed over while another is below it.
  pets().max_pet_level = 10;
  pet(2).level = 10;
  pet(2).fruits_today = 0;
  pet(1).level = 9;
  f.answer("a:1");
  f.answer(resources(30, {1, 0, 0, 0, 0}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"PlayerPetFeed:1/0", "Poll:"}));
}

TEST_F(PetsModule, EveryPetCappedIgnoresTheCapAndTheServersMaxedOutOrANoOpFeedingLandsInTheMemo) {
  f.settings.pets_feed_mode = config::PetsFeedMode::HighestIndex;
  habitat(HabitatType::Light).fruits = 5;
  pet(21).level = 100;
  pet(22).level = 100;
  {
    LogCapture logs;
    f.answer("Error:pet is MAXED OUT");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{"PlayerPetFeed:22/1"});
    EXPECT_EQ(
        logs.messages(kTarget, Level::Debug),
        (Strings{
            "Pets: every pet reads as capped at level 100: ignoring the cap and                  letting the server decide",
            "Pets: pet 22 is maxed out: skipping it from now on"}));
  }
  EXPECT_TRUE(is_maxed(f.key(), 22, *f.clock));

  // Accepted, but neither the fruits nor the pet's count moved.
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{"PlayerPetFeed:21/1", "Poll:"}));
    EXPECT_EQ(
        logs.messages(kTarget, Level::Debug).back(),
        "Pets: feeding pet 21 was accepted but changed nothing (fruits still 5, fed-today still 0): skipping this pet for the rest of the session");
  }
  EXPECT_TRUE(is_maxed(f.key(), 21, *f.clock));
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());

  // Another failure is the run's error and leaves the memo alone.
  pet(23).level = 4;
  f.answer("Error:boom");
  EXPECT_FALSE(run_once());
  EXPECT_FALSE(is_maxed(f.key(), 23, *f.clock));

  // Without pets there is nothing to do; without a state the run fails.
  st().pets.reset();
  EXPECT_TRUE(run_once());
  session->session.gamestate.reset();
  auto failed = run_once();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::CoreError::Kind::EmptyResponse);
}

}  // namespace
}  // namespace korva_sf_lib::bot::pets
