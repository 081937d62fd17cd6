// The bot loop against a real session on a loopback game server: session upkeep and its waits, module
// errors and their back-offs, the gates, the stop between groups, the session report; and the loop's
// pure rules (windows, waits, back-off texts, repeats).
#include "app/bot/engine/bot_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/platform/notifications.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace core = korva_sf_core;
using korva_testing::LogCapture;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Level = core::log::Level;

// Log target the loop's own lines carry. The tests filter by it, so an exact list of warnings or
// errors isn't disturbed by lines logged under another target, such as the session's.
constexpr std::string_view kLoopTarget = "korva_sf_lib::bot::engine";

// A module's level gate is its id.
std::size_t gate_of(config::BotModule m) {
  return static_cast<std::size_t>(m);
}

// The waits other than the one-second steps of the end-of-cycle wait, in seconds.
std::vector<long> long_waits(const korva_testing::FakeWaiter& w) {
  // The filter goes by the exact duration and the cast cuts fractions: a wait of 1.5 s would show
  // as 1, while any wait of exactly one second is dropped, whatever it was for.
  std::vector<long> out;
  for (nanoseconds d : w.waits())
    if (d != seconds(1)) out.push_back(std::chrono::duration_cast<seconds>(d).count());
  return out;
}

// Runs the real bot_loop on the test's own thread. Server answers, module table and settings are
// laid out first, then run_loop drives the loop with a hook that is called at its waits. bot_loop
// returns only after a stop request, so each test must make sure that its hook or one of its
// modules requests the stop, or it never ends.
class LoopTest : public ::testing::Test, public testing::BotFixture {
 protected:
  // Runs the loop on this thread; the hook may request the stop.
  void run_loop(std::function<void(std::size_t, nanoseconds)> hook) {
    waiter->set_hook(std::move(hook));
    auto session = make_session();
    ctx = context(session);
    BotEnv e = env();
    bot_loop(ctx, e);
  }
  // Stops at the first step of the n-th end-of-cycle wait (1-based): by then the loop's first update and
  // n cycle updates have been sent.
  std::function<void(std::size_t, nanoseconds)> stop_at_cycle_end(std::size_t n) {
    // The threshold is on what has been sent, so commands that a module sends itself count towards
    // it too. The waits after failed updates and lost sessions start at 10 s and 2 s and are never
    // one second long, so those cycles can't trigger the stop: it comes after a cycle that got
    // through its update.
    return [this, n](std::size_t, nanoseconds d) {
      if (d == seconds(1) && sent().size() >= n + 1) stop.request_stop();
    };
  }
  // Filled by run_loop. It is a member so that hooks and modules can read status, activity and
  // config while the loop runs, and the test can look at them after it has returned.
  BotContext ctx;
};

TEST_F(LoopTest, UpdateFailuresWaitLongerAndTheFirstSuccessReportsTheCount) {
  answer("a:1");                   // the loop's first update
  answer("error:server busy", 5);  // five cycles fail
  LogCapture logs;
  std::optional<BotStatus> status_while_failing;
  std::string activity_while_failing;
  auto stop_hook = stop_at_cycle_end(1);
  run_loop([&](std::size_t i, nanoseconds d) {
    // The first wait is the one after the first failed update. The texts must be taken here,
    // because the recovery and the stop replace them before run_loop returns.
    if (i == 0) {
      status_while_failing = ctx.status->get();
      activity_while_failing = ctx.activity->get();
    }
    stop_hook(i, d);
  });
  // Doubles from 10 s: the fourth wait would be 80 s and is cut to the cap of 60 s, where it
  // stays.
  EXPECT_EQ(long_waits(*waiter), (std::vector<long>{10, 20, 40, 60, 60}));
  const std::string text = "Server responded with error: server busy";
  EXPECT_EQ(status_while_failing, BotStatus::failed(text));
  EXPECT_EQ(activity_while_failing, "Reconnecting... (" + text + ")");
  auto errors = logs.messages(kLoopTarget, Level::Error);
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0], "Failed to update session (attempt 1): " + text);
  EXPECT_EQ(errors[4], "Failed to update session (attempt 5): " + text);
  EXPECT_TRUE(logs.contains("Session recovered after 5 errors"));
  EXPECT_EQ(ctx.status->get(), BotStatus::stopped());
  // Five failed updates and the one that succeeded. The loop's first update isn't part of this
  // tally, or it would be 7.
  EXPECT_EQ(diag::tally_counts()["engine.cycle_update"], 6u);
}

TEST_F(LoopTest, LostSessionsWaitLongerUntilTheSessionHasHeldFor300Seconds) {
  // Makes one end-of-cycle wait as long as a session must hold before its losses are forgotten.
  // The first good update after the three losses doesn't end the streak yet; the second, 300 s
  // later, does. The last loss therefore waits 2 s again, where a fourth in a row would wait 16 s.
  settings.poll_interval_secs = 300;
  answer("a:1");
  answer("error:sessionid invalid", 3);
  answer("a:1", 2);  // the session holds for a cycle and then for 300 s more
  answer("error:sessionid invalid");
  LogCapture logs;
  int twos = 0;
  run_loop([&](std::size_t, nanoseconds d) {
    // The second wait of 2 s can only come from a streak that began anew, so the stop falls right
    // after the behaviour under test.
    if (d == seconds(2) && ++twos == 2) stop.request_stop();
  });
  EXPECT_EQ(long_waits(*waiter), (std::vector<long>{2, 4, 8, 2}));
  const std::string text = "(Server responded with error: sessionid invalid)";
  auto info = logs.messages(kLoopTarget, Level::Info);
  auto has = [&](const std::string& line) { return std::count(info.begin(), info.end(), line); };
  // The first loss of each streak has the line without a count or a wait; there are two streaks,
  // hence 2. Only from the second loss on does the line name both.
  EXPECT_EQ(has("Session ended (signed in elsewhere?); logging in again " + text), 2);
  EXPECT_EQ(has("Session ended for the 2. time in a row; logging in again in 4s " + text), 1);
  EXPECT_EQ(has("Session ended for the 3. time in a row; logging in again in 8s " + text), 1);
  EXPECT_EQ(has("Session has held again after 3 restarts"), 1);
  // Lost sessions are counted apart from failed updates, so the recovery line of the failure count
  // must not appear for them.
  EXPECT_FALSE(logs.contains("Session recovered"));
}

