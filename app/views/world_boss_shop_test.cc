/*
 * Drives world_boss_shop_view and the live events functions with hand-built game states and a fake
 * clock, then compares the resulting rows and JSON with exact values. The shop tests pass a state,
 * settings, a character key and the clock, and check how the upgrade cap and the aimed segment
 * decide whether an offer would be bought. The event tests feed start and end times through
 * event_is_live and event_window_for_view, including the pause after a world boss was noted as not
 * running. Latches and such notes are filed under the character key outside the game state, so the
 * fixture clears them around each test.
 */
#include "app/views/world_boss_shop.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bot/dungeons/world_boss/gates.h"
#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/views/live_events.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
namespace wb = bot::world_boss;
using test::local;

// The latch and the not-running note are set under this key and looked up with it again, so a test
// has to pass the same key to both sides.
constexpr std::string_view kShopKey = "https://s1.example|hero";

// Every value field gets a different number, so a mixed-up mapping fails: value2 comes out as
// effect_val 12, value3 as price_gold 300, value4 as price_mushrooms 4, value5 as raw_shop_level 7
// and value6 as max_level 10.
gs::WorldBossUpgradeOffer offer(gs::CatapultUpgradeType kind, std::uint8_t restriction) {
  gs::WorldBossUpgradeOffer o;
  o.kind = kind;
  o.restriction = restriction;
  o.value2 = 12;
  o.value3 = 300;
  o.value4 = 4;
  o.value5 = 7;
  o.value6 = 10;
  return o;
}

// The breaks time is what makes the catapult count as present; without it the view lists no slots.
// It lies a day after the fixture's clock. The aim is Top, which the offer cases match with
// restriction 1.
gs::WorldBoss boss_with_catapult() {
  gs::WorldBoss b;
  b.catapult.breaks = local(2025, 6, 2);
  b.current_segment = gs::WorldBossTarget::Top;
  return b;
}

// Defaults with just the level cap changed. A cap of 0 means no cut-off, not a cut-off at level 0.
config::BotConfig cap(std::uint32_t c) {
  auto s = config::BotConfig::defaults();
  s.world_boss_max_upgrade_level = c;
  return s;
}

// Latches and memories live outside the fixture object, so they are cleared before a test as well
// as after it; otherwise a latch set in one test could switch off upgrades in the next.
class WorldBossShopViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bot::world_boss_latch::reset_for_tests();
    korva_sf_lib::bot::module::forget_all_memories_for_tests();
  }
  void TearDown() override {
    bot::world_boss_latch::reset_for_tests();
    korva_sf_lib::bot::module::forget_all_memories_for_tests();
  }
  // Noon UTC on the day before the catapult breaks. Tests that need a zone offset replace this
  // clock with one of their own.
  std::unique_ptr<korva_testing::FakeClock> clock = test::clock_at(korva_testing::utc_date(2025, 6, 1, 12));
};

TEST_F(WorldBossShopViewTest, NoWorldBossDataStillShowsSettings) {
  gs::GameState s;
  auto settings = cap(7);
  settings.world_boss_auto_upgrade = false;
  settings.world_boss_reroll_upgrade_shop = true;
  // The latch is independent of the game state, so it has to show up as upgrades_latched_off even
  // though no boss is present.
  bot::world_boss_latch::set(kShopKey);
  const auto v = *world_boss_shop_view(s, settings, kShopKey, *clock);
  const nlohmann::json j = v.serialize_to_value();
  // Comparing the whole object also catches a missing or an additional key, which checks of single
  // fields would let through.
  EXPECT_EQ(j, (nlohmann::json{{"event_live", false},
                               {"joined", false},
                               {"catalysts", 0},
                               {"current_segment", ""},
                               {"max_upgrade_level", 7},
                               {"auto_upgrade_enabled", false},
                               {"reroll_enabled", true},
                               {"upgrades_latched_off", true},
                               {"offers", nlohmann::json::array()},
                               {"slots", nlohmann::json::array()}}));
}

