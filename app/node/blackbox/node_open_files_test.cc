// The node binary under a low limit of open files, black-box: the node takes all the descriptors its hard
// limit allows, and keeps a reserve of them for its own files, so that the characters past the budget are
// told why and the others go on. (A request that finds the reserve reached is tested in
// core/session/http_client_descriptors_test.cc.)
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/session/http_client.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;

class NodeOpenFiles : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
  }
  // Boots the node with `characters` accounts under these limits and gives the boot logins' "chars" and
  // "error" lines.
  std::pair<int, std::vector<std::string>> boot(int characters, ChildOptions::FileLimits limits) {
    std::vector<json> accounts;
    for (int i = 0; i < characters; ++i)
      accounts.push_back(account("acc" + std::to_string(i), "Hero" + std::to_string(i)));
    ChildOptions o = options(accounts);
    o.open_files = limits;
    ChildProcess node(KORVA_NODE_BINARY, o);
    int logged_in = 0;
    std::vector<std::string> errors;
    while (logged_in + static_cast<int>(errors.size()) < characters) {
      auto line = node.read_line(kNodeWait);
      if (!line) break;
      if (line->starts_with(R"({"type":"chars")")) ++logged_in;
      if (line->starts_with(R"({"type":"error")")) errors.push_back(*line);
    }
    EXPECT_EQ(logged_in + static_cast<int>(errors.size()), characters) << node.stderr_text();
    shut_down(node);
    return {logged_in, errors};
  }
};

TEST_F(NodeOpenFiles, RaisesItsSoftLimitSoThatManyMoreCharactersLogIn) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr int kCharacters = 200;
  if (limit.rlim_max < 2 * kCharacters) GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
  auto [logged_in, errors] = boot(kCharacters, {64, limit.rlim_max});
  EXPECT_EQ(logged_in, kCharacters);
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, the first: " << errors.front();
}

// Each account behind a proxy of its own (one socks5 proxy, a user name each) keeps a connection open, so
// at a limit of 128 open files only some log in: the others are told what to raise, and the characters
// that did log in start, answer and have their files read.
TEST_F(NodeOpenFiles, CharactersPastTheBudgetAreToldAndTheOthersGoOn) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < 128) GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
  FakeProxy proxy(FakeProxy::Kind::Socks5);
  proxy.start();
  constexpr int kAccounts = 100;
  const std::string analytics =
      R"({"snapshots":[],"arena_wins":0,"arena_losses":0,"dungeon_wins":0,"dungeon_losses":0,)"
      R"("quests_completed":%,"total_xp_gained":0,"total_silver_gained":0,"total_mushrooms_gained":0,)"
      R"("last_level":0,"levels_gained":0,"bot_start_time":null,"total_runtime_secs":0,)"
      R"("total_scrapbook_wins":0,"total_scrapbook_losses":0,"total_scrapbook_items_gained":0})";
  std::string stem = game.base_url();
  for (char& c : stem)
    if (c == '/' || c == ':' || c == '.') c = '_';
  std::vector<json> accounts;
  for (int i = 0; i < kAccounts; ++i) {
    json a = account("acc" + std::to_string(i), "Hero" + std::to_string(i));
    a["proxy"] = {{"url", proxy.url()}, {"username", "user" + std::to_string(i)}, {"password", "pw"}};
    accounts.push_back(std::move(a));
    std::string record = analytics;
    record.replace(record.find('%'), 1, std::to_string(i));
    const auto file = home.path() / "korva-sf" / "analytics" / (stem + "_Hero" + std::to_string(i) + ".json");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << record;
  }
  ChildOptions o = options(accounts);
  o.open_files = ChildOptions::FileLimits{128, 128};
  ChildProcess node(KORVA_NODE_BINARY, o);
  std::vector<int> in;
  std::vector<std::string> errors;
  while (static_cast<int>(in.size() + errors.size()) < kAccounts) {
    const auto line = node.read_line(kNodeWait);
    ASSERT_TRUE(line) << node.stderr_text();
    const json j = parsed(*line);
    if (j.value("type", "") == "chars") in.push_back(std::stoi(j["account_id"].get<std::string>().substr(3)));
    if (j.value("type", "") == "error") errors.push_back(j.value("message", ""));
  }
  EXPECT_GE(in.size(), 10u);
  ASSERT_FALSE(errors.empty());
  const std::string told = "direct login failed: Could not communicate with the server: " +
                           std::string(korva_sf_core::http_client::kTooManyOpenFiles);
  for (const std::string& e : errors)
    EXPECT_EQ(e, told);
  EXPECT_NE(told.find("ulimit -n"), std::string::npos);

  // Every character that logged in answers and has its file read; a few start and stop.
  for (std::size_t k = 0; k < in.size(); ++k) {
    const int i = in[k];
    const Who who{"acc" + std::to_string(i), "Hero" + std::to_string(i) + "@127.0.0.1"};
    EXPECT_EQ(data_of(ask(node, "query", "get_analytics", "null", who))["quests_completed"], i);
    if (k < 3) {
      EXPECT_EQ(start_bot(node, json::object(), who), R"({"type":"ack","cmd":"start","ok":true})");
      EXPECT_EQ(data_of(ask(node, "query", "get_account_overview", "null", who))["running"], true);
      EXPECT_EQ(stop_bot(node, who), R"({"type":"ack","cmd":"stop","ok":true})");
    }
  }
  shut_down(node);
}

}  // namespace
}  // namespace korva_testing
