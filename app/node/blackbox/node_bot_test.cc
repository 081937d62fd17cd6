// The node binary with a started bot, black-box: the bot polls the loopback game server, the status line
// shows it running, a stop or an interrupt ends it in order with its session report; the records saved on
// timers are whole after a kill and complete after an orderly stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "app/bot/engine/modules.h"
#include "app/bot/services/habits.h"
#include "app/records/analytics.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Waits for a status line that shows the bot running inside its loop: its task is a module's name or the
// wait between cycles.
bool wait_running(ChildProcess& node, seconds wait) {
  std::set<std::string> tasks = {"All tasks done - waiting"};
  for (std::uint8_t id = 0; id < 29; ++id)
    tasks.emplace(korva_sf_lib::bot::engine::display_name(id));
  for (int i = 0; i < 40; ++i) {
    auto line = node.read_line_containing("\"status\"", wait);
    if (!line) return false;
    json j = json::parse(*line);
    if (j["status"] == "Running" && tasks.contains(j["task"].get<std::string>())) return true;
  }
  return false;
}

class NodeBot : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
  }
  ChildOptions options() const { return NodeEnv::options({account("acc1")}, "300,600000,600000,600000"); }
  std::size_t polls() const { return commands("Poll:").size(); }

  // Starts the bot and waits for three cycles' polls.
  void start_and_poll(ChildProcess& node) {
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    clear_commands();
    node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1",)"
                    R"("config":{"speedrun_enabled":true,"poll_interval_secs":1}})");
    EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");
    eventually([&] { return polls() >= 3; });
    ASSERT_GE(polls(), 3u) << node.stderr_text();
  }
};

TEST_F(NodeBot, AStartedBotPollsAndReportsRunningUntilItIsStopped) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  start_and_poll(node);
  // The status line shows the running bot and what it does.
  EXPECT_TRUE(wait_running(node, kNodeWait));

  EXPECT_EQ(stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  EXPECT_EQ(
      node.read_line_containing("\"status\"", kNodeWait).value_or(""),
      R"({"type":"status","account_id":"acc1","char_id":"Hero@127.0.0.1","status":"Stopped","task":"Idle"})");

  // A start over a running bot stops it first; removing the account stops the bot it had.
  const std::string start = R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1"})";
  // Each start waits for its bot to reach the loop, so that every stop below ends a loop and says so (a
  // bot stopped before its loop began logs nothing).
  node.write_line(start);
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");
  EXPECT_TRUE(wait_running(node, kNodeWait));
  node.write_line(start);
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");
  EXPECT_TRUE(wait_running(node, kNodeWait));
  node.write_line(R"({"cmd":"remove_account","account_id":"acc1"})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"remove_account","ok":true})");
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1"})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":false,"error":"unknown account acc1"})");
  shut_down(node);
  const std::string err = node.stderr_text();
  std::size_t stops = 0;
  for (auto at = err.find("Bot loop stopped"); at != std::string::npos;
       at = err.find("Bot loop stopped", at + 1))
    ++stops;
  EXPECT_EQ(stops, 3u) << err;
  EXPECT_EQ(err.find("did not stop within 5s"), std::string::npos);
}

TEST_F(NodeBot, AnInterruptWhileTheBotRunsStopsItInOrder) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  start_and_poll(node);
  const auto t0 = std::chrono::steady_clock::now();
  node.signal(SIGINT);
  EXPECT_EQ(node.wait(seconds(8)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(8));
  const std::string err = node.stderr_text();
  EXPECT_NE(err.find("SIGINT: shutting down"), std::string::npos);
  EXPECT_NE(err.find("Session Report for Hero"), std::string::npos) << err;
  EXPECT_NE(err.find("Bot loop stopped"), std::string::npos);
  EXPECT_EQ(err.find("did not stop within 5s"), std::string::npos);
  // The report's lines are records of their own: every line has the time, the level and the target.
  std::istringstream lines(err);
  std::size_t report_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_THAT(line, ::testing::MatchesRegex("[0-9-]{10}T[0-9:]{8}\\.[0-9]{6}Z +[a-z]+ [a-z_:]+: .+"))
        << err;
    for (const char* part : {"Session Report for", "  Duration: ", "  Quests completed: "})
      report_lines += line.find(part) != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(report_lines, 3u) << err;
}