// An offer is bought when it fits the aimed segment and its resulting level stays within the cap.
// With cap 5, an installed level 4 gives 5 and is still free, while level 5 gives 6 and costs
// mushrooms.
TEST_F(WorldBossShopViewTest, OfferRowsFollowCapAndAim) {
  struct Case {
    const char* what;
    std::uint32_t cap;
    std::uint8_t restriction;              // of the offer
    std::optional<gs::CatapultSlot> slot;  // installed in slot 0
    // Expected installed_level. It is 0 when the slot differs from the offer in type or in
    // restriction, since both must match for the offer to build on that slot.
    std::uint32_t installed;
    bool usable;
    bool costs_mushrooms;
    const char* reason;
  };
  using T = gs::CatapultUpgradeType;
  // When an offer is both restricted elsewhere and past the cut-off, the reason names the cut-off:
  // cap 3 with level 3 installed reports level 4, not the wrong segment.
  const Case cases[] = {
      {"unrestricted, nothing installed, cap 10", 10, 0, std::nullopt, 0, true, false, "buyable"},
      {"cap 5, same type and restriction at 5", 5, 0, gs::CatapultSlot{T::Motor, 0, 5, 1}, 5, true, true,
       "would reach level 6: past the free cut-off of 5"},
      {"cap 5, level 4 installed", 5, 0, gs::CatapultSlot{T::Motor, 0, 4, 1}, 4, true, false, "buyable"},
      {"restricted to Middle, aim Top", 10, 2, std::nullopt, 0, false, false,
       "restricted to Middle, aiming at Top"},
      {"restricted elsewhere and past the cut-off", 3, 2, gs::CatapultSlot{T::Motor, 2, 3, 1}, 3, false, true,
       "would reach level 4: past the free cut-off of 3"},
      {"cap 0 never costs mushrooms", 0, 0, gs::CatapultSlot{T::Motor, 0, 200, 1}, 200, true, false,
       "buyable"},
      {"same type, other restriction installed", 10, 0, gs::CatapultSlot{T::Motor, 3, 9, 1}, 0, true, false,
       "buyable"},
      {"other type, same restriction installed", 10, 0, gs::CatapultSlot{T::Bowl, 0, 9, 1}, 0, true, false,
       "buyable"},
      {"restricted to the aimed segment", 10, 1, std::nullopt, 0, true, false, "buyable"},
  };
  for (const Case& c : cases) {
    gs::GameState s;
    s.world_boss = boss_with_catapult();
    s.world_boss->catapult.slots[0] = c.slot;
    // The Bowl offer in front puts the row under test at index 1, so an index left at zero would
    // be noticed.
    s.world_boss->upgrade_offers = {offer(T::Bowl, 1), offer(T::Motor, c.restriction)};
    const auto v = *world_boss_shop_view(s, cap(c.cap), kShopKey, *clock);
    ASSERT_EQ(v.offers.size(), 2u) << c.what;
    const WorldBossOfferRow& r = v.offers[1];
    EXPECT_EQ(r.index, 1u) << c.what;
    EXPECT_EQ(r.installed_level, c.installed) << c.what;
    // The level is counted from the installed slot, so with nothing installed it is 1, whatever
    // the raw shop level of 7 says.
    EXPECT_EQ(r.resulting_level, c.installed + 1) << c.what;
    EXPECT_EQ(r.usable_for_current_aim, c.usable) << c.what;
    EXPECT_EQ(r.costs_mushrooms, c.costs_mushrooms) << c.what;
    EXPECT_EQ(r.would_buy, c.usable && !c.costs_mushrooms) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
  }
}

