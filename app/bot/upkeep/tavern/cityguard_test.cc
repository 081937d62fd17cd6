// The City Guard module against the loopback game server, and its memos and shift length as plain
// functions.
#include "app/bot/upkeep/tavern/cityguard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/protocol.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::cityguard {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::utc_date;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Has to equal the name kLog is built with in cityguard.cc; with a different one the log checks
// would find no lines.
constexpr std::string_view kTarget = "korva_sf_lib::bot::cityguard";

// Runs a table of inputs through shift_hours, which needs neither a session nor a clock. The rows
// cover the clamp, windows within a day and over midnight, the modulo on hours and minutes, and
// the quest start alone and against a window.
TEST(ShiftHours, WindowsQuestStartAndClamps) {
  // The rows below fill these fields by position, so reordering them means changing the rows as
  // well.
  struct Case {
    const char* name;
    std::uint32_t minute;
    std::uint8_t hours, from, until;
    std::uint32_t quest_start;
    std::uint8_t want;
  };
  // Worked rows: 23:30 is minute 1410 and an end at 6 is minute 360, so (360 + 1440 - 1410) % 1440
  // = 390 minutes, or 6 whole hours. At 6:00 with an end at 9 and a quest start at minute 600, the
  // window leaves 3 hours and the quest 4, and the smaller wins. Hours 46 and 30 become 22 and 6,
  // which repeats the late-evening row.
  const std::vector<Case> cases = {
      {"default window: no window at all", 3 * 60, 4, 0, 24, 0, 4},
      {"0 hours becomes 1", 600, 0, 0, 24, 0, 1},
      {"more than 10 becomes 10", 600, 12, 0, 24, 0, 10},
      {"inside a day window, cut at its end", 15 * 60 + 30, 10, 8, 18, 0, 2},
      {"before a day window", 7 * 60 + 59, 10, 8, 18, 0, 0},
      {"at the window's end", 18 * 60, 10, 8, 18, 0, 0},
      {"across midnight, late evening", 23 * 60 + 30, 10, 22, 6, 0, 6},
      {"across midnight, early morning", 5 * 60, 10, 22, 6, 0, 1},
      {"across midnight, last half hour", 5 * 60 + 30, 10, 22, 6, 0, 0},
      {"outside a midnight window", 12 * 60, 10, 22, 6, 0, 0},
      {"hours taken modulo 24", 23 * 60 + 30, 10, 46, 30, 0, 6},
      {"quest start cuts the shift", 6 * 60, 10, 0, 24, 480, 2},
      {"less than an hour before the quest start", 7 * 60 + 30, 10, 0, 24, 480, 0},
      {"quest start across midnight", 22 * 60, 10, 0, 24, 120, 4},
      {"the window's end and the quest start: the nearer", 6 * 60, 10, 0, 9, 600, 3},
      {"the minute of the day taken modulo 1440", 1440 + 6 * 60, 10, 0, 24, 480, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shift_hours(c.minute, c.hours, c.from, c.until, c.quest_start), c.want) << c.name;
}

TEST(ArenaFightSoon, WaitsForTheTenFightsOnlyWhileTheNextIsWithinAnHour) {
  // Any fixed time would do, since only the distance between the next fight and now matters.
  const auto now = korva_sf_core::clock::LocalTime(hours(1000));
  // Nine fights done is the last count that still waits, and an unknown next fight counts as near.
  EXPECT_TRUE(arena_fight_soon(true, true, 9, std::nullopt, now));
  // A fight that has been free for two hours gives a negative distance and so falls within the
  // hour.
  EXPECT_TRUE(arena_fight_soon(true, true, 0, now - hours(2), now));
  // Exactly 3600 s still waits; one second more, in the next line, does not.
  EXPECT_TRUE(arena_fight_soon(true, true, 0, now + seconds(3600), now));
  EXPECT_FALSE(arena_fight_soon(true, true, 0, now + seconds(3601), now));
  // From here on one condition at a time fails: ten fights done, the rule not applying, the arena
  // switched off.
  EXPECT_FALSE(arena_fight_soon(true, true, 10, std::nullopt, now));
  EXPECT_FALSE(arena_fight_soon(false, true, 0, std::nullopt, now));
  EXPECT_FALSE(arena_fight_soon(true, false, 0, std::nullopt, now));
}

// The memos live in process-wide memory keyed by character, so they are wiped before and after
// each test; otherwise a request or refusal noted for "s|A" would carry over into the next one.
class CityGuardMemos : public ::testing::Test {
 protected:
  CityGuardMemos() { bot::module::forget_all_memories_for_tests(); }
  ~CityGuardMemos() override { bot::module::forget_all_memories_for_tests(); }
  korva_testing::FakeClock clock;
  LogCapture logs;
};

TEST_F(CityGuardMemos, ARequestIsClampedReplacedFreshFor7200SecondsAndDropped) {
  request_shift("s|A", 0, clock);
  EXPECT_EQ(fresh_shift_request("s|A", clock), 1);
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            std::vector<std::string>{"CityGuard: s|A asked for a 1h shift by hand"});
  request_shift("s|A", 12, clock);
  EXPECT_EQ(fresh_shift_request("s|A", clock), 10);
  EXPECT_FALSE(fresh_shift_request("s|B", clock));
  // The age is tried on both sides of the limit: fresh at 7199 s, gone at 7200 s.
  clock.advance(seconds(7199));
  EXPECT_EQ(fresh_shift_request("s|A", clock), 10);
  clock.advance(seconds(1));
  EXPECT_FALSE(fresh_shift_request("s|A", clock));
  // A new request is needed before the drop, because the old one has expired and would read as
  // empty either way.
  request_shift("s|A", 4, clock);
  pending_shift_request("s|A");
  EXPECT_FALSE(fresh_shift_request("s|A", clock));
}

