// The node binary's stop, black-box, with the production request time-out of 30 s and a game server that
// answers logins and then never answers again: the lines read before the end of input or a "shutdown" are
// carried out; a signal refuses what has not started and cancels every request under way, so that the
// stop takes no time-out; no bot sends a request once the stop has begun; characters behind a hung server
// hold up no other character's line, however many of them or of their lines wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace node_stop {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kHero = "Hero@127.0.0.1";
constexpr const char* kStatusEvery300Ms = "300,600000,600000,600000";

json line(const char* cmd, const std::string& account, const std::string& character) {
  return {{"cmd", cmd}, {"account_id", account}, {"char_id", character}};
}
json asked(const char* cmd, const std::string& id, const std::string& account, const std::string& character,
           const std::string& name) {
  json j = line(cmd, account, character);
  j["id"] = id;
  j["name"] = name;
  j["args"] = nullptr;
  return j;
}
json game_command(const std::string& account, const std::string& character) {
  json j = line("game_command", account, character);
  j["command"] = "Update";
  return j;
}

// A game server whose characters log in, each offered two arena opponents, and then get no answer to
// anything: each request waits until the server stops.
class HungServer {
 public:
  HungServer() {
    server.set_handler([](const RawRequest& r) {
      const std::string text = decode_modern(r);
      if (text.starts_with("AccountLogin:")) {
        const std::string name = text.substr(text.find(':') + 1, text.find('/') - text.find(':') - 1);
        return FakeAnswer{200, "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" +
                                   own_save(10) + "&ownplayername:" + name + "&arena:0/2/5/0/6"};
      }
      FakeAnswer never;
      never.stall = true;
      return never;
    });
    server.start();
  }
  // The requests it holds, logins not counted.
  std::size_t held() const {
    std::size_t n = 0;
    for (const RawRequest& r : server.requests())
      if (!decode_modern(r).starts_with("AccountLogin:")) ++n;
    return n;
  }
  json account(const NodeEnv& env, const std::string& id, const std::string& name) const {
    json a = env.account(id, name);
    a["server"] = server.base_url();
    return a;
  }

  FakeGameServer server;
};

// Reads lines until `n` answers (acks and query results) have come; they are given in their order.
std::vector<std::string> answers(ChildProcess& node, std::size_t n) {
  std::vector<std::string> seen;
  while (seen.size() < n) {
    auto next = node.read_line(kNodeWait);
    if (!next) break;
    if (next->find(R"("type":"ack")") != std::string::npos ||
        next->find(R"("type":"query_result")") != std::string::npos)
      seen.push_back(*next);
  }
  return seen;
}

class NodeStop : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
  }
};

// A controller that stops a bot three times, gives its new settings, asks for them and goes: every line is
// answered as if it had waited for each answer, whether the input ends or says "shutdown".
TEST_F(NodeStop, TheLinesReadBeforeTheEndOfInputOrAShutdownAreCarriedOut) {
  for (const bool shutdown_line : {false, true}) {
    SCOPED_TRACE(shutdown_line ? "shutdown" : "end of input");
    TempDir home_of_run;
    ChildOptions o = options({account("acc1")});
    o.env["XDG_CONFIG_HOME"] = home_of_run.path().string();
    ChildProcess node(KORVA_NODE_BINARY, o);
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    ASSERT_EQ(start_bot(node, json{{"poll_interval_secs", 1}}), R"({"type":"ack","cmd":"start","ok":true})");
    std::string lines;
    for (int i = 0; i < 3; ++i)
      lines += line("stop", "acc1", kHero).dump() + "\n";
    json config = line("config", "acc1", kHero);
    config["config"] = {{"cityguard_hours", 7}};
    lines += config.dump() + "\n";
    lines += asked("query", "settings", "acc1", kHero, "get_bot_config").dump() + "\n";
    if (shutdown_line)
      lines += R"({"cmd":"shutdown"})"
               "\n";
    node.write(lines);
    node.close_stdin();
    std::vector<std::string> acks;
    json settings;
    for (const std::string& text : answers(node, 5)) {
      if (text.find(R"("type":"ack")") != std::string::npos) acks.push_back(text);
      if (text.find(R"("type":"query_result")") != std::string::npos) settings = data_of(text);
    }
    EXPECT_EQ(acks,
              (std::vector<std::string>{
                  R"({"type":"ack","cmd":"stop","ok":true})", R"({"type":"ack","cmd":"stop","ok":true})",
                  R"({"type":"ack","cmd":"stop","ok":true})", R"({"type":"ack","cmd":"config","ok":true})"}))
        << node.stderr_text();
    EXPECT_EQ(settings.value("cityguard_hours", 0), 7) << settings.dump();
    EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
  }
}

