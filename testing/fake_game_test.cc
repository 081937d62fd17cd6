// The fake game behind the loopback game server, through the real session: its answers make a game state
// that moves as the commands say, it keeps each account's character across logins, and its faults reach
// the client as the faults they stand for.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/protocol.h"
#include "core/session.h"
#include "testing/fake_game_server.h"

namespace korva_testing {
namespace {

namespace core = korva_sf_core;
using core::command::Command;

class FakeGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::protocol::reset_learned_protocols();
    core::session::set_pause_for_testing([](std::chrono::milliseconds) {});
  }
  void TearDown() override {
    server_.stop();
    core::session::set_pause_for_testing(nullptr);
    core::protocol::reset_learned_protocols();
  }
  void serve(FakeGame& game) {
    server_.set_handler([&game](const RawRequest& r) { return game.answer(r); });
    server_.start();
  }
  core::Session session(const std::string& user) {
    return core::Session(
        *core::protocol::Url::parse(server_.base_url()), core::RegularCredentials{user, std::string(40, 'a')},
        {}, core::http_client::build({}, {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}));
  }

  FakeGameServer server_;
};

TEST_F(FakeGameTest, QuestsBeerAndTheArenaMoveTheStateAndTheCharacterOutlivesALogin) {
  FakeGame::Options options;
  options.speed = 1500;  // a quest is over within a second, a game day takes a minute
  FakeGame game(options);
  serve(game);
  core::Session s = session("Hero");
  auto state = core::session::send_command(s, core::command::Update{});
  ASSERT_TRUE(state) << state.error().to_string();
  const auto& before = **state;
  EXPECT_EQ(before.character.name, "Hero");
  EXPECT_EQ(before.character.level, 10);
  const std::uint32_t thirst = before.tavern.thirst_for_adventure_sec;
  const std::uint64_t silver = before.character.silver;
  const std::uint32_t quest_silver = before.tavern.quests[0].base_silver;
  ASSERT_GT(thirst, before.tavern.quests[0].base_length);

  auto started = core::session::send_command(s, core::command::StartQuest{0, false});
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_EQ((*started)->tavern.thirst_for_adventure_sec, thirst - before.tavern.quests[0].base_length);
  // A second quest while one runs is refused as the game refuses it.
  auto again = core::session::send_command(s, core::command::StartQuest{1, false});
  ASSERT_FALSE(again);
  EXPECT_TRUE(core::session::is_soft_refusal(again.error())) << again.error().to_string();
  game.advance(std::chrono::seconds(2));  // past the quest's end
  auto finished = core::session::send_command(s, core::command::FinishQuest{std::nullopt});
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ((*finished)->character.silver, silver + quest_silver);

  auto beer = core::session::send_command(s, core::command::BuyBeer{});
  ASSERT_TRUE(beer) << beer.error().to_string();
  EXPECT_EQ((*beer)->tavern.beer_drunk, 1);
  EXPECT_EQ((*beer)->character.mushrooms, 29u);

  auto fight = core::session::send_command(s, core::command::Fight{"Rival100001", false});
  ASSERT_TRUE(fight) << fight.error().to_string();
  ASSERT_TRUE((*fight)->last_fight.has_value());
  EXPECT_TRUE((*fight)->last_fight->has_result);

  // Another session of the same account finds the same character; another account its own.
  core::Session again_hero = session("Hero");
  auto same = core::session::send_command(again_hero, core::command::Update{});
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->character.silver, (*fight)->character.silver);
  EXPECT_EQ((*same)->tavern.beer_drunk, 1);
  core::Session other = session("Other");
  auto fresh = core::session::send_command(other, core::command::Update{});
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)->tavern.beer_drunk, 0);
  // The first session's id was replaced by the second login.
  auto stale = core::session::send_command(s, core::command::Update{});
  ASSERT_FALSE(stale);
  EXPECT_TRUE(core::session::is_session_lost(stale.error()));
  EXPECT_EQ(game.tally().logins, 3u);
}