// Covers the written form of filled rows: enum names beside their numbers, restriction 0 as null
// and 2 as "Middle", and a negative effect value kept as it is.
TEST_F(WorldBossShopViewTest, OfferAndSlotRowsWritten) {
  gs::GameState s;
  s.world_boss = boss_with_catapult();
  s.world_boss->catalysts = 42;
  // Aiming at Bottom instead of the helper's Top shows that the segment is read from the state;
  // the unrestricted offer stays usable.
  s.world_boss->current_segment = gs::WorldBossTarget::Bottom;
  // An empty battle is enough for joined to become true.
  s.world_boss->battle.emplace();
  s.world_boss->catapult.slots[0] = gs::CatapultSlot{gs::CatapultUpgradeType::Thread, 0, 3, -5};
  // Slot 1 stays empty, so the output must skip it and still number this one 2 rather than its
  // position in the list.
  s.world_boss->catapult.slots[2] = gs::CatapultSlot{gs::CatapultUpgradeType::AimingDevice, 2, 1, 9};
  s.world_boss->upgrade_offers = {offer(gs::CatapultUpgradeType::Thread, 0)};
  const nlohmann::json j = world_boss_shop_view(s, cap(10), kShopKey, *clock)->serialize_to_value();
  EXPECT_TRUE(j["event_live"]);
  EXPECT_TRUE(j["joined"]);
  EXPECT_EQ(j["catalysts"], 42);
  EXPECT_EQ(j["current_segment"], "Bottom");
  EXPECT_EQ(j["offers"], (nlohmann::json::array({{{"index", 0},
                                                  {"typ", "Thread"},
                                                  {"typ_id", 2},
                                                  {"restriction", nullptr},
                                                  {"usable_for_current_aim", true},
                                                  {"effect_val", 12},
                                                  {"price_gold", 300},
                                                  {"price_mushrooms", 4},
                                                  {"installed_level", 3},
                                                  {"resulting_level", 4},
                                                  {"raw_shop_level", 7},
                                                  {"max_level", 10},
                                                  {"costs_mushrooms", false},
                                                  {"would_buy", true},
                                                  {"reason", "buyable"}}})));
  EXPECT_EQ(j["slots"], (nlohmann::json::array({{{"slot", 0},
                                                 {"typ", "Thread"},
                                                 {"typ_id", 2},
                                                 {"level", 3},
                                                 {"effect_val", -5},
                                                 {"restriction", nullptr}},
                                                {{"slot", 2},
                                                 {"typ", "AimingDevice"},
                                                 {"typ_id", 3},
                                                 {"level", 1},
                                                 {"effect_val", 9},
                                                 {"restriction", "Middle"}}})));

  // Without a catapult the slots are not shown.
  s.world_boss->catapult.breaks.reset();
  EXPECT_TRUE(world_boss_shop_view(s, cap(10), kShopKey, *clock)->slots.empty());
}

// ---- The live events answer ----

TEST_F(WorldBossShopViewTest, LiveEventsEmptyForm) {
  gs::GameState s;
  // With no event data the keys remain, holding an empty list and nulls, so a reader of the JSON
  // can rely on their presence.
  EXPECT_EQ(wb::event_window_for_view(s, kShopKey, *clock).serialize_to_value(),
            (nlohmann::json{{"live", nlohmann::json::array()},
                            {"hellevator_start", nullptr},
                            {"hellevator_end", nullptr},
                            {"legendary_start", nullptr},
                            {"legendary_end", nullptr}}));
}

// The boss has no start or end here; its presence in the state makes it live until a not-running
// note hides it. The note lapses at exactly one hour: 600 s after it the boss is hidden, and at
// 600 + 3000 = 3600 s it is back.
TEST_F(WorldBossShopViewTest, WorldBossLeftOutForAnHourAfterNotRunning) {
  gs::GameState s;
  s.world_boss.emplace();
  EXPECT_EQ(wb::event_window_for_view(s, kShopKey, *clock).serialize_to_value()["live"],
            nlohmann::json::array({"world_boss"}));
  wb::note_not_running(kShopKey, *clock);
  clock->advance(600s);
  EXPECT_TRUE(wb::event_window_for_view(s, kShopKey, *clock).live.empty());
  // The note belongs to one character key, so another character still sees the boss as live.
  EXPECT_TRUE(wb::event_is_live(s, "other|key", wb::kEventWorldBoss, *clock));
  clock->advance(3000s);
  EXPECT_TRUE(wb::event_is_live(s, kShopKey, wb::kEventWorldBoss, *clock));
}

