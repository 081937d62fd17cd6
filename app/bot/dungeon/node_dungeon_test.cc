// The node binary with a bot that only fights dungeons, black-box: one light dungeon is open, the game
// server answers the fight with a win, and the node's "battles" line carries that Dungeon record.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// The first light dungeon open with no enemy beaten; every other one locked.
std::string light_progress() {
  // The text holds 37 values: the leading 0 for the open dungeon and 36 times -1 for the locked
  // ones.
  std::string text = "dungeonprogresslight:0";
  for (int i = 1; i < 37; ++i)
    text += "/-1";
  return text;
}

// A level-10 character without a dungeon timer, so the free fight is there.
std::string login_answer() {
  std::string save;
  // Builds 45 values joined by slashes, with no slash before the first. Index 3 carries the level
  // 10; a value added or dropped before it would shift the level to another field.
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0&" + light_progress();
}

// Won, 730 silver and 90 experience.
std::string won_fight() {
  // The prefix already holds fields 0 to 3, with silver in field 2 and experience in field 3. The
  // loop pads with zeros from field 4, for 20 fields in all.
  std::string text = "fightresult:1/0/730/90";
  for (int i = 4; i < 20; ++i)
    text += "/0";
  return text;
}

// Runs the real binary between two fake servers. The test waits for the character list, starts the
// character, waits for a battles line, shuts the node down and then checks both the reported
// record and the command the game server received.
TEST(NodeDungeon, AWonDungeonFightReachesTheBattlesLine) {
  FakeServer manifest;
  serve_no_update(manifest);
  FakeGameServer game;
  std::mutex mu;
  std::vector<std::string> fights;
  // The handler collects the fight commands under the mutex, and the test body takes the same
  // mutex before it reads them.
  game.set_handler([&](const RawRequest& r) {
    const std::string text = decode_modern(r);
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
    // Reports the same progress as the login answer, so the dungeon stays open with no enemy
    // beaten if the node asks again.
    if (text == "PlayerDungeonOpen:") return FakeAnswer{200, light_progress()};
    if (text.starts_with("PlayerDungeonBattle:")) {
      std::lock_guard lock(mu);
      fights.push_back(text);
      return FakeAnswer{200, won_fight()};
    }
    // Any other command gets a harmless filler answer, so the test need not script the rest of the
    // session.
    return FakeAnswer{200, "a:1"};
  });
  game.start();
  TempDir home;

  json account = {{"id", "acc1"},
                  {"mode", "direct"},
                  {"username", "Hero"},
                  {"password", "pw"},
                  {"server", game.base_url()}};
  ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest);
  // Points the child's configuration directory at the temporary one, which is declared before the
  // process and so outlives it.
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  const seconds wait{60};
  // The start command names a character, so the test first waits until the node has listed its
  // characters.
  ASSERT_TRUE(node.read_line_containing("\"chars\"", wait)) << node.stderr_text();

  json config = {{"poll_interval_secs", 1}, {"auto_dungeon", true}};
  // Switches off the other activities, since the checks below expect the first reported battle to
  // be the dungeon fight.
  for (const char* off :
       {"auto_tower", "auto_dungeon_portal", "auto_quest", "auto_cityguard", "auto_fortress",
        "auto_underworld", "auto_pets", "auto_hellevator", "auto_world_boss", "auto_idle_game",
        "auto_equip_better", "auto_equip_gems", "auto_sell_items"})
    config[off] = false;
  node.write_line(
      json{{"cmd", "start"}, {"account_id", "acc1"}, {"char_id", "Hero@127.0.0.1"}, {"config", config}}
          .dump());
  // On a timeout value_or yields an empty string, so the comparison fails with a readable message
  // instead of dereferencing an empty optional.
  EXPECT_EQ(node.read_line_containing("\"ack\"", wait).value_or(""),
            R"({"type":"ack","cmd":"start","ok":true})");

  const auto line = node.read_line_containing("\"type\":\"battles\"", wait);
  ASSERT_TRUE(line) << node.stderr_text();
  // The line is already copied out at this point, so the node can stop before its content is
  // checked; a clean stop must give exit code 0.
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(wait), 0);

  const json battles = json::parse(*line);
  EXPECT_EQ(battles["account_id"], "acc1");
  EXPECT_EQ(battles["char_id"], "Hero@127.0.0.1");
  ASSERT_FALSE(battles["battles"].empty()) << *line;
  const json& record = battles["battles"][0];
  EXPECT_EQ(record["source"], "Dungeon") << *line;
  EXPECT_EQ(record["enemy_name"], "DesecratedCatacombs");
  // The win, the 90 experience and the 730 silver are the values that won_fight put into the
  // answer.
  EXPECT_EQ(record["won"], true);
  EXPECT_EQ(record["xp"], 90);
  EXPECT_EQ(record["silver"], 730);
  EXPECT_EQ(record["gold"], 7);
  std::lock_guard lock(mu);
  // Stops the test here if no fight arrived, because front() on an empty vector is undefined.
  ASSERT_FALSE(fights.empty());
  EXPECT_EQ(fights.front(), "PlayerDungeonBattle:1/0");
}

}  // namespace
}  // namespace korva_testing
