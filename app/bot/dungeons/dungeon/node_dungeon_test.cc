// The node binary with a bot that only fights dungeons, black-box: one light dungeon is open, the game
// server answers the fight with a win, and the node's "battles" line carries that Dungeon record.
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

// The first light dungeon open with no enemy beaten; every other one locked.
std::string light_progress() {
  std::string text = "dungeonprogresslight:0";
  for (int i = 1; i < 37; ++i)
    text += "/-1";
  return text;
}

// A level-10 character without a dungeon timer, so the free fight is there.
std::string dungeon_login() {
  return login_answer() + "&" + light_progress();
}

// Won, 730 silver and 90 experience.
std::string won_fight() {
  std::string text = "fightresult:1/0/730/90";
  for (int i = 4; i < 20; ++i)
    text += "/0";
  return text;
}

TEST(NodeDungeon, AWonDungeonFightReachesTheBattlesLine) {
  NodeEnv env;
  env.serve([](const std::string&) { return dungeon_login(); },
            [](const std::string& text) {
              if (text == "PlayerDungeonOpen:") return FakeAnswer{200, light_progress()};
              if (text.starts_with("PlayerDungeonBattle:")) return FakeAnswer{200, won_fight()};
              return FakeAnswer{200, "a:1"};
            });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  json config = {{"poll_interval_secs", 1}, {"auto_dungeon", true}};
  for (const char* off :
       {"auto_tower", "auto_dungeon_portal", "auto_quest", "auto_cityguard", "auto_fortress",
        "auto_underworld", "auto_pets", "auto_hellevator", "auto_world_boss", "auto_idle_game",
        "auto_equip_better", "auto_equip_gems", "auto_sell_items"})
    config[off] = false;
  EXPECT_EQ(start_bot(node, config), R"({"type":"ack","cmd":"start","ok":true})");

  const auto line = node.read_line_containing("\"type\":\"battles\"", kNodeWait);
  ASSERT_TRUE(line) << node.stderr_text();
  shut_down(node);

  const json battles = json::parse(*line);
  EXPECT_EQ(battles["account_id"], "acc1");
  EXPECT_EQ(battles["char_id"], "Hero@127.0.0.1");
  ASSERT_FALSE(battles["battles"].empty()) << *line;
  const json& record = battles["battles"][0];
  EXPECT_EQ(record["source"], "Dungeon") << *line;
  EXPECT_EQ(record["enemy_name"], "DesecratedCatacombs");
  EXPECT_EQ(record["won"], true);
  EXPECT_EQ(record["xp"], 90);
  EXPECT_EQ(record["silver"], 730);
  EXPECT_EQ(record["gold"], 7);
  const auto fights = env.commands("PlayerDungeonBattle:");
  ASSERT_FALSE(fights.empty());
  EXPECT_EQ(fights.front(), "PlayerDungeonBattle:1/0");
}

}  // namespace
}  // namespace korva_testing
