// The mushroom gate's reserve and limit tests with their refusal lines, the ledger's periods and counts,
// its file form and name, and a write that fails before its rename.
#include "app/bot/services/mushroom_budget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "app/records/store.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::mushroom_budget {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_testing::FakeClock;
using korva_testing::LogCapture;
using std::chrono::year;
using std::chrono::year_month_day;
using Level = korva_sf_core::log::Level;

constexpr std::string_view kKey = "https://s1.example/|Hero";
constexpr std::string_view kGate = "korva_sf_lib::bot";

// 2023-11-14 22:13:20 UTC, a Tuesday; its week began on Monday 2023-11-13.
constexpr year_month_day kToday{year(2023), std::chrono::November, std::chrono::day(14)};
constexpr year_month_day kMonday{year(2023), std::chrono::November, std::chrono::day(13)};
constexpr year_month_day kLastMonday{year(2023), std::chrono::November, std::chrono::day(6)};

class BudgetTest : public ::testing::Test {
 protected:
  BudgetTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    reset_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  ~BudgetTest() override {
    store::set_write_hook_for_tests(nullptr);
    reset_for_tests();
  }
  gs::GameState with_balance(std::uint32_t mushrooms) {
    gs::GameState s;
    s.character.mushrooms = mushrooms;
    return s;
  }
  void seed_ledger(const Ledger& l) {
    home.write("korva-sf/mushroom-budget/" + file_name(), encode_ledger(l));
  }
  // No reserve, and a limit of `amount` a period.
  void limit(config::MushroomBudgetPeriod period, std::uint32_t amount) {
    settings.min_mushrooms = 0;
    settings.mushroom_budget_enabled = true;
    settings.mushroom_budget_period = period;
    settings.mushroom_budget_amount = amount;
  }
  std::string file_name() { return ledger_path(kKey)->filename().string(); }
  std::string file() { return home.read("korva-sf/mushroom-budget/" + file_name()); }

  korva_testing::TempDir home;
  FakeClock clock;
  config::BotConfig settings = config::BotConfig::defaults();
};

TEST_F(BudgetTest, TheReserveRefusesASpendThatWouldLeaveTooLittle) {
  const struct {
    std::uint32_t balance, cost, reserve;
    bool allowed;
  } cases[] = {{30, 10, 25, false}, {30, 10, 20, true}, {5, 10, 0, false}, {10, 10, 0, true}};
  for (const auto& c : cases) {
    bot::module::forget_all_memories_for_tests();
    settings.min_mushrooms = c.reserve;
    LogCapture logs;
    EXPECT_EQ(may_spend(with_balance(c.balance), settings, kKey, c.cost, clock), c.allowed)
        << c.balance << "/" << c.cost << "/" << c.reserve;
    EXPECT_EQ(logs.messages(kGate).size(), c.allowed ? 0u : 1u);
  }
  bot::module::forget_all_memories_for_tests();
  settings.min_mushrooms = 25;
  LogCapture logs;
  EXPECT_FALSE(may_spend(with_balance(30), settings, kKey, 10, clock));
  EXPECT_EQ(
      logs.messages(kGate, Level::Info),
      std::vector<std::string>{
          "Mushrooms: a purchase of 10 was refused. Balance 30 would drop below the reserve of 25 (Settings, Mushrooms, \"Always Keep\"). Lower the reserve if you want this to go ahead."});
  // Within ten minutes a second refusal is silent, and still a refusal.
  clock.advance(std::chrono::minutes(9));
  EXPECT_FALSE(may_spend(with_balance(30), settings, kKey, 10, clock));
  EXPECT_EQ(logs.messages(kGate).size(), 1u);
  clock.advance(std::chrono::minutes(1));
  EXPECT_FALSE(may_spend(with_balance(30), settings, kKey, 10, clock));
  EXPECT_EQ(logs.messages(kGate).size(), 2u);
}

