// The module's memories, the merchant choices and the theme names.
#include "app/bot/dungeons/legendary_dungeon/memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/bot/module/memory.h"
#include "core/gamestate/legendary_dungeon.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::legendary_dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
using gs::DungeonEffectType;
using T = DungeonEffectType;

// The memories belong to the process and the tests reuse keys such as "a", so they are cleared
// before and after each test; otherwise the totals would depend on the order in which tests run.
class LdMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { bot::module::forget_all_memories_for_tests(); }
  void TearDown() override { bot::module::forget_all_memories_for_tests(); }
};

// `strength` has no influence on either choice, so the tests use it as a mark to tell offers of
// the same kind apart.
gs::MerchantOffer offer(DungeonEffectType typ, std::uint32_t keys, std::uint32_t strength = 0) {
  return gs::MerchantOffer{.typ = typ, .max_uses = 1, .strength = strength, .keys = keys};
}

TEST(MerchantTest, BlessingChoice) {
  struct Case {
    const char* what;
    std::vector<gs::MerchantOffer> offers;
    std::uint32_t hp_share, keys, keep_keys;
    std::uint8_t blessings;
    // An index rather than an offer, so that two equal blessings can be told apart; none means
    // that nothing may be bought.
    std::optional<std::size_t> chosen;  // index into offers
  };
  // The first two cases differ only in the reserve. From 5 keys the offers leave 3 and 2: both
  // satisfy a reserve of 2, where preference 90 beats 80, and neither satisfies 4. The elixir
  // cases sit on both sides of its two limits, 50 % for ignoring the reserve and 70 % for the
  // higher rank.
  const Case cases[] = {
      {"both keep the reserve, the higher preference wins",
       {offer(T::EscapeAssistant, 2), offer(T::RoadToRecovery, 3)},
       80,
       5,
       2,
       0,
       1},
      {"neither keeps a reserve of 4",
       {offer(T::EscapeAssistant, 2), offer(T::RoadToRecovery, 3)},
       80,
       5,
       4,
       0,
       std::nullopt},
      {"elixir at 50 % ignores the reserve",
       {offer(T::ElixirOfLife, 3), offer(T::RoadToRecovery, 3)},
       50,
       3,
       5,
       0,
       0},
      {"elixir at 51 % keeps to it", {offer(T::ElixirOfLife, 3)}, 51, 3, 5, 0, std::nullopt},
      {"elixir at 71 % ranks 40", {offer(T::ElixirOfLife, 1), offer(T::DisarmTraps, 1)}, 71, 9, 1, 0, 1},
      {"elixir at 70 % ranks 95", {offer(T::ElixirOfLife, 1), offer(T::RoadToRecovery, 1)}, 70, 9, 1, 0, 0},
      {"elixir still needs its price", {offer(T::ElixirOfLife, 4)}, 10, 3, 0, 0, std::nullopt},
      {"equal preferences: the later one",
       {offer(T::LockPick, 1, 5), offer(T::LockPick, 1, 9)},
       80,
       9,
       0,
       0,
       1},
      {"a free offer below the reserve", {offer(T::Raider, 0)}, 80, 1, 5, 0, 0},
      {"three blessings held", {offer(T::RoadToRecovery, 0)}, 80, 9, 0, 3, std::nullopt},
      {"no offers", {}, 80, 9, 0, 0, std::nullopt},
      {"curses and unknown effects are never bought",
       {offer(T::GoldRushHangover, 0), offer(T::Unknown, 0)},
       80,
       9,
       0,
       0,
       std::nullopt},
      {"too dear", {offer(T::KeyMoment, 10)}, 80, 9, 0, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    auto chosen = pick_blessing_offer(c.offers, c.hp_share, c.keys, c.keep_keys, c.blessings);
    // Has to end the test on a mismatch, because the checks below dereference `c.chosen` whenever
    // an offer came back.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.what;
    if (chosen) {
      EXPECT_EQ(chosen->typ, c.offers[*c.chosen].typ) << c.what;
      EXPECT_EQ(chosen->strength, c.offers[*c.chosen].strength) << c.what;
      EXPECT_EQ(chosen->keys, c.offers[*c.chosen].keys) << c.what;
    }
  }
}

TEST(MerchantTest, CurseChoice) {
  struct Case {
    std::vector<gs::MerchantOffer> offers;
    std::optional<std::uint32_t> chosen_strength;
  };
  // The first case puts both rules together: the `GoldRushHangover` offers win over the `HardLock`
  // before them, and the later of the two, strength 3, is taken. The third shows that the kind
  // counts for more than the position, since the `HardLock` comes last and still loses. The fourth
  // offers other curses and a blessing, none of which is wanted.
  const Case cases[] = {
      {{offer(T::HardLock, 9, 1), offer(T::GoldRushHangover, 9, 2), offer(T::GoldRushHangover, 9, 3)}, 3},
      {{offer(T::HardLock, 0, 1), offer(T::HardLock, 0, 2)}, 2},
      {{offer(T::GoldRushHangover, 0, 1), offer(T::HardLock, 0, 2)}, 1},
      {{offer(T::Poisoned, 0, 1), offer(T::BrokenArmor, 0, 2), offer(T::RoadToRecovery, 0, 3)}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto chosen = pick_curse_offer(c.offers);
    ASSERT_EQ(chosen.has_value(), c.chosen_strength.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->strength, *c.chosen_strength);
    }
  }
}

TEST_F(LdMemoryTest, SpendAndBoughtLifeLastUntilTheRunIsForgotten) {
  EXPECT_EQ(revive_mushrooms_used("a"), 0u);
  add_revive_mushrooms("a", 3);
  add_revive_mushrooms("a", 4);
  // A second character, to show that neither the adding nor the forgetting for "a" touches its
  // total.
  add_revive_mushrooms("b", 1);
  add_bought_life("a");
  add_bought_life("a");
  EXPECT_EQ(revive_mushrooms_used("a"), 7u);
  // Two purchases of 20 percentage points each.
  EXPECT_EQ(bought_life("a"), 40u);
  forget_run_spend("a");
  EXPECT_EQ(revive_mushrooms_used("a"), 0u);
  EXPECT_EQ(bought_life("a"), 0u);
  EXPECT_EQ(revive_mushrooms_used("b"), 1u);
  // "b" already holds 1, so a plain 32-bit sum would wrap round to 0.
  add_revive_mushrooms("b", 0xffffffffu);
  EXPECT_EQ(revive_mushrooms_used("b"), 0xffffffffu);  // saturates
}

TEST_F(LdMemoryTest, TheProgressMemoAndItsHold) {
  korva_testing::FakeClock clock;
  EXPECT_FALSE(progress_memo("a"));
  remember_progress("a", "Room(Encounter)", 2, 5);
  // Storing progress alone does not create a hold.
  EXPECT_EQ(progress_memo("a"), (LdProgressMemo{"Room(Encounter)", 2, 5, std::nullopt}));
  hold_off("a", clock);
  const auto held = progress_memo("a");
  ASSERT_TRUE(held);
  // The fake clock stands still between the calls, so the end of the hold can be compared exactly.
  EXPECT_EQ(held->hold_until, clock.monotonic() + std::chrono::seconds(900));
  // `hold_off` replaced the memo, so the state, count and step stored above are gone.
  EXPECT_FALSE(held->state);
  EXPECT_EQ(held->count, 0u);
  EXPECT_EQ(held->step, 0u);
  // The reverse direction: new progress overwrites the three values but leaves the running hold
  // alone, so a later push cannot shorten or lift it.
  remember_progress("a", std::nullopt, 1, 9);  // the hold stays
  EXPECT_EQ(progress_memo("a")->hold_until, held->hold_until);
  EXPECT_EQ(progress_memo("a")->step, 9u);
  // Neither call for "a" created a memo for another key.
  EXPECT_FALSE(progress_memo("b"));
}

TEST_F(LdMemoryTest, TheUnknownThemeIsWarnedOncePerCharacter) {
  korva_testing::LogCapture logs;
  warn_unknown_theme("s1|A");
  warn_unknown_theme("s1|A");
  // The flag is kept per key, so the second character gets a warning of its own. Three calls
  // therefore give two lines.
  warn_unknown_theme("s1|B");
  const auto lines = logs.messages("korva_sf_lib::bot::legendary_dungeon", korva_sf_core::log::Level::Warn);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      "The legendary dungeon is running and its theme is one this version does not know. Entering needs the theme, so the dungeon is left alone until this build learns it. Everything else carries on as normal.");
}

TEST(ThemeNameTest, NamesByTheme) {
  using Theme = gs::LegendaryDungeonTheme;
  EXPECT_EQ(theme_name(Theme::DiabolicalCompanyParty), "DiabolicalCompanyParty");
  EXPECT_EQ(theme_name(Theme::MassiveWinterSpectacle), "MassiveWinterSpectacle");
  EXPECT_EQ(theme_name(Theme::VileVacation), "VileVacation");
  // `Unknown` is a theme with a name of its own, while the missing theme below yields an empty
  // text; callers can tell the two apart by the result.
  EXPECT_EQ(theme_name(Theme::Unknown), "Unknown");
  EXPECT_EQ(theme_name(std::nullopt), "");
}

}  // namespace
}  // namespace korva_sf_lib::bot::legendary_dungeon
