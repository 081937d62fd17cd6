// The character status block inside the node binary, black-box: a started bot logs it on standard error
// once, after its first update, in order and with its exact lines.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bot/engine/test_fixture.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// A level-10 character with ten achievements, the second of them achieved.
std::string login_answer() {
  // The save from own_save(10) sets the level and the achievement list has a 1 only in second
  // place; the expected "Level: 10" and "Achievements: 1/10" lines rest on these two, so change
  // them together.
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" +
         korva_sf_lib::bot::engine::testing::own_save(10) +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0"
         "&achievement:0/1/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// The messages of one target's records in the node's standard error, in order.
std::vector<std::string> messages(const std::string& err, const std::string& target) {
  std::vector<std::string> out;
  std::istringstream in(err);
  std::string line;
  // The colon and space after the target keep out records of a nested target: "achievements::x: "
  // does not contain "achievements: ". The message starts right behind the marker.
  const std::string marker = " " + target + ": ";
  while (std::getline(in, line))
    if (auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
  return out;
}

TEST(AchievementsNode, AStartedBotLogsTheStatusBlockOnceAfterItsFirstUpdate) {
  FakeServer manifest;
  serve_no_update(manifest);
  FakeGameServer game;
  // Guards `polls`, which the server's handler raises while the test body reads it.
  std::mutex mu;
  int polls = 0;
  game.set_handler([&](const RawRequest& r) {
    std::string text = decode_modern(r);
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
    std::lock_guard lock(mu);
    if (text.starts_with("Poll:")) ++polls;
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
  // Points the node's configuration at the temporary directory, so a user's own settings neither
  // affect the run nor get changed. `home` is declared before `node` and so outlives it.
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  // The start command below names a character, so the test waits until the node has reported its
  // characters, and ends here if it never does.
  ASSERT_TRUE(node.read_line_containing("\"chars\"", seconds(60))) << node.stderr_text();

  node.write_line(json{{"cmd", "start"},
                       {"account_id", "acc1"},
                       {"char_id", "Hero@127.0.0.1"},
                       {"config", {{"poll_interval_secs", 1}}}}
                      .dump());
  // A timeout becomes an empty string, which fails the comparison instead of reading an empty
  // optional.
  EXPECT_EQ(node.read_line_containing("\"ack\"", seconds(60)).value_or(""),
            R"({"type":"ack","cmd":"start","ok":true})");
  auto polled = [&] {
    std::lock_guard lock(mu);
    return polls;
  };
  // Waiting for three polls rather than one lets the bot loop go on past its first update, so a
  // block logged again on a later round would show up as extra lines.
  const auto until = std::chrono::steady_clock::now() + seconds(60);
  while (polled() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(polled(), 3) << node.stderr_text();

  node.write_line(R"({"cmd":"stop","account_id":"acc1","char_id":"Hero@127.0.0.1"})");
  EXPECT_EQ(node.read_line_containing("\"ack\"", seconds(60)).value_or(""),
            R"({"type":"ack","cmd":"stop","ok":true})");
  node.write_line(R"({"cmd":"shutdown"})");
  // The node has to exit before its standard error is taken, so that the text compared below is
  // complete.
  EXPECT_EQ(node.wait(seconds(30)), 0);

  const std::string err = node.stderr_text();
  // Comparing the whole list catches a missing, reordered or repeated line alike; a second block
  // would double its length.
  EXPECT_EQ(messages(err, "korva_sf_lib::bot::achievements"),
            (std::vector<std::string>{
                "=== Character Status ===", "Class: Warrior (Strength-based, high weapon dmg) | Level: 10",
                "Achievements: 1/10", "  being worked on: Globetrotter",
                "  not automated (purchases, rankings, fixed dates): Shroomer",
                "Scrapbook: Not yet unlocked (need level 10)",
                "Arena strategy: Aggressive - high STR, focus on fast wins", "========================"}))
      << err;
}

}  // namespace
}  // namespace korva_testing
