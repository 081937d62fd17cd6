// The node binary's scouting queries and the album pool count, black-box: the arena opponents and a
// named player are looked up through the loopback game server, the pool is read from the data directory.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bot/arena/scrapbook_cache.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/game_answers.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace pool = korva_sf_lib::bot::scrapbook_cache;

// A level 120 character offered the opponents 5 and 6 in the arena's first two places.
std::string scouting_login() {
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(120) +
         "&ownplayername:Hero&ownplayersaveequipment:" + zeros(10 * 19) + "&arena:0/2/5/0/6";
}

class NodeScouting : public ::testing::Test, protected NodeEnv {
 protected:
  NodeScouting() { query_id = "s1"; }
  void SetUp() override {
    serve([](const std::string&) { return scouting_login(); },
          [](const std::string& text) {
            if (text == "PlayerLookAt:5") return FakeAnswer{200, other_player_answer(5, "Ann", 33, 7, 50)};
            if (text == "PlayerLookAt:6") return FakeAnswer{200, "error:player not found"};
            return FakeAnswer{200, "a:1"};
          });
  }
  ChildOptions options() const { return NodeEnv::options({account("acc1")}); }
  std::string ask(ChildProcess& node, const std::string& name, const std::string& args = "null") const {
    return query(node, name, args);
  }
};

TEST_F(NodeScouting, ArenaOpponentsAndANamedPlayerAreLookedUpOnce) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  // The unknown opponents are looked up; the one the game refuses is left out.
  const std::string rows = ask(node, "scout_arena");
  EXPECT_EQ(rows, R"({"type":"query_result","id":"s1","ok":true,"data":[{"cold_dmg":0,"cold_res":0,)"
                  R"("fire_dmg":0,"fire_res":0,"level":33,"light_dmg":0,"light_res":0,"name":"Ann"}]})");
  EXPECT_EQ(commands(), (std::vector<std::string>{"PlayerLookAt:5", "PlayerLookAt:6"}));

  // Ann is known now; only the refused opponent is asked for again.
  const json opponents = data_of(ask(node, "get_arena_opponents"));
  ASSERT_EQ(opponents.size(), 1u) << opponents.dump();
  EXPECT_EQ(opponents[0]["id"], 5);
  EXPECT_EQ(opponents[0]["rank"], 7);
  EXPECT_TRUE(opponents[0]["portrait"].is_object());
  EXPECT_EQ(commands().size(), 3u);
  EXPECT_EQ(commands().back(), "PlayerLookAt:6");

  // A known player, named with blanks around him, costs no request.
  const json report = data_of(ask(node, "scout_player", R"({"name":"  Ann "})"));
  EXPECT_EQ(report.size(), 20u) << report.dump();
  EXPECT_EQ(report["name"], "Ann");
  EXPECT_EQ(report["attributes"][0], json::parse(R"(["Strength",50,0])"));
  // The game sent no armour or damage for her: no chance is given.
  EXPECT_TRUE(report["win_chance"].is_null());
  EXPECT_EQ(report["you"]["level"], 120);
  EXPECT_EQ(commands().size(), 3u);

  EXPECT_EQ(ask(node, "scout_player", R"({"name":"Bob"})"),
            failed("The server does not know a player called 'Bob'"));
  EXPECT_EQ(commands().back(), "PlayerLookAt:Bob");
  EXPECT_EQ(ask(node, "scout_player", R"({"name":" \t"})"), failed("No player name given"));
  EXPECT_EQ(
      ask(node, "scout_player", R"({"name":"a/b"})"),
      failed(
          "Tried to send an invalid request: A name or identifier of the command holds '/' or a control character and cannot be sent"));
  EXPECT_EQ(ask(node, "scout_player", "{}"), failed(R"(the query is missing its "name" argument)"));
  EXPECT_EQ(commands().size(), 4u);
}

TEST_F(NodeScouting, TheAlbumPoolCountIsReadFromItsFile) {
  {
    ChildProcess node(KORVA_NODE_BINARY, options());
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    EXPECT_EQ(ask(node, "get_scrapbook_cache_count"),
              R"({"type":"query_result","id":"s1","ok":true,"data":0})");
  }

  const std::int64_t now = std::time(nullptr);
  pool::ScrapbookCache cache;
  for (const char* name : {"Ann", "Bob", "Cy"}) {
    pool::PoolRow row;
    row.player_id = static_cast<std::uint32_t>(cache.rows.size() + 1);
    row.level = 100;
    row.seen_at = now;
    cache.rows.emplace(name, row);
  }
  const fs::path file =
      home.path() / "korva-sf" / "scrapbook-pool" / pool::pool_file_name(game.base_url() + "|Hero");
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << pool::encode_pool(cache, now);

  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  EXPECT_EQ(ask(node, "get_scrapbook_cache_count"),
            R"({"type":"query_result","id":"s1","ok":true,"data":3})");

  // Resetting empties the pool and deletes its file.
  EXPECT_EQ(perform(node, "reset_scrapbook_cache"),
            R"({"type":"query_result","id":"s1","ok":true,"data":null})");
  EXPECT_EQ(ask(node, "get_scrapbook_cache_count"),
            R"({"type":"query_result","id":"s1","ok":true,"data":0})");
  EXPECT_FALSE(fs::exists(file));
  // Logged on the main thread, the line names the character as a bot's lines do.
  const std::string line = "[Hero] Scrapbook: cache reset: rescanning the Hall of Fame from page 0";
  EXPECT_NE(log_with(node, line, kNodeWait).find(line), std::string::npos);
}

}  // namespace
}  // namespace korva_testing
