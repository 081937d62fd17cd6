// The node binary with a bot that only tends the pets, black-box: the game server answers the feeding
// with "maxed out", and the pets memo on disk names that pet under the character for today.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Level 10 with 5 Shadow fruits and one pet, Shadow pet 1 at level 5; every pet dungeon cleared and no
// arena opponent.
std::string login_answer() {
  std::string save;
  // Joins 45 numbers with slashes, with none before the first. Field 1 is 99, field 3 is the level
  // 10, fields 18 and 20 are 1, and the rest are 0.
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
  std::string pets;
  for (int i = 0; i < 251; ++i) {
    // The list is positional. Entry 2 is 5, the level of the one pet owned, and the five entries
    // 210 to 214 are 20, which stand for the cleared dungeons. Shifting an index would describe
    // another set of pets.
    const int v = i == 2 ? 5 : (i >= 210 && i < 215) ? 20 : i == 233 ? 1 : 0;
    pets += (i ? "/" : "") + std::to_string(v);
  }
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/5/0/0/0/0&ownpets:" + pets;
}

// Gives the date the memo's tag is compared with, in the time zone of the test process. The text
// takes 10 characters plus the terminator, so the 16-byte buffer is enough.
std::string local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST(NodePets, AFeedingAnsweredMaxedOutLandsInThePetsMemoOnDisk) {
  FakeServer manifest;
  serve_no_update(manifest);
  FakeGameServer game;
  std::mutex mu;
  int feeds = 0;
  game.set_handler([&](const RawRequest& r) {
    const std::string text = decode_modern(r);
    if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
    // Only a feeding with exactly these leading arguments is counted and refused. Any other
    // command except the login falls through to the plain answer below, so it can't raise the
    // count.
    if (text.starts_with("PlayerPetFeed:1/0")) {
      std::lock_guard lock(mu);
      ++feeds;
      return FakeAnswer{200, "Error:this pet is maxed out"};
    }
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
  // Points the child's configuration directory at the temporary one, so the memo appears under
  // home and no real configuration is touched.
  o.env["XDG_CONFIG_HOME"] = home.path().string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  const seconds wait{60};
  // The start command names a character, so the test first waits for the node to report its
  // characters.
  ASSERT_TRUE(node.read_line_containing("\"chars\"", wait)) << node.stderr_text();
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1","config":{)"
                  R"("poll_interval_secs":1,"auto_hellevator":false,"auto_idle_game":false,)"
                  R"("auto_pets_arena":false,"juice_enable":false}})");
  // A timeout becomes an empty string here and fails as a plain mismatch.
  EXPECT_EQ(node.read_line_containing("\"ack\"", wait).value_or(""),
            R"({"type":"ack","cmd":"start","ok":true})");

  const std::filesystem::path memo = home.path() / "korva-sf" / "pets_maxed.json";
  const auto until = std::chrono::steady_clock::now() + wait;
  // The memo is written some time after the acknowledgement, so the test looks for it every 50 ms
  // for up to 60 seconds.
  while (!std::filesystem::exists(memo) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(memo)) << node.stderr_text();

  // The node is stopped before the memo is read. Once it has exited, neither the file nor the feed
  // count can change through it.
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(wait), 0);

  std::ifstream in(memo);
  std::stringstream text;
  text << in.rdbuf();
  const json stored = json::parse(text.str());
  EXPECT_EQ(stored["tag"], local_date_today());
  ASSERT_EQ(stored["satt"].size(), 1u) << text.str();
  const auto entry = stored["satt"].begin();
  // The key starts with the server's address and a bar, so the same character name on another
  // server gets its own entry.
  EXPECT_TRUE(entry.key().starts_with(game.base_url() + "|")) << entry.key();
  EXPECT_EQ(entry.value(), json::array({1})) << text.str();
  // The pet is not fed again once it is in the memo.
  std::lock_guard lock(mu);
  EXPECT_EQ(feeds, 1);
}

}  // namespace
}  // namespace korva_testing