// Each scheduled fault on the first command after the login, as the client sees it; the character is
// answered properly again afterwards, which the tally counts as survived.
TEST_F(FakeGameTest, ScheduledFaultsReachTheClientAsWhatTheyStandFor) {
  using Kind = core::CoreError::Kind;
  struct Case {
    Fault fault;
    std::optional<Kind> error;  // none: the command succeeds
    bool may_pass = false;      // libcurl sends a request again when its kept-alive connection was reset
  };
  const Case cases[] = {
      {Fault::Stall, Kind::ConnectionFailed},
      {Fault::Reset, Kind::ConnectionFailed, true},
      {Fault::ServerError, Kind::ConnectionFailed},
      {Fault::NotFound, Kind::ConnectionFailed},
      {Fault::Empty, Kind::EmptyResponse},
      {Fault::Garbage, Kind::ParseFailed},
      {Fault::SessionLost, Kind::ServerError},
      {Fault::Refusal, Kind::ServerError},
      {Fault::Trickle, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fault_name(c.fault)));
    core::protocol::reset_learned_protocols();
    FakeGame::Options options;
    options.faults.at[2] = c.fault;  // request 1 is the login
    options.faults.stall = std::chrono::milliseconds(3000);
    options.faults.trickle_pause = std::chrono::milliseconds(1);
    FakeGame game(options);
    FakeGameServer server;
    server.set_handler([&game](const RawRequest& r) { return game.answer(r); });
    server.start();
    core::Session s(
        *core::protocol::Url::parse(server.base_url()),
        core::RegularCredentials{"Hero", std::string(40, 'a')}, {},
        core::http_client::build({}, {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)}));
    auto first = core::session::send_command(s, core::command::Update{});
    if (c.may_pass && first) {
      EXPECT_EQ((*first)->character.name, "Hero");
    } else if (c.error) {
      ASSERT_FALSE(first);
      EXPECT_TRUE(first.error().is(*c.error)) << first.error().to_string();
      if (c.fault == Fault::SessionLost) {
        EXPECT_TRUE(core::session::is_session_lost(first.error()));
      }
      if (c.fault == Fault::Refusal) {
        EXPECT_TRUE(core::session::is_soft_refusal(first.error()));
      }
    } else {
      ASSERT_TRUE(first) << first.error().to_string();
      EXPECT_EQ((*first)->character.name, "Hero");
    }
    // Whatever the fault did to the session, the next command gets through (logging in again if needed).
    auto next = core::session::send_command(s, core::command::Update{});
    ASSERT_TRUE(next) << next.error().to_string();
    const auto tally = game.tally();
    EXPECT_EQ(tally.faults[static_cast<std::size_t>(c.fault)], 1u);
    EXPECT_EQ(tally.survived, 1u);
    server.stop();
  }
}

// The same seed gives the same faults for the same requests; another seed other ones.
TEST_F(FakeGameTest, RandomFaultsFollowTheSeed) {
  auto faults_of = [&](std::uint64_t seed) {
    FakeGame::Options options;
    options.faults.seed = seed;
    options.faults.rate = 0.5;
    FakeGame game(options);
    RawRequest login;
    login.path = "/cmd.php";
    login.target = "/cmd.php?req=AccountLogin&params=" + std::string("SGVybw");  // "Hero"
    RawRequest poll;
    poll.path = "/cmd.php";
    poll.target = "/cmd.php?req=Poll&params=";
    std::vector<int> seen;
    // A login again may meet a fault itself; it is repeated until it hands out a session.
    auto log_in = [&] {
      for (int tries = 0; tries < 50; ++tries) {
        FakeAnswer a = game.answer(login);
        if (a.body.starts_with("sessionid:")) {
          poll.headers = {{"pg-session", a.body.substr(10, 32)}};
          return;
        }
        seen.push_back(-1);
      }
    };
    log_in();
    for (int i = 0; i < 40; ++i) {
      FakeAnswer a = game.answer(poll);
      seen.push_back(a.stall ? 1 : a.reset ? 2 : a.status != 200 ? 3 : a.trickle.count() > 0 ? 4 : 0);
      if (a.body.starts_with("Error:s") || a.body.starts_with("Error:not logged")) log_in();
    }
    return std::make_pair(seen, game.tally().faults);
  };
  EXPECT_EQ(faults_of(7), faults_of(7));
  EXPECT_NE(faults_of(7).second, faults_of(8).second);
  std::uint64_t total = 0;
  for (auto n : faults_of(7).second)
    total += n;
  EXPECT_GT(total, 5u);
  EXPECT_LT(total, 35u);
}

}  // namespace
}  // namespace korva_testing