// SIGTERM while a game command and an arena scouting (a look-up per opponent, each followed by a fresh
// login when it fails) wait on the hung server, a line waits behind the game command and a bot plays on
// the other server: the waiting line is refused, both requests are cancelled at once with a failure that
// names the stop, the bot sends nothing more, and the node ends far within a container's grace period.
TEST_F(NodeStop, ASignalRefusesWhatWaitsAndCancelsWhatIsUnderWay) {
  HungServer hung;
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1"), hung.account(*this, "acc2", "Mute"),
                                                hung.account(*this, "acc3", "Dumb")},
                                               kStatusEvery300Ms));
  ASSERT_TRUE(announced(node, 3)) << node.stderr_text();
  ASSERT_EQ(start_bot(node, json{{"speedrun_enabled", true}, {"poll_interval_secs", 1}}),
            R"({"type":"ack","cmd":"start","ok":true})");
  ASSERT_TRUE(eventually([&] { return commands("Poll:").size() >= 2; })) << node.stderr_text();
  node.write_line(game_command("acc2", "Mute@127.0.0.1").dump());
  node.write_line(line("stop", "acc2", "Mute@127.0.0.1").dump());
  node.write_line(asked("query", "scout", "acc3", "Dumb@127.0.0.1", "scout_arena").dump());
  ASSERT_TRUE(eventually([&] { return hung.held() >= 2; })) << node.stderr_text();

  const auto signalled = SteadyClock::now();
  node.signal(SIGTERM);
  const auto status = node.wait(kNodeWait);
  const auto took = SteadyClock::now() - signalled;
  EXPECT_EQ(status, 0) << node.stderr_text();
  EXPECT_LT(took, seconds(5)) << node.stderr_text();
  // The stop begins when the node takes the signal ("SIGTERM: shutting down"); a request the bot began
  // before that may reach the server after the test sent the signal, but none is begun after it: each
  // request the bot starts from then on fails unsent, naming the stop.
  const std::string err = node.stderr_text();
  const auto stop_line = err.find("SIGTERM: shutting down");
  ASSERT_NE(stop_line, std::string::npos) << err;
  std::istringstream after(err.substr(stop_line));
  std::vector<std::string> begun, refused;
  for (std::string l; std::getline(after, l);) {
    if (auto at = l.find("[Hero] Sending command: "); at != std::string::npos)
      begun.push_back(l.substr(at + 24));
    if (auto at = l.find(": cancelled: the node is stopping");
        at != std::string::npos && l.find("[Hero] ") != std::string::npos &&
        l.find("Could not communicate") == std::string::npos)
      refused.push_back(l.substr(l.find("[Hero] ") + 7, at - l.find("[Hero] ") - 7));
  }
  // (A request under way at the stop is cancelled too, so it may be among the refused without being begun.)
  for (const std::string& command : begun) {
    const auto match = std::find(refused.begin(), refused.end(), command);
    EXPECT_NE(match, refused.end()) << command << " was begun after the stop and reached the server\n" << err;
    if (match != refused.end()) refused.erase(match);
  }

  // The acks come in the order of their lines; the query's answer whenever it is ready.
  std::vector<std::string> acks;
  std::optional<json> scouted;
  for (const std::string& text : answers(node, 3)) {
    if (text.find(R"("type":"ack")") != std::string::npos) acks.push_back(text);
    if (text.find(R"("type":"query_result")") != std::string::npos) scouted = parsed(text);
  }
  ASSERT_EQ(acks.size(), 2u) << node.stderr_text();
  EXPECT_EQ(parsed(acks[0])["cmd"], "game_command") << acks[0];
  EXPECT_EQ(parsed(acks[0])["ok"], false) << acks[0];
  EXPECT_NE(acks[0].find("cancelled: the node is stopping"), std::string::npos) << acks[0];
  EXPECT_EQ(acks[1],
            R"({"type":"ack","cmd":"stop","ok":false,"error":"not carried out: the node is shutting down"})");
  // The scouting answers what it has: a look-up the stop cancelled only leaves its opponent out.
  ASSERT_TRUE(scouted) << node.stderr_text();
  EXPECT_EQ((*scouted)["id"], "scout") << scouted->dump();
  EXPECT_EQ(node.stderr_text().find("did not stop within 5s"), std::string::npos) << node.stderr_text();
}

