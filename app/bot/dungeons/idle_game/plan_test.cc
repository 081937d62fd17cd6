// The idle game's rules: build orders and building names, the sacrifice strategies on big amounts, the
// toilet-cycle clock, building holds, the next-action time and the why lines.
#include "app/bot/dungeons/idle_game/plan.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <limits>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/unlockables.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::idle_game {
namespace {

namespace gs = korva_sf_core::gamestate;
using config::IdleGameBuildStrategy;
using config::IdleGameSacrificeStrategy;
using korva_sf_core::log::Level;
using korva_testing::FakeClock;
using korva_testing::LogCapture;
using std::chrono::minutes;
using std::chrono::seconds;
using Steps = std::vector<IdleBuildStep>;

// Has to equal the target of the logger in plan.cc, or the captured lines would not be found.
constexpr std::string_view kPlanTarget = "korva_sf_lib::bot::idle_game";
constexpr std::string_view kKey = "https://s1.example/|Hero";

// The memories outlive a single test and nearly every call here uses the same key, so they are
// cleared before and after each test. Otherwise a hold, clock or gate left by one test would
// change the answers in the next.
class IdlePlan : public ::testing::Test {
 protected:
  IdlePlan() { bot::module::forget_all_memories_for_tests(); }
  ~IdlePlan() override { bot::module::forget_all_memories_for_tests(); }

  // Amounts come as decimal text because some exceed 64 bits. Each call overwrites the two rune
  // amounts but keeps the toilet, the settings and the character's memory, so a series of calls
  // plays out as one character over time. The order of the calls matters for the strategies that
  // keep a clock or a gate.
  bool decide(const std::string& current, const std::string& sacrifice) {
    idle.current_runes = mpz_class(current);
    idle.sacrifice_runes = mpz_class(sacrifice);
    return should_sacrifice(idle, settings, kKey, clock);
  }

