// The Mount module: when it buys, which mount, the silver and mushroom reserves, the mushroom budget, the
// spend-intent line and the 6-hour pause after an attempt.
#include "app/bot/upkeep/mount.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/bot/module/memory.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::mount {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
using bot::testing::request;
using gs::Mount;
using korva_sf_core::log::Level;

// The text the session is expected to send for a purchase of this mount, so tests can compare it
// with what sent() returns.
std::string buy(Mount m) {
  return request(command::BuyMount{.mount = m});
}

// Runs the Mount module on a rich character with no mushroom reserve who wants a Horse. Module
// memories outlive a test because they last as long as the process, so they are cleared on both
// ends; otherwise one test's attempt would pause purchases in the next.
class MountRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  MountRun() : UpkeepRun("korva_sf_lib::bot::mount", &mount::run) {
    bot::module::forget_all_memories_for_tests();
    f.clock->set_utc(korva_testing::utc_date(2026, 12, 15, 10, 0, 0));
    state.character.silver = 100'000;
    state.character.mushrooms = 100;
    f.settings.mount_type = Mount::Horse;
    f.settings.min_mushrooms = 0;
  }
  ~MountRun() override { bot::module::forget_all_memories_for_tests(); }
  // Runs with a fresh attempt table and spending count, so each case stands alone.
  std::vector<std::string> bought() {
    bot::module::forget_all_memories_for_tests();
    mushroom_budget::reset_for_tests();
    // sent() holds everything since the start of the test, so only what this run added is
    // returned.
    const std::size_t before = sent().size();
    EXPECT_TRUE(run());
    const auto all = sent();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

// A mount is replaced when it is missing or its end time has been reached. An end time equal to
// the present moment already counts as run out, while a mount without an end time is kept.
TEST_F(MountRun, OnlyAMissingOrRunOutMountIsReplaced) {
  const auto now = f.clock->local();
  state.character.mount = Mount::Horse;
  state.character.mount_end = now + std::chrono::hours(1);
  EXPECT_TRUE(bought().empty());
  state.character.mount_end.reset();  // no end time: still active
  EXPECT_TRUE(bought().empty());
  state.character.mount_end = now;
  EXPECT_EQ(bought(), std::vector<std::string>{buy(Mount::Horse)});
  state.character.mount.reset();
  EXPECT_EQ(bought(), std::vector<std::string>{buy(Mount::Horse)});
}

// Each row gives the wanted mount, the switches, the purse and the mount that ran out, then the
// expected purchase. The rows bracket the prices: the Dragon is bought with 26 mushrooms but not
// with 24, and the Tiger with 1,000 silver and 1 mushroom but not with 999 silver. With 999 silver
// and 24 mushrooms both are out of reach, so the choice falls to the Horse. A Tiger that ran out
// is not followed by a Horse, even with plenty of silver.
TEST_F(MountRun, TheCandidatesAndWhatPaysForThem) {
  struct Case {
    Mount wanted;
    bool lower, mushrooms_on;
    std::uint64_t silver;
    std::uint32_t mushrooms, min_mush_mount;
    std::optional<Mount> expired;
    std::optional<Mount> bought;
  };
  const std::vector<Case> cases{
      {Mount::Dragon, true, false, 100'000, 100, 0, std::nullopt, Mount::Horse},
      {Mount::Horse, false, false, 450, 0, 0, std::nullopt, std::nullopt},
      {Mount::Horse, true, false, 450, 0, 0, std::nullopt, Mount::Cow},
      {Mount::Horse, true, false, 100'000, 0, 0, Mount::Tiger, std::nullopt},
      {Mount::Dragon, false, true, 0, 26, 5, std::nullopt, std::nullopt},
      {Mount::Dragon, false, true, 0, 26, 0, std::nullopt, Mount::Dragon},
      {Mount::Dragon, false, true, 0, 24, 0, std::nullopt, std::nullopt},
      {Mount::Dragon, true, true, 999, 24, 0, std::nullopt, Mount::Horse},
      {Mount::Tiger, false, true, 1'000, 1, 0, std::nullopt, Mount::Tiger},
      {Mount::Tiger, false, true, 999, 1, 0, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    f.settings.mount_type = c.wanted;
    f.settings.auto_mount_buy_lower = c.lower;
    f.settings.use_mushrooms_mount = c.mushrooms_on;
    f.settings.min_mush_mount = c.min_mush_mount;
    state.character.silver = c.silver;
    state.character.mushrooms = c.mushrooms;
    state.character.mount = c.expired;
    // One minute in the past, so a mount given in the row has run out and is open to replacement.
    state.character.mount_end = f.clock->local() - std::chrono::minutes(1);
    const auto got = bought();
    EXPECT_EQ(got, c.bought ? std::vector<std::string>{buy(*c.bought)} : std::vector<std::string>{})
        << "case " << i;
  }
}

// The Dragon costs 25 mushrooms, so buying it from 40 leaves 15, which is under the general
// reserve of 20 until mounts are excluded from that reserve.
TEST_F(MountRun, TheReservesAndTheBudget) {
  f.settings.mount_type = Mount::Dragon;
  f.settings.use_mushrooms_mount = true;
  f.settings.auto_mount_buy_lower = false;
  state.character.mushrooms = 40;
  f.settings.min_mushrooms = 20;  // raises the mount's own reserve of 0
  EXPECT_TRUE(bought().empty());
  f.settings.exclude_mount_from_save_mushrooms = true;
  EXPECT_EQ(bought().size(), 1u);

  // A budget equal to the price is enough and one mushroom less is not. The purchase made just
  // above does not count, because bought() resets the spending first.
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_amount = 24;
  EXPECT_TRUE(bought().empty());
  f.settings.mushroom_budget_amount = 25;
  EXPECT_EQ(bought().size(), 1u);
  f.settings.mushroom_budget_enabled = false;

  f.settings.mount_type = Mount::Horse;
  f.settings.save_money = true;
  f.settings.min_gold = 999;  // 99,900 silver kept back
  // Only 499 silver is left above the reserve, which does not pay for a Horse. Excluding mounts
  // from the reserve frees the whole 100,399.
  state.character.silver = 100'399;
  EXPECT_TRUE(bought().empty());
  f.settings.exclude_mount_from_save = true;
  EXPECT_EQ(bought().size(), 1u);
}

// A mushroom mount is a spend the gate granted: the session takes its charge as asked for, and it counts
// against the spending limit at once.
TEST_F(MountRun, AMushroomMountIsAGrantedSpend) {
  f.settings.mount_type = Mount::Tiger;
  f.settings.use_mushrooms_mount = true;
  f.answer("resources:0/99/100000/0/0/0/0/0/0/0/0/0/0/0/0/0/0");
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{buy(Mount::Tiger)});
  EXPECT_TRUE(logs.messages("korva_sf_core::session", Level::Warn).empty());
  EXPECT_FALSE(korva_sf_core::session::mushroom_guard().remaining("hero", "BuyMount"));
  // With a limit of 1, a further mushroom fits only if the Tiger's was not counted. The refusal
  // shows that it was, although the budget was still switched off when the mount was bought.
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_amount = 1;
  EXPECT_FALSE(mushroom_budget::within_budget(f.key(), 1, f.settings, *f.clock));
}

// The intent line appears even though the game refuses the purchase, and the refused purchase
// still starts the pause. One second before the six hours are over nothing is sent; at exactly six
// hours the next request goes out.
TEST_F(MountRun, AMushroomMountWritesTheSpendIntentAndAnyAttemptPausesSixHours) {
  f.settings.mount_type = Mount::Dragon;
  f.settings.use_mushrooms_mount = true;
  f.settings.min_mush_mount = 3;
  f.answer("error:not enough mushrooms");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(sent(), std::vector<std::string>{buy(Mount::Dragon)});
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::diag", Level::Info),
      std::vector<std::string>{
          "[SPEND mushrooms] module=mount amount=25 balance=100->? reserve=3 reason=buy_mount (intent)"});
  f.clock->advance(std::chrono::hours(6) - std::chrono::seconds(1));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
  f.clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u);
}

// A run that finds nothing affordable must not start the pause. The second run follows with no
// time passed and still buys the Horse.
TEST_F(MountRun, NothingBoughtRecordsNoAttempt) {
  state.character.silver = 10;
  ASSERT_TRUE(run());
  state.character.silver = 1'000;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{buy(Mount::Horse)});
  EXPECT_TRUE(logs.messages("korva_sf_lib::bot::diag").empty());  // silver mounts spend no mushrooms
}

}  // namespace
}  // namespace korva_sf_lib::bot::mount
