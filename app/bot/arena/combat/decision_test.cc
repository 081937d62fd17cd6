/*
 * Pins the wording of the decision texts and the behaviour of the per-character decision store.
 * The text tests compare whole sentences, so a change of wording has to be made here too. The
 * store tests share a fixture that starts from empty process-wide memories and a fake clock, which
 * lets them step over the 180 s watch span without waiting.
 */
#include "app/bot/arena/combat/decision.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/module/memory.h"
#include "app/records/keyed_table.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::combat {
namespace {

using korva_testing::FakeClock;
using korva_testing::TempDir;
using scrapbook::CandidateSource;
using scrapbook::TargetCandidate;
using namespace std::chrono_literals;

// Each row switches on one more fallback than the last, and several rows carry a weaker reason as
// well to prove the order: the first has two missing items and a rank gain of 3 but is explained
// by the favourite flag.
TEST(ReasonText, Table) {
  auto cand = [](CandidateSource source, std::uint64_t missing, std::uint32_t gain, bool fav) {
    TargetCandidate c;
    c.name = "Zed";
    c.source = source;
    c.missing = missing;
    c.rank_gain = gain;
    c.favourite = fav;
    return c;
  };
  struct Case {
    TargetCandidate c;
    bool xp;
    double p;
    std::string want;
  };
  // The last three rows share a missing count and rank gain of 0. Only an Arena source with XP
  // fights remaining gets the XP sentence; a Pool source, or an Arena source with none remaining,
  // falls through to the last text.
  const std::vector<Case> cases = {
      {cand(CandidateSource::Pool, 2, 3, true), true, 0.634, "Zed is on the favourites list: 63% to win."},
      {cand(CandidateSource::Pool, 1, 3, false), true, 0.999,
       "Zed is carrying one item we do not own. 100% to win."},
      {cand(CandidateSource::Pool, 3, 0, false), false, 0.125,
       "Zed is carrying 3 items we do not own: 12% to win."},  // 12.5 rounds to even
      {cand(CandidateSource::HallOfFame, 0, 4, false), true, 0.5,
       "Zed sits 4 place(s) above us in the Hall of Fame. 50% to win."},
      {cand(CandidateSource::Arena, 0, 0, false), true, 0.7,
       "Nobody is carrying anything new, so this one is for the daily XP. 70% to win."},
      {cand(CandidateSource::Pool, 0, 0, false), true, 0.7,
       "Nothing to collect and no ground to gain, but the cooldown expires either way. 70% to win."},
      {cand(CandidateSource::Arena, 0, 0, false), false, 0.7,
       "Nothing to collect and no ground to gain, but the cooldown expires either way. 70% to win."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reason_text(c.c, c.xp, c.p), c.want);
}

TEST(ReasonText, FixedTexts) {
  EXPECT_EQ(away_reason("a quest"), "On a quest. This server allows one thing at a time, so the arena" +
                                        std::string(18, ' ') + "has to wait until the character is back.");
  EXPECT_EQ(xp_first_reason(3),
            "3 of the 10 daily XP fights are still free. Not spending a mushroom until they are used.");
  // The calibrated text is checked as this plain one plus a suffix, so the first part must stay
  // the same whether calibration is on or off.
  const std::string plain =
      "None of the 7 candidates clears the 60% minimum, and a mushroom is too expensive to gamble. The next free fight will take the best of them anyway.";
  EXPECT_EQ(nobody_worth_mushroom_reason(7, 60, false), plain);
  EXPECT_EQ(
      nobody_worth_mushroom_reason(7, 60, true),
      plain +
          " The minimum is measured against the corrected win chance, which the fight calibration makes more cautious than the simulator's own figure; lower the minimum or switch the calibration off to compare.");
  EXPECT_EQ(kReasonTenDone, "All 10 daily XP fights are done and \"stop after 10 fights\" is on.");
}

// Decisions and pools live in process-wide registries, so both are cleared before and after each
// test; otherwise keys such as "s|A", which several tests use, would carry values over.
class Decisions : public ::testing::Test {
 protected:
  // The extra 700 ms make the start time fall between two seconds, so the test of `at` can tell
  // flooring from rounding up.
  Decisions() : clock(FakeClock::UtcTime(1'700'000'000s + 700ms)) {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    scrapbook_cache::clear_registry_for_tests();
    bot::module::forget_all_memories_for_tests();
  }
  // Runs before the members are destroyed, so the registries are emptied while the temporary
  // directory still exists.
  ~Decisions() override {
    bot::module::forget_all_memories_for_tests();
    scrapbook_cache::clear_registry_for_tests();
  }
  TempDir dir;
  FakeClock clock;
};

TEST_F(Decisions, SimpleDecisionHasFixedWeightsAndThePoolSize) {
  // Two players go into the pool of "s|A" before anything is decided; the stored decision should
  // later report them as a pool size of 2.
  scrapbook_cache::access(
      "s|A",
      [](scrapbook_cache::ScrapbookCache& c) {
        scrapbook_cache::upsert_player(c, "Bob", 10, {}, 0, 0, std::nullopt, 1);
        scrapbook_cache::upsert_player(c, "Cid", 10, {}, 0, 0, std::nullopt, 1);
      },
      clock);
  // A filled pool alone makes no decision. This read also stamps the character as watched, but
  // leaves the decision empty.
  EXPECT_EQ(decision_for_view("s|A", clock), std::nullopt);
  record_simple_decision("s|A", "waiting", kReasonFreeSpent, 42, clock);
  const auto d = decision_for_view("s|A", clock);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->at, 1'700'000'000);
  EXPECT_EQ(d->outcome, "waiting");
  EXPECT_EQ(d->reason, kReasonFreeSpent);
  EXPECT_EQ(d->weight_item, 100);
  EXPECT_EQ(d->weight_xp, 60);
  EXPECT_EQ(d->weight_rank, 25);
  EXPECT_EQ(d->pool_size, 2u);
  EXPECT_EQ(d->cooldown_until, 42);
  EXPECT_TRUE(d->candidates.empty());
  EXPECT_TRUE(d->order.empty());
  EXPECT_EQ(d->considered, 0u);
  EXPECT_FALSE(d->last_target);
  EXPECT_FALSE(d->last_won);
  // Memory is separate per key: what was recorded for "s|A" must not show under "s|B".
  EXPECT_EQ(decision_for_view("s|B", clock), std::nullopt);
}

// The second store under the same key wins; no list of earlier decisions is kept.
TEST_F(Decisions, StoreReplacesTheAccountsDecision) {
  CombatDecision a;
  a.outcome = "planned";
  store_decision("s|A", a);
  a.outcome = "fight";
  store_decision("s|A", a);
  EXPECT_EQ(decision_for_view("s|A", clock)->outcome, "fight");
}

TEST_F(Decisions, WatchedFor180SecondsAfterTheLastRead) {
  EXPECT_FALSE(preview_watched("s|A", clock));
  // An app asking every 150 s stays watched.
  for (int i = 0; i < 4; ++i) {
    // The result is not needed here, only the stamp that the read leaves. Four rounds of 150 s
    // make 600 s in all, far beyond the span, yet each check sees a stamp just 150 s old.
    decision_for_view("s|A", clock);
    clock.advance(150s);
    EXPECT_TRUE(preview_watched("s|A", clock));
  }
  EXPECT_FALSE(preview_watched("s|B", clock));
  // Every 200 s: not watched when the run looks just before the next read.
  decision_for_view("s|A", clock);
  clock.advance(179s);
  EXPECT_TRUE(preview_watched("s|A", clock));
  // 179 s and 21 s add up to 200 s since the last read, which is past the span. The checks between
  // did not renew the stamp, since preview_watched only reads it.
  clock.advance(21s);
  EXPECT_FALSE(preview_watched("s|A", clock));
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