TEST_F(BudgetTest, TheDailyLimitLeavesWhatThisDayHasNotSpent) {
  limit(config::MushroomBudgetPeriod::Daily, 20);
  seed_ledger({kToday, 15, 100});
  LogCapture logs;
  EXPECT_TRUE(may_spend(with_balance(100), settings, kKey, 5, clock));
  EXPECT_TRUE(within_budget(kKey, 5, settings, clock));
  EXPECT_FALSE(within_budget(kKey, 6, settings, clock));
  EXPECT_FALSE(may_spend(with_balance(100), settings, kKey, 6, clock));
  EXPECT_EQ(
      logs.messages(kGate, Level::Info),
      std::vector<std::string>{
          "Mushrooms: a purchase of 6 was refused. The spending limit has 5 left this day (Settings, Mushrooms, \"Limit how many mushrooms may be spent\"). The balance is fine at 100; the limit is what stopped it."});
  EXPECT_FALSE(may_spend(with_balance(100), settings, kKey, 6, clock));
  EXPECT_EQ(logs.messages(kGate).size(), 1u);
  // The limit switched off lets anything through that the reserve allows.
  settings.mushroom_budget_enabled = false;
  EXPECT_TRUE(may_spend(with_balance(100), settings, kKey, 60, clock));
  EXPECT_TRUE(within_budget(kKey, 600, settings, clock));
}

TEST_F(BudgetTest, AWeeklyLedgerOfLastWeekLeavesTheWholeAmount) {
  limit(config::MushroomBudgetPeriod::Weekly, 20);
  seed_ledger({kLastMonday, 20, 100});
  EXPECT_TRUE(may_spend(with_balance(100), settings, kKey, 20, clock));
  EXPECT_FALSE(may_spend(with_balance(100), settings, kKey, 21, clock));
  reset_for_tests();
  seed_ledger({kMonday, 18, 100});
  EXPECT_FALSE(within_budget(kKey, 3, settings, clock));
}