// The session takes a second lost session right after its fresh login for a refusal and keeps its dead
// session id; the loop's poll makes it log in again all the same, each time.
TEST_F(LoopTest, EveryLostSessionOfThePollIsFollowedByAFreshLogin) {
  answer("a:1");
  answer("error:sessionid invalid", 3);
  run_loop(stop_at_cycle_end(1));
  EXPECT_EQ(long_waits(*waiter), (std::vector<long>{2, 4, 8}));
  std::lock_guard lock(mu);
  EXPECT_EQ(logins, 4);  // the first one and one after each lost session
}

TEST_F(LoopTest, ModuleErrorsBackOffByTheirTextAndTheLevelGateHoldsTheModule) {
  // One wait between the two cycles is long enough for each back-off used here to run out, the
  // 3600 s one exactly at its end. Whatever is still held in the second cycle is held by the level
  // and not by time.
  settings.poll_interval_secs = 3600;
  std::map<std::uint8_t, int> runs;
  auto failing = [&](std::uint8_t id, std::string text) {
    // `id` and `text` are captured by value because the module runs long after this helper has
    // returned; `runs` lives as long as the test and may be a reference.
    table[id] = [&runs, id, text](const ModuleContext&) -> core::Result<void> {
      ++runs[id];
      return tl::unexpected(core::CoreError::server_error(text));
    };
  };
  // One text for each kind of outcome: 3600 s together with the level gate, 60 s for words that no
  // rule knows, 3600 s without a gate, and 300 s.
  failing(20, "Level too low");
  failing(19, "something odd");
  failing(17, "blocked by the event");
  failing(3, "Cannot afford it");
  LogCapture logs;
  run_loop(stop_at_cycle_end(2));

  // 3600 s later: the unknown error and the 300 s and 3600 s back-offs have run out, the level gate holds.
  EXPECT_EQ(runs[19], 2);
  EXPECT_EQ(runs[3], 2);
  EXPECT_EQ(runs[17], 2);
  EXPECT_EQ(runs[20], 1);
  const std::string srv = "Server responded with error: ";
  // Only the failure with unknown words is a warning and called an error. The refusals that the
  // table knows are "skipped" and go to the debug level.
  auto warn = logs.messages(kLoopTarget, Level::Warn);
  // The second failure with the same text waits twice as long.
  EXPECT_EQ(std::count(warn.begin(), warn.end(),
                       "Tavern module error: " + srv + "something odd (backing off 60s, took 0ms)"),
            1);
  EXPECT_EQ(std::count(warn.begin(), warn.end(),
                       "Tavern module error: " + srv + "something odd (backing off 120s, took 0ms)"),
            1);
  auto debug = logs.messages(kLoopTarget, Level::Debug);
  auto has_debug = [&](const std::string& line) { return std::count(debug.begin(), debug.end(), line); };
  EXPECT_EQ(has_debug("Quest module skipped: " + srv + "Level too low (backing off 3600s, took 0ms)"), 1);
  EXPECT_EQ(
      has_debug(
          "Quest: the server wants a higher level than 10: not trying again until this character levels up"),
      1);
  EXPECT_EQ(has_debug("Rewards module skipped: " + srv + "Cannot afford it (backing off 300s, took 0ms)"), 1);
  EXPECT_EQ(has_debug("Rewards module skipped: " + srv + "Cannot afford it (backing off 600s, took 0ms)"), 1);
  // Both runs wait 3600 s: the second failure with the same text would double that, but growth
  // ends at an hour.
  EXPECT_EQ(
      has_debug("Dungeon module skipped: " + srv + "blocked by the event (backing off 3600s, took 0ms)"), 2);
  EXPECT_TRUE(logs.contains("Quest: still below the level the server asked for"));
  // The gate remembers the level at which the refusal came. At 10 it holds, and at 11 it is open,
  // so a single level gained is enough for another try.
  EXPECT_TRUE(level_gate::still_below(module::memory_of(key()), gate_of(config::BotModule::Quest), 10));
  EXPECT_FALSE(level_gate::still_below(module::memory_of(key()), gate_of(config::BotModule::Quest), 11));
  // "blocked" says nothing about the level.
  EXPECT_FALSE(level_gate::still_below(module::memory_of(key()), gate_of(config::BotModule::Dungeon), 10));
}

// A server that keeps refusing in words of its own is not asked every minute all day: each failure with
// the same text doubles the wait, up to an hour; a success or another text starts from the table again.
TEST_F(LoopTest, AServerAnswerCannotBreakTheModuleFailureLine) {
  // The game's words come back with a line feed, a carriage return and a terminal escape: the warning
  // stays one line and shows them escaped; the rest of its text stays as it was.
  table[19] = [&](const ModuleContext& m) -> core::Result<void> {
    std::unique_lock lock(m.session->lock);
    auto sent = core::session::send_command(m.session->session, core::command::Update{});
    // Passes the session's error on as the module's own, which is how the server's raw words reach
    // the loop's warning.
    return sent ? core::Result<void>() : tl::unexpected(sent.error());
  };
  answer("a:1", 2);  // the loop's first update and the cycle's
  answer("Error:not now\nERROR forged line\r\x1b[2J");
  LogCapture logs;
  run_loop(stop_at_cycle_end(1));
  // Compares the whole list, so a second warning, for instance from a split line, would fail the
  // test as well.
  EXPECT_EQ(logs.messages(kLoopTarget, Level::Warn),
            std::vector<std::string>{
                "Tavern module error: Server responded with error: not now\\nERROR forged line\\r\\u001b[2J "
                "(backing off 60s, took 0ms)"});
}

