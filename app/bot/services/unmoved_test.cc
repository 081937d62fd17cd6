// The watch the engine sets on the bot's session: a command that asks for a change and whose answer moves
// nothing goes out three times, then once an hour; reads, moved answers and the controller's orders are
// outside the count; a module's own reading counts instead of the watch's; the counts outlive a restart.
#include "app/bot/services/unmoved.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::unmoved {
namespace {

namespace core = korva_sf_core;
namespace cmd = korva_sf_core::command;
using Lines = std::vector<std::string>;
using std::chrono::hours;
using std::chrono::minutes;

// An answer that changes the silver, so the state moves.
std::string silver_answer(std::uint64_t silver) {
  return "resources:0/30/" + std::to_string(silver) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

class UnmovedWatch : public ::testing::Test, public engine::testing::BotFixture {
 protected:
  UnmovedWatch() {
    watch_commands = true;
    session = make_session();
    EXPECT_TRUE(core::session::send_command(session->session, cmd::Update{}));
    commands.clear();
  }
  // One cycle's module run sending `c`; gives what it sent and the result.
  core::Result<void> cycle(const cmd::Command& c) {
    auto r = run_module(
        [&](const module::ModuleContext& ctx) -> core::Result<void> {
          std::unique_lock lock(ctx.session->lock);
          auto sent = core::session::send_command(ctx.session->session, c);
          if (!sent) return core::fail(sent.error());
          return {};
        },
        session);
    clock->advance(minutes(1));
    return r;
  }
  Lines take() {
    std::lock_guard lock(mu);
    return std::exchange(commands, {});
  }
  node::SessionHandle session;
};

TEST_F(UnmovedWatch, AChangeThatMovesNothingGoesOutThreeTimesThenHourly) {
  const cmd::Command calendar = cmd::CollectCalendar{};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(cycle(calendar));
  EXPECT_EQ(take().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    auto r = cycle(calendar);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().to_string(),
        "Server responded with error: held back: its answer has not moved the game in 3 tries; asking again within the hour");
  }
  EXPECT_TRUE(take().empty());
  // A restart keeps the count: the character's file holds it.
  module::forget_all_memories_for_tests();
  ASSERT_FALSE(cycle(calendar));
  EXPECT_TRUE(take().empty());
  clock->advance(hours(1));
  answer(silver_answer(777));
  ASSERT_TRUE(cycle(calendar));
  EXPECT_EQ(take().size(), 1u);
  // It moved: the count starts again.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(cycle(calendar));
  EXPECT_EQ(take().size(), 3u);
}

TEST_F(UnmovedWatch, ReadsMovedAnswersAndOrdersAreOutsideTheCount) {
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(cycle(cmd::Update{}));
  EXPECT_EQ(take().size(), 5u) << "a poll is never held";
  for (std::uint64_t i = 0; i < 5; ++i) {
    answer(silver_answer(1000 + i));
    ASSERT_TRUE(cycle(cmd::CollectCalendar{}));
  }
  EXPECT_EQ(take().size(), 5u) << "every answer moved the silver";
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(cycle(cmd::CollectCalendar{}));
  ASSERT_FALSE(cycle(cmd::CollectCalendar{}));
  // The controller's order goes out though the bot's would wait.
  {
    core::session::UserOrder order;
    std::unique_lock lock(session->lock);
    EXPECT_TRUE(core::session::send_command(session->session, cmd::CollectCalendar{}));
  }
  EXPECT_EQ(take().size(), 4u);
}

TEST_F(UnmovedWatch, AnAnswerAppliedBetweenTwoChangesIsNoMoveOfTheSecond) {
  // One run: the controller's order moves the silver between the bot's changes, which move nothing. The
  // second change's state before it is the one the order left, not the one after the first change.
  auto r = run_module(
      [&](const module::ModuleContext& ctx) -> core::Result<void> {
        std::unique_lock lock(ctx.session->lock);
        if (!core::session::send_command(ctx.session->session, cmd::CollectCalendar{})) ADD_FAILURE();
        {
          core::session::UserOrder order;
          answer(silver_answer(4242));
          if (!core::session::send_command(ctx.session->session, cmd::Update{})) ADD_FAILURE();
        }
        for (int i = 0; i < 2; ++i)
          if (!core::session::send_command(ctx.session->session, cmd::CollectCalendar{})) ADD_FAILURE();
        return {};
      },
      session);
  ASSERT_TRUE(r);
  EXPECT_EQ(take().size(), 4u);
  EXPECT_FALSE(cycle(cmd::CollectCalendar{})) << "three answers in a row moved nothing";
  EXPECT_TRUE(take().empty());
}

TEST_F(UnmovedWatch, AModulesOwnReadingCountsInsteadOfTheWatchs) {
  // The reading sees only the silver; an answer that moves something else is no move for it.
  const Change change{"calendar_for_silver", [](const core::gamestate::GameState& st) {
                        return std::to_string(st.character.silver);
                      }};
  std::vector<std::uint32_t> counts;
  for (int i = 0; i < 4; ++i) {
    run_module(
        [&](const module::ModuleContext& ctx) -> core::Result<void> {
          std::unique_lock lock(ctx.session->lock);
          auto sent = send(ctx.memory, ctx.session->session, change, *clock, [&] {
            return core::session::send_command(ctx.session->session, cmd::CollectCalendar{});
          });
          counts.push_back(sent ? sent->cycles : 99);
          return {};
        },
        session);
    clock->advance(minutes(1));
  }
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 2, 3, 99}));
  EXPECT_EQ(take().size(), 3u);
  // The watch counted none of them under its own name.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(cycle(cmd::CollectCalendar{}));
  EXPECT_EQ(take().size(), 2u);
}

TEST(UnmovedKinds, ReadsAndPollsAreNotChanges) {
  EXPECT_FALSE(asks_change(cmd::Update{}));
  EXPECT_FALSE(asks_change(cmd::UpdateDungeons{}));
  EXPECT_FALSE(asks_change(cmd::WorldBossUpdate{}));
  EXPECT_TRUE(asks_change(cmd::CollectCalendar{}));
  EXPECT_TRUE(asks_change(cmd::FortressUpgradeUnit{}));
  EXPECT_TRUE(asks_change(cmd::LegendaryDungeonEnter{}));
  EXPECT_TRUE(asks_change(cmd::UpdateFlag{}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::unmoved
