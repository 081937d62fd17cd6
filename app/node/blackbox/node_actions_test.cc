// The node binary's town-watch, coupon and World Boss latch actions, black-box: "perform" lines against
// the loopback game server, a loopback coupon page reached through the account's loopback proxy, and the
// data directory in a temporary directory.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using std::chrono::seconds;

// The tavern's status: the current action (0 idle, 1 town watch of `detail` hours, 2 quest `detail`),
// when it ends (a Unix time), and no thirst for adventure left.
std::string tavern_status(int action, int detail, std::int64_t ends_at) {
  std::vector<std::int64_t> status(23, 0);
  status[1] = action;
  status[2] = detail;
  status[3] = ends_at;
  return "characterstatus:" + numbers(status);
}

std::string idle() {
  return tavern_status(0, 0, 0);
}

// Player id 99, the given payment id, webshop id 9 and the tavern status.
std::string hero_login(const std::string& name, std::int64_t payment_id, const std::string& status) {
  return login_with_payment_ids(name, payment_id) + "&" + status;
}

class NodeActions : public ::testing::Test, protected NodeEnv {
 protected:
  ~NodeActions() override { game.stop(); }  // its handlers use this fixture's members, which go first
  void SetUp() override {
    serve(
        [this](const std::string& text) {
          std::lock_guard lock(mu_);
          const bool zed = text.find("Zed") != std::string::npos;
          return hero_login(zed ? "Zed" : "Hero", zed ? 0 : 4242, status_);
        },
        [this](const std::string& text) {
          std::lock_guard lock(mu_);
          if (text.starts_with("PlayerWorkStart:") && refuse_watch_)
            return FakeAnswer{200, "Error:town watch not unlocked"};
          return FakeAnswer{200, status_};
        });
  }

  json hero_account(const std::string& id, const std::string& name) const {
    json a = account(id, name);
    if (proxy_) a["proxy"] = {{"url", proxy_->url()}};
    return a;
  }
  ChildOptions options(const std::string& intervals = kQuietIntervals) const {
    std::vector<json> accounts = {hero_account("acc1", "Hero")};
    if (with_zed_) accounts.push_back(hero_account("acc2", "Zed"));
    ChildOptions o = NodeEnv::options(accounts, intervals);
    if (page_) o.env["KORVA_COUPON_REDEEM_BASE"] = page_->base_url();
    return o;
  }
  void show(std::string status) {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
  }
  void refuse_watch(bool refuse) {
    std::lock_guard lock(mu_);
    refuse_watch_ = refuse;
  }

  // Shows the game a new tavern status and lets the session read it.
  void refresh(ChildProcess& node, std::string status) {
    show(std::move(status));
    EXPECT_EQ(perform(node, "game_command", R"({"command":"Update"})"),
              answered(R"({"class_world":null,"level":10,"sent":true})"));
  }

  std::optional<FakeProxy> proxy_;
  std::optional<FakeServer> page_;
  std::mutex mu_;
  std::string status_ = idle();
  bool refuse_watch_ = false;
  bool with_zed_ = false;  // a second account, whose save has no payment id
};

