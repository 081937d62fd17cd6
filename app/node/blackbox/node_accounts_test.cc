// The node binary with accounts, black-box: logins (direct against a loopback game server, single sign-on
// against a loopback operator), the account commands and their acks, game commands, and the reports.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/fake_sso.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;

class NodeAccounts : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
  }
  std::string char_id() const { return "Hero@127.0.0.1"; }
  // The next line of one type; the reports of the first passes are passed over.
  static json next_of(ChildProcess& node, const std::string& type) {
    return parsed(line_of_type(node, type));
  }
};

TEST_F(NodeAccounts, BootLoginAnnouncesCharactersThenCommandsReachTheServer) {
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
  ASSERT_TRUE(node.read_line_containing("\"hello\"", kNodeWait)) << node.stderr_text();
  EXPECT_EQ(line_of_type(node, "chars"),
            R"({"type":"chars","account_id":"acc1","chars":[{"char_id":"Hero@127.0.0.1","username":"Hero",)"
            R"("server_url":")" +
                game.base_url() + R"("}]})");
  EXPECT_EQ(line_of_type(node, "proxy"), R"({"type":"proxy","account_id":"acc1","configured":null})");
  EXPECT_EQ(logins(), 1);

  // A game command for a logged-in character goes straight to the server.
  node.write_line(
      json{{"cmd", "game_command"}, {"account_id", "acc1"}, {"char_id", char_id()}, {"command", "Update"}}
          .dump());
  EXPECT_EQ(line_of_type(node, "ack"), R"({"type":"ack","cmd":"game_command","ok":true})");
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_TRUE(commands()[0].starts_with("Poll:")) << commands()[0];

  // A refusal is the server's text; the session stays logged in.
  answer_next({200, "error:not now"});
  node.write_line(
      json{{"cmd", "game_command"}, {"account_id", "acc1"}, {"char_id", char_id()}, {"command", "Update"}}
          .dump());
  EXPECT_EQ(
      line_of_type(node, "ack"),
      R"({"type":"ack","cmd":"game_command","ok":false,"error":"Server responded with error: not now"})");
  EXPECT_EQ(logins(), 1);

  struct Case {
    json line;
    std::string ack;
  };
  const Case cases[] = {
      {{{"cmd", "game_command"}, {"account_id", "nope"}, {"char_id", char_id()}, {"command", "Update"}},
       R"({"type":"ack","cmd":"game_command","ok":false,"error":"unknown account nope"})"},
      {{{"cmd", "game_command"}, {"account_id", "acc1"}, {"char_id", "Other@x"}, {"command", "Update"}},
       R"({"type":"ack","cmd":"game_command","ok":false,"error":"unknown character Other@x"})"},
      {{{"cmd", "stop"}, {"account_id", "acc1"}, {"char_id", char_id()}},
       R"({"type":"ack","cmd":"stop","ok":true})"},
      {{{"cmd", "stop"}, {"account_id", "acc1"}, {"char_id", "Other@x"}},
       R"({"type":"ack","cmd":"stop","ok":false,"error":"unknown character Other@x"})"},
      {{{"cmd", "stop"}, {"account_id", "nope"}, {"char_id", char_id()}},
       R"({"type":"ack","cmd":"stop","ok":false,"error":"unknown account nope"})"},
      {{{"cmd", "login"}, {"account_id", "nope"}},
       R"({"type":"ack","cmd":"login","ok":false,"error":"unknown account nope"})"},
  };
  for (const auto& c : cases) {
    node.write_line(c.line.dump());
    EXPECT_EQ(line_of_type(node, "ack"), c.ack) << c.line.dump();
  }

  // A re-login replaces the entry and announces it again.
  node.write_line(R"({"cmd":"login","account_id":"acc1"})");
  EXPECT_EQ(next_of(node, "chars")["chars"][0]["char_id"], char_id());
  EXPECT_EQ(line_of_type(node, "proxy"), R"({"type":"proxy","account_id":"acc1","configured":null})");
  EXPECT_EQ(line_of_type(node, "ack"), R"({"type":"ack","cmd":"login","ok":true})");
  EXPECT_EQ(logins(), 2);

  node.write_line(R"({"cmd":"remove_account","account_id":"acc1"})");
  EXPECT_EQ(line_of_type(node, "ack"), R"({"type":"ack","cmd":"remove_account","ok":true})");
  node.write_line(R"({"cmd":"remove_account","account_id":"acc1"})");
  EXPECT_EQ(line_of_type(node, "ack"),
            R"({"type":"ack","cmd":"remove_account","ok":false,"error":"unknown account acc1"})");

  shut_down(node);
}