// A bot whose request waits on a server that never answers, stopped while the node runs on: its request is
// cancelled at once, and the log says what cancelled it, the bot's stop or the account's removal, never the
// node's stop; and the cancel is not taken for a lost session.
TEST_F(NodeStop, ACancelNamesWhatCancelledIt) {
  struct Case {
    const char* cmd;
    const char* said;
  };
  for (const Case& c : {Case{"stop", "cancelled: the bot is stopping"},
                        Case{"remove_account", "cancelled: the account is being removed"}}) {
    SCOPED_TRACE(c.cmd);
    HungServer hung;
    ChildProcess node(KORVA_NODE_BINARY, options({account("acc1"), hung.account(*this, "acc2", "Mute")}));
    ASSERT_TRUE(announced(node, 2)) << node.stderr_text();
    ASSERT_EQ(start_bot(node, json{{"poll_interval_secs", 1}}, Who{"acc2", "Mute@127.0.0.1"}),
              R"({"type":"ack","cmd":"start","ok":true})");
    ASSERT_TRUE(eventually([&] { return hung.held() >= 1; })) << node.stderr_text();
    json stop_line = std::string(c.cmd) == "stop" ? line("stop", "acc2", "Mute@127.0.0.1")
                                                  : json{{"cmd", "remove_account"}, {"account_id", "acc2"}};
    const auto asked_at = SteadyClock::now();
    node.write_line(stop_line.dump());
    const std::string acked = ack_of(node);
    EXPECT_NE(acked.find(R"("ok":true)"), std::string::npos) << acked;
    EXPECT_LT(SteadyClock::now() - asked_at, seconds(5));
    const std::string err =
        log_with(node, std::string("Failed initial update: Could not communicate with the "
                                   "server: ") +
                           c.said);
    EXPECT_NE(err.find(std::string("[Mute] Update: ") + c.said), std::string::npos) << err;
    EXPECT_EQ(err.find("cancelled: the node is stopping"), std::string::npos) << err;
    EXPECT_EQ(err.find("Session ended"), std::string::npos) << err;
    EXPECT_EQ(err.find("did not stop within 5s"), std::string::npos) << err;
    shut_down(node);
  }
}

// A closed terminal stops the node in order, as SIGTERM does; under `nohup` (SIGHUP ignored when the node
// starts) the node keeps serving.
TEST_F(NodeStop, AHangupStopsTheNodeUnlessItWasIgnoredAtStart) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "default");
    ChildOptions o = options({account("acc1")});
    std::string program = KORVA_NODE_BINARY;
    if (ignored) {
      o.args = {"-c", "trap '' HUP; exec \"$0\"", program};
      program = "/bin/sh";
    }
    ChildProcess node(program, o);
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    node.signal(SIGHUP);
    if (!ignored) {
      EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
      EXPECT_NE(node.stderr_text().find("SIGHUP: shutting down"), std::string::npos) << node.stderr_text();
      continue;
    }
    EXPECT_TRUE(data_of(query(node, "get_bot_config")).is_object()) << node.stderr_text();
    EXPECT_EQ(node.stderr_text().find("SIGHUP"), std::string::npos) << node.stderr_text();
    shut_down(node);
  }
}

