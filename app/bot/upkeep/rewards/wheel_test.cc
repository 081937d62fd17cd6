// The Wheel of Fortune spin against the loopback game server.
#include "app/bot/upkeep/rewards/wheel.h"

#include <gtest/gtest.h>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::utc_date;

// Module memories are cleared before and after each test, so a hold or a day mark left by one spin
// cannot stop the spin of another test.
class WheelTest : public ::testing::Test {
 protected:
  WheelTest() {
    bot::module::forget_all_memories_for_tests();
    session = f.make_session();
  }
  ~WheelTest() override { bot::module::forget_all_memories_for_tests(); }

  // Queues the server's answer, then spins under the session's write lock, which
  // spin_wheel_of_fortune expects its caller to hold. The lock is let go on return, before the
  // test looks at the outcome.
  korva_sf_core::Result<void> spin(std::string answer) {
    f.answer(std::move(answer));
    std::unique_lock lock(session->lock);
    return spin_wheel_of_fortune(session->session, f.key(), f.settings, gs::FortunePayment::FreeTurn,
                                 *f.clock);
  }

  // Members are destroyed in reverse order: the session goes before the fixture that made it, and
  // the log capture goes last.
  LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
};

TEST_F(WheelTest, ANewResultRecordsANoticeAndAnUnchangedOrUnknownOneDoesNot) {
  ASSERT_TRUE(spin("wheelresult:9/500"));
  const auto first = notices(f.key());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].template_text, "Spun the Wheel of Fortune: +{amount} {reward}");
  EXPECT_EQ(first[0].kind, "success");
  EXPECT_EQ(first[0].params,
            (std::vector<std::pair<std::string, std::string>>{{"amount", "500"}, {"reward", "Silver"}}));
  EXPECT_EQ(f.sent().back(), "WheelOfFortune:2");

  ASSERT_TRUE(spin("wheelresult:9/500"));  // the same word and amount
  EXPECT_EQ(notices(f.key()).size(), 1u);
  ASSERT_TRUE(spin("wheelresult:4/500"));  // the larger silver kind has the same word
  EXPECT_EQ(notices(f.key()).size(), 1u);
  // Kind 42 has no reward word, so the result changes but no notice is written.
  ASSERT_TRUE(spin("wheelresult:42/7"));
  EXPECT_EQ(notices(f.key()).size(), 1u);
  // The amount stays 7 as in the spin before; the word alone makes this result new.
  ASSERT_TRUE(spin("wheelresult:0/7"));
  ASSERT_EQ(notices(f.key()).size(), 2u);
  EXPECT_EQ(notices(f.key())[1].params[1].second, "Mushrooms");
}

TEST_F(WheelTest, NoMoreFreeTurnsInAnyCaseHoldsTheFreeTurnsUntilLocalMidnight) {
  // 23:00 local, five hours west of UTC.
  f.clock->set_local_offset(-std::chrono::hours(5));
  // Five hours back from 04:00 UTC on 2 March is 23:00 on 1 March, so the local and the UTC date
  // differ from the start.
  f.clock->set_utc(utc_date(2025, 3, 2, 4, 0, 0));
  ASSERT_TRUE(spin("wheelresult:9/500"));
  ASSERT_TRUE(free_turn_due(std::nullopt, f.key(), *f.clock));
  logs.clear();
  auto failed = spin("Error:No MORE free spins");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), korva_sf_core::CoreError::Kind::ServerError);
  const std::string display = f.server.base_url() + "|Hero";
  EXPECT_EQ(logs.messages("korva_sf_lib::bot", Level::Info),
            std::vector<std::string>{display +
                                     ": no free wheel turns left today. Not asking again until the reset"});
  EXPECT_FALSE(free_turn_due(std::nullopt, f.key(), *f.clock));
  // The mark holds for an empty first argument and for a time one hour back alike.
  EXPECT_FALSE(free_turn_due(f.clock->local() - std::chrono::hours(1), f.key(), *f.clock));
  // The one notice is from the 9/500 spin; the failed spin added none.
  EXPECT_EQ(notices(f.key()).size(), 1u);

  f.clock->advance(std::chrono::minutes(59) + std::chrono::seconds(59));  // 23:59:59 local
  EXPECT_FALSE(free_turn_due(std::nullopt, f.key(), *f.clock));
  // The UTC date does not change at this step, so only a mark kept by local date can lapse here.
  f.clock->advance(std::chrono::seconds(1));  // midnight local, 05:00 UTC
  EXPECT_TRUE(free_turn_due(std::nullopt, f.key(), *f.clock));

  // Other failures are passed on without the mark.
  logs.clear();
  // "need more gold" contains "more" but none of the phrases. That the call fails also shows the
  // spin was sent, as a held one would return success.
  ASSERT_FALSE(spin("Error:need more gold"));
  EXPECT_TRUE(logs.messages("korva_sf_lib::bot", Level::Info).empty());
  EXPECT_TRUE(free_turn_due(std::nullopt, f.key(), *f.clock));
}

}  // namespace
}  // namespace korva_sf_lib::bot
