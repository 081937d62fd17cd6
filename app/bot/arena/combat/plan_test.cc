/*
 * Checks the fight weights as a pure function and the preview planner end to end. The fixture
 * makes a session on a scripted server, fills a plan input and holds the settings that the input
 * points to; a test may offer an opponent, calls plan(), and reads the result back through
 * decision_for_view. Both the returned status and the stored decision are compared, because the
 * planner hands its result over only through the store.
 */
#include "app/bot/arena/combat/plan.h"

#include <gtest/gtest.h>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/arena/combat/decision.h"
#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::combat {
namespace {

using config::ArenaTarget;

TEST(FightWeights, ByTargetAndXpFirst) {
  struct Case {
    ArenaTarget target;
    bool xp_first;
    bool remain;
    double item, xp, rank;
  };
  // The second and third cases differ only in whether XP fights remain: with none left, XP-first
  // has no effect and the rank weight is back at 25.
  const std::vector<Case> cases = {
      {ArenaTarget::All, false, true, 100, 60, 25},
      {ArenaTarget::All, true, true, 100, 60, 5},
      {ArenaTarget::All, true, false, 100, 60, 25},
      {ArenaTarget::BestWinChance, false, false, 50, 60, 12.5},
      {ArenaTarget::BestWinChance, true, true, 50, 60, 2.5},
      {ArenaTarget::HighestRank, false, true, 100, 60, 150},
      {ArenaTarget::HighestRank, true, true, 100, 60, 30},
  };
  for (const auto& c : cases) {
    auto s = config::BotConfig::defaults();
    s.arena_target = c.target;
    s.auto_arena_xp_first = c.xp_first;
    const auto w = fight_weights(s, c.remain);
    EXPECT_EQ(w.item, c.item);
    EXPECT_EQ(w.xp, c.xp);
    EXPECT_EQ(w.rank, c.rank) << static_cast<int>(c.target) << c.xp_first << c.remain;
  }
}

namespace gs = korva_sf_core::gamestate;

// The preview planner on the scripted loopback game server.
class Preview : public ::testing::Test {
 protected:
  Preview() {
    // Cleared before the session is made, so that nothing left by an earlier test reaches this
    // one.
    bot::module::forget_all_memories_for_tests();
    scrapbook_cache::clear_registry_for_tests();
    arena_odds::clear_tables_for_tests();
    session = f.make_session();
    std::unique_lock lock(session->lock);
    EXPECT_TRUE(korva_sf_core::session::send_command(session->session, korva_sf_core::command::Update{}));
    settings.arena_mode = config::ArenaMode::Suggestions;
    settings.arena_counterattack = false;
    settings.scrapbook_hof_rankup = false;
    settings.arena_target = ArenaTarget::HighestRank;
    settings.arena_min_win_free_pct = 40;
    settings.auto_arena_xp_first = true;
    input.character_key = f.key();
    // A pointer to the fixture's own settings, so a change a test makes after construction is seen
    // by the next plan().
    input.settings = &settings;
    input.rank = 500;
    input.attribute_total = 1500;
    input.level = 100;
    input.auto_arena = true;
    // 4 of the 10 daily fights are done, so XP fights remain and 6 are left.
    input.xp_fights_done = 4;
    // Five times 300 is the attribute_total of 1500 above, and offer() gives the opponent the same
    // values.
    session->session.gamestate->character.attribute_basis.values = {300, 300, 300, 300, 300};
  }
  ~Preview() override { scrapbook_cache::clear_registry_for_tests(); }

  // The arena slot holds only an id, so the player goes into the lookup under the same id, 7, for
  // the slot to lead to a name and attributes.
  void offer(const std::string& name) {
    gs::OtherPlayer p;
    p.player_id = 7;
    p.name = name;
    p.level = 100;
    p.rank = 600;
    p.attribute_basis.values = {300, 300, 300, 300, 300};
    auto& st = *session->session.gamestate;
    st.lookup.insert_player(p);
    st.arena.enemy_ids[0] = 7;
  }
  korva_sf_core::Result<void> plan() {
    std::unique_lock lock(session->lock);
    return plan_fight(session->session, input, *f.clock);
  }

  // Declared before the session that is made from it, so it is built first and destroyed last.
  engine::testing::BotFixture f;
  node::SessionHandle session;
  config::BotConfig settings = config::BotConfig::defaults();
  PlanInput input;
};

TEST_F(Preview, APlannedFightCarriesTheChoiceAndTheInputs) {
  offer("Ann");
  input.next_free_fight = 1'234'567;
  input.last_target = "Bob";
  input.last_won = false;
  ASSERT_TRUE(plan());
  const auto d = decision_for_view(f.key(), *f.clock);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->outcome, "planned");
  EXPECT_TRUE(
      d->reason.starts_with("Next: Nobody is carrying anything new, so this one is for the daily XP. "))
      << d->reason;
  EXPECT_EQ(d->at, 1'700'000'000);
  ASSERT_EQ(d->candidates.size(), 1u);
  EXPECT_TRUE(d->candidates[0].chosen);
  EXPECT_EQ(d->considered, 1u);
  EXPECT_FALSE(d->paying_mushroom);
  EXPECT_EQ(d->floor_pct, 0u);
  EXPECT_EQ(d->soft_floor_pct, 40u);
  EXPECT_EQ(d->weight_item, 100);
  EXPECT_EQ(d->weight_xp, 60);
  EXPECT_EQ(d->weight_rank, 30) << "HighestRank while XP fights come first";
  EXPECT_EQ(d->xp_fights_left, 6u);
  // Rank comes before the album only with HighestRank and scrapbook_after_xp_wins both on. The
  // fixture sets just the first, so this order also rests on the default of the second.
  EXPECT_EQ(d->order, (std::vector<std::string>{"xp", "hof", "scrapbook"}));
  EXPECT_EQ(d->pool_size, 1u);
  EXPECT_EQ(d->revived, 0u);
  EXPECT_EQ(d->cooldown_until, 1'234'567);
  EXPECT_EQ(d->last_target, "Bob");
  EXPECT_EQ(d->last_won, false);
}

TEST_F(Preview, NobodyGivesTheEmptyPreviewAndAFailedChoiceStoresNothing) {
  // One over the daily 10: the fights left stop at 0, and since no XP fights remain the rank
  // weight is 150 instead of 30.
  input.xp_fights_done = 11;
  ASSERT_TRUE(plan());
  auto d = decision_for_view(f.key(), *f.clock);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->outcome, "empty");
  EXPECT_EQ(d->reason, kReasonPreviewFoundNobody);
  EXPECT_EQ(d->xp_fights_left, 0u);
  EXPECT_EQ(d->weight_rank, 150);
  EXPECT_FALSE(d->cooldown_until);
  EXPECT_FALSE(d->last_won);

  // With this setting on and an error queued as the server's answer, the choice fails. The
  // decision from the first plan() must then still be there, equal in every compared field.
  settings.scrapbook_hof_rankup = true;
  f.answer("Error:server is busy");
  offer("Ann");
  EXPECT_FALSE(plan());
  EXPECT_EQ(decision_for_view(f.key(), *f.clock), d);
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