TEST_F(LoopTest, AHugeRefusalIsShownByItsStartWhereverItGoesAndItsRulesReadItWhole) {
  // 256 KiB of the server's words with the refusal past the first 128 bytes: at the first update, at a
  // cycle's update and at a module's command.
  const std::string words = std::string(256 << 10, 'x') + " once per day";
  // The 128 bytes count the server's words alone, without the prefix in front of them. With 29
  // bytes of prefix and 3 for the ellipsis in UTF-8, the shown text is 160 bytes long.
  const std::string shown = "Server responded with error: " + std::string(128, 'x') + "\u2026";
  // Lets the failure go out as a notification too, so that the cut can be checked in the
  // notification file as well as in the log.
  settings.auto_notify = true;
  answer("Error:" + words, 2);  // the loop's first update and the first cycle's
  answer("a:1");                // the second cycle's
  answer("Error:" + words);     // the Tavern's command
  table[19] = [&](const ModuleContext& m) -> core::Result<void> {
    std::unique_lock lock(m.session->lock);
    auto sent = core::session::send_command(m.session->session, core::command::Update{});
    return sent ? core::Result<void>() : tl::unexpected(sent.error());
  };
  LogCapture logs;
  std::optional<BotStatus> status_while_failing;
  std::string activity_while_failing;
  // Two cycles are needed: the first ends at its failed update and runs no module, and only the
  // second reaches the Tavern and its refused command.
  auto stop_hook = stop_at_cycle_end(2);
  run_loop([&](std::size_t i, nanoseconds d) {
    if (i == 0) {
      status_while_failing = ctx.status->get();
      activity_while_failing = ctx.activity->get();
    }
    stop_hook(i, d);
  });
  EXPECT_EQ(status_while_failing, BotStatus::failed(shown));
  EXPECT_EQ(activity_while_failing, "Reconnecting... (" + shown + ")");
  // The failure before the loop has a line of its own and isn't counted, so the cycle's failure is
  // attempt 1 and not 2.
  EXPECT_EQ(logs.messages(kLoopTarget, Level::Error),
            (std::vector<std::string>{"Failed initial update: " + shown + ". Will retry in loop.",
                                      "Failed to update session (attempt 1): " + shown}));
  // The back-off of "once per day" and the session's quiet "refused" come from the words past the cut.
  EXPECT_TRUE(logs.contains("Tavern module skipped: " + shown + " (backing off 3600s, took 0ms)"));
  EXPECT_TRUE(logs.contains("Notification: Bot Error - hero encountered an error: " + shown));
  EXPECT_TRUE(logs.messages("korva_sf_core::session", Level::Warn).empty());
  std::size_t refused = 0;
  for (const auto& line : logs.messages("korva_sf_core::session", Level::Debug))
    refused += line.ends_with("Command Update refused: " + shown) ? 1 : 0;
  // One each for the first update, the first cycle's update and the Tavern's command. All three
  // were sent as Update, so the same ending fits them.
  EXPECT_EQ(refused, 3u);
  // Every line but the trace level's dump of the raw answer, which is there to show it all.
  for (const auto& line : logs.lines()) {
    if (!line.message.starts_with("Received raw response: ")) {
      // The shown text takes 160 bytes, so 1024 leaves ample room for the words around it, while
      // one uncut copy of the 256 KiB would be far over.
      EXPECT_LT(line.message.size(), 1024u) << line.target;
    }
  }
  const std::string notices = home.read("korva-sf/notifications.log");
  EXPECT_NE(notices.find(std::string(128, 'x') + "\u2026"), std::string::npos);
  EXPECT_LT(notices.size(), 1024u);
}

TEST_F(LoopTest, TheSameFailureAgainWaitsTwiceAsLongUpToAnHour) {
  // Each back-off in this test is a multiple of 60 s, so a module held by one runs again at the
  // very cycle where it ends and the gaps equal the back-offs. With a longer poll the short ones
  // couldn't be told apart.
  settings.poll_interval_secs = 60;
  // "" is a success.
  const std::vector<std::string> outcomes = {
      "odd", "odd", "odd", "odd", "odd", "odd", "odd", "odd", "", "odd", "odd", "new", "Cannot afford it"};
  std::vector<core::clock::Instant> at;
  table[19] = [&](const ModuleContext&) -> core::Result<void> {
    at.push_back(clock->monotonic());
    // The run has been noted just above, so the size is at least 1 and run k reads outcome k-1.
    // The min keeps to the last outcome should the module run once more, instead of reading past
    // the end.
    const std::string& o = outcomes[std::min(at.size(), outcomes.size()) - 1];
    if (o.empty()) return {};
    return tl::unexpected(core::CoreError::server_error(o));
  };
  run_loop([&](std::size_t, nanoseconds) {
    if (at.size() >= outcomes.size()) stop.request_stop();
  });
  ASSERT_EQ(at.size(), outcomes.size());
  std::vector<long> gaps;
  for (std::size_t i = 1; i < at.size(); ++i)
    gaps.push_back(std::chrono::duration_cast<seconds>(at[i] - at[i - 1]).count());
  // Seven failures in a row give 60 s up to 1920 s and then 3840 s cut to 3600 s; the eighth stays
  // there. The 60 after it follows the success and is just the poll. The next "odd" starts again
  // at 60 s and its repeat waits 120 s, until "new" brings it back to 60 s.
  EXPECT_EQ(gaps, (std::vector<long>{60, 120, 240, 480, 960, 1920, 3600, 3600, 60, 60, 120, 60}));
}

TEST(BackoffTest, AGrownBackoffStopsAtAnHourOrTheTablesLongerValue) {
  // The second argument is the number of equal failures before this one, and each doubles the
  // base: 60 s five times is 1920 s, six times would be 3840 s and is cut to 3600 s. A huge count
  // must reach the cap without overflowing, and a base already over an hour is neither grown nor
  // cut.
  EXPECT_EQ(grown_backoff(seconds(60), 0), seconds(60));
  EXPECT_EQ(grown_backoff(seconds(60), 5), seconds(1920));
  EXPECT_EQ(grown_backoff(seconds(60), 6), seconds(3600));
  EXPECT_EQ(grown_backoff(seconds(300), UINT32_MAX), seconds(3600));
  EXPECT_EQ(grown_backoff(seconds(7200), 3), seconds(7200));
  // note returns how many equal failures came right before, so the first gives 0 and keeps the
  // base back-off. The count belongs to one module and one text: module 4 starts at 0 with the
  // text module 3 has used, "b" starts at 0 after two times "a", and clear makes even the same "b"
  // start over.
  FailureStreaks streaks;
  EXPECT_EQ(streaks.note(3, "a"), 0u);
  EXPECT_EQ(streaks.note(3, "a"), 1u);
  EXPECT_EQ(streaks.note(4, "a"), 0u);
  EXPECT_EQ(streaks.note(3, "b"), 0u);
  EXPECT_EQ(streaks.note(3, "b"), 1u);
  streaks.clear(3);
  EXPECT_EQ(streaks.note(3, "b"), 0u);
}

