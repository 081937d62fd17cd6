// The node binary as built by default, black-box: no maker host. A started bot runs its cycles and the
// coupon crawl reads a loopback page and redeems at a loopback coupon page, with a preloaded resolver that
// records every name lookup and connection attempt. Nothing is looked up, nothing goes anywhere but the
// loopback fakes, and one line says that the maker's services are off.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/maker.h"
#include "testing/child_process.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

constexpr std::string_view kOffLine =
    "Maker services are off (this build has no maker host): update check, decision models, shared scrapbook index, shared coupon list";

// A login whose save holds the account ids a redemption needs: player 99, payment 4242, webshop 9.
std::string login_with_ids() {
  std::string answer = login_answer() + "&webshopid:shop$r9";
  const std::string save = "ownplayersavecharacter:";
  answer.replace(answer.find(save) + save.size(), 1, "4242");  // the save's first number, 0 before
  return answer;
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

class NodeMakerOff : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    if (!korva_sf_lib::maker::base_url().empty()) GTEST_SKIP() << "this build has a maker host";
    serve([](const std::string&) { return login_with_ids(); });
    web.server().Get("/codes", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<ul><li>Redeem PAGE111 for a reward</li></ul>", "text/html");
    });
    web.server().Post("/redeem", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    web.start();
  }

  // The default build's environment: no test address for the update check or the models.
  ChildOptions options() const {
    ChildOptions o = NodeEnv::options({account("acc1")}, "300,600000,600000,600000");
    for (const char* test_only : {"KORVA_NODE_TEST_UPDATE_URL", "KORVA_NODE_TEST_MODELS_URL"}) {
      o.env.erase(test_only);
      o.unset_env.emplace_back(test_only);
    }
    o.env["KORVA_COUPON_PAGE_1"] = web.base_url() + "/codes";
    o.env["KORVA_COUPON_REDEEM_BASE"] = web.base_url();
    o.env["KVR_ACCOUNT_TOKEN"] = "index-token";
    preload(o, lookup_recorder_path());
    o.env["KORVA_TEST_LOOKUPS"] = (home.path() / "lookups.txt").string();
    return o;
  }

  std::size_t asked(std::string_view path) const {
    std::size_t n = 0;
    for (const auto& r : web.requests())
      n += r.path == path;
    return n;
  }
  std::size_t polls() const { return commands("Poll:").size(); }

  FakeServer web;
};

TEST_F(NodeMakerOff, ABotAndTheCouponCrawlLookNothingUpAndSayOnceThatTheMakersServicesAreOff) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  clear_commands();
  EXPECT_EQ(start_bot(node, json{{"speedrun_enabled", true}, {"poll_interval_secs", 1}}),
            R"({"type":"ack","cmd":"start","ok":true})");
  // The crawl's fetch and redemption, then a few more cycles, each of which asks for the models.
  EXPECT_TRUE(eventually([&] { return asked("/redeem") >= 1; })) << node.stderr_text();
  EXPECT_TRUE(eventually([&] { return polls() >= 3; })) << node.stderr_text();
  EXPECT_EQ(stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  shut_down(node);

  const std::string err = node.stderr_text();
  EXPECT_EQ(asked("/codes"), 1u) << err;
  EXPECT_NE(err.find("Coupon crawl: attempting coupon code: PAGE111"), std::string::npos) << err;
  EXPECT_EQ(count(err, kOffLine), 1u) << err;
  EXPECT_EQ(count(err, "The models could not be fetched"), 0u) << err;

  // Only the loopback fakes were reached, and no name was looked up.
  std::istringstream recorded(read_file(home.path() / "lookups.txt"));
  std::vector<std::string> lookups, elsewhere;
  bool saw_game = false, saw_page = false;
  for (std::string line; std::getline(recorded, line);) {
    if (line.starts_with("lookup ")) lookups.push_back(line);
    if (!line.starts_with("connect ")) continue;
    if (!line.starts_with("connect 127.0.0.1 ")) elsewhere.push_back(line);
    saw_game = saw_game || line == "connect 127.0.0.1 " + std::to_string(game.port());
    saw_page = saw_page || line == "connect 127.0.0.1 " + std::to_string(web.port());
  }
  EXPECT_EQ(lookups, std::vector<std::string>{});
  EXPECT_EQ(elsewhere, std::vector<std::string>{});
  EXPECT_TRUE(saw_game) << "the recorder saw the game's connections";
  EXPECT_TRUE(saw_page);
}

}  // namespace
}  // namespace korva_testing
