// The supervisor (restart after a throw, stops during its wait, a throw after the stop), the engine's
// stop of a bot that ignores it, and the masking of settings by the server's features.
#include "app/bot/engine/engine.h"

#include <gtest/gtest.h>

#include <future>

#include "app/bot/engine/modules.h"
#include "app/bot/engine/test_fixture.h"
#include "app/records/analytics.h"
#include "app/records/journal.h"
#include "app/records/store_fault_test_util.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace core = korva_sf_core;
using korva_testing::LogCapture;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Level = core::log::Level;

constexpr std::string_view kTarget = "korva_sf_lib::bot::engine";

// A fake waiter whose hook may also throw, standing for a loop that breaks.
class SupervisorTest : public ::testing::Test, public testing::BotFixture {
 protected:
  std::vector<std::string> infos(const LogCapture& logs) { return logs.messages(kTarget, Level::Info); }
  long count(const std::vector<std::string>& lines, std::string_view line) {
    return std::count(lines.begin(), lines.end(), line);
  }
  void run(std::function<void(std::size_t, nanoseconds)> hook) {
    waiter->set_hook(std::move(hook));
    ctx = context(make_session());
    BotEnv e = env();
    supervise(ctx, e);
  }
  BotContext ctx;
};

TEST_F(SupervisorTest, AThrowingLoopIsReportedAndRestartedAfterTenSeconds) {
  LogCapture logs;
  int loop_waits = 0;
  std::optional<BotStatus> during_restart_wait;
  run([&](std::size_t, nanoseconds d) {
    if (d == seconds(10)) during_restart_wait = ctx.status->get();
    if (d != seconds(1)) return;
    if (++loop_waits == 1) throw std::runtime_error("the loop broke");
    stop.request_stop();  // in the second run
  });
  EXPECT_EQ(
      logs.messages(kTarget, Level::Error),
      std::vector<std::string>{"[hero] Bot loop PANICKED; restarting in 10s (see crashes.log for details)"});
  EXPECT_EQ(during_restart_wait, BotStatus::failed("Recovered from a crash: restarting"));
  EXPECT_EQ(count(infos(logs), "[hero] Bot loop started"), 2);
  EXPECT_EQ(ctx.status->get(), BotStatus::stopped());
  EXPECT_NE(home.read("korva-sf/logs/crashes.log").find("bot loop panicked: the loop broke"),
            std::string::npos);
}

TEST_F(SupervisorTest, AStopDuringTheRestartWaitEndsAtOnce) {
  LogCapture logs;
  run([&](std::size_t, nanoseconds d) {
    if (d == seconds(1)) throw std::runtime_error("the loop broke");
    if (d == seconds(10)) stop.request_stop();
  });
  EXPECT_EQ(count(infos(logs), "[hero] Bot loop started"), 1);
  EXPECT_EQ(ctx.status->get(), BotStatus::stopped());
}

TEST_F(SupervisorTest, AThrowAfterTheStopEndsQuietly) {
  LogCapture logs;
  run([&](std::size_t, nanoseconds d) {
    if (d != seconds(1)) return;
    stop.request_stop();
    throw std::runtime_error("late");
  });
  EXPECT_TRUE(logs.messages(kTarget, Level::Error).empty());
  EXPECT_TRUE(logs.messages(kTarget, Level::Warn).empty());
  EXPECT_EQ(count(infos(logs), "[hero] Bot loop started"), 1);
  EXPECT_EQ(ctx.status->get(), BotStatus::stopped());
}

