// The node binary's equipment and achievement pages, black-box: a fresh character with nothing worn,
// an empty backpack and a short achievement list.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;

// A level 10 Warrior with 5000 silver, nothing worn, and two achievements reported: the first earned
// with progress 1, the second not with progress 7.
std::string fresh_login() {
  std::vector<std::int64_t> resources(17, 0);
  resources[2] = 5000;
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
         "&ownplayername:Hero&ownplayersaveequipment:" + zeros(10 * 19) + "&resources:" + numbers(resources) +
         "&achievement:1/0/1/7";
}

TEST(NodeGearViews, AFreshCharacterAnswersEachPage) {
  NodeEnv env;
  env.query_id = "g1";
  env.serve([](const std::string&) { return fresh_login(); });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  auto ask = [&](const std::string& name) { return env.query(node, name); };
  auto answered = [&](const std::string& data) { return env.answered(data); };

  std::string rows;
  for (const char* slot :
       {"Weapon", "Shield", "BreastPlate", "FootWear", "Gloves", "Hat", "Belt", "Amulet", "Ring", "Talisman"})
    rows += std::string(rows.empty() ? "" : ",") +
            R"({"best_quality":"","best_score":0.0,"delta_pct":0.0,"equipped_score":0.0,"has_upgrade":false,)"
            R"("slot":")" +
            slot + R"("})";
  EXPECT_EQ(ask("analyze_gear"), answered("[" + rows + "]"));
  EXPECT_EQ(ask("get_blacksmith_info"),
            answered(R"({"arcane":0,"dismantle_left":0,"equipped":[],"metal":0,"silver":5000})"));
  EXPECT_EQ(ask("get_achievements"),
            answered(R"({"earned":1,"engine_enabled":false,"reported":2,"rows":[)"
                     R"({"achieved":true,"driver":"Quest","idx":0,"name":"Globetrotter","progress":1,)"
                     R"("pursuit":"nudge","requirement":"Visit all locations in one day"},)"
                     R"({"achieved":false,"driver":"Fortress","idx":1,"name":"The Count","progress":7,)"
                     R"("pursuit":"passive","requirement":"Upgrade all Fortress buildings to level 15"}],)"
                     R"("total":2,"unnamed":[]})"));
}

}  // namespace
}  // namespace korva_testing
