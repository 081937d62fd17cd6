// The Rewards module through the engine's test seam: the guarded feature unlock, the claim walk with its
// one-hour marks, and one mail-subject coupon code per run against a loopback coupon page.
#include "app/bot/upkeep/rewards/rewards.h"

#include <gtest/gtest.h>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/bot/upkeep/rewards/coupon_crawl.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::rewards {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::log::Level;
using korva_testing::LogCapture;
using Lines = std::vector<std::string>;
// Must equal the target string of the module's own logger, because the log assertions below select
// lines by it.
constexpr std::string_view kTarget = "korva_sf_lib::bot::rewards";

// Builds the text of a balance answer: the second field carries the mushrooms, so balance(30)
// starts with "resources:0/30/0". Two such answers around an unlock let a test decide what the
// unlock appears to have cost.
std::string balance(int mushrooms) {
  return "resources:0/" + std::to_string(mushrooms) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// Gives each test a logged-in session, a queue of scripted game answers and a local coupon page.
// Game commands show up in f.sent(), while coupon posts go over HTTP and show up in redeemed(), so
// the two routes can be checked apart.
class RewardsRun : public ::testing::Test {
 protected:
  RewardsRun() {
    coupon_crawl::reset_for_tests();
    // The handler runs on the server's thread while the test reads from its own, so both sides
    // take mu before touching bodies.
    page.server().Post("/redeem", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      bodies.push_back(req.body);
      res.status = 200;
    });
    page.start();
    coupon::CouponEnv env;  // no shared list, no pages: the crawl stays quiet
    // The base URL is read after page.start(), and plain HTTP to loopback has to be allowed
    // explicitly for the redeem post to reach this page.
    env.redeem_base = page.base_url();
    env.allow_loopback_http = true;
    coupon::set_env_for_tests(env);
    session = f.make_session();
    // The Update gives the session the game state that state() dereferences. Its command is then
    // cleared, so f.sent() starts empty in each test.
    EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    f.commands.clear();
    // These three ids go into the payment string as player, payment, webshop: 17, 4242 and 9 give
    // "17_4242_9_1".
    state().payment_id = 4242;
    state().webshop_id = 9;
    state().character.player_id = 17;
  }
  // The coupon environment and the crawl's state live outside the fixture, so they are put back
  // here or they would carry over into the next test.
  ~RewardsRun() override {
    coupon::set_env_for_tests(std::nullopt);
    coupon_crawl::reset_for_tests();
  }
  // Looks the state up on each call instead of keeping a reference, since an answer may replace
  // it. It must not be called once a test has reset the gamestate.
  gs::GameState& state() { return *session->session.gamestate; }
  core::Result<void> run() { return f.run_module(&rewards::run, session); }
  void claimables(std::vector<std::pair<std::int64_t, gs::ClaimableStatus>> list) {
    state().mail.claimables.clear();
    for (auto [id, status] : list) {
      gs::Claimable c;
      c.msg_id = id;
      c.status = status;
      state().mail.claimables.push_back(c);
    }
  }
  void titles(std::vector<std::string> list) {
    state().mail.inbox.clear();
    for (auto& t : list) {
      gs::InboxEntry m;
      m.title = std::move(t);
      state().mail.inbox.push_back(std::move(m));
    }
  }
  // Returns a copy made under the lock, so the caller can compare it while the page is still
  // running.
  std::vector<std::string> redeemed() {
    std::lock_guard lock(mu);
    return bodies;
  }

  engine::testing::BotFixture f;
  // Members are destroyed in reverse order, so page goes before mu and bodies, which its handler
  // uses. Keep page declared after them.
  std::mutex mu;
  std::vector<std::string> bodies;  // what the coupon page was posted
  korva_testing::FakeServer page;
  node::SessionHandle session;
};

TEST_F(RewardsRun, AnUnlockThatChargedMushroomsIsSwitchedOff) {
  // With two unlocks pending, just the front one, {5, 1}, is sent in a run. The unread item 77
  // shows that an unlock also ends the run before the claims.
  state().pending_unlocks = {{5, 1}, {6, 2}};
  claimables({{77, gs::ClaimableStatus::Unread}});
  // Answers are consumed in order: the balance before, the unlock itself, the balance after. 30 -
  // 28 makes a charge of 2.
  f.answer(balance(30));
  f.answer("a:1");
  f.answer(balance(28));
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (Lines{"Poll:", "UnlockFeature:5/1", "Poll:"}));
  EXPECT_EQ(logs.messages(kTarget, Level::Error),
            Lines{"Feature unlocking charged MUSHROOM(S) and has been disabled for this \n"
                  "                 account. Unlock remaining features manually in-game."});
  EXPECT_TRUE(feature_unlock_disabled(f.key()));
  // What it took counts against the spending limit at once: 2 of a limit of 2.
  config::BotConfig limit = f.settings;
  limit.mushroom_budget_enabled = true;
  limit.mushroom_budget_amount = 2;
  // The limit of 2 is used up by the charge of 2: one more mushroom would make 3 and is refused,
  // while spending 0 still fits.
  EXPECT_FALSE(mushroom_budget::within_budget(f.key(), 1, limit, *f.clock));
  EXPECT_TRUE(mushroom_budget::within_budget(f.key(), 0, limit, *f.clock));

  // Later runs leave the unlocks alone and still claim mail.
  f.commands.clear();
  // An unlock is put back as pending so that it is the switched-off flag, and not an empty list,
  // that lets the run go on to the claim.
  state().pending_unlocks = {{6, 2}};
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PendingRewardClaim:77"});
}