TEST_F(NodeActions, CityGuardDecidesByTheTavernAndClampsTheHours) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  node.write_line(
      R"({"cmd":"config","account_id":"acc1","char_id":"Hero@127.0.0.1","config":{"cityguard_hours":3}})");
  ASSERT_EQ(ack_of(node), R"({"type":"ack","cmd":"config","ok":true})");

  // An idle tavern starts a shift: the stored hours without an argument, the argument clamped otherwise.
  struct Start {
    const char* args;
    const char* sent;
  } starts[] = {
      {"null", "PlayerWorkStart:3"},
      {"{}", "PlayerWorkStart:3"},
      {R"({"hours":null})", "PlayerWorkStart:3"},
      {R"({"hours":0})", "PlayerWorkStart:1"},
      {R"({"hours":12})", "PlayerWorkStart:10"},
      {R"({"hours":7})", "PlayerWorkStart:7"},
  };
  for (const auto& s : starts) {
    EXPECT_EQ(perform(node, "city_guard", s.args), outcome("started")) << s.args;
    ASSERT_FALSE(commands().empty());
    EXPECT_EQ(commands().back(), s.sent) << s.args;
  }

  // A bad argument ends the action before anything is sent.
  auto before = commands().size();
  EXPECT_EQ(
      perform(node, "city_guard", R"({"hours":256})"),
      failed("the \"hours\" argument is not the expected shape: invalid value: integer `256`, expected u8"));
  EXPECT_EQ(
      perform(node, "city_guard", R"({"hours":"two"})"),
      failed("the \"hours\" argument is not the expected shape: invalid type: string \"two\", expected u8"));
  EXPECT_EQ(commands().size(), before);

  // A refused shift is the outcome, not a failure.
  refuse_watch(true);
  const std::string refused = perform(node, "city_guard", R"({"hours":2})");
  refuse_watch(false);
  EXPECT_EQ(refused, outcome("Server responded with error: town watch not unlocked"));
  const std::string locked =
      "CityGuard: the town watch is not open for this character yet; asking again later";
  EXPECT_NE(log_with(node, locked).find(locked), std::string::npos);

  // On a quest: a request for the bot, nothing sent.
  refresh(node, tavern_status(2, 1, std::time(nullptr) + 2 * 86400));
  before = commands().size();
  EXPECT_EQ(perform(node, "city_guard", R"({"hours":5})"), outcome("waiting"));
  EXPECT_EQ(commands().size(), before);
  const std::string asked = "CityGuard: " + key() + " asked for a 5h shift by hand";
  EXPECT_NE(log_with(node, asked).find(asked), std::string::npos);

  // A running watch is left alone; an ended one is collected.
  refresh(node, tavern_status(1, 4, std::time(nullptr) + 2 * 86400));
  before = commands().size();
  EXPECT_EQ(perform(node, "city_guard", "null"), outcome("already"));
  EXPECT_EQ(commands().size(), before);
  refresh(node, tavern_status(1, 4, 1600000000));
  before = commands().size();
  EXPECT_EQ(perform(node, "city_guard", "null"), outcome("collected"));
  ASSERT_EQ(commands().size(), before + 1);
  EXPECT_EQ(commands().back(), "PlayerWorkFinished:");

  shut_down(node, seconds(30));
}

