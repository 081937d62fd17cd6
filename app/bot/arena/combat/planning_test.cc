/*
 * Pins down the planning rules at their edges: the tenth XP fight, the goal order for each kind of
 * setting, the candidate tiers and sort, the rounding of local times, and how long a search memo
 * blocks. The ordering tests need no state and build their rows with a small helper. The time and
 * memo tests run on a fake clock that moves only when told to, so a limit can be checked one
 * second or one nanosecond to either side.
 */
#include "app/bot/arena/combat/planning.h"

#include <gtest/gtest.h>

#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::bot::combat {
namespace {

using config::ArenaMode;
using config::ArenaTarget;
using korva_testing::FakeClock;
using scrapbook::CandidateSource;
using scrapbook::TargetCandidate;
using namespace std::chrono_literals;

// 9 done is the last count that leaves an XP fight, and 10 the first that does not. Auto arena off
// or mode None closes them even at 0 done.
TEST(XpFights, RemainAndLeft) {
  auto s = config::BotConfig::defaults();
  EXPECT_TRUE(xp_fights_remain(s, true, 9));
  EXPECT_FALSE(xp_fights_remain(s, true, 10));
  EXPECT_FALSE(xp_fights_remain(s, false, 0));
  s.arena_mode = ArenaMode::None;
  EXPECT_FALSE(xp_fights_remain(s, true, 0));
  EXPECT_EQ(xp_fights_left(0), 10u);
  EXPECT_EQ(xp_fights_left(9), 1u);
  EXPECT_EQ(xp_fights_left(10), 0u);
  // A count past the limit must stay at 0 and not wrap around.
  EXPECT_EQ(xp_fights_left(11), 0u);
}

TEST(GoalOrder, ByTheSettings) {
  struct Case {
    bool xp_first;
    bool remain;
    bool after_xp_wins;
    ArenaTarget target;
    std::vector<std::string> want;
  };
  // The first two cases show that the arena target does not matter while the album comes first.
  // The third and fourth differ only in the target, which swaps scrapbook and hof. The last three
  // drop xp, either because no XP fights remain or because XP-first is off.
  const std::vector<Case> cases = {
      {true, true, false, ArenaTarget::BestWinChance, {"scrapbook", "xp", "hof"}},
      {true, true, false, ArenaTarget::HighestRank, {"scrapbook", "xp", "hof"}},
      {true, true, true, ArenaTarget::BestWinChance, {"xp", "scrapbook", "hof"}},
      {true, true, true, ArenaTarget::HighestRank, {"xp", "hof", "scrapbook"}},
      {true, false, true, ArenaTarget::HighestRank, {"hof", "scrapbook"}},
      {false, true, true, ArenaTarget::All, {"scrapbook", "hof"}},
      {true, false, false, ArenaTarget::All, {"scrapbook", "hof"}},
  };
  for (const auto& c : cases) {
    auto s = config::BotConfig::defaults();
    s.auto_arena_xp_first = c.xp_first;
    s.scrapbook_after_xp_wins = c.after_xp_wins;
    s.arena_target = c.target;
    EXPECT_EQ(priority_order(goal_flags(s, c.remain)), c.want)
        << c.xp_first << c.remain << c.after_xp_wins << static_cast<int>(c.target);
  }
}

// With the defaults a row is from the pool, misses nothing and is no favourite, so it lands in the
// hof tier; a test names only what it changes.
TargetCandidate row(std::string name, double value, CandidateSource source = CandidateSource::Pool,
                    std::uint64_t missing = 0, bool favourite = false) {
  TargetCandidate c;
  c.name = std::move(name);
  c.first_value = value;
  c.source = source;
  c.missing = missing;
  c.favourite = favourite;
  c.scored = true;
  return c;
}

std::vector<std::string> names(const std::vector<TargetCandidate>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.name);
  return out;
}

