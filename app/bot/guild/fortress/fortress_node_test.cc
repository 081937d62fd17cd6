// The Fortress module inside the node binary, black-box: a started bot with only wood collection on
// collects the wood waiting in the login answer's fortress, and stops when told.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A level-30 character whose fortress has 100 wood waiting in a warehouse with room for 1000.
std::string wood_login() {
  return login_answer(30) + "&fortressstorage:100/0/0/0/0/0/1000/1000/0/0/0/0/0/0/0/0";
}

TEST(FortressNode, AStartedBotCollectsTheWaitingWood) {
  NodeEnv env;
  env.serve([](const std::string&) { return wood_login(); });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}, "300,600000,600000,600000"));
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  json config = {{"poll_interval_secs", 1}, {"auto_fortress", true}, {"auto_fortress_gather_wood", true}};
  for (const char* off :
       {"auto_fortress_gather_stone", "auto_fortress_gather_exp", "auto_fortress_secret_storage",
        "auto_fortress_search_gems", "auto_fortress_upgrade_buildings", "auto_fortress_build_soldier",
        "auto_fortress_build_mage", "auto_fortress_build_archer", "auto_fortress_upgrade_soldier",
        "auto_fortress_upgrade_mage", "auto_fortress_upgrade_archer", "auto_fortress_upgrade_hok",
        "fortress_attacks"})
    config[off] = false;
  EXPECT_EQ(start_bot(node, config), R"({"type":"ack","cmd":"start","ok":true})");
  eventually([&] { return !env.commands("Fortress").empty(); });

  EXPECT_EQ(stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  // The wood gate holds for 30 minutes, so the one collection is all the fortress sees.
  EXPECT_EQ(env.commands("Fortress"), std::vector<std::string>{"FortressGather:1"}) << node.stderr_text();
  shut_down(node, seconds(30));
}

}  // namespace
}  // namespace korva_testing
