/*
 * Tests the pets page from game state to JSON text. Small states are built by hand and run through
 * `pets_view` with a fake clock, whose zone is two hours east where the difference between local
 * and UTC time matters. Separate tests cover the missing state, the habitat rows and the two
 * readiness rules; the last one compares the complete text.
 */
#include "app/views/pets.h"

#include <gtest/gtest.h>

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
using korva_sf_core::clock::LocalTime;
using test::local;

// Now: 2025-06-01 12:00 UTC, 14:00 in the clock's zone (two hours east).
std::unique_ptr<korva_testing::FakeClock> two_hours_east() {
  return test::clock_at(korva_testing::utc_date(2025, 6, 1, 12), 2h);
}

TEST(PetsView, NoPetsIsNull) {
  gs::GameState s;
  auto v = pets_view(s, config::BotConfig::defaults(), *two_hours_east());
  EXPECT_FALSE(v);
  // Follows the empty optional through the second step as well, where it must become null and not
  // an empty object.
  EXPECT_TRUE(PetsView::serialize_to_value(v).is_null());
}

TEST(PetsView, HabitatRowsAlwaysFiveInCodeOrder) {
  gs::Pets pets;
  gs::Habitat& light = pets.habitats[gs::HabitatType::Light];
  // Index 0 and index 19 are the first and last of the twenty slots, so a count that missed either
  // end would give 1 and not 2.
  light.pets[0].level = 1;
  light.pets[19].level = 40;
  light.fruits = 7;
  light.battled_opponent = true;
  pets.habitats.erase(gs::HabitatType::Water);  // a habitat the state does not hold counts nothing
  const auto rows = pets_habitat_rows(pets);
  ASSERT_EQ(rows.size(), 5u);
  const char* names[] = {"Shadow", "Light", "Earth", "Fire", "Water"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i].name, names[i]);
    EXPECT_EQ(rows[i].total, 20u);
  }
  EXPECT_EQ(rows[1].collected, 2u);
  EXPECT_EQ(rows[1].fruits, 7u);
  EXPECT_TRUE(rows[1].battled_opponent);
  // Shadow was given no pets and Water was erased, yet both have a row with the same zero count.
  EXPECT_EQ(rows[0].collected, 0u);
  EXPECT_EQ(rows[4].collected, 0u);
}

// The two readiness rules: unset exploration is not ready, unset battle time is.
TEST(PetsView, ReadinessOfExplorationAndBattle) {
  // One time `at` feeds both timers, so each case shows the two rules side by side; they differ
  // only when it is unset.
  struct Case {
    const char* what;
    std::optional<LocalTime> at;
    bool exploration_ready;
    bool battle_ready;
  };
  // Now is 14:00 on the local clock. 13:59 counts as reached only if it is compared with the local
  // reading, as it lies after 12:00 UTC. The "exactly now" case pins that the moment itself
  // already counts.
  const Case cases[] = {
      {"unset", std::nullopt, false, true},
      {"a minute ago (still ahead of the UTC reading)", local(2025, 6, 1, 13, 59), true, true},
      {"exactly now", local(2025, 6, 1, 14, 0), true, true},
      {"a second ahead", local(2025, 6, 1, 14, 0, 1), false, false},
      {"an hour ahead", local(2025, 6, 1, 15, 0), false, false},
  };
  for (const Case& c : cases) {
    gs::GameState s;
    s.pets.emplace();
    s.pets->next_free_exploration = c.at;
    s.pets->opponent.next_free_battle = c.at;
    auto v = pets_view(s, config::BotConfig::defaults(), *two_hours_east());
    // Stops the test if there is no view, since the checks below dereference it.
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->free_exploration_ready, c.exploration_ready) << c.what;
    EXPECT_EQ(v->opponent.ready, c.battle_ready) << c.what;
    // The text is present whenever a time is set, even one that has passed; readiness doesn't
    // remove it.
    EXPECT_EQ(v->next_free_exploration.has_value(), c.at.has_value()) << c.what;
    EXPECT_EQ(v->opponent.next_free_battle.has_value(), c.at.has_value()) << c.what;
  }
}

TEST(PetsView, GoldenText) {
  gs::GameState s;
  gs::Pets& p = s.pets.emplace();
  // Set by hand and copied into the view as it is. It matches the two Shadow pets and one Fire pet
  // below, but is not worked out from them.
  p.total_collected = 3;
  p.rank = 1234;
  p.honor = 5678;
  p.max_pet_level = 45;
  // One hour after the clock's 12:00, so the expected text has the exploration as not ready.
  p.next_free_exploration = local(2025, 6, 1, 13, 0);
  p.habitats[gs::HabitatType::Fire].pets[4].level = 12;
  p.habitats[gs::HabitatType::Fire].fruits = 2;
  p.habitats[gs::HabitatType::Shadow].pets[0].level = 1;
  p.habitats[gs::HabitatType::Shadow].pets[19].level = 1;
  // Filled by position: id, pet count, level total, next free battle, reroll time, habitat. The
  // 250 ms show that a fraction survives in the time text.
  p.opponent = {
      77, 12, 340, local(2025, 6, 1, 16, 30), local(2025, 6, 2, 0, 0, 0) + 250ms, gs::HabitatType::Earth};
  config::BotConfig c = config::BotConfig::defaults();
  // Only this switch is turned off, so a mix-up between the three settings would show in the text.
  c.auto_pets_feed = false;
  auto clock = test::clock_at(korva_testing::utc_date(2025, 6, 1, 12));
  // Keys come out sorted by name at each level, while the habitat array keeps its code order.
  // Times at a zero offset end in "+00:00" here, unlike the "Z" that `local_time_text` writes for
  // the overview card.
  EXPECT_EQ(
      korva_sf_core::json::to_text(PetsView::serialize_to_value(pets_view(s, c, *clock))),
      R"({"free_exploration_ready":false,"habitats":[)"
      R"({"battled_opponent":false,"collected":2,"fruits":0,"name":"Shadow","total":20},)"
      R"({"battled_opponent":false,"collected":0,"fruits":0,"name":"Light","total":20},)"
      R"({"battled_opponent":false,"collected":0,"fruits":0,"name":"Earth","total":20},)"
      R"({"battled_opponent":false,"collected":1,"fruits":2,"name":"Fire","total":20},)"
      R"({"battled_opponent":false,"collected":0,"fruits":0,"name":"Water","total":20}],)"
      R"("honor":5678,"max_pet_level":45,"next_free_exploration":"2025-06-01T13:00:00+00:00",)"
      R"("opponent":{"habitat":"Earth","id":77,"level_total":340,"next_free_battle":"2025-06-01T16:30:00+00:00",)"
      R"("pet_count":12,"ready":false,"reroll_at":"2025-06-02T00:00:00.250+00:00"},)"
      R"("rank":1234,"settings":{"auto_pets":true,"dungeons":true,"feed":false},"total_collected":3})");
}

}  // namespace
}  // namespace korva_sf_lib::views
