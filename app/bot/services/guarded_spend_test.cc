// The guarded spend against the loopback game server: the balance sampled around the command, the line of
// an unexpected charge, and which failures stop which commands.
#include "app/bot/services/guarded_spend.h"

#include <gtest/gtest.h>

#include "app/bot/engine/test_fixture.h"
#include "core/command/command_variants.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::diag {
namespace {

namespace core = korva_sf_core;
using korva_testing::LogCapture;
using Level = core::log::Level;
constexpr std::string_view kSpendTarget = "korva_sf_lib::bot::diag";

// The count goes in the second slash-separated field, so balance(50) begins "resources:0/50/0";
// the other fields stay 0.
std::string balance(int mushrooms) {
  return "resources:0/" + std::to_string(mushrooms) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

class GuardedSpendTest : public ::testing::Test, public engine::testing::BotFixture {
 protected:
  // The login Update is dropped from the recorded commands at the end, so the totals checked
  // through sent() count only what the test's own runs send.
  GuardedSpendTest() {
    session = make_session();
    // Logged in with a game state before the test begins.
    EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    commands.clear();
  }
  core::Result<GuardedSpend> run() {
    return guarded_spend(session->session, core::command::CheckArena{}, "unlock_feature");
  }
  node::SessionHandle session;
};

// The rows cover an equal, a risen and a fallen balance; only the fall from 50 to 40 may yield a
// charge and a log line.
TEST_F(GuardedSpendTest, AnUnexpectedChargeIsMeasuredAndLogged) {
  const struct {
    int before, after;
    std::uint32_t charged;
    std::vector<std::string> lines;
  } cases[] = {
      {50, 50, 0, {}},
      {50, 60, 0, {}},
      {50,
       40,
       10,
       {"[SPEND mushrooms] module=unlock_feature amount=10 balance=50->40 reserve=0 reason=unexpected_charge"}},
  };
  for (const auto& c : cases) {
    // Answers are queued in the order the run uses them: first sample, command, second sample.
    answer(balance(c.before));
    answer("a:1");
    answer(balance(c.after));
    // A capture per case keeps one row's line out of the next row's comparison.
    LogCapture logs;
    auto result = run();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->outcome, GuardedSpend::Outcome::Charged);
    EXPECT_EQ(result->charged, c.charged);
    EXPECT_EQ(logs.messages(kSpendTarget, Level::Info), c.lines);
  }
  // Three cases of three commands each.
  EXPECT_EQ(sent().size(), 9u);
}

TEST_F(GuardedSpendTest, AFailedSampleIsReportedAndAFailedCommandIsPassedOn) {
  // One capture spans all three runs, which works because the skipped run logs at Debug and the
  // unconfirmed one at Warn.
  LogCapture logs;
  // One answer is enough, since a failed first sample ends the run.
  answer("error:server busy");
  auto skipped = run();
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->outcome, GuardedSpend::Outcome::Skipped);
  EXPECT_EQ(sent().size(), 1u);  // the command was not sent
  EXPECT_EQ(
      logs.messages(kSpendTarget, Level::Debug),
      std::vector<std::string>{"unlock_feature: could not sample the mushroom balance beforehand. Skipping"});

  answer(balance(50));
  answer("error:server busy");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().to_string().find("server busy"), std::string::npos);
  // The count runs on through the test: 1 from the skipped run plus the sample and the failed
  // command.
  EXPECT_EQ(sent().size(), 3u);  // no update after the failed command

  answer(balance(50));
  answer("a:1");
  answer("error:server busy");
  auto unconfirmed = run();
  ASSERT_TRUE(unconfirmed);
  EXPECT_EQ(unconfirmed->outcome, GuardedSpend::Outcome::Unconfirmed);
  EXPECT_EQ(logs.messages(kSpendTarget, Level::Warn),
            std::vector<std::string>{"unlock_feature: could not confirm the mushroom balance afterwards"});
  // All three commands went out this time, the last one failing, so 3 becomes 6.
  EXPECT_EQ(sent().size(), 6u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::diag
