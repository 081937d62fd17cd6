// The Combat module inside the node binary, black-box: a started bot with only the arena on checks the
// arena, looks up the one opponent it offers, wins the fight, and sends one "battles" line with the Arena
// record; the odds book and the calibration samples land on disk, readable by the owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/game_answers.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A level-10 character with 200 in every attribute.
std::string login_answer() {
  std::string save;
  for (int i = 0; i < 45; ++i) {
    // Position 3 holds the level and positions 30 to 34 the five attributes, so the text begins
    // 0/99/0/10/0. Moving a position changes what the bot reads from the character.
    const int v = i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : (i >= 30 && i < 35) ? 200 : 0;
    save += (i ? "/" : "") + std::to_string(v);
  }
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// The files of one store directory under the data directory.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error code a missing directory yields no entries instead of an exception, so the
  // caller's check on the number of files reports it.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() != ".tmp") out.push_back(e.path());
  return out;
}

TEST(CombatNode, AWonArenaFightIsSentAsABattlesLineAndLeavesTheOddsAndSamples) {
  FakeServer manifest;
  serve_no_update(manifest);
  FakeGameServer game;
  std::mutex mu;
  std::vector<std::string> fights;
  // Chooses the answer by the start of the decoded command. The id 77 ties the arena offer to the
  // looked-up player, whose name then appears in the fight command.
  game.set_handler([&](const RawRequest& r) {
    const std::string text = decode_modern(r);
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
    if (text.starts_with("PlayerArenaEnemy:")) return FakeAnswer{200, arena_answer(0, 77)};
    if (text.starts_with("PlayerLookAt:"))
      return FakeAnswer{200, other_player_answer(77, "Rival", 10, 5, 150)};
    if (text.starts_with("PlayerArenaFight:")) {
      // The handler runs on the server's side while the test body waits, so the list is shared
      // between threads.
      std::lock_guard lock(mu);
      fights.push_back(text);
      return FakeAnswer{200, fight_result_answer(true, 250, 40, 0, 15)};
    }
    return FakeAnswer{200, "a:1"};
  });
  // Started before the account below is built, because its server entry is this server's address.
  game.start();
  TempDir home;
  json account = {{"id", "acc1"},
                  {"mode", "direct"},
                  {"username", "Hero"},
                  {"password", "pw"},
                  {"server", game.base_url()}};
  ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest);
  // Points the node's data at the temporary directory, where the store files are looked for at the
  // end; the user's own directory stays untouched.
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  // An upper bound for each wait, not a delay: a read returns as soon as its line arrives.
  const seconds wait{60};
  // The start command below names a character, so it is sent only after the node has listed its
  // characters.
  ASSERT_TRUE(node.read_line_containing("\"chars\"", wait)) << node.stderr_text();

  json config = {{"poll_interval_secs", 1}, {"auto_arena", true}};
  // Each of these switches is turned off by name, so that no other activity sends requests or adds
  // fights to the result. A new one that is on by default would have to be added here.
  for (const char* off : {"auto_quest",
                          "auto_dungeon",
                          "auto_tower",
                          "auto_fortress",
                          "auto_underworld",
                          "auto_pets",
                          "auto_guild",
                          "auto_toilet",
                          "auto_calendar",
                          "auto_expedition",
                          "auto_cityguard",
                          "auto_dice_game",
                          "auto_hellevator",
                          "auto_class_dungeon",
                          "auto_legendary_dungeon",
                          "auto_world_boss",
                          "auto_idle_game",
                          "auto_mount",
                          "auto_claim_rewards",
                          "auto_unlock_features",
                          "auto_do_tasks",
                          "auto_scrapbook",
                          "auto_pets_arena",
                          "auto_equip_better",
                          "auto_sell_items",
                          "auto_buy_better_items",
                          "auto_skills",
                          "auto_enchant",
                          "scrapbook_hof_rankup",
                          "scrapbook_crawler_enabled",
                          "scrapbook_shared_index",
                          "juice_enable"})
    config[off] = false;
  // The account id must be the one in the shard configuration; the character id joins the login
  // name and the server's host without its port.
  node.write_line(
      json{{"cmd", "start"}, {"account_id", "acc1"}, {"char_id", "Hero@127.0.0.1"}, {"config", config}}
          .dump());
  // A timeout turns into an empty string and so a failed comparison. The text is compared exactly,
  // including the order of members.
  EXPECT_EQ(node.read_line_containing("\"ack\"", wait).value_or(""),
            R"({"type":"ack","cmd":"start","ok":true})");

  const auto line = node.read_line_containing("\"type\":\"battles\"", wait);
  // Must stop the test here, since the next line dereferences the result.
  ASSERT_TRUE(line) << node.stderr_text();
  const json battles = json::parse(*line);
  EXPECT_EQ(battles["account_id"], "acc1");
  ASSERT_EQ(battles["battles"].size(), 1u) << *line;
  // Searching the record as text keeps the check independent of where the opponent's name and the
  // fight type sit in it.
  const std::string record = battles["battles"][0].dump();
  EXPECT_NE(record.find("Rival"), std::string::npos) << record;
  EXPECT_NE(record.find("Arena"), std::string::npos) << record;

  // The files are read only after the node has exited, so whatever it writes on the way out is on
  // disk by then.
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(wait), 0);
  {
    std::lock_guard lock(mu);
    // Stops before the first element of an empty list would be read. Only the first fight is
    // compared, as the bot polls every second and may fight again.
    ASSERT_FALSE(fights.empty());
    EXPECT_EQ(fights[0], "PlayerArenaFight:Rival/0");
  }
  for (const char* store : {"arena-odds", "fight-calibration"}) {
    SCOPED_TRACE(store);
    const auto found = files_in(home.path() / "korva-sf" / store);
    ASSERT_EQ(found.size(), 1u);
    struct stat sb {};
    ASSERT_EQ(::stat(found[0].c_str(), &sb), 0);
    // The mask removes the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace korva_testing
