// The Hellevator module against the loopback game server: when it has nothing to do, what each status
// leads to, how key cards pay for a floor, the saving for a treat after a lost floor, and the guarded
// claims, signups and purchases.
#include "app/bot/dungeons/hellevator/module.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::hellevator {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::log::Level;
using korva_testing::LogCapture;
using std::chrono::hours;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

constexpr std::string_view kTarget = "korva_sf_lib::bot::hellevator";
constexpr std::string_view kDiag = "korva_sf_lib::bot::diag";

class HellevatorModule : public ::testing::Test {
 protected:
  HellevatorModule() {
    bot::module::forget_all_memories_for_tests();
    session = f.make_session();
    {
      std::unique_lock lock(session->lock);
      EXPECT_TRUE(core::session::send_command(session->session, core::command::Update{}));
    }
    clear_sent();
    f.settings.min_mushrooms = 0;
    climbing();
  }
  ~HellevatorModule() override { bot::module::forget_all_memories_for_tests(); }

  gs::GameState& st() { return *session->session.gamestate; }
  gs::HellevatorActive& active() { return *st().hellevator.active; }

  // Level 10, in a guild, the event running and the character on floor 5 with 10 key cards.
  void climbing() {
    const auto now = f.clock->local();
    st().character.level = 10;
    st().guild.emplace().name = "Guild";
    st().hellevator.start = now - hours(1);
    st().hellevator.end = now + hours(24);
    auto& a = st().hellevator.active_or_create();
    a.current_floor = 5;
    a.key_cards = 10;
  }

  gs::HellevatorTreat offer(std::uint32_t price, std::uint32_t duration = 3, std::uint32_t effect = 10) {
    return {false, gs::HellevatorTreatType::BeerBiscuit, price, duration, effect};
  }

  core::Result<void> run_once() { return f.run_module(run, session); }

  // What the module sent since the last call (the fixture's own logins left out).
  Strings sent() {
    Strings out = f.sent();
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ = f.sent().size();
    return out;
  }
  void clear_sent() { seen_ = f.sent().size(); }

  engine::testing::BotFixture f;
  node::SessionHandle session;
  std::size_t seen_ = 0;
};

TEST_F(HellevatorModule, TheReasonsForNothingToDoAreTestedInOrderAndEachIsLoggedTwice) {
  f.settings.diagnostic_logging = true;
  f.settings.whiteboard_enabled = true;
  f.settings.whiteboard_links = {{config::BotModule::Quest, config::BotModule::Tavern}};
  st().character.level = 9;
  st().guild.reset();
  st().hellevator.start.reset();
  st().hellevator.end.reset();

  const std::vector<std::pair<std::function<void()>, std::string>> steps = {
      {[] {}, "Not on the whiteboard chain, so the cycle never reaches it"},
      {[&] { f.settings.whiteboard_enabled = false; }, "The Hellevator opens at level 10"},
      {[&] { st().character.level = 10; }, "The Hellevator needs a guild"},
      {[&] { st().guild.emplace().name = "Guild"; }, "Waiting for the event"},
  };
  for (const auto& [change, reason] : steps) {
    change();
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug), Strings{"Hellevator: nothing to do: " + reason});
    EXPECT_EQ(logs.messages(kDiag, Level::Info), Strings{"[SKIP   hellevator] reason=" + reason});
    EXPECT_TRUE(sent().empty()) << reason;
  }

  // Without the diagnostics only the DEBUG line remains; switched off, nothing at all happens.
  f.settings.diagnostic_logging = false;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Debug),
              Strings{"Hellevator: nothing to do: Waiting for the event"});
    EXPECT_TRUE(logs.messages(kDiag).empty());
  }
  climbing();
  f.settings.auto_hellevator = false;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());

  // No game state at all.
  f.settings.auto_hellevator = true;
  session->session.gamestate.reset();
  auto failed = run_once();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), core::CoreError::Kind::EmptyResponse);
}

TEST_F(HellevatorModule, EachStatusLeadsToItsOwnStep) {
  f.settings.diagnostic_logging = true;
  const auto now = f.clock->local();

  // Not entered yet: enter, and a failure is the run's error.
  st().hellevator.active.reset();
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"GroupTournamentJoin:"});
  f.answer("Error:boom");
  auto failed = run_once();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Server responded with error: boom");
  EXPECT_EQ(sent(), Strings{"GroupTournamentJoin:"});

  // Open by the announced event alone, without the Hellevator's own data: nothing to work on.
  st().hellevator.start.reset();
  st().hellevator.end.reset();
  st().event_status = gs::EventStatus{{gs::EventKind::Kind::Hellevator}, now - hours(1), now + hours(1), {}};
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kDiag, Level::Info), Strings{"[SKIP   hellevator] reason=no_event_data"});
    EXPECT_TRUE(sent().empty());
  }

  // The climb is over and the final reward waits.
  auto& a = st().hellevator.active_or_create();
  a.has_final_reward = false;
  st().hellevator.collect_time_end = now + hours(1);
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"GroupTournamentClaim:"});

  // Climbing: one floor.
  climbing();
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"GroupTournamentBattle:0"});
  f.answer("Error:fight refused");
  ASSERT_FALSE(run_once());
}

