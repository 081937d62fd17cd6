// The node binary's scouting queries and the album pool count, black-box: the arena opponents and a
// named player are looked up through the loopback game server, the pool is read from the data directory.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/bot/scrapbook_cache.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/game_answers.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace pool = korva_sf_lib::bot::scrapbook_cache;

// Writes the numbers with slashes between them: {1, 2, 3} becomes "1/2/3" and an empty list
// becomes an empty text.
std::string join(const std::vector<std::int64_t>& numbers) {
  std::string s;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    s += (i ? "/" : "") + std::to_string(numbers[i]);
  return s;
}

// A level 120 character offered the opponents 5 and 6 in the arena's first two places.
std::string login_answer() {
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99;
  save[3] = 120;
  save[18] = 1;
  save[20] = 1;
  std::string equipment;
  for (int i = 0; i < 10 * 19; ++i)
    equipment += i ? "/0" : "0";
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + join(save) +
         "&ownplayername:Hero&ownplayersaveequipment:" + equipment + "&arena:0/2/5/0/6";
}

class NodeScouting : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_no_update(manifest_);
    game_.set_handler([this](const RawRequest& r) {
      const std::string text = decode_modern(r);
      // Logins return before the recording below, so commands_ holds only what was sent besides
      // them and the tests can compare it exactly.
      if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
      // Requests are handled while the test body runs, so the list is written and read under the
      // same lock.
      std::lock_guard lock(mu_);
      commands_.push_back(text);
      // The arguments reappear in the expectations: id 5, name Ann, level 33, rank 7 and, as her
      // Strength, 50.
      if (text == "PlayerLookAt:5") return FakeAnswer{200, other_player_answer(5, "Ann", 33, 7, 50)};
      if (text == "PlayerLookAt:6") return FakeAnswer{200, "error:player not found"};
      // This is also the answer to a lookup of Bob. It reports success but carries no player,
      // which the node has to treat as an unknown name.
      return FakeAnswer{200, "a:1"};
    });
    game_.start();
  }

  ChildOptions options() const {
    json hero = {{"id", "acc1"},
                 {"mode", "direct"},
                 {"username", "Hero"},
                 {"password", "pw"},
                 {"server", game_.base_url()}};
    ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {hero}}}.dump(), manifest_);
    o.env["XDG_CONFIG_HOME"] = home_.path().string();
    return o;
  }
  // Returns a copy made under the lock, so the caller can compare it while the server may still be
  // adding commands.
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }

  static constexpr std::chrono::seconds kWait{60};

  static std::string ask(ChildProcess& node, const std::string& name, const std::string& args = "null") {
    node.write_line(R"({"cmd":"query","id":"s1","account_id":"acc1","char_id":"Hero@127.0.0.1","name":")" +
                    name + R"(","args":)" + args + "}");
    return node.read_line_containing("\"query_result\"", kWait).value_or("<none>");
  }
  // The message is passed through json and dump() to be quoted and escaped; one of the expected
  // errors itself contains double quotes.
  static std::string failed(const std::string& text) {
    return R"({"type":"query_result","id":"s1","ok":false,"error":)" + json(text).dump() + "}";
  }
  // For answers too long to compare as text: checks that the query succeeded and returns just its
  // data.
  static json data_of(const std::string& line) {
    json j = json::parse(line, nullptr, false);
    EXPECT_EQ(j.value("ok", false), true) << line;
    return j.is_object() && j.contains("data") ? j["data"] : json();
  }

  FakeServer manifest_;
  FakeGameServer game_;
  TempDir home_;
  std::mutex mu_;
  std::vector<std::string> commands_;
};