TEST_F(CityGuardMemos, OnlyANotUnlockedRefusalInAnyCaseLocksForSixHours) {
  using korva_sf_core::CoreError;
  // Neither of these two may lock: the first is a server error with other words, the second is
  // another kind of error.
  note_not_unlocked("s|A", CoreError::server_error("need more gold"), clock);
  note_not_unlocked("s|A", CoreError::connection_failed(), clock);
  EXPECT_FALSE(locked_recently("s|A", clock));
  EXPECT_TRUE(logs.messages(kTarget).empty());
  // Mixed letter case shows that the text is lowered before the search.
  note_not_unlocked("s|A", CoreError::server_error("Town watch NOT UNLOCKED yet"), clock);
  EXPECT_TRUE(locked_recently("s|A", clock));
  EXPECT_FALSE(locked_recently("s|B", clock));
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            std::vector<std::string>{
                "CityGuard: the town watch is not open for this character yet; asking again later"});
  clock.advance(seconds(21599));
  EXPECT_TRUE(locked_recently("s|A", clock));
  clock.advance(seconds(1));
  EXPECT_FALSE(locked_recently("s|A", clock));

  // The beer memo is kept apart from the lock and has its own limit of 600 s, again tried on both
  // sides.
  note_beer_refused("s|A", clock);
  clock.advance(seconds(599));
  EXPECT_TRUE(beer_refused_recently("s|A", clock));
  EXPECT_FALSE(beer_refused_recently("s|B", clock));
  clock.advance(seconds(1));
  EXPECT_FALSE(beer_refused_recently("s|A", clock));
}

// The module against the fake game server. The clock stands at 10:00 local (UTC).
class CityGuardRun : public ::testing::Test {
 protected:
  // The state filled in here is a template that run() copies into the session. Silver is well
  // above 99 because the beer reason needs more than that.
  CityGuardRun() {
    bot::module::forget_all_memories_for_tests();
    bot::module::forget_all_memories_for_tests();
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    session = f.make_session();
    state.character.name = "Hero";
    state.character.silver = 1000;
    state.tavern.beer_max = 10;
  }
  ~CityGuardRun() override { bot::module::forget_all_memories_for_tests(); }

  // Gives the session a new copy of state on each call, so whatever a run changed in the session's
  // game state does not reach the next one; a test that wants a change makes it in state.
  korva_sf_core::Result<void> run() {
    {
      // The inner block releases the lock before the module starts, because cityguard::run takes
      // the same lock itself.
      std::unique_lock lock(session->lock);
      session->session.gamestate = std::make_unique<gs::GameState>(state);
    }
    return f.run_module(&cityguard::run, session);
  }
  // Gives the module's Info lines whatever they say, so a test that compares the whole list also
  // proves that nothing else was logged at that level.
  std::vector<std::string> why_nots() { return logs.messages(kTarget, Level::Info); }

  LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  gs::GameState state;
};