// The favourite leads despite the lowest value, and the hof row comes last despite the highest,
// since value counts only within a tier. album2 beats album by 20 to 10 although it has fewer
// missing: the number missing does not order rows.
TEST(CandidateSort, FavouriteThenTierThenValueThenName) {
  GoalFlags flags{.xp_goal_active = true, .album_first = false, .rank_before_album = false};
  // Tiers: arena rows r(xp)=0, album rows r(scrapbook)=1, the rest r(hof)=2.
  std::vector<TargetCandidate> rows = {
      row("hof", 900), row("album", 10, CandidateSource::Pool, 2), row("arena", 1, CandidateSource::Arena, 0),
      row("fav", -50, CandidateSource::HallOfFame, 0, true), row("album2", 20, CandidateSource::Pool, 1)};
  sort_candidates(rows, flags);
  EXPECT_EQ(names(rows), (std::vector<std::string>{"fav", "arena", "album2", "album", "hof"}));
}

TEST(CandidateSort, TiesByNameInByteOrderAndKeepOrderWhenEqual) {
  // With no flag set and nothing missing, all four rows share tier 2 and the value 5, so only the
  // names decide. Upper case B sorts before lower case b, and Bob before the longer Bobby.
  GoalFlags flags{};
  std::vector<TargetCandidate> rows = {row("bob", 5), row("Bob", 5), row("Bobby", 5), row("Bob", 5)};
  // The sort ignores the level, so it can mark which of the two equal Bobs came first.
  rows[1].level = 1;
  rows[3].level = 2;
  sort_candidates(rows, flags);
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Bob", "Bob", "Bobby", "bob"}));
  EXPECT_EQ(rows[0].level, 1);  // stable
  EXPECT_EQ(rows[1].level, 2);
}

TEST(CandidateSort, TierTable) {
  const auto arena_missing = row("a", 0, CandidateSource::Arena, 1);
  const auto arena_bare = row("b", 0, CandidateSource::Arena, 0);
  const auto pool_missing = row("c", 0, CandidateSource::Pool, 1);
  const auto pool_bare = row("d", 0, CandidateSource::Pool, 0);
  struct Case {
    // Filled by position: XP goal active, album first, rank before album. The four numbers are the
    // expected tiers of the four rows above.
    GoalFlags flags;
    int a_missing, a_bare, p_missing, p_bare;
  };
  const std::vector<Case> cases = {
      {{true, true, false}, 0, 1, 0, 2},   // album first, XP goal
      {{true, false, false}, 0, 0, 1, 2},  // XP, album, rank
      {{true, false, true}, 0, 0, 2, 1},   // XP, rank, album
      {{false, true, false}, 0, 2, 0, 2},  // no XP goal: arena rows are like the rest
      {{false, false, true}, 2, 1, 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidate_tier(arena_missing, c.flags), c.a_missing);
    EXPECT_EQ(candidate_tier(arena_bare, c.flags), c.a_bare);
    EXPECT_EQ(candidate_tier(pool_missing, c.flags), c.p_missing);
    EXPECT_EQ(candidate_tier(pool_bare, c.flags), c.p_bare);
  }
}

TEST(LocalTimes, AheadEpochAndSecondsUntil) {
  // 12:00:00.5 UTC, which the offset turns into 13:00:00.5 local. The half second leaves room for
  // times earlier and later within the same second.
  FakeClock clock(korva_testing::utc_date(2026, 3, 1, 12, 0, 0) + 500ms);
  clock.set_local_offset(3600s);
  const auto now = clock.local();
  EXPECT_EQ(ahead_only(std::nullopt, clock), std::nullopt);
  EXPECT_EQ(ahead_only(now, clock), std::nullopt);  // equal to the nanosecond
  EXPECT_EQ(ahead_only(now - 1ns, clock), std::nullopt);
  EXPECT_EQ(ahead_only(now + 1ns, clock), now + 1ns);

  // Same second as now, smaller and larger fraction.
  const auto same_second = std::chrono::floor<std::chrono::seconds>(now);
  EXPECT_EQ(ahead_only(same_second + 200ms, clock), std::nullopt);
  EXPECT_EQ(ahead_only(same_second + 800ms, clock), same_second + 800ms);
  // 300 ms ago and 300 ms ahead both truncate to 0, although ahead_only tells them apart.
  EXPECT_EQ(seconds_until(same_second + 200ms, clock), 0);
  EXPECT_EQ(seconds_until(same_second + 800ms, clock), 0);

  EXPECT_EQ(seconds_until(std::nullopt, clock), std::nullopt);
  EXPECT_EQ(seconds_until(now + 45s + 900ms, clock), 45);
  // Truncated toward zero: -45.9 s gives -45, where a floor would give -46.
  EXPECT_EQ(seconds_until(now - 45s - 900ms, clock), -45);

  EXPECT_EQ(local_epoch_secs(std::nullopt), std::nullopt);
  // 2026-03-01 13:00:00.5 local (UTC + 1 h): the naive reading, no zone shift back.
  EXPECT_EQ(local_epoch_secs(now), 1772370000);
  // Half a second before the epoch floors to -1; truncation would give 0.
  EXPECT_EQ(local_epoch_secs(korva_sf_core::clock::LocalTime(-500ms)), -1);
}