TEST_F(LoopTest, ASessionLostInsideAModuleIsNoFailureOfTheModule) {
  // The Dungeon module's first run loses the session (the session drops its state to log in again); its
  // run in the next cycle follows at once, without a back-off or a warning.
  int runs = 0;
  table[17] = [&](const ModuleContext& mc) -> core::Result<void> {
    if (++runs > 1) return {};
    std::unique_lock lock(mc.session->lock);
    // This is what sets the two modules apart. Both return the same words, but only this one
    // leaves the session without a game state, and that makes the loop treat it as a lost session.
    mc.session->session.gamestate.reset();
    return tl::unexpected(core::CoreError::server_error("sessionid invalid"));
  };
  // A session that kept its state took the same text for a refusal: that one backs off as ever.
  int refused = 0;
  table[19] = [&](const ModuleContext&) -> core::Result<void> {
    ++refused;
    return tl::unexpected(core::CoreError::server_error("sessionid invalid"));
  };
  LogCapture logs;
  run_loop([&](std::size_t, nanoseconds d) {
    // Three runs are the one that loses the session and two good ones. Waiting for the third shows
    // that the module goes on in each cycle and isn't merely let in once.
    if (d == seconds(1) && runs >= 3) stop.request_stop();
  });
  EXPECT_EQ(runs, 3);
  // The Tavern's back-off of 60 s is longer than the few short cycles of this test, so it runs
  // just once while the Dungeon runs three times.
  EXPECT_EQ(refused, 1);
  const std::string text = "Server responded with error: sessionid invalid";
  EXPECT_EQ(logs.messages(kLoopTarget, Level::Warn),
            std::vector<std::string>{"Tavern module error: " + text + " (backing off 60s, took 0ms)"});
  EXPECT_TRUE(logs.contains("Dungeon: the session was lost during the run (" + text +
                            "); it runs again after the fresh login"));
}

TEST_F(LoopTest, AModuleThatThrowsIsSkippedForFiveMinutesAndTheLoopGoesOn) {
  int runs = 0;
  table[0] = [&](const ModuleContext&) -> core::Result<void> {
    ++runs;
    throw std::runtime_error("boom");
  };
  bool next_ran = false;
  table[1] = [&](const ModuleContext&) -> core::Result<void> {
    // The neighbour must still get its turn in the same run of the loop: the exception ends one
    // module's call and not the cycle.
    next_ran = true;
    return {};
  };
  LogCapture logs;
  run_loop(stop_at_cycle_end(3));  // 10 s of cycles
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(next_ran);
  // The log line leaves out the exception's text and points to crashes.log, where the line checked
  // below carries it.
  EXPECT_EQ(
      logs.messages(kLoopTarget, Level::Error),
      std::vector<std::string>{
          "Achievements module PANICKED: isolated and skipped for 5m (see crashes.log). The app keeps running."});
  const std::string crashes = home.read("korva-sf/logs/crashes.log");
  EXPECT_NE(crashes.find("Achievements panicked: boom\n"), std::string::npos) << crashes;
}

TEST_F(LoopTest, AStopIsSeenOnlyWhereTheGroupChangesAndEndsWithTheReport) {
  std::vector<std::uint8_t> ran;
  for (std::uint8_t id : {1, 2, 3})
    table[id] = [&, id](const ModuleContext& m) -> core::Result<void> {
      ran.push_back(id);
      EXPECT_EQ(m.character_key, key());
      EXPECT_EQ(m.account_label, "hero@127.0.0.1");
      if (id == 1) stop.request_stop();
      return {};
    };
  LogCapture logs;
  // Needs no hook, because the Webshop requests the stop itself, in the middle of its group.
  run_loop(nullptr);
  // Webshop and Advertisements share group 1; Rewards (group 2) waits for the next start.
  EXPECT_EQ(ran, (std::vector<std::uint8_t>{1, 2}));
  auto info = logs.messages(kLoopTarget, Level::Info);
  // Guards the access to the last two entries below: the report is logged right before the closing
  // line.
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info.front(), "Bot loop started");
  EXPECT_EQ(info.back(), "Bot loop stopped");
  EXPECT_EQ(
      info[info.size() - 2],
      "\u2500\u2500 Session Report for hero \u2500\u2500\n  Duration: 0h 0m 0s\n  Level: 10 \u2192 10 (+0)\n"
      "  XP gained: 0\n  Silver: +0\n  Mushrooms: +0\n  Honor: +0\n  Arena: 0W / 0L\n"
      "  Scrapbook: 0W / 0L (0 items gained)\n  Dungeons: 0W / 0L\n  Quests completed: 0");
  auto n = notices(key());
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].kind, "info");
  // The notice keeps the template with its placeholders, whereas the log line above has the values
  // filled in.
  EXPECT_TRUE(n[0].template_text.starts_with("Session report: {duration} | Level {start}\u2192{end}"));
  EXPECT_EQ(ctx.status->get(), BotStatus::stopped());
}

