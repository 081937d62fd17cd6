// The node binary with a character whose game server answers its login and then never answers again,
// black-box, with a short request time-out: the controller's lines that reach that server wait for it off
// the main loop, while other characters' lines and the status reports go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kHungCharId = "Mute@127.0.0.1";
constexpr const char* kAnsweredCharId = "Hero@127.0.0.1";
constexpr const char* kStatusEvery300Ms = "300,600000,600000,600000";

json line(const char* cmd, const std::string& account, const std::string& character) {
  return {{"cmd", cmd}, {"account_id", account}, {"char_id", character}};
}
json asked(const char* cmd, const std::string& id, const std::string& account, const std::string& character,
           const std::string& name, json args) {
  json j = line(cmd, account, character);
  j["id"] = id;
  j["name"] = name;
  j["args"] = std::move(args);
  return j;
}

TEST(NodeHungServer, OtherCharactersAreAnsweredAndTheHungOnesAnswersComeInTheirOrder) {
  NodeEnv env;
  env.serve([](const std::string&) { return login_answer(); });
  FakeGameServer mute;
  mute.set_handler([](const RawRequest& r) {
    if (decode_modern(r).starts_with("AccountLogin:")) return FakeAnswer{200, login_answer(10, "Mute")};
    FakeAnswer never;
    never.stall = true;
    return never;
  });
  mute.start();
  json muted = env.account("acc2", "Mute");
  muted["server"] = mute.base_url();
  ChildOptions options = env.options({env.account("acc1"), muted}, kStatusEvery300Ms);
  options.env["KORVA_NODE_TEST_REQUEST_TIMEOUT_MS"] = "1500";
  ChildProcess node(KORVA_NODE_BINARY, options);
  ASSERT_TRUE(announced(node, 2)) << node.stderr_text();

  json command = line("game_command", "acc2", kHungCharId);
  command["command"] = "Update";
  const auto sent = SteadyClock::now();
  for (const json& j :
       {command, asked("perform", "act", "acc2", kHungCharId, "game_command", {{"command", "Update"}}),
        asked("query", "scout", "acc2", kHungCharId, "scout_player", {{"name", "Rival"}}),
        asked("query", "settings", "acc1", kAnsweredCharId, "get_bot_config", nullptr),
        asked("query", "page", "acc1", kAnsweredCharId, "get_tavern", nullptr),
        line("stop", "acc1", kAnsweredCharId)})
    node.write_line(j.dump());

  // Each line of interest with when it came, in the order they came; status lines counted on the way.
  struct Seen {
    std::string what;
    std::string text;
    SteadyClock::duration at;
  };
  std::vector<Seen> seen;
  int status_before_first_hung = 0;
  const auto hung_seen = [&] {
    return std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.what == "game_command"; });
  };
  while (seen.size() < 6) {
    auto next = node.read_line(kNodeWait);
    ASSERT_TRUE(next) << node.stderr_text();
    const json j = parsed(*next);
    const std::string type = j.value("type", "");
    if (type == "status" && !hung_seen()) ++status_before_first_hung;
    if (type == "query_result") seen.push_back({j["id"], *next, SteadyClock::now() - sent});
    if (type == "ack") seen.push_back({j["cmd"], *next, SteadyClock::now() - sent});
  }
  std::vector<std::string> order;
  for (const auto& s : seen)
    order.push_back(s.what);
  // The other character's answers came first; then the hung one's, in the order of its lines; the ack of
  // the other character's stop waited for the game command's, the line without an id before it.
  EXPECT_EQ(order, (std::vector<std::string>{"settings", "page", "game_command", "stop", "act", "scout"}))
      << node.stderr_text();
  EXPECT_GE(status_before_first_hung, 2);
  EXPECT_TRUE(seen[0].text.starts_with(R"({"type":"query_result","id":"settings","ok":true,"data":{)"))
      << seen[0].text;
  EXPECT_TRUE(seen[1].text.starts_with(R"({"type":"query_result","id":"page","ok":true,"data":{)"))
      << seen[1].text;
  EXPECT_LT(seen[1].at, std::chrono::milliseconds(1500)) << "answered only after the hung request";
  for (std::size_t i = 2; i < seen.size(); ++i) {
    if (seen[i].what == "stop") {
      EXPECT_EQ(seen[i].text, R"({"type":"ack","cmd":"stop","ok":true})");
      continue;
    }
    EXPECT_NE(seen[i].text.find(R"("ok":false)"), std::string::npos) << seen[i].text;
    EXPECT_GE(seen[i].at, std::chrono::milliseconds(1500)) << seen[i].text;
  }

  mute.stop();
  shut_down(node);
}

}  // namespace
}  // namespace korva_testing