  config::BotConfig settings = config::BotConfig::defaults();
  gs::IdleGame idle;
  FakeClock clock;
};

TEST_F(IdlePlan, EachBuildStrategyGivesItsOrder) {
  const IdleBuildStep first{1, 50}, last_rush{4, 50};
  struct Case {
    IdleGameBuildStrategy strategy;
    std::size_t size;
    Steps tail;
  };
  const std::vector<Case> cases = {
      {IdleGameBuildStrategy::Cheapest, 0, {}},
      {IdleGameBuildStrategy::RushImportantLevels, 14, {{3, 100}, last_rush}},
      // The last step repeats Trap 100.
      {IdleGameBuildStrategy::Days20, 20, {{3, 250}, {5, 1}, {4, 100}, {1, 500}, {5, 25}, {4, 100}}},
      {IdleGameBuildStrategy::Days5AndLate,
       21,
       {{3, 250}, {5, 1}, {4, 100}, {5, 25}, {4, 250}, {5, 100}, {1, 500}}},
  };
  for (const Case& c : cases) {
    settings.idle_game_build_strategy = c.strategy;
    const Steps order = build_order(settings);
    ASSERT_EQ(order.size(), c.size);
    // Cheapest has no steps, and front() on an empty vector is undefined.
    if (c.size == 0) continue;
    EXPECT_EQ(order.front(), first);
    // Only the end of the order is compared here; the shared beginning is spelled out in full
    // below.
    EXPECT_EQ(Steps(order.end() - static_cast<std::ptrdiff_t>(c.tail.size()), order.end()), c.tail);
  }
  settings.idle_game_build_strategy = IdleGameBuildStrategy::RushImportantLevels;
  const Steps rush = build_order(settings);
  // Written as bare codes rather than names, so a shifted building code would show up as well as a
  // changed step.
  EXPECT_EQ(rush, (Steps{{1, 50},
                         {2, 1},
                         {1, 100},
                         {2, 25},
                         {3, 1},
                         {2, 50},
                         {1, 250},
                         {2, 100},
                         {4, 1},
                         {3, 50},
                         {2, 250},
                         {4, 25},
                         {3, 100},
                         {4, 50}}));

  // A custom order keeps the entries with a level and a known name; with none left, the rush order.
  settings.idle_game_build_strategy = IdleGameBuildStrategy::Custom;
  // The second entry falls out for its unknown name and the third for its level 0. The other two
  // keep their order and become codes 2 and 7.
  settings.idle_game_custom_order = {
      {"popcorn stand", 10}, {"Lemonade Stand", 5}, {"Seat", 0}, {"VIP_seat", 3}};
  EXPECT_EQ(build_order(settings), (Steps{{2, 10}, {7, 3}}));
  // Here each entry falls out for one of those two reasons, which has to give the same result as
  // the empty list below.
  settings.idle_game_custom_order = {{"Lemonade Stand", 5}, {"Seat", 0}};
  EXPECT_EQ(build_order(settings), rush);
  settings.idle_game_custom_order.clear();
  EXPECT_EQ(build_order(settings), rush);
}

TEST_F(IdlePlan, BuildingNamesAreReadByTheirLettersAndDigitsInAnyCase) {
  // Separators, case and punctuation do not count, but extra letters or digits do: "Seats" and
  // "Trap 2" match nothing. Text without any letter or digit gives 0 as well.
  const std::vector<std::pair<std::string, int>> cases = {
      {"Popcorn Stand", 2},
      {"popcorn_stand", 2},
      {"POPCORNSTAND", 2},
      {"VIP Seat", 7},
      {"Seat", 1},
      {"toilet", 10},
      {"Straying-Monsters", 9},
      {"Deadly Trap!", 6},
      {"Seats", 0},
      {"", 0},
      {"  ", 0},
      {"Trap 2", 0},
  };
  for (const auto& [text, code] : cases)
    EXPECT_EQ(building_from_name(text), code) << text;
}

TEST_F(IdlePlan, EachSacrificeStrategyComparesStrictlyOnExactAmounts) {
  struct Case {
    IdleGameSacrificeStrategy strategy;
    std::uint32_t value;  // the strategy's own setting
    std::string current, sacrifice;
    bool expected;
  };
  const std::string big = "1000000000000000000000000000000";  // 10^30, past 64 bits
  // The cases come mostly in pairs around a threshold: the exact amount must fail and one rune
  // more must pass. For 10^30 runes at 20 percent more, the threshold is 1.2 × 10^30, where a
  // floating-point comparison would lose the difference of one.
  const std::vector<Case> cases = {
      {IdleGameSacrificeStrategy::StaticAmount, 1000, "0", "1000", false},
      {IdleGameSacrificeStrategy::StaticAmount, 1000, "0", "1001", true},
      {IdleGameSacrificeStrategy::StaticAmount, 0, "0", "1", true},
      {IdleGameSacrificeStrategy::StaticAmount, 0, "0", "0", false},
      {IdleGameSacrificeStrategy::StaticAmount, 0, "0", "-5", false},
      {IdleGameSacrificeStrategy::IncreasingAmount, 20, "500", "600", false},
      {IdleGameSacrificeStrategy::IncreasingAmount, 20, "500", "601", true},
      {IdleGameSacrificeStrategy::IncreasingAmount, 20, big, "1200000000000000000000000000000", false},
      {IdleGameSacrificeStrategy::IncreasingAmount, 20, big, "1200000000000000000000000000001", true},
      {IdleGameSacrificeStrategy::IncreasingAmount, 0, "7", "7", false},
      {IdleGameSacrificeStrategy::IncreasingAmount, 0, "7", "8", true},
      // The factor amount + 100 stops at the 32-bit maximum instead of wrapping round to 99.
      {IdleGameSacrificeStrategy::IncreasingAmount, std::numeric_limits<std::uint32_t>::max(), "100", "1000",
       false},
      {IdleGameSacrificeStrategy::IncreasingAmount, std::numeric_limits<std::uint32_t>::max(), "100",
       "4294967295", false},
      {IdleGameSacrificeStrategy::IncreasingAmount, std::numeric_limits<std::uint32_t>::max(), "100",
       "4294967296", true},
      {IdleGameSacrificeStrategy::ShareOfBanked, 10, "1000000", "100000", false},
      {IdleGameSacrificeStrategy::ShareOfBanked, 10, "1000000", "100001", true},
      {IdleGameSacrificeStrategy::ShareOfBanked, 10, "0", "1", true},
      {IdleGameSacrificeStrategy::ShareOfBanked, 10, "0", "0", false},
      {IdleGameSacrificeStrategy::ShareOfBanked, 0, "5", "1", true},
      {IdleGameSacrificeStrategy::ShareOfBanked, 10, big, "100000000000000000000000000000", false},
      {IdleGameSacrificeStrategy::ShareOfBanked, 10, big, "100000000000000000000000000001", true},
  };
  for (const Case& c : cases) {
    settings.idle_game_sacrifice_strategy = c.strategy;
    // The value goes into all three settings, since each of these strategies reads just its own;
    // the table then needs a single column for it.
    settings.idle_game_sacrifice_static = c.value;
    settings.idle_game_sacrifice_increasing_amount = c.value;
    settings.idle_game_sacrifice_share_pct = c.value;
    EXPECT_EQ(decide(c.current, c.sacrifice), c.expected)
        << static_cast<int>(c.strategy) << " " << c.value << " " << c.current << " " << c.sacrifice;
  }
  // With nothing banked, the increasing amount compares with its own minimum.
  settings.idle_game_sacrifice_strategy = IdleGameSacrificeStrategy::IncreasingAmount;
  // Without the separate minimum the threshold would be zero; a minimum of 0 therefore passes from
  // the first rune.
  settings.idle_game_sacrifice_increasing_min = 0;
  EXPECT_FALSE(decide("0", "0"));
  EXPECT_TRUE(decide("0", "1"));
  settings.idle_game_sacrifice_increasing_min = 10;
  // The minimum is compared strictly too: 10 is not enough, 11 is.
  EXPECT_FALSE(decide("0", "10"));
  EXPECT_TRUE(decide("0", "11"));
}

TEST_F(IdlePlan, EverySoOftenPassesOncePerPeriodAndANothingToGainCallLeavesTheGateAlone) {
  settings.idle_game_sacrifice_strategy = IdleGameSacrificeStrategy::EverySoOften;
  settings.idle_game_sacrifice_every_min = 60;
  // Nothing to gain, so the gate is not touched; had this call started the period, the next one
  // would fail.
  EXPECT_FALSE(decide("5", "0"));
  EXPECT_TRUE(decide("5", "1"));
  EXPECT_FALSE(decide("5", "1"));
  clock.advance(minutes(59));
  // A refused call must not restart the period, or the check one minute later would fail as well.
  EXPECT_FALSE(decide("5", "1"));
  clock.advance(minutes(1));
  // Exactly 60 minutes after the last pass is enough.
  EXPECT_TRUE(decide("5", "1"));
  // A period of zero lets each call through, even with the clock standing still.
  settings.idle_game_sacrifice_every_min = 0;
  EXPECT_TRUE(decide("5", "1"));
  EXPECT_TRUE(decide("5", "1"));
}

// Gives the character a built toilet with a 20-minute cycle and asks for three cycles, so a clock
// started now is due in 60 minutes.
class ToiletClock : public IdlePlan {
 protected:
  ToiletClock() {
    settings.idle_game_sacrifice_strategy = IdleGameSacrificeStrategy::ToiletCycles;
    settings.idle_game_sacrifice_toilet_cycles = 3;
    auto& toilet = idle.buildings.at(gs::IdleBuildingType::Toilet);
    // At level 0 the rule would drop the clock and answer false before looking at the cycle.
    toilet.level = 1;
    toilet.cycle_start = clock.local();
    toilet.cycle_end = clock.local() + minutes(20);
  }
  gs::IdleBuilding& toilet() { return idle.buildings.at(gs::IdleBuildingType::Toilet); }
};

TEST_F(ToiletClock, TheClockAnswersOnceItHasRunTheCyclesAndOnlyForUnchangedRunes) {
  EXPECT_FALSE(decide("100", "5"));  // starts the clock: three cycles of 20 minutes
  clock.advance(minutes(59));
  EXPECT_FALSE(decide("100", "5"));
  clock.advance(minutes(1));
  EXPECT_TRUE(decide("100", "5"));
  EXPECT_FALSE(decide("100", "5"));  // a new clock
  clock.advance(minutes(60));
  // This is the due moment of the clock started at 100 runes. It is used up by the false answer,
  // so the next call starts one from 101 instead of comparing with 100 again.
  EXPECT_FALSE(decide("101", "5"));  // the runes changed meanwhile
  EXPECT_FALSE(decide("101", "5"));  // a new clock again
  clock.advance(minutes(60));
  EXPECT_TRUE(decide("101", "5"));

  // Below 2 cycles count as one.
  settings.idle_game_sacrifice_toilet_cycles = 0;
  // The previous call used up its clock, so this one starts a new clock under the changed setting:
  // one cycle, due after 20 minutes.
  EXPECT_FALSE(decide("1", "5"));
  clock.advance(minutes(20));
  EXPECT_TRUE(decide("1", "5"));
}

TEST_F(ToiletClock, AnUnbuiltToiletDropsTheClockAndAnUnusableCycleStartsNone) {
  EXPECT_FALSE(decide("100", "5"));
  clock.advance(minutes(30));
  toilet().level = 0;
  // Drops the clock halfway through its hour.
  EXPECT_FALSE(decide("100", "5"));
  toilet().level = 1;
  EXPECT_FALSE(decide("100", "5"));  // a fresh clock, due in an hour from now
  clock.advance(minutes(30));
  // An hour after the first clock started and with the same runes, the dropped clock would have
  // answered true here. The fresh one is only halfway.
  EXPECT_FALSE(decide("100", "5"));
  clock.advance(minutes(30));
  EXPECT_TRUE(decide("100", "5"));

  // No cycle, or one that is not positive: false, and no clock starts.
  for (auto end : {std::optional(*toilet().cycle_start), std::optional<korva_sf_core::clock::LocalTime>()}) {
    // The first pass makes the end equal to the start, the second removes it.
    toilet().cycle_end = end;
    EXPECT_FALSE(decide("100", "5"));
  }
  // If either unusable cycle had started a clock, the first call below would not be the one that
  // sets the deadline.
  toilet().cycle_end = *toilet().cycle_start + minutes(20);
  settings.idle_game_sacrifice_toilet_cycles = 3;
  EXPECT_FALSE(decide("100", "5"));  // only now a clock starts
  clock.advance(minutes(60));
  EXPECT_TRUE(decide("100", "5"));

  // A deadline past the representable range stays at its end; forgetting the clock starts anew.
  settings.idle_game_sacrifice_toilet_cycles = std::numeric_limits<std::uint32_t>::max();
  // About 4.3 billion cycles of a year each lie far beyond the end of the clock's range. A wrapped
  // product could land in the past and make the rule answer true.
  toilet().cycle_end = *toilet().cycle_start + std::chrono::hours(24 * 365);
  EXPECT_FALSE(decide("100", "5"));
  clock.advance(std::chrono::hours(24 * 365 * 50));
  EXPECT_FALSE(decide("100", "5"));
  // Needed because a running clock keeps its deadline: the shorter cycle set below would not bring
  // it forward.
  forget_sacrifice_clock(kKey);
  settings.idle_game_sacrifice_toilet_cycles = 1;
  toilet().cycle_end = *toilet().cycle_start + minutes(1);
  EXPECT_FALSE(decide("100", "5"));
  clock.advance(minutes(1));
  EXPECT_TRUE(decide("100", "5"));
}

// A hold belongs to one building of one character, so the same moment is checked for another
// building and for another key.
TEST_F(IdlePlan, HoldsLastThirtyMinutesPerBuildingAndExpiredOnesAreCleared) {
  hold_building(kKey, 2, clock);
  clock.advance(minutes(29));
  EXPECT_TRUE(building_is_held(kKey, 2, clock));
  EXPECT_FALSE(building_is_held(kKey, 1, clock));
  EXPECT_FALSE(building_is_held("other|Hero", 2, clock));
  clock.advance(minutes(1));
  // 30 minutes are exactly the 1800 s of the hold, the first moment at which it no longer counts.
  EXPECT_FALSE(building_is_held(kKey, 2, clock));
  hold_building(kKey, 10, clock);
  // No time passes between the hold and its release, so only the release can explain the answer
  // below.
  release_building(kKey, 10);
  EXPECT_FALSE(building_is_held(kKey, 10, clock));
}

TEST_F(IdlePlan, TheNextActionTimeHoldsUntilItComes) {
  EXPECT_TRUE(may_act_now(kKey, clock));
  set_next_action(kKey, clock.local() + seconds(30));
  EXPECT_FALSE(may_act_now(kKey, clock));
  // Another character has no time set and may act at once.
  EXPECT_TRUE(may_act_now("other|Hero", clock));
  clock.advance(seconds(29));
  EXPECT_FALSE(may_act_now(kKey, clock));
  // The set time itself already counts as come.
  clock.advance(seconds(1));
  EXPECT_TRUE(may_act_now(kKey, clock));
}

TEST_F(IdlePlan, AfterAFailedHolderTheNextActionIsAllowedAndTheToiletRuleStartsNoClock) {
  // Still 30 seconds ahead when the lock fails, so the true answer below comes from the failure
  // and not from the time having passed.
  set_next_action(kKey, clock.local() + seconds(30));
  settings.idle_game_sacrifice_strategy = IdleGameSacrificeStrategy::ToiletCycles;
  settings.idle_game_sacrifice_toilet_cycles = 1;
  auto& toilet = idle.buildings.at(gs::IdleBuildingType::Toilet);
  toilet.level = 1;
  toilet.cycle_start = clock.local();
  toilet.cycle_end = clock.local() + minutes(1);
  fail_inside_locks_for_tests(kKey);
  EXPECT_TRUE(may_act_now(kKey, clock));
  EXPECT_FALSE(decide("1", "5"));
  // Well past the one-minute cycle with unchanged runes: a clock started by the previous call
  // would answer true now.
  clock.advance(minutes(5));
  EXPECT_FALSE(decide("1", "5"));
  hold_building(kKey, 3, clock);
  EXPECT_TRUE(building_is_held(kKey, 3, clock));
}

TEST_F(IdlePlan, AWhyLineIsLoggedOnceAnHourPerTopicEvenWhenTheFilterDropsIt) {
  {
    LogCapture logs;
    why(kKey, "saving", "saving up", false, clock);
    // Being important does not get a line past the hour its topic has already started.
    why(kKey, "saving", "saving up", true, clock);
    // A different topic has its own hour and is logged at the same moment.
    why(kKey, "cap", "the cap", true, clock);
    EXPECT_EQ(logs.messages(kPlanTarget, Level::Debug), std::vector<std::string>{"Idle game: saving up"});
    EXPECT_EQ(logs.messages(kPlanTarget, Level::Info), std::vector<std::string>{"Idle game: the cap"});
  }
  {
    // This filter lets info lines through and drops debug lines.
    LogCapture logs("info");
    why(kKey, "unclear", "quiet", false, clock);  // dropped by the filter, but the hour starts
    why(kKey, "unclear", "loud", true, clock);
    // The loud line is missing although the filter would accept it, which shows that the dropped
    // line had used the topic's hour.
    EXPECT_TRUE(logs.messages(kPlanTarget).empty());
    clock.advance(minutes(60));
    why(kKey, "unclear", "loud", true, clock);
    EXPECT_EQ(logs.messages(kPlanTarget, Level::Info), std::vector<std::string>{"Idle game: loud"});
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot::idle_game