TEST_F(NodeAccounts, FailedLoginsReportTheirTextAndKeepTheTable) {
  json no_server = {{"id", "bad"}, {"mode", "direct"}, {"username", "u"}, {"password", "p"}};
  json unreachable = {{"id", "gone"},
                      {"mode", "direct"},
                      {"username", "u"},
                      {"password", "p"},
                      {"server", "http://127.0.0.1:1/"}};
  ChildProcess node(KORVA_NODE_BINARY, options({no_server}));
  // A failing boot login reports itself with its account and does not stop the start-up.
  EXPECT_EQ(line_of_type(node, "error"),
            R"({"type":"error","account_id":"bad","message":"direct login requires a `server`"})");

  node.write_line(json{{"cmd", "add_account"}, {"account", unreachable}}.dump());
  EXPECT_EQ(
      line_of_type(node, "error"),
      R"({"type":"error","account_id":"gone","message":"direct login failed: Could not communicate with the server"})");
  EXPECT_EQ(
      line_of_type(node, "ack"),
      R"({"type":"ack","cmd":"add_account","ok":false,"error":"direct login failed: Could not communicate with the server"})");
  node.write_line(R"({"cmd":"login","account_id":"gone"})");
  EXPECT_EQ(line_of_type(node, "ack"),
            R"({"type":"ack","cmd":"login","ok":false,"error":"unknown account gone"})");

  // A proxy is shown without its credentials.
  json proxied = account("p1");
  proxied["proxy"] = {{"url", "http://alice:secret@127.0.0.1:1"}};
  node.write_line(json{{"cmd", "add_account"}, {"account", proxied}}.dump());
  auto ack = line_of_type(node, "ack");
  EXPECT_EQ(ack.find("secret"), std::string::npos);
  EXPECT_EQ(node.stderr_text().find("secret"), std::string::npos);

  node.close_stdin();
  EXPECT_EQ(node.wait(kNodeWait), 0);
}

