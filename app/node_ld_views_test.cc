// The node binary's Legendary Dungeon answers, black-box: the page of a fresh character, and the run
// ledger without a file and with one made by the ledger's own writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bot/models/dungeon_run.h"
#include "app/store.h"
#include "core/protocol/url.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
namespace dr = korva_sf_lib::bot::models::dungeon_run;

// Builds the 45 save fields in one pass: index 1 gets 99, index 3 gets 10, indexes 18 and 20 get
// 1, and the rest get 0.
std::string login_answer() {
  std::string save;
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? 10 : (i == 18 || i == 20) ? 1 : 0);
  std::string equipment = "0";
  for (int i = 1; i < 10 * 19; ++i)
    equipment += "/0";
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + save +
         "&ownplayername:Hero&ownplayersaveequipment:" + equipment +
         "&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

class NodeLegendaryDungeonView : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_no_update(manifest_);
    // The handler is installed before the server starts, so even the first request meets it.
    game_.set_handler([](const RawRequest& r) {
      if (decode_modern(r).starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
      return FakeAnswer{200, "a:1"};
    });
    game_.start();
  }

  // Must run after SetUp has started the game server, whose address goes into the account. Both
  // node processes of the test get the same server and home directory, which is how the second one
  // finds the ledger stored in between.
  ChildOptions options() const {
    json account = {{"id", "acc1"},
                    {"mode", "direct"},
                    {"username", "Hero"},
                    {"password", "pw"},
                    {"server", game_.base_url()}};
    ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest_);
    o.env["XDG_CONFIG_HOME"] = home_.path().string();
    return o;
  }

  // Rows written where the node looks for the character's ledger, by the ledger's own writer.
  void store_ledger(const std::vector<dr::Choice>& rows) const {
    // The ledger is filed under the server address and the character name. The address goes
    // through Url first, so that its normalized text is used and not the raw string.
    const std::string key = korva_sf_core::protocol::Url::parse(game_.base_url())->text() + "|Hero";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, because changing the variable may invalidate the text getenv pointed
    // to. Afterwards `old` only tells whether the variable was set at all.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    // The path is worked out in this process, so it has to be asked for while the variable points
    // to the node's home directory.
    const auto path = dr::ledger_path(key);
    // A variable that was unset is removed again and not left as an empty string, which would be a
    // different state.
    if (old)
      ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    // The checks come after the environment is restored, since a failed ASSERT returns at once and
    // would otherwise leave the variable changed.
    ASSERT_TRUE(path);
    ASSERT_TRUE(korva_sf_lib::store::ensure_dir(path->parent_path()));
    ASSERT_TRUE(korva_sf_lib::store::write_atomic(*path, dr::encode_ledger(rows)));
  }

  static constexpr std::chrono::seconds kWait{60};

  // `args` is spliced in as raw JSON, so the caller passes an object's text or the default null.
  static json ask(ChildProcess& node, const std::string& name, const std::string& args = "null") {
    node.write_line(R"({"cmd":"query","id":"q1","account_id":"acc1","char_id":"Hero@127.0.0.1","name":")" +
                    name + R"(","args":)" + args + "}");
    const std::string line = node.read_line_containing("\"query_result\"", kWait).value_or("<none>");
    json j = json::parse(line, nullptr, false);
    EXPECT_EQ(j.value("ok", false), true) << line;
    return j.is_object() && j.contains("data") ? j["data"] : json();
  }

  FakeServer manifest_;
  FakeGameServer game_;
  TempDir home_;
};

TEST_F(NodeLegendaryDungeonView, PageAndLedger) {
  {
    // The inner block ends this process object before the ledger is written, so the first node
    // sees no file.
    ChildProcess node(KORVA_NODE_BINARY, options());
    ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();
    const json page = ask(node, "get_legendary_dungeon_view");
    EXPECT_EQ(page["status"], "unavailable");
    EXPECT_EQ(page["next_action"], "The event is not running.");
    EXPECT_EQ(page["live"], false);
    EXPECT_EQ(page["calculator"]["bands"].size(), 4u);
    // dump() writes object keys in sorted order, so this text does not depend on the order in
    // which the node wrote them. With no rows, every count is zero and only the threshold
    // min_samples has a value.
    EXPECT_EQ(
        ask(node, "get_dungeon_run_ledger").dump(),
        R"({"readiness":{"closed_rows":0,"door_types":0,"min_samples":40,"never_taken":[],"open_rows":0,)"
        R"("ready":false,"ready_types":[],"under_sampled":[]},"rows":[],"summary":[],"total":0})");
  }

  // The ledger is read once per process: the next process finds the file written meanwhile.
  std::vector<dr::Choice> rows(12);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Floors run from 1 to 12, so a returned row can be recognised by its floor.
    rows[i].floor = static_cast<std::uint32_t>(i + 1);
    rows[i].offered = {"OpenDoor", "Wheel"};
  }
  store_ledger(rows);
  ChildProcess again(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(again.read_line_containing("\"chars\"", kWait)) << again.stderr_text();
  // The limit keeps the newest rows: of floors 1 to 12 the last five are 8 to 12, so the first row
  // returned is floor 8. The total still counts all 12.
  const json ledger = ask(again, "get_dungeon_run_ledger", R"({"limit":5})");
  EXPECT_EQ(ledger["total"], 12);
  ASSERT_EQ(ledger["rows"].size(), 5u);
  EXPECT_EQ(ledger["rows"][0]["floor"], 8);
  // Only the floor and the offered doors were filled in, so all twelve rows count as open.
  EXPECT_EQ(ledger["readiness"]["open_rows"], 12);
  // A limit that is not a whole number is not rounded to 2 or 3 and is no error: all twelve rows
  // come back.
  EXPECT_EQ(ask(again, "get_dungeon_run_ledger", R"({"limit":2.5})")["rows"].size(), 12u);
}

}  // namespace
}  // namespace korva_testing