TEST_F(LoopTest, TheHumanizedPauseFollowsEveryModuleAndAStopDuringItEndsTheModules) {
  settings.humanize_enabled = true;
  settings.humanize_action_delay_min_ms = 300;
  settings.humanize_action_delay_max_ms = 1500;
  clock->set_utc(core::clock::UtcTime(seconds(1'700'000'000)) + nanoseconds(7));
  std::vector<std::uint8_t> ran;
  for (std::uint8_t id = 0; id < kModuleCount; ++id)
    table[id] = [&ran, id](const ModuleContext&) -> core::Result<void> {
      ran.push_back(id);
      return {};
    };
  std::vector<nanoseconds> pauses;
  run_loop([&](std::size_t, nanoseconds d) {
    // Tells the pauses from the steps of the end-of-cycle wait by their length alone; a pause that
    // came out at exactly 1000 ms would be passed over here too.
    if (d == seconds(1)) return;
    pauses.push_back(d);
    if (pauses.size() == 3) stop.request_stop();
  });
  // Achievements, Webshop and Advertisements ran; the stop in the third pause ended the modules there.
  EXPECT_EQ(ran, (std::vector<std::uint8_t>{0, 1, 2}));
  ASSERT_EQ(pauses.size(), 3u);
  // There are 1201 possible values from 300 to 1500 ms, both ends included. The 7 ns set above
  // give 7 * 2654435761 % 1201 = 1012, so the first pause is 1312 ms.
  EXPECT_EQ(pauses[0], milliseconds(300 + (7 * 2654435761ULL) % 1201));
}

TEST_F(LoopTest, TheEndOfACycleDrainsTheSessionTallyIntoTheCounters) {
  table[20] = [&](const ModuleContext& m) -> core::Result<void> {
    // Without a count the entry stands for one, as the "1W" and the one completed quest in the
    // report show.
    session_tally::push(m.character_key, SessionTallyKind::ArenaWon);
    session_tally::push(m.character_key, SessionTallyKind::ScrapbookItems, 3);
    session_tally::push(m.character_key, SessionTallyKind::QuestDone);
    return {};
  };
  LogCapture logs;
  run_loop(stop_at_cycle_end(1));
  EXPECT_TRUE(
      logs.contains("  Arena: 1W / 0L\n  Scrapbook: 0W / 0L (3 items gained)\n  Dungeons: 0W / 0L\n"
                    "  Quests completed: 1"));
  // Entries that have been taken must be gone, or the next cycle would add them to the counters a
  // second time.
  EXPECT_EQ(session_tally::take(key()), std::vector<session_tally::Entry>{});
}

TEST_F(LoopTest, SpeedrunAndServerStartPhaseLetOnlyTheirModulesRun) {
  // An empty `want` stands for every module, and an empty `trace` means that there is no line to
  // look for.
  struct Case {
    std::function<void(config::BotConfig&)> set;
    std::set<std::uint8_t> want;
    std::string trace;
  };
  const Case cases[] = {
      {[](config::BotConfig& s) { s.speedrun_enabled = true; },
       {0, 3, 4, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 27},
       "Idle Game: not while the speedrun is on"},
      {[](config::BotConfig& s) {
         s.speedrun_enabled = true;
         s.speedrun_keep_guild = false;
         s.speedrun_target_level = 10;  // reached: the speedrun is over
       },
       {},
       ""},
      // Not in a guild: the opening prepares.
      {[](config::BotConfig& s) { s.server_start_enabled = true; },
       {0, 1, 3, 4, 5, 6, 8, 9, 10, 12, 13, 21, 22, 27, 28, 18, 19, 20},
       "Combat: not in the Preparation phase"},
  };
  for (const auto& c : cases) {
    std::set<std::uint8_t> ran;
    for (std::uint8_t id = 0; id < kModuleCount; ++id)
      table[id] = [&ran, id](const ModuleContext&) -> core::Result<void> {
        ran.insert(id);
        return {};
      };
    settings = config::BotConfig::defaults();
    settings.event_priority_mode = false;
    c.set(settings);
    // A stop that has been requested can't be withdrawn, so each case needs a new source; with the
    // old one the loop would see the stop of the case before.
    stop = std::stop_source();
    LogCapture logs;
    run_loop(stop_at_cycle_end(1));
    std::set<std::uint8_t> want = c.want;
    if (want.empty())
      for (std::uint8_t id = 0; id < kModuleCount; ++id)
        want.insert(id);
    EXPECT_EQ(ran, want) << c.trace;
    if (!c.trace.empty()) {
      EXPECT_TRUE(logs.contains(c.trace)) << c.trace;
    }
  }
}

// A module that loses the session leaves no game state; the next module of the cycle meets its gates all
// the same, on the state fetched again, and a failed fetch ends the cycle.
TEST_F(LoopTest, AfterASessionLostInAModuleTheGatesHoldTheNextModule) {
  const struct {
    std::function<void(config::BotConfig&)> set;
    config::BotModule losing, next;
    std::string refetch;  // the answer to the update that fetches the state again
    std::string line;
  } cases[] = {
      {[](config::BotConfig& s) { s.speedrun_enabled = true; }, config::BotModule::Tasks,
       config::BotModule::IdleGame, "a:1", "Idle Game: not while the speedrun is on"},
      {[](config::BotConfig& s) { s.server_start_enabled = true; }, config::BotModule::Tasks,
       config::BotModule::Arena, "a:1", "Combat: not in the Preparation phase"},
      {[this](config::BotConfig&) {
         level_gate::record(module::memory_of(key()), gate_of(config::BotModule::CityGuard), 10);
       },
       config::BotModule::Guild, config::BotModule::CityGuard, "a:1",
       "City Guard: still below the level the server asked for"},
      {[](config::BotConfig&) {}, config::BotModule::Tasks, config::BotModule::IdleGame, "error:server busy",
       "Failed to re-acquire game state: Server responded with error: server busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    settings = config::BotConfig::defaults();
    settings.event_priority_mode = false;
    // Puts the two modules next to each other at the head of the order, so that `next` is the
    // first to meet the missing game state.
    settings.module_priorities = {c.losing, c.next};
    c.set(settings);
    stop = std::stop_source();
    diag::reset_tally_for_tests();
    const auto losing = static_cast<std::uint8_t>(c.losing), next = static_cast<std::uint8_t>(c.next);
    bool lost = false, next_ran = false;
    table[losing] = [&](const ModuleContext& m) -> core::Result<void> {
      std::unique_lock lock(m.session->lock);
      auto sent = core::session::send_command(m.session->session, core::command::Update{});
      // Records that the session really dropped its state. Without that the case would pass
      // through the gates on the old state and prove nothing about the fetch.
      lost = m.session->session.gamestate == nullptr;
      return sent ? core::Result<void>() : tl::unexpected(sent.error());
    };
    table[next] = [&](const ModuleContext&) -> core::Result<void> {
      next_ran = true;
      return {};
    };
    answer("a:1", 2);  // the loop's first update and the cycle's
    // Answers are used up in the order of the requests: after the two updates this one meets the
    // losing module's command, and the next one the update that fetches the state again.
    answer("error:sessionid invalid");
    answer(c.refetch);
    LogCapture logs;
    run_loop(stop_at_cycle_end(1));
    EXPECT_TRUE(lost);
    EXPECT_FALSE(next_ran);
    EXPECT_TRUE(logs.contains(c.line));
    // Counts the fetch whether or not it succeeds: the last case, whose fetch is refused, expects
    // 1 as well.
    EXPECT_EQ(diag::tally_counts()["engine.state_reacquired"], 1u);
    // The two modules hold references to variables of this round, so they are replaced before
    // those go out of scope.
    table[losing] = table[next] = [](const ModuleContext&) { return core::Result<void>(); };
    // Clears the level gate that one of the cases records; it would otherwise hold City Guard in
    // whatever runs later for the same character.
    bot::module::forget_all_memories_for_tests();
  }
}

// The server sends an event status also when no special event runs: with no time in it the order stays
// and no event is told; a running event goes first and is told once.
TEST_F(LoopTest, AnEventStatusWithoutTimesIsNoEventForTheOrderAndTheNotices) {
  const struct {
    std::string status;
    bool event;
  } cases[] = {{"eventstatus:0/0/0/0/0", false}, {"eventstatus:0/0/1699990000/1700900000/0", true}};
  // Kept across the cases because the notification file is never emptied between them: the count
  // read from it is the sum so far.
  std::size_t told = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    settings = config::BotConfig::defaults();
    settings.event_priority_mode = true;
    stop = std::stop_source();
    std::vector<std::uint8_t> ran;
    for (std::uint8_t id = 0; id < kModuleCount; ++id)
      table[id] = [&ran, id](const ModuleContext&) -> core::Result<void> {
        ran.push_back(id);
        return {};
      };
    // Both the loop's first update and the cycle's carry the status. A running event is therefore
    // seen twice in one run and must still be told only once.
    answer(c.status, 2);
    LogCapture logs;
    run_loop(stop_at_cycle_end(1));
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.front(), c.event ? 23 : 0);
    EXPECT_EQ(logs.contains("Event active: prioritizing event modules"), c.event);
    const auto file = notifications::log_path();
    ASSERT_TRUE(file);
    // The file need not exist as long as nothing has been told, which is a valid result for the
    // case without an event.
    const std::string text = std::filesystem::exists(*file) ? korva_testing::read_file(*file) : "";
    std::size_t started = 0;
    // Each search starts one character after the last hit, so every occurrence is counted and the
    // loop ends at npos.
    for (std::size_t at = text.find("Event Started!"); at != std::string::npos;
         at = text.find("Event Started!", at + 1))
      ++started;
    told += c.event ? 1 : 0;
    EXPECT_EQ(started, told);
  }
}

TEST_F(LoopTest, SettingsReplacedWhileAModuleRunsReachItAtItsNextRun) {
  std::vector<std::uint64_t> seen;
  table[20] = [&](const ModuleContext& m) -> core::Result<void> {
    seen.push_back(m.settings.poll_interval_secs);
    if (seen.size() == 1) {
      config::BotConfig next = ctx.config->get();
      next.poll_interval_secs = 7;
      // Replaces the whole record in the middle of a run. The value noted before it is still 5, so
      // the 7 seen later can only come from settings handed over at the second run.
      ctx.config->set(next);
    }
    return {};
  };
  run_loop(stop_at_cycle_end(2));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{5, 7}));
}