// The start is inclusive and the end exclusive. One missing bound leaves that side open, but with
// both missing the event is not live.
TEST_F(WorldBossShopViewTest, TimedEventsByStartAndEnd) {
  // Now is 12:00 UTC, 14:00 in a zone two hours east.
  clock = test::clock_at(korva_testing::utc_date(2025, 6, 1, 12), 2h);
  struct Case {
    const char* what;
    std::optional<korva_sf_core::clock::LocalTime> start, end;
    bool live;
  };
  // Times are local, so now is 14:00. A start at 13:00 is past only if the offset is applied;
  // measured against 12:00 it would still lie ahead.
  const Case cases[] = {
      {"both unset", std::nullopt, std::nullopt, false},
      {"past start, no end", local(2025, 6, 1, 13), std::nullopt, true},
      {"start exactly now", local(2025, 6, 1, 14), std::nullopt, true},
      {"future start", local(2025, 6, 1, 14, 0, 1), std::nullopt, false},
      {"past start, past end", local(2025, 6, 1, 10), local(2025, 6, 1, 13, 59), false},
      {"end exactly now", local(2025, 6, 1, 10), local(2025, 6, 1, 14), false},
      {"past start, future end", local(2025, 6, 1, 10), local(2025, 6, 1, 20), true},
      {"only a future end", std::nullopt, local(2025, 6, 1, 15), true},
      {"only a past end", std::nullopt, local(2025, 6, 1, 13), false},
  };
  for (const Case& c : cases) {
    // Each event gets a state of its own, so the answer for one cannot come from the times of the
    // other.
    gs::GameState s;
    s.hellevator.start = c.start;
    s.hellevator.end = c.end;
    EXPECT_EQ(wb::event_is_live(s, kShopKey, wb::kEventHellevator, *clock), c.live) << c.what;
    gs::GameState ld;
    ld.legendary_dungeon.start = c.start;
    ld.legendary_dungeon.end = c.end;
    EXPECT_EQ(wb::event_is_live(ld, kShopKey, wb::kEventLegendaryDungeon, *clock), c.live) << c.what;
  }
}

// Start and end times are written even for an event that is not live yet, with the clock's offset
// of +02:00 attached to the unchanged local time.
TEST_F(WorldBossShopViewTest, LiveListKeepsOrderAndTimesCarryTheOffset) {
  clock = test::clock_at(korva_testing::utc_date(2025, 6, 1, 12), 2h);
  gs::GameState s;
  s.hellevator.start = local(2025, 6, 2, 9);  // not yet
  s.legendary_dungeon.start = local(2025, 6, 1, 8, 30);
  s.legendary_dungeon.end = local(2025, 6, 3, 20);
  const nlohmann::json j = wb::event_window_for_view(s, kShopKey, *clock).serialize_to_value();
  EXPECT_EQ(j["live"], nlohmann::json::array({"legendary_dungeon"}));
  EXPECT_EQ(j["hellevator_start"], "2025-06-02T09:00:00+02:00");
  EXPECT_TRUE(j["hellevator_end"].is_null());
  EXPECT_EQ(j["legendary_start"], "2025-06-01T08:30:00+02:00");
  EXPECT_EQ(j["legendary_end"], "2025-06-03T20:00:00+02:00");

  // The boss is added last yet must be listed first, so the order is fixed and does not follow
  // start times: the legendary dungeon began at 08:30, before the hellevator's 09:00, and still
  // comes after it.
  s.world_boss.emplace();
  s.hellevator.start = local(2025, 6, 1, 9);
  EXPECT_EQ(wb::event_window_for_view(s, kShopKey, *clock).serialize_to_value()["live"],
            nlohmann::json::array({"world_boss", "hellevator", "legendary_dungeon"}));
}

}  // namespace
}  // namespace korva_sf_lib::views