TEST_F(BudgetTest, EveryDropOfTheBalanceCountsAndTheFileHoldsTheLedger) {
  for (std::uint32_t balance : {100u, 90u, 95u, 80u})
    record_cycle(kKey, balance, settings, clock);
  EXPECT_EQ(ledger(kKey), (Ledger{kMonday, 25, 80}));
  EXPECT_EQ(file(), R"({"period_start":"2023-11-13","spent":25,"last_balance":80})");
  EXPECT_EQ(std::filesystem::status(*ledger_path(kKey)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A new day under a daily limit starts a new count; the drop across the change counts for it.
  settings.mushroom_budget_period = config::MushroomBudgetPeriod::Daily;
  clock.advance(std::chrono::hours(2));
  record_cycle(kKey, 70, settings, clock);
  EXPECT_EQ(ledger(kKey),
            (Ledger{year_month_day{year(2023), std::chrono::November, std::chrono::day(15)}, 10, 70}));
}

// Spenders of one cycle each see what the others already spent: the spends noted as sent and the drop of
// the balance since the last count, whichever is larger; the next count takes that larger one, once.
TEST_F(BudgetTest, SpendsWithinACycleCountAtOnceAndOnlyOnceInTheNextCount) {
  limit(config::MushroomBudgetPeriod::Daily, 20);
  seed_ledger({kToday, 15, 100});
  // Asking spends nothing.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(may_spend(with_balance(100), settings, kKey, 5, clock));
  note_spent(kKey, 5, settings, clock);
  EXPECT_FALSE(may_spend(with_balance(100), settings, kKey, 1, clock));
  EXPECT_FALSE(within_budget(kKey, 1, settings, clock));

  const struct {
    std::uint32_t noted, balance_after, counted;
  } cases[] = {
      {5, 95, 5},   // noted and seen in the balance: once
      {5, 100, 5},  // a reward made up for it in the balance: the spend still counts
      {0, 96, 4},   // a spend nobody noted: the balance shows it, the gate sees it within the cycle too
      {2, 93, 7},   // more went than was noted
  };
  for (const auto& c : cases) {
    reset_for_tests();
    seed_ledger({kToday, 10, 100});
    note_spent(kKey, c.noted, settings, clock);
    EXPECT_EQ(within_budget(with_balance(c.balance_after), kKey, 10 - c.counted, settings, clock), true)
        << c.noted << "/" << c.balance_after;
    EXPECT_FALSE(within_budget(with_balance(c.balance_after), kKey, 11 - c.counted, settings, clock))
        << c.noted << "/" << c.balance_after;
    record_cycle(kKey, c.balance_after, settings, clock);
    EXPECT_EQ(ledger(kKey), (Ledger{kToday, 10 + c.counted, c.balance_after}))
        << c.noted << "/" << c.balance_after;
    // Counted into the ledger, nothing is left over for the next cycle.
    record_cycle(kKey, c.balance_after, settings, clock);
    EXPECT_EQ(ledger(kKey).spent, 10 + c.counted);
  }
}

TEST_F(BudgetTest, TheFileIsReadOnceInEitherFormAndABadOneIsMovedAsideBeforeTheWrite) {
  EXPECT_EQ(parse_ledger(R"(["2023-11-13",4,null])"), (Ledger{kMonday, 4, std::nullopt}));
  EXPECT_EQ(parse_ledger(R"({"period_start":null,"spent":0,"last_balance":7})"),
            (Ledger{std::nullopt, 0, 7}));
  for (std::string_view bad : {"", "{}", R"({"period_start":"2023-02-30","spent":1,"last_balance":1})",
                               R"({"period_start":null,"spent":-1,"last_balance":1})", R"([null,1])",
                               R"({"period_start":"2023-11-13","spent":1.5,"last_balance":1})"})
    EXPECT_EQ(parse_ledger(bad), std::nullopt) << bad;

  home.write("korva-sf/mushroom-budget/" + file_name(), "{not json");
  EXPECT_EQ(ledger(kKey), Ledger{});
  record_cycle(kKey, 50, settings, clock);
  EXPECT_EQ(home.read("korva-sf/mushroom-budget/" + file_name() + ".bad"), "{not json");
  EXPECT_EQ(file(), R"({"period_start":"2023-11-13","spent":0,"last_balance":50})");
  // Later reads come from memory, whatever the file says now.
  seed_ledger({kMonday, 3, 3});
  EXPECT_EQ(ledger(kKey), (Ledger{kMonday, 0, 50}));
}

TEST_F(BudgetTest, AFailedWriteLeavesThePreviousFileWhole) {
  record_cycle(kKey, 100, settings, clock);
  const std::string before = file();
  store::set_write_hook_for_tests([](const std::filesystem::path& temp) { std::filesystem::remove(temp); });
  record_cycle(kKey, 90, settings, clock);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(ledger(kKey).spent, 10u);
}

// The ledger is written for every cycle at a thousand characters: only a change may cost a write.
TEST_F(BudgetTest, ACycleThatChangesNothingWritesNoFile) {
  static int writes;
  writes = 0;
  store::set_write_hook_for_tests([](const std::filesystem::path&) { ++writes; });
  seed_ledger({kMonday, 3, 100});
  const struct {
    std::uint32_t balance;
    int writes;
  } cycles[] = {
      {100, 0},           // what the file already holds
      {100, 0}, {90, 1},  // a spend
      {90, 1},  {95, 2},  // a gain moves the last balance
      {95, 2},
  };
  for (const auto& c : cycles) {
    record_cycle(kKey, c.balance, settings, clock);
    EXPECT_EQ(writes, c.writes) << c.balance;
  }
  EXPECT_EQ(file(), R"({"period_start":"2023-11-13","spent":13,"last_balance":95})");

  // A new period is a change even at the same balance.
  settings.mushroom_budget_period = config::MushroomBudgetPeriod::Daily;
  record_cycle(kKey, 95, settings, clock);
  EXPECT_EQ(writes, 3);

  // A write that failed is tried again by the next cycle, though the ledger stayed as it was.
  store::set_write_hook_for_tests([](const std::filesystem::path& temp) {
    ++writes;
    std::filesystem::remove(temp);
  });
  record_cycle(kKey, 80, settings, clock);
  EXPECT_EQ(writes, 4);
  store::set_write_hook_for_tests([](const std::filesystem::path&) { ++writes; });
  record_cycle(kKey, 80, settings, clock);
  EXPECT_EQ(writes, 5);
  EXPECT_EQ(file(), R"({"period_start":"2023-11-14","spent":15,"last_balance":80})");
  record_cycle(kKey, 80, settings, clock);
  EXPECT_EQ(writes, 5);
}

TEST_F(BudgetTest, FileNamesTurnEveryOtherCharacterIntoOneUnderscore) {
  EXPECT_EQ(ledger_path("https://s1.x/ A|Zo\xc3\xab:1")->filename(), "https___s1_x__A_Zo__1.json");
  EXPECT_EQ(ledger_path("AZaz09")->parent_path().filename(), "mushroom-budget");
}

}  // namespace
}  // namespace korva_sf_lib::bot::mushroom_budget
