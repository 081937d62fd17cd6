// A command that may take mushrooms goes out of the bot only with the mushroom gate's grant. This file
// also installs the check for the whole test binary: any test whose module sends a paying command past
// the gate fails, so a spender written later is caught by its own tests.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/services/mushroom_budget.h"
#include "core/command/command_variants.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::mushroom_budget {
namespace {

namespace core = korva_sf_core;
namespace cmd = korva_sf_core::command;

void fail_on_ungranted_spend(std::string_view what) {
  ADD_FAILURE() << "a paying command went out without the mushroom gate's grant: " << what;
}

class SpendGrantCheck : public ::testing::Environment {
 public:
  void SetUp() override { core::session::set_ungranted_spend_hook(fail_on_ungranted_spend); }
  void TearDown() override { core::session::set_ungranted_spend_hook(nullptr); }
};
::testing::Environment* const kSpendGrantCheck = ::testing::AddGlobalTestEnvironment(new SpendGrantCheck);

class SpendGrantTest : public ::testing::Test, public engine::testing::BotFixture {
 protected:
  SpendGrantTest() {
    core::session::set_ungranted_spend_hook([this](std::string_view what) {
      std::lock_guard lock(seen_mu);
      seen.emplace_back(what);
    });
    session = make_session();
    EXPECT_TRUE(core::session::send_command(session->session, cmd::Update{}));
  }
  ~SpendGrantTest() override { core::session::set_ungranted_spend_hook(fail_on_ungranted_spend); }
  std::vector<std::string> reported() {
    std::lock_guard lock(seen_mu);
    return seen;
  }

  node::SessionHandle session;
  std::mutex seen_mu;
  std::vector<std::string> seen;
};

TEST_F(SpendGrantTest, APayingCommandPastTheGateIsReportedAndOneItGrantedIsNot) {
  core::Session& s = session->session;
  const cmd::Command refresh = cmd::RefreshShop{.shop = core::gamestate::ShopType::Weapon};
  ASSERT_TRUE(core::session::send_command(s, refresh));
  EXPECT_EQ(reported(), std::vector<std::string>{refresh.diagnostic_text()});

  // Through the gate, for mushrooms or known to be free; the grant goes with that one send only.
  ASSERT_TRUE(send_granted(s, refresh, key(), 1, settings, *clock));
  ASSERT_TRUE(send_measured(s, cmd::BuyBeer{}, 0));
  EXPECT_EQ(reported().size(), 1u);
  ASSERT_TRUE(send_granted(s, cmd::Update{}, key(), 1, settings, *clock));
  ASSERT_TRUE(core::session::send_command(s, cmd::BuyBeer{}));
  EXPECT_EQ(reported().size(), 2u);
  // Granted nothing, a paying command is not granted.
  ASSERT_TRUE(send_granted(s, refresh, key(), 0, settings, *clock));
  EXPECT_EQ(reported().size(), 3u);

  // What pays depends on the fields; a free fight or a free wheel spin needs no grant.
  ASSERT_TRUE(core::session::send_command(s, cmd::Fight{.name = "Rival", .use_mushroom = false}));
  ASSERT_TRUE(core::session::send_command(
      s, cmd::SpinWheelOfFortune{.payment = core::gamestate::FortunePayment::FreeTurn}));
  EXPECT_EQ(reported().size(), 3u);
  ASSERT_TRUE(core::session::send_command(s, cmd::Fight{.name = "Rival", .use_mushroom = true}));
  EXPECT_EQ(reported().size(), 4u);

  // The controller's own orders need none.
  {
    const core::session::UserOrder ordered;
    ASSERT_TRUE(core::session::send_command(s, refresh));
  }
  EXPECT_EQ(reported().size(), 4u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::mushroom_budget