TEST_F(NodeActions, AShiftAskedForDuringAQuestIsStartedByTheBotOnceTheTavernIsFree) {
  show(tavern_status(2, 1, std::time(nullptr) + 2 * 86400));
  ChildProcess node(KORVA_NODE_BINARY, options("300,600000,600000,600000"));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  // With the automatic watch off, only the request can start one.
  json config = {{"poll_interval_secs", 1}, {"auto_cityguard", false}};
  EXPECT_EQ(start_bot(node, config), R"({"type":"ack","cmd":"start","ok":true})");
  EXPECT_EQ(perform(node, "city_guard", R"({"hours":12})"), outcome("waiting"));

  show(idle());
  auto starts = [&] { return commands("PlayerWorkStart:"); };
  eventually([&] { return !starts().empty(); });
  EXPECT_EQ(stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  // Served once: the request is dropped when the shift starts.
  EXPECT_EQ(starts(), std::vector<std::string>{"PlayerWorkStart:10"}) << node.stderr_text();
  shut_down(node, seconds(30));
}

TEST_F(NodeActions, CouponGoesThroughTheAccountsProxyAndIsRememberedWhenAccepted) {
  std::mutex page_mu;
  std::vector<std::string> bodies;
  page_.emplace();
  page_->server().Post("/redeem", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(page_mu);
      bodies.push_back(req.body);
    }
    res.status = req.body.starts_with("coupon=GOOD123&") ? 200
                 : req.body.starts_with("coupon=BUSY")   ? 429
                                                         : 400;
    res.set_content("ok", "text/plain");
  });
  page_->start();
  proxy_.emplace(FakeProxy::Kind::Http);
  proxy_->start();
  with_zed_ = true;

  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node, 2)) << node.stderr_text();

  struct Case {
    const char* args;
    std::string want;
  } cases[] = {
      {"{}", failed(R"(the query is missing its "code" argument)")},
      {R"({"code":5})",
       failed(
           R"(the "code" argument is not the expected shape: invalid type: integer `5`, expected a string)")},
      {R"({"code":" \t "})", failed("Coupon code is empty")},
      {R"({"code":"  GOOD123 "})", answered(R"("Coupon 'GOOD123' accepted")")},
      {R"({"code":"BAD999"})", failed("Coupon 'BAD999' was rejected")},
      // Too many requests is no verdict on the code.
      {R"({"code":"BUSY1"})", failed("Coupon 'BUSY1' could not be sent: the coupon page answered HTTP 429")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(perform(node, "redeem_coupon_code", c.args), c.want) << c.args;
  // A character whose game state has no payment id yet sends nothing.
  EXPECT_EQ(perform(node, "redeem_coupon_code", R"({"code":"GOOD123"})", Who{"acc2", "Zed@127.0.0.1"}),
            failed("Account ids not loaded yet: try again in a moment"));

  {
    std::lock_guard lock(page_mu);
    EXPECT_EQ(bodies, (std::vector<std::string>{"coupon=GOOD123&paymentstring=99_4242_9_1&lang=en",
                                                "coupon=BAD999&paymentstring=99_4242_9_1&lang=en",
                                                "coupon=BUSY1&paymentstring=99_4242_9_1&lang=en"}));
  }
  std::vector<std::string> redeems;
  for (const auto& seen : proxy_->seen())
    if (seen.target == page_->base_url() + "/redeem") redeems.push_back(seen.target);
  EXPECT_EQ(redeems.size(), 3u);

  // Only the accepted code is in the character's file.
  std::string stem = key();
  for (char& c : stem)
    if (c == '.' || c == '/' || c == ':' || c == '|') c = '_';
  EXPECT_EQ(read_file(home.path() / "korva-sf" / ("redeemed_coupons_" + stem + ".txt")), "GOOD123\n");
  shut_down(node, seconds(30));
}

// A code that never reached the coupon page is not called rejected: the answer says what kept it away, and
// the code is not remembered as tried.
TEST_F(NodeActions, ACouponThatCouldNotBeSentSaysWhy) {
  struct Case {
    const char* what;
    std::optional<std::string> redeem_base;  // none: the build's, which has no address
    std::string error;                       // the answer's error text, or its start
  };
  const Case cases[] = {
      {"no redemption address", std::nullopt,
       "Coupon 'GOOD123' could not be sent: no coupon redemption address is set"},
      {"plain http to a name", "http://127.0.0.1.nip.example",
       "Coupon 'GOOD123' could not be sent: only https addresses are allowed"},
      {"nothing listens", "http://127.0.0.1:1",
       "Coupon 'GOOD123' could not be sent: Failed to connect to 127.0.0.1 port 1"},
  };
  std::string stem = key();
  for (char& c : stem)
    if (c == '.' || c == '/' || c == ':' || c == '|') c = '_';
  for (const Case& c : cases) {
    ChildOptions o = options();
    if (c.redeem_base) {
      o.env["KORVA_COUPON_REDEEM_BASE"] = *c.redeem_base;
    } else {
      o.unset_env.push_back("KORVA_COUPON_REDEEM_BASE");
    }
    ChildProcess node(KORVA_NODE_BINARY, o);
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    const json answer = parsed(perform(node, "redeem_coupon_code", R"({"code":"GOOD123"})"));
    EXPECT_EQ(answer.value("ok", true), false) << c.what << ": " << answer.dump();
    EXPECT_TRUE(answer.value("error", "").starts_with(c.error)) << c.what << ": " << answer.dump();
    EXPECT_FALSE(fs::exists(home.path() / "korva-sf" / ("redeemed_coupons_" + stem + ".txt"))) << c.what;
    shut_down(node, seconds(30));
  }
}

TEST_F(NodeActions, ClearingTheWorldBossLatchDropsOnlyThisCharactersLine) {
  const fs::path latch =
      home.write("korva-sf/wb_upgrade_blocked.txt", "https://other.example/|Ann\n" + key() + "\n");

  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  EXPECT_EQ(perform(node, "clear_world_boss_upgrade_latch", "null"), answered("true"));
  const std::string line =
      " info korva_sf_lib::node: [Hero] World Boss: upgrade safety latch cleared by the user for " + key() +
      "\n";
  EXPECT_NE(log_with(node, line).find(line), std::string::npos) << node.stderr_text();
  EXPECT_EQ(read_file(latch), "https://other.example/|Ann\n");
  EXPECT_TRUE(commands().empty());
  shut_down(node, seconds(30));
}

}  // namespace
}  // namespace korva_testing
