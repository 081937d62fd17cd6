// The node binary's stop of many playing bots, black-box, on the loopback fake game: from the stop's log
// line on no bot begins a request that reaches a server, and on a disk that flushes one request at a time
// the stop writes every bot's record of its run, or says how many it could not write in its bound and
// exits with status 3.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/records/analytics.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace node_stop_bots {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

std::string hero(int i) {
  return "Hero" + std::to_string(i);
}
std::string account_of(int i) {
  return "acc" + std::to_string(i);
}

// A world of `playing` characters on the fake game and `hung` more on a server that answers their login and
// then never answers: the node booted with them all.
class World {
 public:
  World(int playing, int hung) : playing_(playing), hung_(hung), game_({}) {
    env.game.set_handler([this](const RawRequest& r) { return game_.answer(r); });
    env.game.start();
    mute_.set_handler([this](const RawRequest& r) {
      if (decode_modern(r).starts_with("AccountLogin:")) return game_.answer(r);
      FakeAnswer never;
      never.stall = true;
      return never;
    });
    mute_.start();
  }
  int characters() const { return playing_ + hung_; }
  std::string char_id(int i) const { return hero(i) + "@127.0.0.1"; }
  ChildOptions options() const {
    std::vector<json> accounts;
    for (int i = 0; i < characters(); ++i) {
      json a = env.account(account_of(i), hero(i), "pw" + std::to_string(i));
      if (i >= playing_) a["server"] = mute_.base_url();
      accounts.push_back(a);
    }
    return env.options(accounts);
  }
  // Starts every bot, polling each second; true when every start was acknowledged.
  bool start_all(ChildProcess& node) const {
    std::string lines;
    for (int i = 0; i < characters(); ++i)
      lines += json{{"cmd", "start"},
                    {"account_id", account_of(i)},
                    {"char_id", char_id(i)},
                    {"config", {{"poll_interval_secs", 1}}}}
                   .dump() +
               "\n";
    node.write(lines);
    int acks = 0;
    while (acks < characters()) {
      auto next = node.read_line(kNodeWait);
      if (!next) return false;
      if (next->find(R"("type":"ack","cmd":"start","ok":true)") != std::string::npos) ++acks;
    }
    return true;
  }
  // The playing characters whose analytics record says their run ended: the record the stop writes.
  // Runs whose end the record holds, read as a restarted node reads it (the file and its journal): no start
  // time left, and a sample of the run (the start writes none).
  int runs_written() const {
    ::setenv("XDG_CONFIG_HOME", env.home.path().c_str(), 1);
    int written = 0;
    for (int i = 0; i < playing_; ++i) {
      const auto record = korva_sf_lib::analytics::load(env.game.base_url(), hero(i));
      if (!record.bot_start_time && !record.snapshots.empty()) ++written;
    }
    return written;
  }

  NodeEnv env;

 private:
  int playing_, hung_;
  FakeGame game_;
  FakeGameServer mute_;
};

// Reads the node's lines (so that its writer never waits) until it exits; its exit status, or none.
std::optional<int> drain_until_exit(ChildProcess& node, milliseconds limit) {
  const auto until = SteadyClock::now() + limit;
  while (SteadyClock::now() < until) {
    if (auto status = node.wait(milliseconds(0))) return status;
    node.read_line(milliseconds(100));
  }
  return std::nullopt;
}

// A log line's time stamp ("2026-12-18T04:52:22.833697Z ..."), in microseconds since the epoch.
std::optional<std::int64_t> stamp_of(const std::string& line) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  long us = 0;
  if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%ldZ", &y, &mo, &d, &h, &mi, &s, &us) != 7)
    return std::nullopt;
  const auto day = std::chrono::sys_days{std::chrono::year(y) / mo / d};
  return std::chrono::duration_cast<std::chrono::microseconds>(day.time_since_epoch()).count() +
         ((h * 60LL + mi) * 60 + s) * 1'000'000 + us;
}

// The requests begun more than 20 ms after the log line holding `stop_text` that went out all the same:
// each "[label] Sending command: C" then is either refused unsent for the stop ("[label] C: cancelled: ...")
// or, when the node exits first (a bot given up at its 5-s limit goes on until the process ends), followed
// by nothing of the label; one followed by an answer ("[label] Received response") or by another failure
// went out.
std::vector<std::string> begun_late(const std::string& log, const std::string& stop_text) {
  std::istringstream in(log);
  std::optional<std::int64_t> stop_at;
  std::map<std::string, std::string> pending;  // label -> "[label] C" begun late, its outcome not seen yet
  std::vector<std::string> late;
  for (std::string l; std::getline(in, l);) {
    if (!stop_at) {
      if (l.find(stop_text) != std::string::npos) stop_at = stamp_of(l);
      continue;
    }
    const auto label_at = l.find("] ");
    const auto open_at = l.rfind('[', label_at);
    if (label_at == std::string::npos || open_at == std::string::npos) continue;
    const std::string label = l.substr(open_at, label_at - open_at + 1);
    const std::string rest = l.substr(label_at + 2);
    if (rest.starts_with("Sending command: ")) {
      const auto at = stamp_of(l);
      if (at && *at > *stop_at + 20'000) {
        pending[label] = label + " " + rest.substr(17);
      }
    } else if (const auto cut = rest.find(": cancelled: "); cut != std::string::npos) {
      if (auto p = pending.find(label); p != pending.end() && p->second == label + " " + rest.substr(0, cut))
        pending.erase(p);
    } else if (auto p = pending.find(label); p != pending.end() && (rest.starts_with("Received response") ||
                                                                    rest.starts_with("Command "))) {
      // The request's own outcome, not a refusal for the stop: it went out.
      if (std::find(late.begin(), late.end(), p->second) == late.end()) late.push_back(p->second);
      pending.erase(p);
    }
  }
  if (!stop_at) return {"no line \"" + stop_text + "\""};
  return late;
}