TEST_F(HellevatorModule, KeyCardsPayForAFloorAboveTheKeptOnesAndAMushroomOnlyWhenAllowed) {
  struct Case {
    std::uint32_t cards, keep, min;
    bool mushrooms;
    Strings sent;
  };
  const std::vector<Case> cases = {
      {5, 3, 3, false, {}},  // 2 spare cards, below the minimum
      {5, 3, 2, false, {"GroupTournamentBattle:0"}},
      {3, 3, 0, true, {"GroupTournamentBattle:1"}},
      {3, 3, 0, false, {}},
      {2, 3, 0, true, {"GroupTournamentBattle:1"}},
  };
  st().character.mushrooms = 30;
  for (const Case& c : cases) {
    active().key_cards = c.cards;
    f.settings.hellevator_keep_keycards = c.keep;
    f.settings.hellevator_min_keycards = c.min;
    f.settings.use_mushrooms_hellevator = c.mushrooms;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), c.sent) << c.cards << "/" << c.keep << "/" << c.min;
  }
  // The mushroom gate refuses: no fight.
  st().character.mushrooms = 0;
  ASSERT_TRUE(run_once());
  EXPECT_TRUE(sent().empty());
}

TEST_F(HellevatorModule, AFloorLostWithoutATreatWaitsForOneAndIsFoughtAgainOnceItIsBought) {
  f.settings.diagnostic_logging = true;
  active().shop_items = {offer(0, 0, 0), offer(20), offer(0, 0, 0)};
  {
    LogCapture logs;
    f.answer("fightresult:0/0/0");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{"GroupTournamentBattle:0"});
    EXPECT_EQ(logs.messages(kTarget, Level::Info),
              Strings{"Hellevator: lost on floor 5 with no treat: saving key cards for one"});
  }
  for (int i = 0; i < 2; ++i) {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(logs.messages(kDiag, Level::Info), Strings{"[SKIP   hellevator] reason=saving_for_treat"});
  }
  // Enough cards now: the treat is bought, which ends the saving, and the floor is fought again.
  active().key_cards = 25;
  {
    LogCapture logs;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{"GroupTournamentMerchantBuy:2/7/20/1", "GroupTournamentBattle:0"}));
    EXPECT_EQ(logs.messages(kTarget, Level::Info),
              Strings{"Hellevator: buying treat BeerBiscuit (20 key cards, 3 floors)"});
  }
  EXPECT_FALSE(hellevator_memo::holds(f.key()));

  // Without a lost floor, treats wait for one while `hellevator_treats_after_loss` is on.
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{"GroupTournamentBattle:0"});
  // A won fight leaves nothing behind.
  f.answer("fightresult:1/0/0");
  ASSERT_TRUE(run_once());
  EXPECT_FALSE(hellevator_memo::holds(f.key()));
}

TEST_F(HellevatorModule, ALostFloorIsFoughtAgainWhenNoTreatCouldBeBought) {
  struct Case {
    std::string what;
    bool buy;
    std::uint32_t max_price;
  };
  for (const Case& c : {Case{"buying off", false, 0}, Case{"every offer above the cap", true, 4}}) {
    bot::module::forget_all_memories_for_tests();
    f.settings.hellevator_buy_treats = c.buy;
    f.settings.hellevator_max_treat_price = c.max_price;
    active().shop_items = {offer(5), offer(6), offer(9)};
    f.answer("fightresult:0/0/0");
    ASSERT_TRUE(run_once());
    EXPECT_TRUE(hellevator_memo::holds(f.key())) << c.what;
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{"GroupTournamentBattle:0", "GroupTournamentBattle:0"})) << c.what;
    // The entry stays until a treat is bought.
    EXPECT_TRUE(hellevator_memo::holds(f.key())) << c.what;
  }
  // A cap of 4 with 10 spare cards takes the offer priced 4 and none above.
  bot::module::forget_all_memories_for_tests();
  f.settings.hellevator_treats_after_loss = false;
  active().shop_items = {offer(5, 10, 10), offer(4), offer(9, 10, 10)};
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"GroupTournamentMerchantBuy:2/7/4/1", "GroupTournamentBattle:0"}));
}