TEST_F(NodeScouting, ArenaOpponentsAndANamedPlayerAreLookedUpOnce) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();

  // The unknown opponents are looked up; the one the game refuses is left out.
  const std::string rows = ask(node, "scout_arena");
  EXPECT_EQ(rows, R"({"type":"query_result","id":"s1","ok":true,"data":[{"cold_dmg":0,"cold_res":0,)"
                  R"("fire_dmg":0,"fire_res":0,"level":33,"light_dmg":0,"light_res":0,"name":"Ann"}]})");
  // The exact list shows that both opponents were looked up once, in arena order, and that nothing
  // else was sent besides logins.
  EXPECT_EQ(commands(), (std::vector<std::string>{"PlayerLookAt:5", "PlayerLookAt:6"}));

  // Ann is known now; only the refused opponent is asked for again.
  const json opponents = data_of(ask(node, "get_arena_opponents"));
  // Player 6 was refused again, so only Ann is listed.
  ASSERT_EQ(opponents.size(), 1u) << opponents.dump();
  EXPECT_EQ(opponents[0]["id"], 5);
  EXPECT_EQ(opponents[0]["rank"], 7);
  EXPECT_TRUE(opponents[0]["portrait"].is_object());
  // Two lookups came from the first query and one from this one. A fourth would mean that Ann had
  // been fetched again.
  EXPECT_EQ(commands().size(), 3u);
  EXPECT_EQ(commands().back(), "PlayerLookAt:6");

  // A known player, named with blanks around him, costs no request.
  const json report = data_of(ask(node, "scout_player", R"({"name":"  Ann "})"));
  // The field count is fixed too, so a field added to or dropped from the report makes this fail.
  EXPECT_EQ(report.size(), 20u) << report.dump();
  EXPECT_EQ(report["name"], "Ann");
  EXPECT_EQ(report["attributes"][0], json::parse(R"(["Strength",50,0])"));
  // The game sent no armour or damage for her: no chance is given.
  EXPECT_TRUE(report["win_chance"].is_null());
  // The report also describes the asking character, whose level 120 comes from the login answer.
  EXPECT_EQ(report["you"]["level"], 120);
  EXPECT_EQ(commands().size(), 3u);

  // Bob is not known yet, so he costs one request, the fourth. The name is sent as it was given.
  EXPECT_EQ(ask(node, "scout_player", R"({"name":"Bob"})"),
            failed("The server does not know a player called 'Bob'"));
  EXPECT_EQ(commands().back(), "PlayerLookAt:Bob");
  // Nothing is left of this name once the blanks are cut, so it is refused before a request is
  // made.
  EXPECT_EQ(ask(node, "scout_player", R"({"name":" \t"})"), failed("No player name given"));
  // The slash separates the parts of a command, so a name holding one is refused when the command
  // is built and does not reach the server.
  EXPECT_EQ(ask(node, "scout_player", R"({"name":"a/b"})"),
            failed("Tried to send an invalid request: A name or identifier of the command holds '/' or a "
                   "control character and cannot be sent"));
  EXPECT_EQ(ask(node, "scout_player", "{}"), failed(R"(the query is missing its "name" argument)"));
  // The count still stands at four: none of the last three queries sent anything.
  EXPECT_EQ(commands().size(), 4u);
}

TEST_F(NodeScouting, TheAlbumPoolCountIsReadFromItsFile) {
  {
    // The first process starts without a pool file and must answer 0 rather than an error. The
    // block ends it before the file is written.
    ChildProcess node(KORVA_NODE_BINARY, options());
    ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();
    EXPECT_EQ(ask(node, "get_scrapbook_cache_count"),
              R"({"type":"query_result","id":"s1","ok":true,"data":0})");
  }

  // The same moment stamps the rows and is passed to encode_pool, so the rows are brand new and
  // their age cannot affect the count.
  const std::int64_t now = std::time(nullptr);
  pool::ScrapbookCache cache;
  for (const char* name : {"Ann", "Bob", "Cy"}) {
    pool::PoolRow row;
    // The size is read before the row is added, so the three players get the ids 1, 2 and 3.
    row.player_id = static_cast<std::uint32_t>(cache.rows.size() + 1);
    row.level = 100;
    row.seen_at = now;
    cache.rows.emplace(name, row);
  }
  // This has to be the very place where the node looks: below the home directory given in
  // options(), under a name made from the server address and the character.
  const fs::path file =
      home_.path() / "korva-sf" / "scrapbook-pool" / pool::pool_file_name(game_.base_url() + "|Hero");
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the next process starts.
  std::ofstream(file, std::ios::binary) << pool::encode_pool(cache, now);

  // A new process is started only now that the file is complete; its count of 3 can come only from
  // the file.
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();
  EXPECT_EQ(ask(node, "get_scrapbook_cache_count"),
            R"({"type":"query_result","id":"s1","ok":true,"data":3})");

  // Resetting empties the pool and deletes its file.
  node.write_line(R"({"cmd":"perform","id":"s1","account_id":"acc1","char_id":"Hero@127.0.0.1",)"
                  R"("name":"reset_scrapbook_cache","args":null})");
  // A perform command is answered with a query_result line as well, carrying the same id and null
  // data.
  EXPECT_EQ(node.read_line_containing("\"query_result\"", kWait).value_or("<none>"),
            R"({"type":"query_result","id":"s1","ok":true,"data":null})");
  // The same process is asked again, so this shows that the count it gives is reset, and not just
  // the file on disk.
  EXPECT_EQ(ask(node, "get_scrapbook_cache_count"),
            R"({"type":"query_result","id":"s1","ok":true,"data":0})");
  EXPECT_FALSE(fs::exists(file));
  const std::string line = "Scrapbook: cache reset: rescanning the Hall of Fame from page 0";
  // The log line comes through stderr, separately from the answer on stdout, and may arrive later.
  // It is polled for every 20 milliseconds, up to the same 60 seconds.
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (node.stderr_text().find(line) == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Looks once more after the loop, which may have ended by finding the line or by running out of
  // time.
  EXPECT_NE(node.stderr_text().find(line), std::string::npos);
}

}  // namespace
}  // namespace korva_testing