TEST_F(LoopTest, OutsideTheScheduleOrTheActiveHoursTheLoopIdlesInThirtySecondSteps) {
  // The fake clock starts on a Tuesday at 22:13 UTC.
  struct Case {
    std::function<void(config::BotConfig&)> set;
    std::string activity;
    std::vector<std::string> lines;
    long cycle_updates;
  } cases[] = {
      {[](config::BotConfig& s) {
         s.schedule_enabled = true;
         // Monday from 00:00 to 01:00, which the whole run on Tuesday evening stays clear of.
         s.schedule_windows = {{{0}, 0, 60}};
       },
       "Outside the schedule",
       {"Schedule: not a playing time right now (Tue, 22:13): waiting",
        "Schedule: not a playing time right now (Tue, 23:13): waiting"},
       0},
      {[](config::BotConfig& s) {
         s.active_hours_enabled = true;
         s.active_windows = {{480, 480, 127}};  // equal ends never match
       },
       "Paused: outside active hours",
       {},
       122},
  };
  for (const auto& c : cases) {
    settings = config::BotConfig::defaults();
    c.set(settings);
    stop = std::stop_source();
    diag::reset_tally_for_tests();
    bot::module::forget_all_memories_for_tests();
    bool module_ran = false;
    table[0] = [&](const ModuleContext&) -> core::Result<void> {
      module_ran = true;
      return {};
    };
    waiter->clear();
    LogCapture logs;
    std::string activity;
    run_loop([&, thirties = 0](std::size_t, nanoseconds d) mutable {
      if (d != seconds(30)) return;
      activity = ctx.activity->get();
      // 122 steps of 30 s are 3660 s, one minute more than an hour. That is just enough for the
      // schedule line to come a second time, at 23:13, and too short for a third.
      if (++thirties == 122) stop.request_stop();  // 61 minutes
    });
    EXPECT_EQ(activity, c.activity);
    EXPECT_FALSE(module_ran);
    std::vector<std::string> schedule_lines;
    for (const auto& line : logs.messages(kLoopTarget, Level::Info))
      if (line.starts_with("Schedule:")) schedule_lines.push_back(line);
    EXPECT_EQ(schedule_lines, c.lines);
    EXPECT_EQ(diag::tally_counts()["engine.cycle_update"], static_cast<std::uint64_t>(c.cycle_updates));
  }
}