TEST_F(SupervisorTest, ABotThatIgnoresTheStopIsLeftBehindAndASecondStopReturnsAtOnce) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  bool first = true;
  table[0] = [&, released](const ModuleContext&) -> core::Result<void> {
    if (std::exchange(first, false)) {
      entered.set_value();
      released.wait();  // deaf to the stop request
    }
    return {};
  };
  BotEnv e = env();
  e.timings.stop_limit = std::chrono::milliseconds(200);
  LogCapture logs;
  auto engine = Engine::start(make_session(), settings, e);
  EXPECT_EQ(engine->key(), key());
  entered.get_future().wait();
  EXPECT_EQ(engine->activity(), "Achievements");
  EXPECT_EQ(engine->current_module(), 0);
  const std::uint32_t abandoned = abandoned_bot_threads();
  engine->stop();
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            std::vector<std::string>{"[hero] Bot task did not stop within 5s. Aborting"});
  EXPECT_EQ(abandoned_bot_threads(), abandoned + 1);
  const auto t0 = std::chrono::steady_clock::now();
  engine->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));

  // Left alone, the thread ends by itself once its module returns.
  release.set_value();
  for (int i = 0; i < 1000 && engine->status() != BotStatus::stopped(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(engine->status(), BotStatus::stopped());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A bot whose first module is deaf to the stop until the test lets it go, at the node's stop.
class ExitStopTest : public SupervisorTest {
 protected:
  std::shared_ptr<Engine> start_deaf(std::chrono::milliseconds stop_limit) {
    table[0] = [this, released = release.get_future().share()](const ModuleContext&) -> core::Result<void> {
      if (std::exchange(first, false)) {
        entered.set_value();
        released.wait();
      }
      return {};
    };
    BotEnv e = env();
    e.timings.stop_limit = stop_limit;
    auto engine = Engine::start(make_session(), settings, e);
    entered.get_future().wait();
    return engine;
  }
  // Lets the bot go and waits until it has stopped.
  void let_go(Engine& engine) {
    release.set_value();
    for (int i = 0; i < 1000 && engine.status() != BotStatus::stopped(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(engine.status(), BotStatus::stopped());
  }
  std::filesystem::path file() { return *analytics::file_path(server.base_url(), "hero"); }
  std::filesystem::path journal() { return store::Journal::journal_of(file()); }
  // The record on disk holds the run's end (a start writes nothing: the first save does).
  bool run_ended() {
    return (std::filesystem::exists(file()) || std::filesystem::exists(journal())) &&
           !analytics::load(server.base_url(), "hero").bot_start_time;
  }
  // The record on disk: its file and its journal.
  std::string on_disk() {
    std::string out;
    for (const auto& p : {file(), journal()})
      out += (std::filesystem::exists(p) ? korva_testing::read_file(p) : std::string("-")) + '\n';
    return out;
  }

  std::promise<void> entered, release;
  bool first = true;
};

// A bot given up at its limit hands its run's record over: the stop writes it, the run's end booked, while
// the bot is still stuck, and the bot's own end later changes nothing.
TEST_F(ExitStopTest, ABotGivenUpHandsItsRecordToTheStop) {
  auto engine = start_deaf(std::chrono::milliseconds(200));
  ASSERT_FALSE(run_ended());
  const ExitStop stopped = stop_all_for_exit({engine}, std::chrono::steady_clock::now() + seconds(5));
  EXPECT_EQ(stopped.given_up, 1u);
  EXPECT_EQ(stopped.unwritten, 0u);
  EXPECT_TRUE(run_ended());
  const std::string bytes = on_disk();
  let_go(*engine);
  EXPECT_EQ(on_disk(), bytes);
}

// A bot a "stop" line gave up while the node ran on, and still running at the node's stop: the node's stop
// takes its record over as that of a bot it gave up itself.
TEST_F(ExitStopTest, ABotGivenUpEarlierAndStillRunningHandsItsRecordToTheNodesStop) {
  auto engine = start_deaf(std::chrono::milliseconds(100));
  engine->stop();
  ASSERT_FALSE(run_ended());
  const ExitStop stopped = stop_all_for_exit({}, std::chrono::steady_clock::now() + seconds(5));
  EXPECT_GE(stopped.given_up, 1u);
  EXPECT_EQ(stopped.unwritten, 0u);
  EXPECT_TRUE(run_ended());
  let_go(*engine);
}

// On a disk far behind, the stop returns at its deadline counting the handed record it could not write;
// the write goes on and lands once the disk lets it.
TEST_F(ExitStopTest, AtTheDeadlineTheStopCountsTheRecordsNotWritten) {
  auto engine = start_deaf(std::chrono::milliseconds(100));
  store::HeldCalls disk;
  // The run's first save starts the journal: a whole-file write, whose flush is held.
  const std::size_t held = disk.hold(store::Call::Fsync, journal());
  const auto began = std::chrono::steady_clock::now();
  const ExitStop stopped = stop_all_for_exit({engine}, began + std::chrono::milliseconds(600));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(600));
  EXPECT_EQ(stopped.given_up, 1u);
  EXPECT_EQ(stopped.unwritten, 1u);
  ASSERT_TRUE(disk.wait_held(held));
  EXPECT_FALSE(run_ended());
  disk.release(held);
  for (int i = 0; i < 1000 && !run_ended(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(run_ended());
  let_go(*engine);
}

TEST_F(SupervisorTest, AStoppedEngineJoinsItsThreadAndReportsStopped) {
  BotEnv e = env();
  LogCapture logs;
  auto engine = Engine::start(make_session(), settings, e);
  for (int i = 0; i < 1000 && sent().size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine->stop();
  EXPECT_EQ(engine->status(), BotStatus::stopped());
  EXPECT_TRUE(logs.messages(kTarget, Level::Warn).empty());
  EXPECT_EQ(count(infos(logs), "[hero] Bot loop stopped"), 1);
  EXPECT_TRUE(logs.contains("Engine start [" + server.base_url() + "|hero]: dungeon=true/true/true"));
}

// With many characters in one log the user must tell whose line it is: the bot's own run, with the real
// modules against the loopback game (whose answers move the state) and some requests failing, names its
// character in every line its thread logs, once, the module errors included.
TEST_F(SupervisorTest, EveryLineOfTheBotsRunNamesItsCharacterOnce) {
  korva_testing::FakeGame::Options o;
  for (std::uint64_t n = 4; n < 200; n += 5)
    o.faults.at[n] = korva_testing::Fault::ServerError;
  korva_testing::FakeGame game(o);
  server.set_handler([&game](const korva_testing::RawRequest& r) { return game.answer(r); });
  clock->set_utc(core::clock::system_clock().utc());  // the game stamps its answers with the real time
  table = *default_module_table();
  LogCapture logs("debug");
  std::size_t steps = 0;
  run([&](std::size_t, nanoseconds d) {
    if (d == seconds(1) && ++steps == 3 * settings.poll_interval_secs) stop.request_stop();
  });
  const auto lines = logs.lines();
  ASSERT_FALSE(lines.empty());
  std::size_t module_errors = 0;
  for (const auto& l : lines) {
    EXPECT_NE(l.message.find("[hero]"), std::string::npos) << l.target << ": " << l.message;
    EXPECT_EQ(l.message.find("[hero] [hero]"), std::string::npos) << l.message;
    if (l.target == kTarget && l.message.find(" module error: ") != std::string::npos) {
      ++module_errors;
      EXPECT_TRUE(l.message.starts_with("[hero] ")) << l.message;
    }
  }
  EXPECT_GT(module_errors, 0u);
  EXPECT_TRUE(logs.contains("[hero] Bot loop started"));
  EXPECT_GE(game.tally().commands["Poll"], 3u);  // the first update and a poll each cycle
}

TEST(MaskTest, AMissingFeatureSwitchesItsSettingsOffInTheCopyOnly) {
  config::BotConfig c = config::BotConfig::defaults();
  c.auto_do_tasks = c.expedition_prefer_daily_task = c.open_task_rewards = true;
  c.auto_dice_game = c.auto_lucky_turn = true;
  ServerFeatures f;
  f.fill(true);
  f[12] = false;
  const config::BotConfig m = mask(c, f);
  EXPECT_FALSE(m.auto_do_tasks);
  EXPECT_FALSE(m.expedition_prefer_daily_task);
  EXPECT_FALSE(m.open_task_rewards);
  EXPECT_TRUE(c.auto_do_tasks);
  config::BotConfig back = m;
  back.auto_do_tasks = back.expedition_prefer_daily_task = back.open_task_rewards = true;
  EXPECT_EQ(back, c);  // nothing else changed
  f.fill(true);
  f[10] = false;
  EXPECT_FALSE(mask(c, f).auto_lucky_turn);
  EXPECT_EQ(
      mask(c, ServerFeatures{true, true, true, true, true, true, true, true, true, true, true, false, true}),
      c);  // feature 11 gates nothing
}

}  // namespace
}  // namespace korva_sf_lib::bot::engine