// Two hundred characters behind one server that does not answer, each sent a game command: the server's
// bound of them go out and the rest wait behind them; another account's query is answered long before
// their time-out, and the stop then cancels the ones under way and refuses the rest.
TEST_F(NodeStop, ManyCharactersBehindOneHungServerHoldUpNoOtherLine) {
  constexpr int kHung = 200;
  constexpr std::size_t kServerBound = 64;
  HungServer hung;
  std::vector<json> accounts{account("acc1")};
  for (int i = 0; i < kHung; ++i)
    accounts.push_back(hung.account(*this, "hung" + std::to_string(i), "Mute" + std::to_string(i)));
  ChildProcess node(KORVA_NODE_BINARY, options(accounts));
  ASSERT_TRUE(announced(node, kHung + 1)) << node.stderr_text();
  std::string lines;
  for (int i = 0; i < kHung; ++i)
    lines +=
        game_command("hung" + std::to_string(i), "Mute" + std::to_string(i) + "@127.0.0.1").dump() + "\n";
  node.write(lines);
  ASSERT_TRUE(eventually([&] { return hung.held() >= kServerBound; })) << node.stderr_text();
  const auto asked_at = SteadyClock::now();
  EXPECT_TRUE(data_of(query(node, "get_bot_config")).is_object()) << node.stderr_text();
  EXPECT_LT(SteadyClock::now() - asked_at, seconds(10));
  EXPECT_EQ(hung.held(), kServerBound);
  const auto signalled = SteadyClock::now();
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
  EXPECT_LT(SteadyClock::now() - signalled, seconds(10));
  EXPECT_EQ(hung.held(), kServerBound);
  int failed = 0;
  while (auto next = node.read_line(seconds(5)))
    if (next->find(R"("cmd":"game_command","ok":false)") != std::string::npos &&
        (next->find("cancelled: the node is stopping") != std::string::npos ||
         next->find("not carried out: the node is shutting down") != std::string::npos))
      ++failed;
  EXPECT_EQ(failed, kHung);
}

// A line waiting on a hung server at the end of input or a "shutdown": the lines read before get their 7 s,
// then the line's request is cancelled, and the whole stop, the bots' and the output's included, fits the
// 10 s a container runtime gives after its SIGTERM.
TEST_F(NodeStop, AStopWithALineOnAHungServerFitsTenSeconds) {
  for (const bool shutdown_line : {false, true}) {
    SCOPED_TRACE(shutdown_line ? "shutdown" : "end of input");
    HungServer hung;
    ChildProcess node(KORVA_NODE_BINARY, options({account("acc1"), hung.account(*this, "acc2", "Mute")}));
    ASSERT_TRUE(announced(node, 2)) << node.stderr_text();
    ASSERT_EQ(start_bot(node, json{{"poll_interval_secs", 1}}), R"({"type":"ack","cmd":"start","ok":true})");
    node.write_line(game_command("acc2", "Mute@127.0.0.1").dump());
    ASSERT_TRUE(eventually([&] { return hung.held() >= 1; })) << node.stderr_text();
    const auto stop_began = SteadyClock::now();
    if (shutdown_line)
      node.write_line(R"({"cmd":"shutdown"})");
    else
      node.close_stdin();
    EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
    const auto took = SteadyClock::now() - stop_began;
    EXPECT_GE(took, seconds(7));
    EXPECT_LT(took, seconds(10));
    const std::string acked = line_with(node, R"("cmd":"game_command")", seconds(5));
    EXPECT_NE(acked.find("cancelled: the node is stopping"), std::string::npos) << acked;
  }
}

// Twenty thousand lines queued behind one hung character: handing each on costs no walk of the others, so
// another character's query is answered at once; the signal then refuses them all.
TEST_F(NodeStop, ManyLinesBehindAHungCharacterHoldUpNoOtherLine) {
  constexpr int kQueued = 20'000;
  HungServer hung;
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1"), hung.account(*this, "acc2", "Mute")}));
  ASSERT_TRUE(announced(node, 2)) << node.stderr_text();
  const std::string one = game_command("acc2", "Mute@127.0.0.1").dump() + "\n";
  std::string lines;
  lines.reserve(one.size() * kQueued);
  for (int i = 0; i < kQueued; ++i)
    lines += one;
  node.write(lines);
  const auto asked_at = SteadyClock::now();
  EXPECT_TRUE(data_of(query(node, "get_bot_config")).is_object()) << node.stderr_text();
  EXPECT_LT(SteadyClock::now() - asked_at, seconds(10));
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
  // The line under way is cancelled; the signal's cancel comes before the refusal of what waits, so on a
  // loaded machine a worker may start the next line or two meanwhile, whose requests then fail at once with
  // the same cancel.
  std::size_t refused = 0;
  std::size_t cancelled = 0;
  std::vector<std::string> other;
  while (auto next = node.read_line(seconds(5))) {
    if (next->find("not carried out: the node is shutting down") != std::string::npos)
      ++refused;
    else if (next->find(R"("cmd":"game_command","ok":false)") != std::string::npos &&
             next->find("cancelled: the node is stopping") != std::string::npos)
      ++cancelled;
    else
      other.push_back(*next);
  }
  // Refusing twenty thousand lines in the sanitizer tree on a loaded machine may outlast the lines' bound,
  // 10 s after the stop began: the line under way is then given up unanswered, and the log says so.
  const std::string log = node.stderr_text();
  const std::size_t given_up =
      log.find("1 line(s) still under way 10s after the stop began were given up unanswered") !=
              std::string::npos
          ? 1
          : 0;
  EXPECT_GE(cancelled + given_up, 1u);
  EXPECT_EQ(refused + cancelled + given_up, std::size_t{kQueued}) << ::testing::PrintToString(other) << "\n"
                                                                  << log.substr(0, 6000);
}