TEST(ScheduleTest, WindowsMatchTheirDaysAndRunPastMidnight) {
  using config::ScheduleWindow;
  // Monday 22:00 to 02:00. A window past midnight belongs to the day it starts on: Tuesday 01:00
  // is inside, while Monday 01:00 would need a window of Sunday.
  const ScheduleWindow night{{0}, 22 * 60, 2 * 60};
  // Equal ends mean a full 24 hours from the start: Wednesday 08:00 up to and including Thursday
  // 07:59.
  const ScheduleWindow whole_day{{2}, 8 * 60, 8 * 60};
  struct Case {
    ScheduleWindow w;
    unsigned day, minute;
    bool inside;
  } cases[] = {
      {night, 0, 23 * 60 + 30, true},  {night, 1, 60, true},
      {night, 1, 23 * 60 + 30, false}, {night, 0, 60, false},
      {whole_day, 2, 8 * 60, true},    {whole_day, 3, 8 * 60 - 1, true},
      {whole_day, 3, 8 * 60, false},   {whole_day, 2, 8 * 60 - 1, false},
      {{{4}, 600, 660}, 4, 659, true}, {{{4}, 600, 660}, 4, 660, false},
  };
  // The end minute is outside: with 600 to 660, minute 659 matches and 660 doesn't.
  for (const auto& c : cases)
    EXPECT_EQ(in_schedule({c.w}, c.day, c.minute), c.inside) << c.day << " " << c.minute;
  // No windows at all means no playing time, not unlimited time.
  EXPECT_FALSE(in_schedule({}, 0, 0));
}

