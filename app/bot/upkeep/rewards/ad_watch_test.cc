// The Advertisements module: the idle test at its edges, and the offers through the engine's test seam.
#include "app/bot/upkeep/rewards/ad_watch.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/platform/notifications.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::ad_watch {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::utc_date;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

constexpr std::string_view kTarget = "korva_sf_lib::bot::ad_watch";

// Idle: nothing running, ten arena fights done, the next dungeon fight an hour away.
gs::GameState idle_state(korva_sf_core::clock::LocalTime now) {
  gs::GameState s;
  s.arena.fights_for_xp = 10;
  s.dungeons.next_free_fight = now + hours(1);
  return s;
}

TEST(AdWatchIdle, FiveRulesAtTheirEdges) {
  const auto now = korva_sf_core::clock::LocalTime(hours(500'000));
  using Kind = gs::CurrentAction::Kind;
  struct Case {
    const char* name;
    std::function<void(gs::GameState&)> set;
    bool idle;
  };
  const std::vector<Case> cases = {
      {"nothing pending", [](gs::GameState&) {}, true},
      {"an expedition", [](gs::GameState& s) { s.tavern.current_action.kind = Kind::Expedition; }, false},
      {"a quest to collect",
       [&](gs::GameState& s) { s.tavern.current_action = {.kind = Kind::Quest, .busy_until = now}; }, false},
      {"a quest ending in 299 s",
       [&](gs::GameState& s) {
         s.tavern.current_action = {.kind = Kind::Quest, .busy_until = now + seconds(299)};
       },
       false},
      {"a quest ending in 300 s",
       [&](gs::GameState& s) {
         s.tavern.current_action = {.kind = Kind::CityGuard, .busy_until = now + seconds(300)};
       },
       true},
      {"an arena fight waits",
       [&](gs::GameState& s) {
         s.arena.fights_for_xp = 9;
         s.arena.next_free_fight = now;
       },
       false},
      {"an arena fight, time unknown", [](gs::GameState& s) { s.arena.fights_for_xp = 9; }, false},
      {"an arena fight in 299 s",
       [&](gs::GameState& s) {
         s.arena.fights_for_xp = 0;
         s.arena.next_free_fight = now + seconds(299);
       },
       false},
      {"an arena fight in 300 s",
       [&](gs::GameState& s) {
         s.arena.fights_for_xp = 0;
         s.arena.next_free_fight = now + seconds(300);
       },
       true},
      {"ten arena fights done: a free one no longer counts",
       [&](gs::GameState& s) { s.arena.next_free_fight = now - hours(1); }, true},
      {"a dungeon fight waits", [&](gs::GameState& s) { s.dungeons.next_free_fight = now; }, false},
      {"no dungeon time", [](gs::GameState& s) { s.dungeons.next_free_fight.reset(); }, false},
      {"a dungeon fight in 4 minutes",
       [&](gs::GameState& s) { s.dungeons.next_free_fight = now + minutes(4); }, false},
      {"a dungeon fight in 6 minutes",
       [&](gs::GameState& s) { s.dungeons.next_free_fight = now + minutes(6); }, true},
      {"the nearest of several decides",
       [&](gs::GameState& s) {
         s.arena.next_free_fight = now + hours(2);
         s.tavern.current_action = {.kind = Kind::Quest, .busy_until = now + seconds(120)};
       },
       false},
  };
  for (const auto& c : cases) {
    gs::GameState s = idle_state(now);
    c.set(s);
    EXPECT_EQ(idle(&s, now), c.idle) << c.name;
  }
  EXPECT_FALSE(idle(nullptr, now));
}

// The module on the fake game server, the clock at 10:00 UTC on 15 December 2026.
class AdWatchRun : public ::testing::Test {
 protected:
  AdWatchRun() {
    bot::module::forget_all_memories_for_tests();
    notifications::clear_pending_for_tests();
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    f.settings.ad_reward_mode = config::AdRewardMode::Normal;
    session = f.make_session();
    state = idle_state(f.clock->local());
    state.trust_counter = 3;
  }
  ~AdWatchRun() override {
    bot::module::forget_all_memories_for_tests();
    notifications::clear_pending_for_tests();
  }

  // Runs the module `at` minutes past 10:00 of the test's day with the idle state moved along.
  void run_at(int at) {
    // The monotonic reading moves along with the wall clock.
    f.clock->advance(utc_date(2026, 12, day, 10, 0, 0) + minutes(at) - f.clock->utc());
    state.dungeons.next_free_fight = f.clock->local() + hours(1);
    {
      std::unique_lock lock(session->lock);
      session->session.gamestate = std::make_unique<gs::GameState>(state);
    }
    ASSERT_TRUE(f.run_module(&ad_watch::run, session));
  }
  Lines offers() {
    Lines out;
    for (const auto& line : logs.messages(kTarget, Level::Info))
      out.push_back(line);
    logs.clear();
    return out;
  }
  std::string offer_line(std::string_view trust, int n, std::string_view of) {
    return fmt::format("Ad watch: {} offering a watch (trust_counter={}, offer {} of {})", f.key(), trust, n,
                       of);
  }

  LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  gs::GameState state;
  unsigned day = 15;
};

TEST_F(AdWatchRun, OffersWithinTheIntervalTheOpenOfferAndTheDailyCap) {
  f.settings.ad_watch_offer_interval_minutes = 30;
  f.settings.ad_watch_max_offers_per_day = 3;
  run_at(0);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 1, "3")});
  const auto pending = notifications::take_pending(f.key());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].kind, notifications::NotificationKind::AdOffer);
  EXPECT_EQ(pending[0].title, "An advertisement is ready to watch");
  EXPECT_EQ(pending[0].text, "hero: 3 left. Open the game and watch one to collect them.");

  // The offer stays open for 1800 s; the run that closes it does nothing else.
  run_at(20);
  run_at(30);
  run_at(31);
  EXPECT_TRUE(offers().empty());
  run_at(32);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 2, "3")});
  run_at(63);
  run_at(64);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 3, "3")});
  // The fourth idle moment of the day: no offer and no record at all.
  run_at(100);
  run_at(200);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(notifications::take_pending(f.key()).size(), 2u);

  // The next day counts afresh.
  day = 16;
  run_at(0);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 1, "3")});
}

