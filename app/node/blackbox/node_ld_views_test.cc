// The node binary's Legendary Dungeon answers, black-box: the page of a fresh character, and the run
// ledger without a file and with one made by the ledger's own writer.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bot/models/dungeon_run.h"
#include "app/node/blackbox/ledger_test_util.h"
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
namespace dr = korva_sf_lib::bot::models::dungeon_run;

std::string ld_login() {
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
         "&ownplayername:Hero&ownplayersaveequipment:" + zeros(10 * 19) +
         "&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

class NodeLegendaryDungeonView : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return ld_login(); });
  }
  ChildOptions options() const { return NodeEnv::options({account("acc1")}); }

  // Rows written where the node looks for the character's ledger, by the ledger's own writer.
  void store_ledger(const std::vector<dr::Choice>& rows) const {
    korva_testing::store_ledger(home, korva_sf_core::protocol::Url::parse(game.base_url())->text() + "|Hero",
                                rows);
  }

  json ask(ChildProcess& node, const std::string& name, const std::string& args = "null") const {
    return data_of(query(node, name, args));
  }
};

TEST_F(NodeLegendaryDungeonView, PageAndLedger) {
  {
    ChildProcess node(KORVA_NODE_BINARY, options());
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    const json page = ask(node, "get_legendary_dungeon_view");
    EXPECT_EQ(page["status"], "unavailable");
    EXPECT_EQ(page["next_action"], "The event is not running.");
    EXPECT_EQ(page["live"], false);
    EXPECT_EQ(page["calculator"]["bands"].size(), 4u);
    EXPECT_EQ(
        ask(node, "get_dungeon_run_ledger").dump(),
        R"({"readiness":{"closed_rows":0,"door_types":0,"min_samples":40,"never_taken":[],"open_rows":0,)"
        R"("ready":false,"ready_types":[],"under_sampled":[]},"rows":[],"summary":[],"total":0})");
  }

  // The ledger is read once per process: the next process finds the file written meanwhile.
  std::vector<dr::Choice> rows(12);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].floor = static_cast<std::uint32_t>(i + 1);
    rows[i].offered = {"OpenDoor", "Wheel"};
  }
  store_ledger(rows);
  ChildProcess again(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(again)) << again.stderr_text();
  const json ledger = ask(again, "get_dungeon_run_ledger", R"({"limit":5})");
  EXPECT_EQ(ledger["total"], 12);
  ASSERT_EQ(ledger["rows"].size(), 5u);
  EXPECT_EQ(ledger["rows"][0]["floor"], 8);
  EXPECT_EQ(ledger["readiness"]["open_rows"], 12);
  EXPECT_EQ(ask(again, "get_dungeon_run_ledger", R"({"limit":2.5})")["rows"].size(), 12u);
}

}  // namespace
}  // namespace korva_testing