TEST_F(HellevatorModule, ClaimsAreHeldAnHourAfterARefusalAndRetriedAfterAnyOtherFailure) {
  // No fight: the fake game's answer to one would never move the floor or the key cards.
  f.settings.hellevator_min_keycards = 100;
  active().rewards_yesterday = gs::HellevatorDailyReward{.fortress_chests = 1};
  active().rewards_today = gs::HellevatorDailyReward{.silver = 500};  // no chest: nothing to claim
  {
    LogCapture logs;
    f.answer("Error:already claimed");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{"GroupTournamentClaimDailyYesterday:"}));
    EXPECT_EQ(
        logs.messages(kTarget, Level::Info),
        Strings{
            "Hellevator: yesterday's reward refused (Server responded with error: already claimed): leaving it alone for now"});
  }
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{});
  f.clock->advance(seconds(3600));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"GroupTournamentClaimDailyYesterday:"}));

  // Today's reward: a failure that is no refusal is a warning, and the claim comes again next run.
  active().rewards_yesterday.reset();
  active().rewards_today = gs::HellevatorDailyReward{.gold_chests = 2};
  {
    LogCapture logs;
    f.answer("Error:boom");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(logs.messages(kTarget, Level::Warn),
              Strings{"Hellevator: today's reward failed: Server responded with error: boom"});
  }
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"GroupTournamentClaimDaily:", "GroupTournamentClaimDaily:"}));
  // "mismatch" and "not allowed" count as refusals too.
  f.answer("Error:type MISMATCH");
  ASSERT_TRUE(run_once());
  sent();
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{});

  EXPECT_EQ(yesterday_claimable(nullptr, *f.clock), std::nullopt);
  EXPECT_EQ(yesterday_claimable(&st(), *f.clock), false);
  st().hellevator.active.reset();
  EXPECT_EQ(yesterday_claimable(&st(), *f.clock), std::nullopt);
}

TEST_F(HellevatorModule, ARefusedPurchaseIsHeldForThatOfferOnlySoAnotherOfferIsTriedAtOnce) {
  // No fight: the fake game's answer to one would never move the floor or the key cards.
  f.settings.hellevator_min_keycards = 100;
  f.settings.hellevator_treats_after_loss = false;
  active().shop_items = {offer(3), offer(0, 0, 0), offer(0, 0, 0)};
  f.answer("Error:not enough key cards");
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"GroupTournamentMerchantBuy:1/7/3/1"}));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{});
  active().shop_items[0].price = 4;  // a new offer in the same place
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"GroupTournamentMerchantBuy:1/7/4/1"}));

  // A running treat is refreshed only once it has at most `hellevator_treat_refresh_floors` left.
  active().current_treat = offer(0, 3, 10);
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{});
  active().current_treat = offer(0, 2, 10);
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"GroupTournamentMerchantBuy:1/7/4/1"}));
}

TEST_F(HellevatorModule, TheRaidSignupTakesTheEmptiestFloorAndNeverSignsUpTwice) {
  // No fight: the fake game's answer to one would never move the floor or the key cards.
  f.settings.hellevator_min_keycards = 100;
  f.settings.hellevator_guild_raid = true;
  const auto now = f.clock->local();
  active().guild_raid_signup_start = now - hours(1);
  active().guild_raid_start = now + hours(12);
  active().guild_raid_floors.resize(2);
  active().guild_raid_floors[0].today_assigned = {"Alice"};
  {
    LogCapture logs;
    f.answer("Error:already signed up");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), (Strings{"GroupTournamentRaidParticipant:0/2"}));
    EXPECT_EQ(logs.messages(kTarget, Level::Info).front(), "Hellevator: signing up for guild raid floor 2");
  }
  // A refused signup waits six hours.
  f.clock->advance(seconds(21599));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{});
  f.clock->advance(seconds(1));
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), (Strings{"GroupTournamentRaidParticipant:0/2"}));

  // The character's name on any floor, in any letter case: no signup.
  for (std::size_t floor : {0u, 1u}) {
    active().guild_raid_floors[floor].today_assigned.push_back("hERO");
    ASSERT_TRUE(run_once());
    EXPECT_EQ(sent(), Strings{});
    active().guild_raid_floors[floor].today_assigned.pop_back();
  }
  // Outside the signup window: none either.
  active().guild_raid_start = f.clock->local();
  ASSERT_TRUE(run_once());
  EXPECT_EQ(sent(), Strings{});
}

}  // namespace
}  // namespace korva_sf_lib::bot::hellevator
