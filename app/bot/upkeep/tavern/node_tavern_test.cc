// The node binary with a bot whose Tavern may pay for wheel spins with mushrooms under a limit of one a
// day, black-box: every paid spin wins more mushrooms than it costs, and still only one goes out.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

std::string balance(int mushrooms) {
  return "resources:0/" + std::to_string(mushrooms) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

TEST(NodeTavern, PaidSpinsThatWinMushroomsStayWithinTheDailyLimit) {
  // Declared before the game server that reads it, so that it outlives it.
  std::mutex mu;
  int mushrooms = 30;
  NodeEnv env;
  env.serve(
      [&](const std::string&) {
        std::lock_guard lock(mu);
        return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
               "&ownplayername:Hero&" + balance(mushrooms) + "&wheel:0/0/2900000000";  // the free spin waits
      },
      [&](const std::string& text) {
        std::lock_guard lock(mu);
        if (text == "WheelOfFortune:1") {
          mushrooms += 6;  // one paid, seven won
          return FakeAnswer{200, "wheelresult:0/7&" + balance(mushrooms)};
        }
        return FakeAnswer{200, balance(mushrooms)};
      });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1","config":{)"
                  R"("poll_interval_secs":1,"auto_hellevator":false,"auto_idle_game":false,)"
                  R"("auto_pets_arena":false,"juice_enable":false,"min_mushrooms":0,)"
                  R"("auto_lucky_turn_for_mush":true,"max_lucky_turns_per_day":20,)"
                  R"("mushroom_budget_enabled":true,"mushroom_budget_amount":1,)"
                  R"("mushroom_budget_period":"Daily"}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");
  EXPECT_TRUE(eventually([&] { return env.commands("WheelOfFortune:1").size() == 1; })) << node.stderr_text();
  // Three cycles more: the limit holds in each, though the balance only ever rose.
  const std::size_t polls = env.commands("Poll:").size();
  EXPECT_TRUE(eventually([&] { return env.commands("Poll:").size() >= polls + 3; })) << node.stderr_text();
  shut_down(node);
  EXPECT_EQ(env.commands("WheelOfFortune:1").size(), 1u);
  EXPECT_NE(node.stderr_text().find("The spending limit has 0 left this day"), std::string::npos)
      << node.stderr_text();
}

}  // namespace
}  // namespace korva_testing
