// The node binary against hostile peers and input: a sign-on server that answers with deeply nested
// JSON, a controller that sends huge lines and ids or a proxy with its credentials, and bots whose game
// server stalls when the node is asked to stop. The node stays up, its lines stay short and secret-free,
// and its stop ends within the one stop limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_sso.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// What an answer quotes of an outside text: at most 128 bytes, then a mark.
std::string cut(const std::string& text) {
  return text.size() <= 128 ? text : text.substr(0, 128) + "…";
}

TEST(NodeHostile, DeepSignOnAnswersFailTheLoginAndNothingElse) {
  NodeEnv env;
  env.serve([](const std::string&) { return login_answer(); });
  FakeSso sso;
  const std::string deep = nested(100'000);
  sso.set("/json/login", 200, deep);
  sso.start();
  const json signed_on = {{"id", "s"}, {"mode", "sso"}, {"username", "user@example.org"}, {"password", "pw"}};
  ChildOptions o = env.options({env.account("d"), signed_on});
  o.env["KORVA_NODE_TEST_SSO_BASE"] = sso.base_url();
  ChildProcess node(KORVA_NODE_BINARY, o);
  Transcript out(node);

  const std::string failed =
      "sso login failed: Error parsing the server response because API response had an unexpected value of: ";
  EXPECT_EQ(parsed(out.until(R"("type":"error","account_id":"s")")),
            (json{{"type", "error"}, {"account_id", "s"}, {"message", failed + cut(deep)}}))
      << node.stderr_text();
  // The same depth as the data of an answer that is otherwise good, for an account added later.
  const std::string deep_data = R"({"success":true,"status":200,"data":)" + deep + "}";
  sso.set("/json/login", 200, deep_data);
  node.write_line(json{{"cmd", "add_account"}, {"account", signed_on}}.dump());
  EXPECT_EQ(
      parsed(out.until(R"("type":"ack")")),
      (json{{"type", "ack"}, {"cmd", "add_account"}, {"ok", false}, {"error", failed + cut(deep_data)}}));
  // The other account lives on.
  EXPECT_NE(env.query(node, "get_bot_config", "null", Who{"d", "Hero@127.0.0.1"}), "<none>");
  shut_down(node);
}

TEST(NodeHostile, HugeLinesAndIdsComeBackShort) {
  NodeEnv env;
  env.serve([](const std::string&) { return login_answer(); });
  ChildProcess node(KORVA_NODE_BINARY, env.options({}));
  ASSERT_TRUE(node.read_line_containing(R"("type":"hello")", kNodeWait)) << node.stderr_text();

  // A huge id is quoted by its first bytes only.
  const std::string id(1 << 20, 'a');
  node.write_line(R"({"cmd":"login","account_id":")" + id + R"("})");
  EXPECT_EQ(parsed(ack_of(node)), (json{{"type", "ack"},
                                        {"cmd", "login"},
                                        {"ok", false},
                                        {"error", "unknown account " + std::string(128, 'a') + "…"}}));
  node.write_line(R"({"cmd":"stop","account_id":"x","char_id":"y"})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"stop","ok":false,"error":"unknown account x"})");
  // So is a huge command name, in the one error line it gets.
  node.write_line(R"({"cmd":")" + id + R"("})");
  const std::string bad = line_of_type(node, "error");
  EXPECT_LT(bad.size(), 2048u) << bad.substr(0, 300);
  EXPECT_NE(bad.find("unknown variant `" + std::string(128, 'a') + "…`, expected one of"), std::string::npos)
      << bad.substr(0, 300);

  // A proxy given as a text is refused without its user name and password.
  json account = env.account("p");
  account["proxy"] = "http://proxyuser:ProxyPwSecret@127.0.0.1:9/";
  node.write_line(json{{"cmd", "add_account"}, {"account", account}}.dump());
  const std::string refused = line_of_type(node, "error");
  EXPECT_NE(refused.find(R"(invalid type: string \"http://127.0.0.1:9/\", expected struct ProxySpec)"),
            std::string::npos)
      << refused;
  EXPECT_EQ(refused.find("ProxyPwSecret"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("proxyuser"), std::string::npos) << refused;

  // A line past the cap is refused with one error line, unread; the lines after it are read as ever.
  node.write(std::string((128 << 20) + 1, ' '));
  node.write_line("");
  node.write_line("");
  EXPECT_EQ(
      line_of_type(node, "error"),
      R"({"type":"error","account_id":null,"message":"bad command: line longer than 134217728 bytes, not read"})");
  node.write_line(R"({"cmd":"login","account_id":"x"})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"login","ok":false,"error":"unknown account x"})");
  shut_down(node);
}

// A huge text from outside, the game server's refusal or a string the controller put where a number
// belongs, comes back by its first bytes and a mark, in an answer of bounded size.
TEST(NodeHostile, HugeOutsideTextsComeBackCut) {
  NodeEnv env;
  env.serve([](const std::string&) { return login_answer(); });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  const std::string huge(256 << 10, 'r');
  const std::string cut = std::string(128, 'r') + "…";
  const std::string refused = "Server responded with error: " + cut;

  env.answer_next({200, "error:" + huge});
  node.write_line(json{
      {"cmd", "game_command"}, {"account_id", "acc1"}, {"char_id", "Hero@127.0.0.1"}, {"command", "Update"}}
                      .dump());
  const std::string ack = ack_of(node);
  EXPECT_LT(ack.size(), 1024u);
  EXPECT_EQ(parsed(ack), (json{{"type", "ack"}, {"cmd", "game_command"}, {"ok", false}, {"error", refused}}));

  env.answer_next({200, "error:" + huge});
  std::string answer = env.perform(node, "game_command", R"({"command":"Update"})");
  EXPECT_LT(answer.size(), 1024u);
  EXPECT_EQ(answer, env.failed(refused));

  answer = env.perform(node, "city_guard", json{{"hours", huge}}.dump());
  EXPECT_LT(answer.size(), 1024u);
  EXPECT_EQ(answer, env.failed(R"(the "hours" argument is not the expected shape: invalid type: string ")" +
                               cut + R"(", expected u8)"));

  // A look-up the server refuses quotes its words the same way, and so does the node's own log.
  env.answer_next({200, "error:" + huge});
  answer = env.query(node, "scout_player", R"({"name":"Nobody"})");
  EXPECT_LT(answer.size(), 1024u);
  EXPECT_EQ(answer, env.failed(refused));
  shut_down(node);
  const std::string log = node.stderr_text();
  EXPECT_NE(log.find("Command Update failed: " + refused), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find(std::string(129, 'r')), std::string::npos);
}

// Three bots each wait on a server that stopped answering: they are stopped side by side and the stop
// cancels their requests, so the node ends well within the one stop limit and no bot overruns it.
TEST(NodeHostile, BotsOnStalledServersStopSideBySide) {
  NodeEnv env;
  std::atomic<bool> stalled{false};
  env.serve(
      [](const std::string& request) {
        // "AccountLogin:<name>/...": each account logs in its own character.
        const std::string name = request.substr(13, request.find('/') - 13);
        return login_answer(10, name);
      },
      [&](const std::string&) {
        FakeAnswer a{200, "a:1"};
        a.stall = stalled.load();
        return a;
      });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("a1", "Hero1"), env.account("a2", "Hero2"),
                                                    env.account("a3", "Hero3")},
                                                   "300,600000,600000,600000"));
  ASSERT_TRUE(announced(node, 3)) << node.stderr_text();
  for (const char* n : {"1", "2", "3"}) {
    const Who who{std::string("a") + n, std::string("Hero") + n + "@127.0.0.1"};
    EXPECT_EQ(start_bot(node, json{{"speedrun_enabled", true}, {"poll_interval_secs", 1}}, who),
              R"({"type":"ack","cmd":"start","ok":true})");
  }
  env.clear_commands();
  stalled = true;
  // Every bot sits in a request that will not be answered.
  ASSERT_TRUE(eventually([&] { return env.commands().size() >= 3; })) << node.stderr_text();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto t0 = std::chrono::steady_clock::now();
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(std::chrono::seconds(30)), 0);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string err = node.stderr_text();
  EXPECT_EQ(err.find("did not stop within 5s"), std::string::npos) << err;
  EXPECT_NE(err.find("cancelled: the node is stopping"), std::string::npos) << err;
}

}  // namespace
}  // namespace korva_testing