// What `kill`, a service manager or a container runtime sends, with the bot inside a request the server
// takes its time over: the node stops as at the end of its input, the bot's run written to its analytics.
TEST(NodeTerminate, ASigtermWithARequestInFlightStopsInOrder) {
  NodeEnv env;
  std::atomic<bool> slow{false};
  std::atomic<int> held{0};
  env.serve([](const std::string&) { return login_answer(); },
            [&](const std::string&) {
              FakeAnswer a{200, "a:1"};
              // One request is held a while and then dropped; the ones after it are answered.
              if (slow && held.fetch_add(1) == 0) {
                a.stall = true;
                a.stall_for = std::chrono::milliseconds(1500);
              }
              return a;
            });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}, "300,600000,600000,600000"));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  EXPECT_EQ(start_bot(node, json{{"speedrun_enabled", true}, {"poll_interval_secs", 1}}),
            R"({"type":"ack","cmd":"start","ok":true})");
  ASSERT_TRUE(eventually([&] { return env.commands("Poll:").size() >= 2; })) << node.stderr_text();
  slow = true;
  ASSERT_TRUE(eventually([&] { return held > 0; })) << node.stderr_text();
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(seconds(10)), 0) << node.stderr_text();
  const std::string err = node.stderr_text();
  EXPECT_NE(err.find("SIGTERM: shutting down"), std::string::npos) << err;
  EXPECT_NE(err.find("Bot loop stopped"), std::string::npos) << err;
  EXPECT_EQ(err.find("did not stop within 5s"), std::string::npos) << err;
  // The run's end is written: a record cut off mid-run would not hold its run (nor its first sample).
  ::setenv("XDG_CONFIG_HOME", env.home.path().c_str(), 1);
  const auto analytics = korva_sf_lib::analytics::load_for_view(env.game.base_url(), "Hero");
  ASSERT_TRUE(analytics) << analytics.error();
  EXPECT_FALSE(analytics->bot_start_time) << korva_sf_lib::analytics::encode(*analytics);
  EXPECT_FALSE(analytics->snapshots.empty()) << korva_sf_lib::analytics::encode(*analytics);
}

// Before its boot line a node has nothing to stop: SIGTERM ends it at once.
TEST(NodeTerminate, ASigtermBeforeTheBootLineEndsTheNode) {
  NodeEnv env;
  ChildOptions o = env.options({});
  o.env.erase("KVR_NODE_CONFIG");
  o.unset_env.push_back("KVR_NODE_CONFIG");
  ChildProcess node(KORVA_NODE_BINARY, o);
  // Sent once the node blocks the signal (SIGTERM is bit 15 of the mask), else it would die of it.
  const auto blocks_sigterm = [&] {
    std::ifstream status("/proc/" + std::to_string(node.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigBlk:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return 0ull;
  };
  ASSERT_TRUE(eventually([&] { return blocks_sigterm() != 0; }));
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(seconds(10)), 0);
  EXPECT_NE(node.stderr_text().find("SIGTERM: shutting down"), std::string::npos) << node.stderr_text();
}

// The analytics and habits files are saved on timers (minutes and an hour apart), not with every change: a
// kill -9 leaves each whole, as its last save wrote it, and an orderly stop writes what came since (each
// appended to its journal, read with the file).
TEST_F(NodeBot, TimerSavedRecordsAreWholeAfterAKillAndCompleteAfterAnOrderlyStop) {
  std::string stem = game.base_url();
  for (char& c : stem)
    if (c == '/' || c == ':' || c == '.') c = '_';
  const std::filesystem::path analytics_file = home.path() / "korva-sf/analytics" / (stem + "_Hero.json");
  const std::filesystem::path habits_file = home.path() / "korva-sf/module-habits.json";
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto analytics = [&] { return korva_sf_lib::analytics::load_for_view(game.base_url(), "Hero"); };
  // What the habits' file and its journal hold, as a new node reads them.
  const auto habits = [&] { return korva_sf_lib::bot::habits::stored(); };
  {
    ChildProcess node(KORVA_NODE_BINARY, options());
    start_and_poll(node);
    node.signal(SIGKILL);
    EXPECT_EQ(node.wait(kNodeWait), 128 + SIGKILL);
  }
  // No save was due yet: the start wrote nothing of the analytics, nor of the habits.
  auto killed = analytics();
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_FALSE(std::filesystem::exists(analytics_file));
  EXPECT_EQ(killed->total_runtime_secs, 0u);
  EXPECT_FALSE(std::filesystem::exists(habits_file));
  EXPECT_TRUE(habits().empty());

  {
    ChildProcess node(KORVA_NODE_BINARY, options());
    start_and_poll(node);
    shut_down(node);
  }
  auto stopped = analytics();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_FALSE(stopped->bot_start_time);  // the run's end was booked
  EXPECT_FALSE(stopped->snapshots.empty());
  const auto learned = habits();
  ASSERT_FALSE(learned.empty());
  EXPECT_NE(learned.begin()->first.find("|Hero|"), std::string::npos);
}

}  // namespace
}  // namespace korva_testing