// Each case sets up one reason and runs the module three times: twice at the same moment, which
// may log just one line, and once 30 minutes later, which logs it again.
TEST_F(CityGuardRun, EveryWhyNotIsLoggedOncePer30MinutesWithItsText) {
  struct Case {
    const char* name;
    std::function<void(gs::GameState&, config::BotConfig&)> set;
    std::string line;
  };
  // The thirst row has 3599 s, shown as 59 minutes because the division drops the rest. The beer
  // row leaves thirst alone, since the thirst reason is checked first and would hide it.
  const std::vector<Case> cases = {
      {"off", [](gs::GameState&, config::BotConfig& s) { s.auto_cityguard = false; },
       "CityGuard: not starting a watch: the town watch is switched off for this character (Settings, City Guard)"},
      {"busy",
       [](gs::GameState& st, config::BotConfig&) {
         st.tavern.current_action.kind = gs::CurrentAction::Kind::Quest;
         st.tavern.current_action.quest_idx = 1;
         st.tavern.current_action.busy_until = korva_sf_core::clock::LocalTime(
             std::chrono::sys_days(std::chrono::year{2026} / 12 / 15).time_since_epoch() + hours(11));
       },
       "CityGuard: not starting a watch: the character is busy with Quest { quest_idx: 1, busy_until: 2026-12-15T11:00:00 } and the game will not interrupt it"},
      {"thirst", [](gs::GameState& st, config::BotConfig&) { st.tavern.thirst_for_adventure_sec = 3599; },
       "CityGuard: not starting a watch: 59 minute(s) of thirst for adventure are still unspent, and a quest is worth more than an hour of work. Turn on \"watch before thirst\" with a time window if you would rather save the thirst"},
      {"beer",
       [](gs::GameState& st, config::BotConfig& s) {
         s.beer_buy_amount = 5;
         st.tavern.beer_drunk = 2;
       },
       "CityGuard: not starting a watch: 2 of today's 5 beers are drunk and there is silver for more. A watch would take the idle slot and stop the rest of them"},
      {"arena rule",
       [](gs::GameState& st, config::BotConfig& s) {
         s.no_town_watch_before_arena_wins = true;
         st.arena.fights_for_xp = 7;
       },
       "CityGuard: waiting: 7 of the day's ten arena fights are done, and a watch                  here would take the rest of them with it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty memories and an empty log, so its counts owe nothing to the case
    // before.
    bot::module::forget_all_memories_for_tests();
    logs.clear();
    // State and settings are put back after the case, but the clock is not: it moves on by 30
    // minutes per case.
    const gs::GameState saved = state;
    const config::BotConfig settings = f.settings;
    c.set(state, f.settings);
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    std::vector<std::string> lines = why_nots();
    // Lines that begin with "Quest: today's beer" are no reasons against a watch and would upset
    // the exact comparison.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.starts_with("Quest: today's beer"); }),
                lines.end());
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    // The busy case begins at 10:30, so this brings it to 11:00, the end of its quest. The reason
    // is still logged, as run goes by the kind of action and looks at the end time only for a
    // watch.
    f.clock->advance(minutes(30));
    ASSERT_TRUE(run());
    const auto again = logs.messages(kTarget, Level::Info);
    // The log is not cleared in between, so 2 means one line from the first two runs and one from
    // the third.
    EXPECT_EQ(std::count(again.begin(), again.end(), c.line), 2);
    state = saved;
    f.settings = settings;
  }
  // Covers the cases together: while a reason holds the watch back, no command may go out.
  EXPECT_TRUE(f.sent().empty());

  // Inside the town-watch window the thirst and beer reasons give way: the shift starts.
  f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
  // This thirst and the five beers still allowed would each hold the watch back, were it not for
  // the window from 9 to 12.
  state.tavern.thirst_for_adventure_sec = 3000;
  state.tavern.beer_drunk = 0;
  f.settings.beer_buy_amount = 5;
  f.settings.townwatch_over_thirst = true;
  f.settings.townwatch_from_hour = 9;
  f.settings.townwatch_until_hour = 12;
  // Five hours are wished, but from 10:00 to the window's end there are 120 minutes, so the
  // command asks for 2.
  f.settings.cityguard_hours = 5;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerWorkStart:2"});
}

