// The Dice Game module: first and keep rolls, the daily limit across local days, the face-to-keep rules
// and the win notice.
#include "app/bot/upkeep/tavern/dice_game.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/bot/module/memory.h"
#include "app/bot/services/notices.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"

namespace korva_sf_lib::bot::dice_game {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using bot::testing::request;
using gs::DiceType;
using korva_sf_core::log::Level;

constexpr DiceType R = DiceType::ReRoll, Si = DiceType::Silver, St = DiceType::Stone, W = DiceType::Wood,
                   So = DiceType::Souls, A = DiceType::Arcane, H = DiceType::Hourglass;

std::string roll(command::Dice d) {
  return request(command::RollDice{.payment = gs::RollDicePrice::Free, .dices = d});
}

TEST(DiceFaces, TheFaceToKeep) {
  struct Case {
    std::vector<DiceType> faces;
    bool prioritize;
    DiceType keep;
  };
  for (const Case& c : std::vector<Case>{
           {{So, So, Si, Si, Si}, true, So},
           {{So, So, Si, Si, Si}, false, Si},
           {{W, St, Si, So, A}, true, W},    // nothing twice: the most frequent rule, all tie, the first die
           {{Si, Si, H, H, A}, true, H},     // Hourglass before Silver
           {{St, W, W, St, Si}, false, St},  // a tie goes to the face of the earliest die
           {{R, R, Si, Si, R}, false, R},    // empty places count like any face
           {{A}, false, A},
       })
    EXPECT_EQ(face_to_keep(c.faces, c.prioritize), c.keep);
}

class DiceRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  DiceRun() : UpkeepRun("korva_sf_lib::bot::dice_game", &dice_game::run) {
    bot::module::forget_all_memories_for_tests();
    f.clock->set_local_offset(std::chrono::hours(1));
    f.clock->set_utc(korva_testing::utc_date(2026, 12, 15, 20, 0, 0));  // 21:00 local
    state.tavern.dice_game.remaining = 10;
  }
  ~DiceRun() override { bot::module::forget_all_memories_for_tests(); }
  // The table after the server's answer to a roll.
  void table(std::vector<DiceType> faces) {
    std::unique_lock lock(session->lock);
    session->session.gamestate->tavern.dice_game.current_dice = std::move(faces);
  }
};

TEST_F(DiceRun, AGameIsAFirstRollAndOneKeepRoll) {
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{roll({R, R, R, R, R})});
  table({So, So, Si, Si, Si});
  ASSERT_TRUE(again());
  EXPECT_EQ(sent().back(), roll({So, So, R, R, R}));
  // The faces stay on the table: no roll until a free one is ready.
  {
    std::unique_lock lock(session->lock);
    session->session.gamestate->tavern.dice_game.next_free = f.clock->local() + std::chrono::minutes(10);
  }
  ASSERT_TRUE(again());
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(lines(Level::Trace),
            std::vector<std::string>{"Dice: skip (remaining=10, free_ready=false, mid_game=false)"});
  f.clock->advance(std::chrono::minutes(10));
  ASSERT_TRUE(again());
  EXPECT_EQ(sent().back(), roll({R, R, R, R, R}));
  EXPECT_EQ(games_today(f.key(), day_number(f.clock->local())), 2u);
}

TEST_F(DiceRun, TheDailyLimitCountsFirstRollsOfTheLocalDay) {
  f.settings.dice_game_max_try = 3;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run());
    table({Si, Si, Si, W, W});
    ASSERT_TRUE(again());  // a keep roll is not counted
  }
  // The third game's keep roll waits with everything else once the limit is reached.
  EXPECT_EQ(sent().size(), 5u);
  EXPECT_EQ(lines(Level::Debug), std::vector<std::string>{"Dice: daily limit reached (3 of 3 games)"});
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 5u);
  // 23:00 UTC is midnight here: a new local day.
  f.clock->advance(std::chrono::hours(3));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 6u);
  EXPECT_EQ(games_today(f.key(), day_number(f.clock->local())), 1u);
}

TEST_F(DiceRun, NoGamesLeftIsSkippedAndARefusalIsReturned) {
  state.tavern.dice_game.remaining = 0;
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(lines(Level::Trace),
            std::vector<std::string>{"Dice: skip (remaining=0, free_ready=true, mid_game=false)"});
  state.tavern.dice_game.remaining = 1;
  f.answer("error:cannot roll");
  ASSERT_FALSE(run());
  EXPECT_EQ(games_today(f.key(), day_number(f.clock->local())), 0u);
  EXPECT_FALSE(without_state());
}

TEST_F(DiceRun, AWinIsNoticedOnlyWhenTheRewardChanged) {
  gs::GameState s;
  s.tavern.dice_game.reward = gs::DiceReward{DiceType::Arcane, 30};
  note_win(s, f.key(), DiceType::Arcane, 30, *f.clock);
  EXPECT_TRUE(notices(f.key()).empty());
  note_win(s, f.key(), DiceType::Silver, 30, *f.clock);
  ASSERT_EQ(notices(f.key()).size(), 1u);
  const Notice n = notices(f.key())[0];
  EXPECT_EQ(n.template_text, "Won {amount} {reward} at the Dice Game");
  EXPECT_EQ(n.kind, "success");
  EXPECT_EQ(n.params, (std::vector<std::pair<std::string, std::string>>{{"amount", "30"},
                                                                        {"reward", "Arcane Splinters"}}));
  note_win(s, f.key(), DiceType::Arcane, 29, *f.clock);
  EXPECT_EQ(notices(f.key()).size(), 2u);
  s.tavern.dice_game.reward = gs::DiceReward{DiceType::Souls, 0};
  note_win(s, f.key(), DiceType::Arcane, 29, *f.clock);
  s.tavern.dice_game.reward.reset();
  note_win(s, f.key(), DiceType::Arcane, 29, *f.clock);
  EXPECT_EQ(notices(f.key()).size(), 2u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::dice_game
