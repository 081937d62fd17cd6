/*
 * Checks the Underworld's planning functions without a session or a server: a test fills an
 * Underworld by hand, calls the function and compares the answer, mostly from a table of cases
 * with the expected value beside the input. Time comes from a FakeClock, so the half hour of a
 * refusal stamp and the five minutes between status reports pass by advancing it. Stamps, notices
 * and the report's throttle are kept outside the Underworld under a character key and outlast a
 * test, so the tests that read them clear them first. The status tests read the logged lines back
 * and compare whole sentences.
 */
#include "app/bot/guild/underworld/underworld_plan.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/fortress.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::underworld {
namespace {

namespace core = korva_sf_core;
using B = UnderworldBuildingType;
using R = UnderworldResourceType;
using core::gamestate::Underworld;
using korva_sf_core::log::Level;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The log target under which report() looks for the status lines; it has to equal the one
// status_report logs with, or the captured list stays empty.
constexpr std::string_view kPlanTarget = "korva_sf_lib::bot::underworld";
const std::string kKey = "http://s1.example/|Hero";

// Every building at `level` with a price, the Heart of Darkness one higher.
Underworld built(std::uint8_t level) {
  Underworld u;
  for (auto& [b, building] : u.buildings) {
    // The extra level on the Heart of Darkness keeps the other buildings raisable: built(2) gives
    // a Heart of 3 over buildings of 2. At equal levels they would be capped and the Heart alone
    // could be picked.
    building.level = b == B::HeartOfDarkness ? level + 1 : level;
    // The prices must not be zero, because a building whose silver and soul prices are both zero
    // counts as having nothing left to raise. Being equal, they also leave ties on level to
    // building order.
    building.upgrade_cost.silver = 1000;
    building.upgrade_cost.souls = 100;
  }
  return u;
}

TEST(UnderworldNames, TypedNamesMeanTheirBuildingAndNothingElse) {
  struct Case {
    std::string_view typed;
    std::optional<B> building;
  };
  // Case, spaces, underscores and hyphens make no difference, but the whole name has to match:
  // "Gold" is not completed to Gold Pit, and the added 2 in "Gold Pit 2" makes it no building.
  const Case cases[] = {
      {"Gold Pit", B::GoldPit},
      {"GOLD_PIT", B::GoldPit},
      {"goldpit", B::GoldPit},
      {"Heart of Darkness", B::HeartOfDarkness},
      {"heart-of-darkness", B::HeartOfDarkness},
      {"Gold Pit 2", std::nullopt},
      {"Gold", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_building(c.typed), c.building) << c.typed;
  // Every variant name reads back as itself.
  for (const auto& v : core::gamestate::variants_of<B>()) {
    // Walking the enum's own variants covers a newly added building without a new case here: it
    // fails until both naming directions know it.
    const auto b = static_cast<B>(v.number);
    EXPECT_EQ(building_name(b), v.name);
    EXPECT_EQ(parse_building(building_name(b)), b);
  }
  // Five names give three buildings: "Gold Pit 2" and "nonsense" are dropped, while "Keeper" and
  // "KEEPER" both stay, at the first and last place.
  EXPECT_EQ(building_indices({"Keeper", "Gold Pit 2", "gate", "KEEPER", "nonsense"}),
            (std::vector<B>{B::Keeper, B::Gate, B::Keeper}));
}

TEST(UnderworldPresets, TablesHoldTheirStepsInOrder) {
  const auto h = harvomint_steps();
  // An assertion that stops the test, because the index 80 read below would run past the end of a
  // shorter table. The indices count from 0, so a step inserted in the table shifts the
  // expectations after it.
  ASSERT_EQ(h.size(), 81u);
  EXPECT_EQ(h[0].building, B::HeartOfDarkness);
  EXPECT_EQ(h[8].building, B::TortureChamber);
  EXPECT_EQ(h[8].level, 1);
  EXPECT_EQ(h[79].building, B::GoblinPit);
  EXPECT_EQ(h[79].level, 15);
  EXPECT_EQ(h[80].building, B::GoldPit);
  EXPECT_EQ(h[80].level, 100);
  const auto q = quillbay_steps();
  ASSERT_EQ(q.size(), 50u);
  EXPECT_EQ(q[2].building, B::GoblinPit);
  EXPECT_EQ(q[2].level, 1);
  EXPECT_EQ(q[49].building, B::GladiatorTrainer);
  EXPECT_EQ(q[49].level, 8);
  EXPECT_EQ(preset_steps(config::BuildingOrder::Harvomint).size(), 81u);
  EXPECT_EQ(preset_steps(config::BuildingOrder::Quillbay).size(), 50u);
  // Even and Custom have no table, and an empty span is the answer for them, not an error.
  EXPECT_TRUE(preset_steps(config::BuildingOrder::Even).empty());
  EXPECT_TRUE(preset_steps(config::BuildingOrder::Custom).empty());
}

TEST(UnderworldPresets, PickPassesOverReachedExcludedAndCappedSteps) {
  const PresetStep steps[] = {
      {B::HeartOfDarkness, 2}, {B::Gate, 3}, {B::SoulExtractor, 5}, {B::GoldPit, 6}, {B::Keeper, 9}};
  Underworld u;
  u.buildings[B::HeartOfDarkness].level = 2;  // reached
  u.buildings[B::Gate].level = 1;             // below its step and the Heart
  u.buildings[B::SoulExtractor].level = 2;    // at the Heart's level: capped
  u.buildings[B::GoldPit].level = 1;
  // Heart at 2 has reached its step, Gate is excluded, and the Soul Extractor at 2 wants 5 but
  // already stands level with the Heart. Gold Pit at 1 is below both its step of 6 and the Heart,
  // so it is the first step left.
  EXPECT_EQ(preset_pick(u, steps, {"gate"}), B::GoldPit);
  EXPECT_EQ(preset_pick(u, steps, {}), B::Gate);
  // With these three excluded, the remaining unreached step is the capped Soul Extractor, so the
  // pick is empty rather than a building the Heart does not allow yet.
  EXPECT_EQ(preset_pick(u, steps, {"Gate", "Gold Pit", "keeper"}), std::nullopt);
  // The Heart itself is never capped.
  u.buildings[B::HeartOfDarkness].level = 1;
  EXPECT_EQ(preset_pick(u, steps, {}), B::HeartOfDarkness);
}

TEST(UnderworldRefusals, StampHoldsForThirtyMinutes) {
  // Stamps live in the module memory, which outlasts a test; without this a stamp left by an
  // earlier test could make the first check fail.
  bot::module::forget_all_memories_for_tests();
  korva_testing::FakeClock clock;
  EXPECT_FALSE(recently_refused(kKey, B::Gate, clock));
  stamp_refusal(kKey, B::Gate, clock);
  clock.advance(minutes(29));
  EXPECT_TRUE(recently_refused(kKey, B::Gate, clock));
  // A stamp belongs to one building and one character: neither the Keeper nor the same hero under
  // another key is held by it.
  EXPECT_FALSE(recently_refused(kKey, B::Keeper, clock));
  EXPECT_FALSE(recently_refused("other|Hero", B::Gate, clock));
  // 29 minutes are 1740 s and still hold. One more makes exactly 1800 s, which no longer counts as
  // younger than 1800 s.
  clock.advance(minutes(1));
  EXPECT_FALSE(recently_refused(kKey, B::Gate, clock));
  // The old stamp is gone: going back in time does not revive it.
  stamp_refusal(kKey, B::Keeper, clock);
  clear_refusal(kKey, B::Keeper);
  // The second call finds no stamp and must do nothing, so callers can clear without asking first.
  clear_refusal(kKey, B::Keeper);
  EXPECT_FALSE(recently_refused(kKey, B::Keeper, clock));
}

TEST(UnderworldAttacks, ExhaustedNeedsBothWordsInAnyCase) {
  struct Case {
    std::string text;
    bool exhausted;
  };
  // The two parts need not stand together: "no more lures for today" counts, while either part
  // alone does not.
  const Case cases[] = {
      {"No more attacks TODAY", true},
      {"you have no more lures for today", true},
      {"no more attacks", false},
      {"not today", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(attacks_exhausted(core::CoreError::server_error(c.text)), c.exhausted) << c.text;
}

TEST(UnderworldNotices, UpgradeNoticeCarriesBuildingAndLevel) {
  // Notices are kept per character outside the test, so leftovers would spoil the count of one
  // below.
  reset_notices_for_tests();
  korva_testing::FakeClock clock;
  record_upgrade_notice(kKey, B::SoulExtractor, 12, clock);
  const auto n = notices(kKey);
  ASSERT_EQ(n.size(), 1u);
  // The placeholders stay unfilled in the template; the values travel beside it as text, in this
  // order, with the level 12 as "12".
  EXPECT_EQ(n[0].template_text, "Upgrading {building} to level {level} (Underworld)");
  EXPECT_EQ(n[0].kind, "info");
  EXPECT_EQ(n[0].params, (std::vector<std::pair<std::string, std::string>>{{"building", "SoulExtractor"},
                                                                           {"level", "12"}}));
}

TEST(UnderworldEstimates, RateSinceTheLastReadingSaturatesAndStopsAtTheLimit) {
  const core::clock::LocalTime now{seconds(1'700'000'000)};
  struct Case {
    const char* what;
    R resource;
    std::uint64_t last, limit, per_hour;
    // Age of the last reading: none leaves the reading time unset, and a negative age puts the
    // reading ahead of the clock.
    std::optional<core::clock::Nanos> ago;
    std::uint64_t expected;
  };
  // Hourly: 40 + 100 × 1.5 = 190. Truncated: 35 s at 100 an hour is 0.97, so 0. Thirst counts per
  // day: 10 + 240 × 6/24 = 70. Capped: 40 + 500 = 540, cut to 100. A limit of 0 means no cap, and
  // results too large stay at the 64-bit maximum instead of wrapping round.
  const Case cases[] = {
      {"no rate", R::Souls, 40, 0, 0, hours(5), 40},
      {"no reading time", R::Souls, 40, 0, 100, std::nullopt, 40},
      {"hourly", R::Souls, 40, 0, 100, minutes(90), 190},
      {"truncated", R::Silver, 0, 0, 100, seconds(35), 0},
      {"daily for thirst", R::ThirstForAdventure, 10, 0, 240, hours(6), 70},
      {"capped", R::Souls, 40, 100, 100, hours(5), 100},
      {"reading ahead of the clock", R::Souls, 40, 0, 100, -hours(2), 40},
      {"saturating rate", R::Silver, 5, 0, UINT64_MAX, hours(100), UINT64_MAX},
      {"saturating sum", R::Silver, UINT64_MAX - 1, 0, 3600, hours(1), UINT64_MAX},
      {"saturating then capped", R::Silver, 5, 777, UINT64_MAX, hours(100), 777},
  };
  for (const auto& c : cases) {
    Underworld u;
    u.production[c.resource] = {c.last, c.limit, c.per_hour};
    if (c.ago) u.last_collectable_update = now - *c.ago;
    EXPECT_EQ(estimate(u, c.resource, now), c.expected) << c.what;
  }
}

TEST(UnderworldEstimates, BlockedReasonsInOrder) {
  struct Case {
    const char* what;
    R resource;
    std::uint8_t producer_level;
    bool upgrading;
    std::uint64_t souls, souls_limit;
    std::optional<std::string_view> reason;
  };
  constexpr std::string_view kNotBuilt = "the producing building is not built yet";
  constexpr std::string_view kUpgrading = "the producing building is being upgraded";
  constexpr std::string_view kFull = "the soul store is full";
  // The rows fix the order of the tests: not built, then upgrading, then full. From level 25 the
  // Gold Pit still hands out silver while it is being upgraded, at 24 it does not, and Thirst for
  // Adventure has no such exception even at 30. A soul limit of 0 means there is none.
  const Case cases[] = {
      {"not built beats upgrading", R::Souls, 0, true, 10, 10, kNotBuilt},
      {"upgrading beats full", R::Souls, 3, true, 10, 10, kUpgrading},
      {"full", R::Souls, 3, false, 10, 10, kFull},
      {"no limit is never full", R::Souls, 3, false, 10, 0, std::nullopt},
      {"below the limit", R::Souls, 3, false, 9, 10, std::nullopt},
      {"gold pit 24 upgrading", R::Silver, 24, true, 0, 0, kUpgrading},
      {"gold pit 25 upgrading", R::Silver, 25, true, 0, 0, std::nullopt},
      {"gold is never full", R::Silver, 3, false, 10, 10, std::nullopt},
      {"thirst upgrading", R::ThirstForAdventure, 30, true, 0, 0, kUpgrading},
      {"thirst not built", R::ThirstForAdventure, 0, false, 0, 0, kNotBuilt},
  };
  for (const auto& c : cases) {
    Underworld u;
    const B producer = producing_building(c.resource);
    u.buildings[producer].level = c.producer_level;
    if (c.upgrading) u.upgrade_building = producer;
    u.souls_current = c.souls;
    u.souls_limit = c.souls_limit;
    EXPECT_EQ(blocked_reason(u, c.resource), c.reason) << c.what;
  }
  // Another building's upgrade blocks nothing.
  Underworld u = built(3);
  u.upgrade_building = B::Gate;
  EXPECT_EQ(blocked_reason(u, R::Souls), std::nullopt);
}

class UnderworldStatus : public ::testing::Test {
 protected:
  // The report's five-minute throttle is kept per character in this memory, so without the reset
  // the next test's first report would come back empty.
  void SetUp() override { bot::module::forget_all_memories_for_tests(); }

  // A new capture for each call makes the result hold the lines of this one report. It has to
  // exist before status_report runs.
  std::vector<std::string> report(const Underworld& u, std::uint64_t spendable, std::uint64_t silver) {
    korva_testing::LogCapture logs;
    status_report(u, settings, spendable, silver, kKey, clock, clock.local());
    return logs.messages(kPlanTarget, Level::Info);
  }

  korva_testing::FakeClock clock;
  config::BotConfig settings = config::BotConfig::defaults();
};

TEST_F(UnderworldStatus, ReportsUpgradeStoresAndTheNextBuilding) {
  settings.underworld_building_order = config::BuildingOrder::Even;
  settings.auto_underworld_gather_tfa = false;
  Underworld u = built(4);
  // At 6 the Gold Pit stands above the Heart's 5, so Even leaves it out and names Gate, first in
  // building order among those at level 4.
  u.buildings[B::GoldPit].level = 6;
  u.upgrade_building = B::GoldPit;
  u.upgrade_finish = clock.local() + hours(3) + minutes(7) + seconds(59);
  u.last_collectable_update = clock.local() - hours(2);
  // Silver is shown as gold, 100 to one: 12345 + 2 h × 10000 = 32345 reads as 323, and the limit
  // of 500000 as 5000. Souls: 50 + 2 × 20 = 90.
  u.production[R::Silver] = {12345, 500000, 10000};
  u.production[R::Souls] = {50, 1000, 20};
  u.production[R::ThirstForAdventure] = {7, 0, 0};
  u.souls_current = 40;
  // The 59 seconds of the time left are cut, giving 3h 7m. Gate costs 100 souls and 1000 silver,
  // so with 40 and 400 at hand 60 and 600 are missing.
  EXPECT_EQ(
      report(u, 400, 900),
      (std::vector<std::string>{
          "Underworld: upgrading GoldPit, 3h 7m left. No other building can be started until it finishes, and the resource it produces cannot be collected while it is being built.",
          "Underworld: Gold (Gold Pit): about 323 ready (server last said 123, capacity 5000) [the producing building is being upgraded]",
          "Underworld: Souls: about 90 ready (server last said 50, capacity 1000)",
          "Underworld: Thirst for Adventure: about 7 ready (server last said 7, capacity 0) [collection switched off in settings]",
          "Underworld: saving for Gate: still needs 60 souls (have 40), 600 silver (spendable 400).",
      }));
  // Throttled: nothing within five minutes, the report again after them.
  clock.advance(minutes(4));
  EXPECT_TRUE(report(u, 400, 900).empty());
  // Exactly five minutes after the first report the next one is due; the finish time now lies in
  // the past, which changes the first line.
  clock.advance(minutes(1));
  u.upgrade_finish = clock.local() - minutes(1);
  settings.save_money = true;
  const auto lines = report(u, 400, 900);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Underworld: GoldPit has finished upgrading: collecting it on this cycle.");
  // With Save Money on, the line also tells what is held back: 900 silver owned less 400 spendable
  // is 500.
  EXPECT_EQ(
      lines[4],
      "Underworld: saving for Gate: still needs 60 souls (have 40), 600 silver (spendable 400) (Save Money is holding back 500 of your 900 silver).");
}

TEST_F(UnderworldStatus, NextBuildingByOrder) {
  struct Case {
    const char* what;
    config::BuildingOrder order;
    std::vector<std::string> custom, exclude;
    std::uint64_t souls, spendable, silver;
    bool save_money;
    std::string last;
  };
  const Case cases[] = {
      {"even, lowest level first in building order",
       config::BuildingOrder::Even,
       {},
       {},
       100,
       1000,
       1000,
       false,
       "Underworld: next up is Gate, and it is affordable now."},
      {"even skips the excluded",
       config::BuildingOrder::Even,
       {},
       {"Gate"},
       100,
       1000,
       1000,
       false,
       "Underworld: next up is GoldPit, and it is affordable now."},
      {"custom takes its first usable name",
       config::BuildingOrder::Custom,
       {"Gold Pit 2", "keeper", "gate"},
       {},
       100,
       1000,
       1000,
       false,
       "Underworld: next up is Keeper, and it is affordable now."},
      {"custom of excluded names falls to even",
       config::BuildingOrder::Custom,
       {"keeper"},
       {"KEEPER"},
       100,
       1000,
       1000,
       false,
       "Underworld: next up is Gate, and it is affordable now."},
      {"preset",
       config::BuildingOrder::Quillbay,
       {},
       {},
       100,
       1000,
       1000,
       false,
       "Underworld: next up is SoulExtractor, and it is affordable now."},
      {"silver only short, nothing held back",
       config::BuildingOrder::Even,
       {},
       {},
       100,
       999,
       999,
       true,
       "Underworld: saving for Gate: still needs 1 silver (spendable 999)."},
  };
  for (const auto& c : cases) {
    // Every case needs a first report of its own, since the clock stands still and the throttle
    // would silence all but the first.
    bot::module::forget_all_memories_for_tests();
    settings.underworld_building_order = c.order;
    settings.underworld_custom_order = c.custom;
    settings.underworld_exclude = c.exclude;
    settings.save_money = c.save_money;
    // Heart 3, the others 2, each at 1000 silver and 100 souls: the cases with exactly that much
    // can just pay. With 999 silver one is missing, the souls go unmentioned, and nothing is
    // reported as held back because spendable equals owned.
    Underworld u = built(2);
    u.souls_current = c.souls;
    const auto lines = report(u, c.spendable, c.silver);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(), c.last) << c.what;
  }
}

TEST_F(UnderworldStatus, NothingLeftOnlyWhenEvenFindsNothingToo) {
  settings.underworld_building_order = config::BuildingOrder::Quillbay;
  // Every preset step reached, yet the Even choice still finds a building.
  Underworld u = built(20);
  u.souls_current = 500;
  auto lines = report(u, 5000, 5000);
  EXPECT_EQ(lines.back(), "Underworld: next up is Gate, and it is affordable now.");
  // With every price zero there is nothing to raise at all.
  for (auto& [b, building] : u.buildings)
    building.upgrade_cost = {};
  // The clock has not moved since the report above, so the throttle has to be forgotten for a
  // second one.
  bot::module::forget_all_memories_for_tests();
  lines = report(u, 5000, 5000);
  EXPECT_EQ(lines.back(), "Underworld: nothing left to upgrade in the configured order.");
  EXPECT_EQ(lines[0], "Underworld: no upgrade in progress.");
}

}  // namespace
}  // namespace korva_sf_lib::bot::underworld
