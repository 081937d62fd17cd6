// The node binary with the World Boss on, black-box: a character whose upgrades a mushroom charge
// latched off in an earlier process reads the latch back from "wb_upgrade_blocked.txt", reports its
// purchases blocked and sends no upgrade purchase or reroll; the battle the server reveals on joining is
// played up to a purchase.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/protocol/url.h"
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

// A World Boss record from the start, with an upgrade on offer.
std::string boss_login() {
  return login_answer() + "&wbcharacter:50/0/0/1/0/0/0/0/0/0/0/0/0/0/0&wbupgradestore:1/0/7/30/5/1/10";
}

TEST(NodeWorldBoss, ALatchFromAnEarlierProcessKeepsUpgradesOff) {
  NodeEnv env;
  env.serve([](const std::string&) { return boss_login(); });
  const std::string key = korva_sf_core::protocol::Url::parse(env.game.base_url())->text() + "|Hero";
  env.home.write("korva-sf/wb_upgrade_blocked.txt", key + "\n");
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}, "300,600000,600000,600000"));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1",)"
                  R"("config":{"poll_interval_secs":1}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");

  const std::string blocked = "| buy: BLOCKED (mushroom safety latch: clear it in the Events page)";
  log_with(node, "[WB DECIDE] [Hero]", kNodeWait);
  shut_down(node);
  const std::string err = node.stderr_text();
  EXPECT_NE(err.find(blocked), std::string::npos) << err;
  bool entered = false;
  for (const auto& text : env.commands()) {
    entered |= text.starts_with("WorldBossEnter:");
    EXPECT_FALSE(text.starts_with("WorldBossUpgradeBuy:")) << text;
    EXPECT_FALSE(text.starts_with("WorldBossUpgradeReroll:")) << text;
  }
  EXPECT_TRUE(entered);
}

// The server reveals the battle when the character joins: its answer to the enter carries "wbtower", a
// catapult with a free slot, an upgrade on offer and the silver for it. The bot plays the battle's steps on
// it, polls the event and buys the upgrade, and the World Boss page shows the character as joined.
TEST(NodeWorldBoss, TheBattleTheServerRevealsOnJoiningIsPlayed) {
  // Before the environment, whose server's handler reads it: it goes after the server has stopped.
  const std::string joined =
      "wbcharacter:50/0/0/1/0/0/0/0/0/0/0/0/0/0/0&wbtower:3/0/1/0&wbupgrade:1800000000/1/0/1/12/0/0/0/0/0/0/0/0/0/0/0/0&wbupgradestore:1/0/7/30/5/2/10&resources:0/30/10000/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
  NodeEnv env;
  env.serve([](const std::string&) { return login_answer(); },
            [&](const std::string& command) {
              return FakeAnswer{200, command.starts_with("WorldBossEnter:") ? joined : "a:1"};
            });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}, "300,600000,600000,600000"));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  EXPECT_EQ(start_bot(node, {{"poll_interval_secs", 1}}), R"({"type":"ack","cmd":"start","ok":true})");

  EXPECT_TRUE(eventually([&] { return !env.commands("WorldBossUpgradeBuy:").empty(); }))
      << node.stderr_text();
  EXPECT_FALSE(env.commands("WorldBossEventPoll:").empty());
  const json page = data_of(env.query(node, "get_world_boss_shop"));
  EXPECT_EQ(page["joined"], true) << page.dump();
  shut_down(node);
}

}  // namespace
}  // namespace korva_testing