TEST_F(NodeAccounts, SingleSignOnListsEveryCharacterAndKeepsTheLaterTwin) {
  FakeSso sso;
  sso.set("/json/login", 200, FakeSso::login_answer("tok", "uu"));
  sso.set("/config.json", 200, R"({"servers":[{"i":1,"d":"s1.sfgame.net","c":"en"}]})");
  sso.set("/json/client/characters", 200,
          R"({"success":true,"status":200,"data":{"characters":[)"
          R"({"id":"a","name":"Twin","server_id":1},{"id":"b","name":"Twin","server_id":1}]}})");
  sso.start();
  json account = {{"id", "acc"}, {"mode", "Direct"}, {"username", "user@example.org"}, {"password", "pw"}};
  ChildOptions o = options({account}, "600000,600000,600000,50");
  o.env["KORVA_NODE_TEST_SSO_BASE"] = sso.base_url();
  ChildProcess node(KORVA_NODE_BINARY, o);
  // "Direct" is not "direct": the account signs on.
  EXPECT_EQ(line_of_type(node, "chars"),
            R"({"type":"chars","account_id":"acc","chars":[)"
            R"({"char_id":"Twin@s1.sfgame.net","username":"Twin","server_url":"https://s1.sfgame.net/"},)"
            R"({"char_id":"Twin@s1.sfgame.net","username":"Twin","server_url":"https://s1.sfgame.net/"}]})");
  EXPECT_EQ(line_of_type(node, "proxy"), R"({"type":"proxy","account_id":"acc","configured":null})");
  EXPECT_EQ(node.stderr_text().find("tok"), std::string::npos);
  // Not logged in yet: the card says so and names the character as its session does (the query's card
  // uses the same name).
  json overview = next_of(node, "overview");
  EXPECT_EQ(overview["overview"]["current_action"], "Not loaded");
  EXPECT_EQ(overview["overview"]["username"], "Twin");

  sso.set("/json/login", 401, R"({"success":false,"status":401,"error":"bad credentials"})");
  node.write_line(R"({"cmd":"login","account_id":"acc"})");
  auto ack = next_of(node, "ack");
  EXPECT_EQ(ack["ok"], false);
  EXPECT_TRUE(ack["error"].get<std::string>().starts_with("sso login failed: ")) << ack.dump();
  node.close_stdin();
  EXPECT_EQ(node.wait(kNodeWait), 0);
}

TEST_F(NodeAccounts, SnapshotSendsTheViewThenAcks) {
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
  // The first round of reports comes right after the start; the next is ten minutes away.
  ASSERT_TRUE(node.read_line_containing("{\"type\":\"game_state\"", kNodeWait)) << node.stderr_text();
  node.write_line(json{{"cmd", "snapshot"}, {"account_id", "acc1"}, {"char_id", char_id()}}.dump());
  auto line = node.read_line_containing("{\"type\":\"game_state\"", kNodeWait);
  ASSERT_TRUE(line);
  // The 22 keys in their order, the character first; the players list only when asked for.
  EXPECT_TRUE(line->starts_with(R"({"type":"game_state","account_id":"acc1","char_id":"Hero@127.0.0.1",)"
                                R"("state":{"character":{)"))
      << *line;
  json state = json::parse(*line)["state"];
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(state["character"]["name"], "Hero");
  EXPECT_TRUE(state["lookup"].is_null());
  EXPECT_EQ(line_of_type(node, "ack"), R"({"type":"ack","cmd":"snapshot","ok":true})");

  node.write_line(
      json{{"cmd", "snapshot"}, {"account_id", "acc1"}, {"char_id", char_id()}, {"with_lookup", true}}
          .dump());
  EXPECT_FALSE(next_of(node, "game_state")["state"]["lookup"].is_null());
  EXPECT_EQ(line_of_type(node, "ack"), R"({"type":"ack","cmd":"snapshot","ok":true})");

  // A lookup that fails answers only the ack.
  const std::pair<json, std::string> failures[] = {
      {{{"cmd", "snapshot"}, {"account_id", "nope"}, {"char_id", char_id()}},
       R"({"type":"ack","cmd":"snapshot","ok":false,"error":"unknown account nope"})"},
      {{{"cmd", "snapshot"}, {"account_id", "acc1"}, {"char_id", "Other@x"}},
       R"({"type":"ack","cmd":"snapshot","ok":false,"error":"unknown character Other@x"})"},
  };
  for (const auto& [request, answer] : failures) {
    node.write_line(request.dump());
    std::vector<std::string> skipped;
    auto ack = node.read_line_containing("{\"type\":\"ack\"", kNodeWait, &skipped);
    EXPECT_EQ(ack.value_or("<none>"), answer);
    for (const auto& l : skipped)
      EXPECT_EQ(l.find("\"game_state\""), std::string::npos) << l;
  }
  shut_down(node);
}

TEST_F(NodeAccounts, ReportsEveryCharacterOnEveryTick) {
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}, "50,60,80,70"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(
        line_of_type(node, "status"),
        R"({"type":"status","account_id":"acc1","char_id":"Hero@127.0.0.1","status":"Stopped","task":"Idle"})");
  json observation = next_of(node, "observation");
  EXPECT_EQ(observation["server"], "127.0.0.1");
  EXPECT_EQ(observation["class"], "Warrior");
  EXPECT_EQ(observation["race"], "Human");
  EXPECT_EQ(observation["snapshot"]["level"], 10);
  json state = next_of(node, "game_state");
  EXPECT_EQ(state["account_id"], "acc1");
  EXPECT_EQ(state["char_id"], "Hero@127.0.0.1");
  EXPECT_EQ(state["state"].size(), 22u);
  EXPECT_EQ(state["state"]["character"]["level"], 10);
  EXPECT_TRUE(state["state"]["lookup"].is_null());
  json overview = next_of(node, "overview");
  EXPECT_EQ(overview["char_id"], "Hero@127.0.0.1");
  EXPECT_EQ(overview["overview"].size(), 66u);
  EXPECT_EQ(overview["overview"]["username"], "Hero");
  EXPECT_EQ(overview["overview"]["server_url"], game.base_url());
  EXPECT_EQ(overview["overview"]["running"], false);
  EXPECT_EQ(overview["overview"]["level"], 10);
  shut_down(node);
}

}  // namespace
}  // namespace korva_testing