TEST_F(AdWatchRun, TheIntervalCountsFromTheLastOffer) {
  f.settings.ad_watch_offer_interval_minutes = 0;  // one minute, like 1
  f.settings.ad_watch_max_offers_per_day = 0;      // no limit
  run_at(0);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 1, "unlimited")});
  f.settings.ad_watch_offer_interval_minutes = 45;
  run_at(31);  // closes the offer
  run_at(44);
  EXPECT_TRUE(offers().empty());
  run_at(45);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 2, "unlimited")});
}

TEST_F(AdWatchRun, ABusyBotIsToldAboutOnlyAtDebug) {
  state.tavern.current_action.kind = gs::CurrentAction::Kind::Expedition;
  run_at(0);
  EXPECT_TRUE(logs.messages(kTarget, Level::Info).empty());
  EXPECT_EQ(
      logs.messages(kTarget, Level::Debug),
      Lines{fmt::format(
          "Ad watch: {} not offering yet: the bot has something to do or something is nearly due", f.key())});
  EXPECT_TRUE(notifications::take_pending(f.key()).empty());
  // Without a game state the bot counts as busy too.
  session->session.gamestate.reset();
  ASSERT_TRUE(f.run_module(&ad_watch::run, session));
  EXPECT_EQ(logs.messages(kTarget, Level::Debug).size(), 2u);
}

TEST_F(AdWatchRun, ANoneLeftCounterHoldsForTheDayOnly) {
  state.trust_counter = 0;
  run_at(0);
  EXPECT_TRUE(logs.lines().empty());
  // Not reported again: still none left today.
  state.trust_counter.reset();
  run_at(90);
  EXPECT_TRUE(logs.lines().empty());
  // The next day the old 0 is forgotten.
  day = 16;
  run_at(0);
  EXPECT_EQ(offers(), Lines{offer_line("None", 1, "5")});
  const auto pending = notifications::take_pending(f.key());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].text, "hero: open the game and see whether one is offered.");
}

TEST_F(AdWatchRun, TheDayIsTheLocalOne) {
  f.settings.ad_watch_max_offers_per_day = 1;
  f.settings.ad_watch_offer_interval_minutes = 1;
  f.clock->set_local_offset(std::chrono::hours(-3));  // 10:00 UTC is 07:00 local
  run_at(0);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 1, "1")});
  // 23:30 UTC is still the same local day: the cap holds.
  run_at(13 * 60 + 30);
  run_at(13 * 60 + 45);
  EXPECT_TRUE(offers().empty());
  // 03:01 UTC the next day is 00:01 local: a new day.
  run_at(17 * 60 + 1);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 1, "1")});
}

TEST_F(AdWatchRun, SwitchedOffDoesNothingAtAll) {
  f.settings.ad_reward_mode = config::AdRewardMode::Off;
  run_at(0);
  state.tavern.current_action.kind = gs::CurrentAction::Kind::Expedition;
  run_at(5);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(notifications::take_pending(f.key()).empty());
  // No record was made: switched on, the first offer is the day's first.
  f.settings.ad_reward_mode = config::AdRewardMode::Normal;
  state.tavern.current_action = {};
  run_at(10);
  EXPECT_EQ(offers(), Lines{offer_line("Some(3)", 1, "5")});
}

}  // namespace
}  // namespace korva_sf_lib::bot::ad_watch
