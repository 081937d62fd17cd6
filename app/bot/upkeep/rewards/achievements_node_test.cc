// The character status block inside the node binary, black-box: a started bot logs it on standard error
// once, after its first update, in order and with its exact lines.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A level-10 character with ten achievements, the second of them achieved.
std::string achiever_login() {
  return login_answer() + "&achievement:0/1/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// The messages of one target's records in the node's standard error, in order.
std::vector<std::string> messages(const std::string& err, const std::string& target) {
  std::vector<std::string> out;
  std::istringstream in(err);
  std::string line;
  const std::string marker = " " + target + ": ";
  while (std::getline(in, line))
    if (auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
  return out;
}

TEST(AchievementsNode, AStartedBotLogsTheStatusBlockOnceAfterItsFirstUpdate) {
  NodeEnv env;
  env.serve([](const std::string&) { return achiever_login(); });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}, "300,600000,600000,600000"));
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  EXPECT_EQ(start_bot(node, {{"poll_interval_secs", 1}}), R"({"type":"ack","cmd":"start","ok":true})");
  auto polled = [&] { return env.commands("Poll:").size(); };
  eventually([&] { return polled() >= 3; });
  ASSERT_GE(polled(), 3u) << node.stderr_text();

  EXPECT_EQ(stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  shut_down(node, seconds(30));

  // Each line of the block names the character, as every line of its bot does.
  const std::string err = node.stderr_text();
  EXPECT_EQ(messages(err, "korva_sf_lib::bot::achievements"),
            (std::vector<std::string>{"[Hero] === Character Status ===",
                                      "[Hero] Class: Warrior (Strength-based, high weapon dmg) | Level: 10",
                                      "[Hero] Achievements: 1/10", "[Hero]   being worked on: Globetrotter",
                                      "[Hero]   not automated (purchases, rankings, fixed dates): Shroomer",
                                      "[Hero] Scrapbook: Not yet unlocked (need level 10)",
                                      "[Hero] Arena strategy: Aggressive - high STR, focus on fast wins",
                                      "[Hero] ========================"}))
      << err;
}

}  // namespace
}  // namespace korva_testing
