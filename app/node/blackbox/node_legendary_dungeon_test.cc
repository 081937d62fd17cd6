// The node binary with the Legendary Dungeon and its traces on, black-box: a character at a door choice
// picks a door, and the bot leaves the run ledger with one open row and one trace line per command, both
// private to the user, with neither the session id nor the crypto id in them or on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/protocol/url.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr std::string_view kSessionId = "Sess1onLdSecret00000000000000001";
constexpr std::string_view kCryptoId = "CryptoLdSecret";

std::string door_login() {
  const std::int64_t now =
      std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A run at a door choice: a trapped cursed door (never taken) and an open door.
  std::vector<std::int64_t> run(48, 0);
  run[2] = run[3] = 800;
  run[4] = 1000;
  run[15] = 1;
  run[17] = 3;
  run[18] = 3;
  run[19] = 1008;
  run[20] = 1003;
  run[25] = 4;
  run[39] = 2;
  return std::string("sessionid:") + std::string(kSessionId) + "&cryptoid:" + std::string(kCryptoId) +
         "&ownplayersavecharacter:" + own_save(10) +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0" + "&iadungeontime:8/" +
         std::to_string(now - 2 * 86400) + "/" + std::to_string(now + 2 * 86400) + "/" +
         std::to_string(now + 3 * 86400) + "&iadungeon:" + numbers(run);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

TEST(NodeLegendaryDungeon, ADoorPickLeavesOneOpenRowAndOneTraceLinePerCommand) {
  NodeEnv env;
  env.serve([](const std::string&) { return door_login(); },
            [](const std::string& text) {
              if (text.starts_with("IADungeon")) {
                // The pick is answered, and the event closes: nothing more to do in the dungeon.
                const std::int64_t now =
                    std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
                        .count();
                return FakeAnswer{200, "sessionid:" + std::string(kSessionId) + "&iadungeontime:8/" +
                                           std::to_string(now - 3 * 86400) + "/" +
                                           std::to_string(now - 2 * 86400) + "/" +
                                           std::to_string(now - 86400)};
              }
              return FakeAnswer{200, "a:1"};
            });
  const TempDir& home = env.home;
  const FakeGameServer& game = env.game;
  ChildOptions o = env.options({env.account("acc1")}, "300,600000,600000,600000");
  o.env["KORVA_LOG"] = "debug";
  ChildProcess node(KORVA_NODE_BINARY, o);
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1",)"
                  R"("config":{"poll_interval_secs":1,"legendary_dungeon_trace":true}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");

  log_with(node, "Legendary dungeon: no action needed", kNodeWait);
  shut_down(node);
  const std::string err = node.stderr_text();
  EXPECT_NE(err.find("Legendary dungeon: picking door 1 (OpenDoor)"), std::string::npos) << err;

  const std::size_t commands = env.commands("IADungeon").size();
  EXPECT_EQ(commands, 1u);

  const std::string key = korva_sf_core::protocol::Url::parse(game.base_url())->text() + "|Hero";
  std::string safe;
  for (char c : key)
    safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const auto ledger = home / "korva-sf" / "dungeon-runs" / (safe + ".json");
  ASSERT_TRUE(std::filesystem::exists(ledger)) << err;
  const json rows = json::parse(read_file(ledger))["choices"];
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_FALSE(rows[0].contains("hp_change")) << "the row stays open";
  EXPECT_EQ(rows[0]["taken"], 1);

  const auto traces = home / "korva-sf" / "ld-traces";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(traces))
    if (e.path().extension() == ".ndjson") files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string trace = read_file(files[0]);
  const auto lines = lines_of(trace);
  ASSERT_EQ(lines.size(), commands) << trace;
  EXPECT_EQ(json::parse(lines[0])["cmd"], "LegendaryDungeonPickDoor");

  for (const auto& file : {ledger, files[0]}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  for (std::string_view secret : {kSessionId, kCryptoId}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    EXPECT_EQ(read_file(ledger).find(secret), std::string::npos) << secret;
    EXPECT_EQ(err.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace korva_testing
