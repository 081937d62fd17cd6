// The Fortress module inside the node binary, black-box: a started bot with only wood collection on
// collects the wood waiting in the login answer's fortress, and stops when told.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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

// A level-30 character whose fortress has 100 wood waiting in a warehouse with room for 1000.
std::string login_answer() {
  // The save is built from 45 slash-separated numbers. Index 3 carries the level, here 30, and the
  // few other non-zero places match the save the engine's test fixture uses.
  std::string save;
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 30 : (i == 18 || i == 20) ? 1 : 0);
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0"
         "&fortressstorage:100/0/0/0/0/0/1000/1000/0/0/0/0/0/0/0/0";
}

// Drives the real binary through its line protocol: wait for the character list, start the bot,
// wait for a fortress command to reach the game server, stop, then shut down. Each wait has its
// own time limit, so a hang ends as a failed check.
TEST(FortressNode, AStartedBotCollectsTheWaitingWood) {
  FakeServer manifest;
  serve_no_update(manifest);
  FakeGameServer game;
  std::mutex mu;
  std::vector<std::string> fortress_commands;
  // The mutex covers the list because the handler fills it while the test body polls it. Logins
  // are answered before the lock, as they touch no shared data.
  game.set_handler([&](const RawRequest& r) {
    std::string text = decode_modern(r);
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
    std::lock_guard lock(mu);
    // Keeping just the commands that start with "Fortress" lets the final comparison ignore
    // whatever else the bot sends.
    if (text.starts_with("Fortress")) fortress_commands.push_back(text);
    return FakeAnswer{200, "a:1"};
  });
  game.start();
  TempDir home;
  json account = {{"id", "acc1"},
                  {"mode", "direct"},
                  {"username", "Hero"},
                  {"password", "pw"},
                  {"server", game.base_url()}};
  ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest,
                                "300,600000,600000,600000");
  // The child gets a temporary configuration directory, so the run neither reads nor changes the
  // user's own.
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  // Fatal on failure, since the start command below names a character the node must have listed
  // first.
  ASSERT_TRUE(node.read_line_containing("\"chars\"", seconds(60))) << node.stderr_text();

  json config = {{"poll_interval_secs", 1}, {"auto_fortress", true}, {"auto_fortress_gather_wood", true}};
  // The other fortress jobs are switched off by name, because a command from one of them would
  // land in the same list and break the exact comparison below.
  for (const char* off :
       {"auto_fortress_gather_stone", "auto_fortress_gather_exp", "auto_fortress_secret_storage",
        "auto_fortress_search_gems", "auto_fortress_upgrade_buildings", "auto_fortress_build_soldier",
        "auto_fortress_build_mage", "auto_fortress_build_archer", "auto_fortress_upgrade_soldier",
        "auto_fortress_upgrade_mage", "auto_fortress_upgrade_archer", "auto_fortress_upgrade_hok",
        "fortress_attacks"})
    config[off] = false;
  node.write_line(
      json{{"cmd", "start"}, {"account_id", "acc1"}, {"char_id", "Hero@127.0.0.1"}, {"config", config}}
          .dump());
  // A timeout yields an empty string here, which shows up as a plain mismatch.
  EXPECT_EQ(node.read_line_containing("\"ack\"", seconds(60)).value_or(""),
            R"({"type":"ack","cmd":"start","ok":true})");
  auto gathered = [&] {
    std::lock_guard lock(mu);
    return !fortress_commands.empty();
  };
  // Polls every 50 ms for up to 60 s; if nothing arrives the loop simply ends and the comparison
  // after the stop reports the empty list.
  const auto until = std::chrono::steady_clock::now() + seconds(60);
  while (!gathered() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  node.write_line(R"({"cmd":"stop","account_id":"acc1","char_id":"Hero@127.0.0.1"})");
  EXPECT_EQ(node.read_line_containing("\"ack\"", seconds(60)).value_or(""),
            R"({"type":"ack","cmd":"stop","ok":true})");
  {
    // The inner block gives the lock back before the shutdown, so a handler call still under way
    // is not held up.
    std::lock_guard lock(mu);
    // The wood gate holds for 30 minutes, so the one collection is all the fortress sees.
    EXPECT_EQ(fortress_commands, std::vector<std::string>{"FortressGather:1"}) << node.stderr_text();
  }
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(seconds(30)), 0);
}

}  // namespace
}  // namespace korva_testing