// A thousand characters, two hundred of them behind a server that never answers, every bot playing: at the
// end of input and at a "shutdown", no request that reaches a server is begun more than 20 ms after the
// stop's log line.
TEST(NodeStopBots, NoBotBeginsARequestOnceTheStopBegan) {
  for (const bool shutdown_line : {false, true}) {
    SCOPED_TRACE(shutdown_line ? "shutdown" : "end of input");
    World world(800, 200);
    ChildProcess node(KORVA_NODE_BINARY, world.options());
    ASSERT_TRUE(announced(node, world.characters())) << node.stderr_text();
    ASSERT_TRUE(world.start_all(node)) << node.stderr_text();
    // A few cycles of play, so that the bots are amid their steps when the stop comes.
    drain_until_exit(node, seconds(3));
    if (shutdown_line)
      node.write_line(R"({"cmd":"shutdown"})");
    else
      node.close_stdin();
    const auto status = drain_until_exit(node, seconds(60));
    EXPECT_EQ(status, 0) << node.stderr_text().substr(0, 4000);
    // Measured from the moment every bot's stop was requested, which follows the cause's own line at once
    // on a quiet machine.
    const std::vector<std::string> late = begun_late(node.stderr_text(), "stop requested of ");
    EXPECT_TRUE(late.empty()) << late.size() << " begun late, the first: " << late.front();
    if (!late.empty()) {
      // What the first late character did around the stop, to tell which path began its request.
      const std::string label = late.front().substr(0, late.front().find(']') + 1);
      std::istringstream in(node.stderr_text());
      for (std::string l; std::getline(in, l);)
        if (l.find(label) != std::string::npos || l.find("stop requested") != std::string::npos)
          std::printf("late character: %s\n", l.c_str());
    }
  }
}

// Two hundred bots on a disk that flushes one request at a time, 25 ms a flush, stopped 15 s after their
// starts by a signal or by a "shutdown": every bot's run is written, or the node says how many records it
// could not write within its bound and exits with status 3; either way before an operator's 30 s.
TEST(NodeStopBots, AStopOnASlowDiskWritesEveryRecordOrSaysHowManyItCouldNot) {
  for (const bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "SIGTERM" : "shutdown");
    constexpr int kBots = 200;
    World world(kBots, 0);
    ChildOptions o = world.options();
    preload(o, slow_fsync_path());
    o.env["KORVA_SLOW_FSYNC_US"] = "25000";
    o.env["KORVA_SLOW_FSYNC_SERIAL"] = "1";
    ChildProcess node(KORVA_NODE_BINARY, o);
    ASSERT_TRUE(announced(node, kBots)) << node.stderr_text();
    ASSERT_TRUE(world.start_all(node)) << node.stderr_text();
    drain_until_exit(node, seconds(15));
    const auto stop_began = SteadyClock::now();
    if (signal)
      node.signal(SIGTERM);
    else
      node.write_line(R"({"cmd":"shutdown"})");
    const auto status = drain_until_exit(node, seconds(60));
    const auto took = SteadyClock::now() - stop_began;
    ASSERT_TRUE(status) << node.stderr_text().substr(0, 4000);
    EXPECT_LT(took, seconds(30));
    const std::string log = node.stderr_text();
    const int written = world.runs_written();
    const auto said = log.find(" records not written within 25s of the stop: exiting with status 3");
    if (*status == 0) {
      EXPECT_EQ(written, kBots) << log.substr(0, 4000);
      EXPECT_EQ(said, std::string::npos);
    } else {
      ASSERT_EQ(*status, 3) << log.substr(0, 4000);
      ASSERT_NE(said, std::string::npos) << log.substr(0, 4000);
      const int unwritten = std::stoi(log.substr(log.rfind(' ', said - 1) + 1));
      EXPECT_GE(unwritten, kBots - written);
    }
    std::printf("%s: stop %.1f s, status %d, %d of %d runs written\n", signal ? "SIGTERM" : "shutdown",
                std::chrono::duration<double>(took).count(), *status, written, kBots);
  }
}

}  // namespace
}  // namespace node_stop_bots
}  // namespace korva_testing