// A removed account's characters leave no view behind: after "remove_account" and "add_account" of the
// same account, a snapshot while the new bot holds the session never answers the old login's state.
TEST(NodeRemovedAccount, ItsLatestViewGoesWithIt) {
  NodeEnv env;
  std::atomic<int> level{12};
  std::atomic<bool> hold{false};
  env.serve([&](const std::string&) { return login_answer(level); },
            [&](const std::string&) {
              FakeAnswer a{200, "a:1"};
              a.stall = hold.load();
              return a;
            });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  node.write_line(line("snapshot", "acc1", kHero).dump());
  const std::string old_view = line_of_type(node, "game_state");
  ASSERT_NE(old_view.find(R"("level":12)"), std::string::npos) << old_view;
  ASSERT_EQ(ack_of(node), R"({"type":"ack","cmd":"snapshot","ok":true})");

  level = 13;
  node.write_line(json{{"cmd", "remove_account"}, {"account_id", "acc1"}}.dump());
  ASSERT_EQ(ack_of(node), R"({"type":"ack","cmd":"remove_account","ok":true})");
  node.write_line(json{{"cmd", "add_account"}, {"account", env.account("acc1")}}.dump());
  ASSERT_EQ(ack_of(node), R"({"type":"ack","cmd":"add_account","ok":true})") << node.stderr_text();
  hold = true;
  env.clear_commands();
  ASSERT_EQ(start_bot(node, json{{"poll_interval_secs", 1}}), R"({"type":"ack","cmd":"start","ok":true})");
  // The bot's first request is held: the bot holds the session across it.
  ASSERT_TRUE(eventually([&] { return !env.commands().empty(); })) << node.stderr_text();
  node.write_line(line("snapshot", "acc1", kHero).dump());
  std::vector<std::string> passed;
  const auto answer = node.read_line_containing(R"("cmd":"snapshot")", kNodeWait, &passed);
  ASSERT_TRUE(answer) << node.stderr_text();
  for (const std::string& text : passed)
    EXPECT_EQ(text.find(R"("level":12)"), std::string::npos) << text;
  EXPECT_EQ(
      *answer,
      R"({"type":"ack","cmd":"snapshot","ok":false,"error":"character Hero@127.0.0.1 is busy; ask again"})");
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
}

// Two nodes on one data directory would write the same files: the second ends at once, naming the first.
TEST_F(NodeStop, ASecondNodeOnTheSameDataDirectoryEnds) {
  ChildProcess first(KORVA_NODE_BINARY, options({account("acc1")}));
  ASSERT_TRUE(announced(first)) << first.stderr_text();
  ChildProcess second(KORVA_NODE_BINARY, options({account("acc1")}));
  EXPECT_EQ(second.wait(kNodeWait), 2);
  const std::string dir = (home.path() / "korva-sf").string();
  EXPECT_EQ(second.stderr_text(), "ERROR: the data directory " + dir +
                                      " is in use by another node (process " + std::to_string(first.pid()) +
                                      ")\n");
  shut_down(first);
  // The lock goes with its node.
  ChildProcess third(KORVA_NODE_BINARY, options({account("acc1")}));
  EXPECT_TRUE(announced(third)) << third.stderr_text();
  shut_down(third);
}

}  // namespace
}  // namespace node_stop
}  // namespace korva_testing