TEST_F(RewardsRun, AFreeUnlockEndsTheRunSilentlyAndAFailedOneIsTheError) {
  state().pending_unlocks = {{5, 1}};
  claimables({{77, gs::ClaimableStatus::Unread}});
  // Equal balances of 30 mean nothing was charged, so no error is logged and unlocking stays on.
  // The three commands are the unlock and its two balance polls; item 77 has to wait.
  f.answer(balance(30));
  f.answer("a:1");
  f.answer(balance(30));
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 3u);
  EXPECT_TRUE(logs.messages(kTarget, Level::Error).empty());
  EXPECT_FALSE(feature_unlock_disabled(f.key()));

  f.answer(balance(30));
  // A refused unlock is returned as the run's error with the server's text in it, and the run does
  // not fall through to the claims.
  f.answer("Error:feature locked");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("feature locked"), std::string::npos);

  // Switched off, or nothing pending: the claims come next.
  f.commands.clear();
  f.settings.auto_unlock_features = false;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PendingRewardClaim:77"});
}

TEST_F(RewardsRun, OneClaimPerRunAndFailedClaimsWaitAnHour) {
  state().pending_unlocks.clear();
  // Unread and Read items are candidates in list order; the Claimed item 3 is filtered out before
  // anything is sent.
  claimables(
      {{1, gs::ClaimableStatus::Unread}, {2, gs::ClaimableStatus::Read}, {3, gs::ClaimableStatus::Claimed}});
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PendingRewardClaim:1"});

  // The successful claim left no mark and the test state still lists item 1 as unread, so the next
  // run starts with 1 again.
  f.commands.clear();
  // When both claims fail, the run goes on to the mail code. That gives five info lines: an
  // attempt and a failure for each item, then the coupon attempt.
  titles({"Gift ABC123XY"});
  f.answer("Error:not ready");
  f.answer("Error:not ready");
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (Lines{"PendingRewardClaim:1", "PendingRewardClaim:2"}));
  const Lines infos = logs.messages(kTarget, Level::Info);
  ASSERT_EQ(infos.size(), 5u);
  EXPECT_EQ(infos[0], "Rewards: Claiming mail item (msg_id: 1)");
  EXPECT_TRUE(infos[1].starts_with("Rewards: claimable 1 not ready (")) << infos[1];
  EXPECT_TRUE(infos[1].ends_with("); skipping ~1h")) << infos[1];
  EXPECT_EQ(infos[2], "Rewards: Claiming mail item (msg_id: 2)");
  EXPECT_EQ(infos[4], "Rewards: attempting coupon code from mail subject: ABC123XY");
  EXPECT_EQ(redeemed().size(), 1u);

  // Both are marked for an hour.
  f.commands.clear();
  f.clock->advance(std::chrono::minutes(59));
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  // The mark ends at exactly 60 minutes (59 + 1). Item 1 is then claimed, and that success ends
  // the walk before item 2.
  f.clock->advance(std::chrono::minutes(1));
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PendingRewardClaim:1"});

  f.commands.clear();
  // Item 2 could be claimed again by now, so the empty command list comes from the setting alone.
  f.settings.auto_claim_rewards = false;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(RewardsRun, OneMailCodePerRunEachTriedOnce) {
  state().pending_unlocks.clear();
  // Three titles hold two distinct codes: the repeat of SAME1234 is dropped and the "!" is not
  // part of the code.
  titles({"Your code: SAME1234!", "again SAME1234", "and NEXT5678"});
  ASSERT_TRUE(run());
  EXPECT_EQ(redeemed(), Lines{"coupon=SAME1234&paymentstring=17_4242_9_1&lang=en"});
  EXPECT_EQ(*coupon::redeemed_codes(f.key()), (std::set<std::string>{"SAME1234"}));
  // The second run takes NEXT5678 and the third finds no untried code, so the page has seen two
  // posts after three runs.
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(redeemed().size(), 2u);
  EXPECT_EQ(redeemed().back(), "coupon=NEXT5678&paymentstring=17_4242_9_1&lang=en");

  // Stored before the attempt, also while the ids are not known.
  titles({"LAST9999"});
  // With a payment id of 0 nothing is posted, so the count stays at 2, yet LAST9999 is already
  // remembered and will not be picked again.
  state().payment_id = 0;
  ASSERT_TRUE(run());
  EXPECT_EQ(redeemed().size(), 2u);
  EXPECT_TRUE(coupon::redeemed_codes(f.key())->contains("LAST9999"));

  titles({"MAIL0000"});
  // With the setting off the titles are not even searched, so the code is not remembered and stays
  // available for a later run.
  f.settings.open_reward_mail = false;
  ASSERT_TRUE(run());
  EXPECT_FALSE(coupon::redeemed_codes(f.key())->contains("MAIL0000"));
  EXPECT_TRUE(f.sent().empty());
}

TEST_F(RewardsRun, NoGameStateIsTheEmptyResponseError) {
  // The run checks for a state before it looks at any setting, so this error does not depend on
  // which steps are switched on.
  session->session.gamestate.reset();
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

}  // namespace
}  // namespace korva_sf_lib::bot::rewards
