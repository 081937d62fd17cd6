// The node binary with the World Boss on, black-box: a character whose upgrades a mushroom charge
// latched off in an earlier process reads the latch back from "wb_upgrade_blocked.txt", reports its
// purchases blocked and sends no upgrade purchase or reroll.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/url.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// The save has 45 numbers joined by slashes, with no slash before the first: index 1 is 99, index
// 3 is 10, indexes 18 and 20 are 1 and the rest are 0.
std::string login_answer() {
  std::string save;
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
  // A World Boss record from the start, with an upgrade on offer.
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0"
         "&wbcharacter:50/0/0/1/0/0/0/0/0/0/0/0/0/0/0&wbupgradestore:1/0/7/30/5/1/10";
}

TEST(NodeWorldBoss, ALatchFromAnEarlierProcessKeepsUpgradesOff) {
  FakeServer manifest;
  serve_no_update(manifest);
  FakeGameServer game;
  std::mutex mu;
  std::vector<std::string> sent;
  // The login returns before the lock and stays out of `sent`; any other request is recorded and
  // gets the same short answer. The mutex pairs with the one taken around the final checks.
  game.set_handler([&](const RawRequest& r) {
    std::string text = decode_modern(r);
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
    std::lock_guard lock(mu);
    sent.push_back(text);
    return FakeAnswer{200, "a:1"};
  });
  game.start();
  TempDir home;
  // The key is the parsed form of the server's URL, not the raw string, then "|" and the
  // character's name. The line has to be on disk before the child starts, so that the latch is one
  // the process finds and not one it sets.
  const std::string key = korva_sf_core::protocol::Url::parse(game.base_url())->text() + "|Hero";
  home.write("korva-sf/wb_upgrade_blocked.txt", key + "\n");

  json account = {{"id", "acc1"},
                  {"mode", "direct"},
                  {"username", "Hero"},
                  {"password", "pw"},
                  {"server", game.base_url()}};
  ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest,
                                "300,600000,600000,600000");
  // Points the child's configuration directory at the temporary home, where the latch file lies
  // under "korva-sf".
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  constexpr seconds kWait{60};
  ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1",)"
                  R"("config":{"poll_interval_secs":1}})");
  EXPECT_EQ(node.read_line_containing("\"ack\"", kWait).value_or(""),
            R"({"type":"ack","cmd":"start","ok":true})");

  const std::string blocked = "| buy: BLOCKED (mushroom safety latch: clear it in the Events page)";
  // Running out of time here fails nothing by itself; the loop just ends, and the expectations
  // after the shutdown judge what was written.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (node.stderr_text().find("[WB DECIDE] [Hero]") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The node is stopped before the checks, so that they cover the requests of its whole run.
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(kWait), 0);
  const std::string err = node.stderr_text();
  EXPECT_NE(err.find(blocked), std::string::npos) << err;
  std::lock_guard lock(mu);
  // Without this the two negative checks would also pass for a node that never reached the World
  // Boss.
  bool entered = false;
  for (const auto& text : sent) {
    entered |= text.starts_with("WorldBossEnter:");
    EXPECT_FALSE(text.starts_with("WorldBossUpgradeBuy:")) << text;
    EXPECT_FALSE(text.starts_with("WorldBossUpgradeReroll:")) << text;
  }
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace korva_testing