// Clears the memories before and after each test, because memos are kept outside the fixture under
// the account key and would otherwise carry over.
class Memo : public ::testing::Test {
 protected:
  Memo() { bot::module::forget_all_memories_for_tests(); }
  ~Memo() override { bot::module::forget_all_memories_for_tests(); }
  FakeClock clock;
};

TEST_F(Memo, DurationsAndRankOrLevelChange) {
  const std::string key = "s|A";
  EXPECT_FALSE(search_blocked(key, 500, 200, clock));
  remember_found_nobody(key, 500, 200, clock);
  EXPECT_TRUE(search_blocked(key, 500, 200, clock));
  // Asking with another rank or level is not blocked, yet leaves the memo in place: 500 and 200
  // are still blocked 89 s in.
  EXPECT_FALSE(search_blocked(key, 501, 200, clock));
  EXPECT_FALSE(search_blocked(key, 500, 201, clock));
  clock.advance(89s);
  EXPECT_TRUE(search_blocked(key, 500, 200, clock));
  clock.advance(1s);
  EXPECT_FALSE(search_blocked(key, 500, 200, clock));

  struct Case {
    std::optional<std::int64_t> until;
    std::int64_t holds;
  };
  // Each pair is the time until the free fight and how long the memo should hold. By the end of
  // each round the memo has run out, so the next one starts unblocked.
  for (const auto& c : std::vector<Case>{{45, 45}, {900, 600}, {std::nullopt, 600}, {-5, 600}, {0, 0}}) {
    remember_waiting_for_free_fight(key, 1, 1, c.until, clock);
    // A memo of 0 s never blocks, so there is no last blocked second to check, and holds - 1 would
    // turn the clock back.
    if (c.holds > 0) {
      clock.advance(std::chrono::seconds(c.holds - 1));
      EXPECT_TRUE(search_blocked(key, 1, 1, clock)) << c.holds;
      clock.advance(1s);
    }
    EXPECT_FALSE(search_blocked(key, 1, 1, clock)) << c.holds;
  }

  remember_nothing_worth_it(key, 1, 1, clock);
  // One second before the memo would run out, so it is the forgetting and not the time that opens
  // the search.
  clock.advance(599s);
  EXPECT_TRUE(search_blocked(key, 1, 1, clock));
  forget_search_memo(key);
  EXPECT_FALSE(search_blocked(key, 1, 1, clock));
}

TEST_F(Memo, FoundNobodyPrunesExpiredMemosOfOtherAccounts) {
  remember_found_nobody("s|B", 1, 1, clock);
  remember_nothing_worth_it("s|C", 1, 1, clock);
  // 100 s lies past the 90 s memo of B but within the 600 s memo of C. Writing A's memo afterwards
  // must not disturb C's.
  clock.advance(100s);
  remember_found_nobody("s|A", 1, 1, clock);
  EXPECT_FALSE(search_blocked("s|B", 1, 1, clock));
  EXPECT_TRUE(search_blocked("s|C", 1, 1, clock));
  EXPECT_TRUE(search_blocked("s|A", 1, 1, clock));
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