TEST(ScheduleTest, ActiveWindowsNeverMatchWithEqualEndsAndTakeNoDaysAsEveryDay) {
  using config::ActiveWindow;
  // The third number of a window is a set of days with bit 0 for Monday: 1 doesn't match day 1,
  // 127 matches all seven, and 0 counts as every day. A start after the end runs past midnight, so
  // 1380 to 180 takes in the minutes 1400 and 100 but not 200. Unlike in the schedule, equal ends
  // match nothing.
  struct Case {
    ActiveWindow w;
    unsigned day, minute;
    bool inside;
  } cases[] = {
      {{480, 480, 127}, 0, 480, false},   {{480, 1020, 0}, 6, 600, true},   {{480, 1020, 1}, 1, 600, false},
      {{1380, 180, 127}, 3, 1400, true},  {{1380, 180, 127}, 3, 100, true}, {{1380, 180, 127}, 3, 200, false},
      {{480, 1020, 127}, 2, 1020, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_active_hours({c.w}, c.day, c.minute), c.inside) << c.w.start_min << " " << c.minute;
}

TEST(ScheduleTest, CarriedActiveHoursBecomeOneWindowOfCappedHours) {
  auto c = std::make_shared<config::BotConfig>(config::BotConfig::defaults());
  c->active_hours_enabled = true;
  c->active_hours_start = 25;
  c->active_hours_end = 3;
  c = carry_active_hours(c);
  // The start hour 25 is capped to 23, giving minute 1380; the end hour 3 gives minute 180, so the
  // window runs past midnight. 127 sets all seven days.
  EXPECT_EQ(c->active_windows, (std::vector<config::ActiveWindow>{{23 * 60, 3 * 60, 127}}));
  // A message without a config passes through as null instead of being dereferenced.
  EXPECT_EQ(carry_active_hours(nullptr), nullptr);
}

TEST(WaitRulesTest, SessionWaitsGrowToTheirCaps) {
  std::vector<long> relogin, failure;
  for (std::uint32_t n = 1; n <= 8; ++n) {
    relogin.push_back(relogin_wait(n).count());
    failure.push_back(failure_wait(n).count());
  }
  // The wait after a lost session is 2 to the power of n, so the sixth would be 64 s and is cut to
  // 60 s. The one after a failed update starts at 10 s and would be 80 s at the fourth. The
  // largest possible count has to end at the cap too, without overflowing on the way.
  EXPECT_EQ(relogin, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(failure, (std::vector<long>{10, 20, 40, 60, 60, 60, 60, 60}));
  EXPECT_EQ(relogin_wait(UINT32_MAX).count(), 60);
  // Upper and lower case make no difference, and a plain connection failure is no lost session: it
  // takes the longer waits of failed updates.
  for (auto [text, lost] :
       std::vector<std::pair<std::string, bool>>{{"SessionID invalid", true},
                                                 {"Not logged in", true},
                                                 {"login required", true},
                                                 {"Could not communicate with the server", false}})
    EXPECT_EQ(is_lost_session(text), lost) << text;
}

TEST(WaitRulesTest, ThePausesAreSpreadByTheWallClockNanoseconds) {
  // A range that is empty or the wrong way round gives its lower bound, so 800 to 300 is 800 ms.
  // Otherwise the nanoseconds times the multiplier are reduced to the size of the range, with both
  // ends possible: 1 ns gives 1174 out of 1201 values, that is 1474 ms.
  EXPECT_EQ(humanize_delay(500, 500, 123), milliseconds(500));
  EXPECT_EQ(humanize_delay(800, 300, 123), milliseconds(800));
  EXPECT_EQ(humanize_delay(300, 1500, 0), milliseconds(300));
  EXPECT_EQ(humanize_delay(300, 1500, 1), milliseconds(300 + 2654435761ULL % 1201));

  auto cfg = [](std::uint64_t poll, bool speedrun, bool humanize, std::uint32_t pct) {
    config::BotConfig c = config::BotConfig::defaults();
    c.poll_interval_secs = poll;
    c.speedrun_enabled = speedrun;
    c.humanize_enabled = humanize;
    c.humanize_poll_jitter_pct = pct;
    return c;
  };
  // A poll interval of 0 isn't taken as no wait: it becomes 5 s, or 1 s with the speedrun on.
  EXPECT_EQ(poll_wait(cfg(0, false, false, 0), 9), milliseconds(5000));
  EXPECT_EQ(poll_wait(cfg(0, true, false, 0), 9), milliseconds(1000));
  EXPECT_EQ(poll_wait(cfg(120, false, false, 0), 9), milliseconds(120000));
  // 60 s and 10 %: 54,000 ms + an offset of at most 12,000.
  EXPECT_EQ(poll_wait(cfg(60, false, true, 10), 0), milliseconds(54000));
  // The offset runs from 0 to 12,000, which is 12,001 values: 1 ns gives 6577, so the wait is
  // 60,577 ms.
  EXPECT_EQ(poll_wait(cfg(60, false, true, 10), 1), milliseconds(54000 + 2654435761ULL % 12001));
  for (std::uint64_t n : {0ULL, 1ULL, 7ULL, 999'999'999ULL}) {
    const auto w = poll_wait(cfg(60, false, true, 10), n).count();
    EXPECT_TRUE(w >= 54000 && w <= 66000) << w;
    // 1 s with 50 % either way would reach down to 500 ms, but the wait never goes below one
    // second.
    const auto floor = poll_wait(cfg(1, true, true, 50), n).count();
    EXPECT_TRUE(floor >= 1000 && floor <= 1500) << floor;
    // The 250 % are cut to 100 %, so 10 s spread to at most 20 s; the lower end would be 0 and is
    // lifted to one second.
    const auto capped = poll_wait(cfg(10, false, true, 250), n).count();
    EXPECT_TRUE(capped >= 1000 && capped <= 20000) << capped;
  }
  // So many seconds don't fit into milliseconds; the result stays at the largest value instead of
  // wrapping round to a short or negative wait.
  EXPECT_EQ(poll_wait(cfg(UINT64_MAX, false, false, 0), 0).count(), INT64_MAX);
}

TEST(BackoffTest, TheErrorTextChoosesTheBackoffAndWhetherTheLevelGateHolds) {
  // The length of the back-off and the level gate are separate answers: "need higher level" waits
  // only 300 s and still sets the gate, whereas "blocked by the event" waits 3600 s without one.
  // "blocked" and "already unlocked" contain the letters of "locked" and must not count as such,
  // but "not unlocked yet" does.
  struct Case {
    std::string text;
    long secs;
    bool level;
  } cases[] = {
      {"Unknown ACTION", 86400, false},
      {"action not found", 86400, false},
      {"You have ALREADY done that", 3600, false},
      {"Level too low", 3600, true},
      {"feature locked", 3600, true},
      {"Locked", 3600, true},
      {"blocked by the event", 3600, false},
      {"already unlocked", 3600, false},
      {"not unlocked yet", 3600, true},
      {"need higher level", 300, true},
      {"cannot afford", 300, false},
      {"something odd", 60, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_backoff(korva_sf_core::CoreError::server_error(c.text)).count(), c.secs) << c.text;
    EXPECT_EQ(asks_for_higher_level(c.text), c.level) << c.text;
  }
}

TEST(BackoffTest, ARepeatWithinTheBackoffIsShortAndDoesNotRenewTheReport) {
  ErrorRepeats r;
  const core::clock::Instant t0{};
  EXPECT_TRUE(r.is_new("Quest", "odd", t0, seconds(60)));
  EXPECT_FALSE(r.is_new("Quest", "odd", t0 + seconds(30), seconds(60)));
  EXPECT_FALSE(r.is_new("Quest", "odd", t0 + milliseconds(59999), seconds(60)));
  // The time runs from the last report that was new, not from the last repeat. Although the same
  // text came 1 ms earlier, 60 s after the first report it is new again.
  EXPECT_TRUE(r.is_new("Quest", "odd", t0 + seconds(60), seconds(60)));
  // Module and text form the key together, so a change in either one is new at once.
  EXPECT_TRUE(r.is_new("Quest", "other", t0 + seconds(60), seconds(60)));
  EXPECT_TRUE(r.is_new("Tavern", "odd", t0 + seconds(60), seconds(60)));

  ErrorRepeats full;
  for (int i = 0; i < 2000; ++i)
    full.is_new("M", std::to_string(i), t0, seconds(60));
  EXPECT_TRUE(full.is_new("M", "young", t0 + seconds(10), seconds(60)));
  EXPECT_EQ(full.size(), 2000u);  // none an hour old: one went
  EXPECT_TRUE(full.is_new("M", "late", t0 + seconds(3600), seconds(60)));
  // "young" was 3590 s old when "late" came, just short of the hour, so these two are what is
  // left.
  EXPECT_EQ(full.size(), 2u);  // the hour-old ones went
}

TEST(GateRulesTest, PhasesAndTheSpeedrunAllowTheirModules) {
  using P = server_start::ServerStartPhase;
  EXPECT_TRUE(phase_allows(P::Preparation, 20, false));
  EXPECT_FALSE(phase_allows(P::Preparation, 15, false));
  EXPECT_TRUE(phase_allows(P::Arena, 16, false));
  EXPECT_FALSE(phase_allows(P::Arena, 20, false));
  // In this phase quests depend on the album flag. The flag opens nothing else: module 17 stays
  // shut even when it is set.
  EXPECT_FALSE(phase_allows(P::Scrapbook, 20, false));
  EXPECT_TRUE(phase_allows(P::Scrapbook, 20, true));
  EXPECT_FALSE(phase_allows(P::Scrapbook, 17, true));
  EXPECT_TRUE(phase_allows(P::Dungeons, 17, false));
  EXPECT_FALSE(phase_allows(P::Dungeons, 7, false));
  EXPECT_TRUE(phase_allows(P::Free, 7, false));

  config::BotConfig s = config::BotConfig::defaults();
  // A target of 0 means that there is none, so the gate stays on at any level.
  s.speedrun_target_level = 0;  // never ends
  EXPECT_TRUE(speedrun_gate_on(s, 700));
  s.speedrun_target_level = 140;
  EXPECT_TRUE(speedrun_gate_on(s, 139));
  // The gate is on strictly below the target: at 139 it still holds, and at 140 the speedrun is
  // over. Without stop-at-target the level no longer matters, as 500 shows below.
  EXPECT_FALSE(speedrun_gate_on(s, 140));
  s.speedrun_stop_at_target = false;
  EXPECT_TRUE(speedrun_gate_on(s, 500));
}

}  // namespace
}  // namespace korva_sf_lib::bot::engine