TEST_F(CityGuardRun, AByHandRequestWaitsForAnIdleTavernWithin7200Seconds) {
  f.settings.auto_cityguard = false;  // a request is served whatever the settings say
  request_shift(f.key(), 3, *f.clock);
  state.tavern.current_action.kind = gs::CurrentAction::Kind::Quest;
  state.tavern.current_action.busy_until = f.clock->local() + hours(1);
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  // A busy tavern neither serves the request nor drops it.
  EXPECT_EQ(fresh_shift_request(f.key(), *f.clock), 3);

  // The last second at which the request is still fresh.
  f.clock->advance(seconds(7199));
  state.tavern.current_action = {};
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerWorkStart:3"});
  // Serving the request uses it up, so a further run does not start the same shift again.
  EXPECT_FALSE(fresh_shift_request(f.key(), *f.clock));
  EXPECT_TRUE(logs.contains("CityGuard: starting the 3h shift that was asked for by hand"));

  // A request that waited too long is left alone; the module goes its own way (switched off here).
  request_shift(f.key(), 4, *f.clock);
  f.clock->advance(seconds(7200));
  ASSERT_TRUE(run());
  // Still the one command from the first request.
  EXPECT_EQ(f.sent().size(), 1u);
}

TEST_F(CityGuardRun, AFinishedShiftIsCollectedAtItsEnd) {
  state.tavern.current_action.kind = gs::CurrentAction::Kind::CityGuard;
  state.tavern.current_action.hours = 1;
  // One second before the end nothing is sent; at the end itself, set below, the shift counts as
  // over.
  state.tavern.current_action.busy_until = f.clock->local() + seconds(1);
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  state.tavern.current_action.busy_until = f.clock->local();
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerWorkFinished:"});
  EXPECT_TRUE(logs.contains("CityGuard: the shift is over, collecting the reward"));
}

TEST_F(CityGuardRun, ANotUnlockedRefusalInCapitalsLocksTheWatchForSixHours) {
  // The fake server answers the start with this refusal; run passes the error on and leaves the
  // memo behind.
  f.answer("Error:TOWN WATCH NOT UNLOCKED");
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "TOWN WATCH NOT UNLOCKED");
  EXPECT_TRUE(locked_recently(f.key(), *f.clock));
  // The memo makes the second run succeed without a command: it logs the reason instead of asking
  // again.
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 1u);
  EXPECT_TRUE(logs.contains(
      "CityGuard: not starting a watch: the game said the town watch is not open for this character yet. Asking again in a few hours"));
  // At exactly 21600 s the memo has expired, and the next run asks the game once more.
  f.clock->advance(seconds(21600));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (std::vector<std::string>{"PlayerWorkStart:1", "PlayerWorkStart:1"}));
}

TEST_F(CityGuardRun, OnAOneThingWorldAFreeFightGoesFirst) {
  // The server is taken for one that runs one thing at a time; none of these runs sends a command.
  korva_sf_core::protocol::learn_protocol("127.0.0.1", "req.php");
  ASSERT_TRUE(run());
  EXPECT_EQ(
      why_nots(),
      std::vector<std::string>{
          "CityGuard: not starting a watch: an arena fight is free right now, and on this server a watch would take the character with it"});
  logs.clear();
  // Half an hour away, the fight is not free now but still within the hour, so the waiting rule
  // takes over with its own message.
  state.arena.next_free_fight = f.clock->local() + minutes(30);
  state.arena.fights_for_xp = 4;
  ASSERT_TRUE(run());
  EXPECT_EQ(
      why_nots(),
      std::vector<std::string>{
          "CityGuard: waiting: 4 of the day's ten arena fights are done, and a watch                  here would take the rest of them with it"});
  logs.clear();
  // With auto_arena off neither arena rule applies, and the newly opened dungeon is what holds the
  // watch back.
  f.settings.auto_arena = false;
  state.dungeons.light[gs::LightDungeon::MinesOfGloria] =
      gs::DungeonProgress{gs::DungeonProgress::Kind::Open, 0};
  ASSERT_TRUE(run());
  EXPECT_EQ(
      why_nots(),
      std::vector<std::string>{
          "CityGuard: not starting a watch: a dungeon fight is free right now, and on this server a watch would take the character with it"});
  EXPECT_TRUE(f.sent().empty());
  // The learned protocol is kept outside the fixture, so it is taken back here; otherwise later
  // tests could meet the loopback address as a one-thing server.
  korva_sf_core::protocol::reset_learned_protocols();
}

}  // namespace
}  // namespace korva_sf_lib::bot::cityguard
