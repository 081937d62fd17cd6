// The cooldown gate, the level gate and the keyed memos, by text key and by a character's named entries.
#include "app/bot/services/gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/bot/module/memory.h"
#include "app/bot/services/memory.h"
#include "app/records/keyed_table.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::bot {
namespace {

// There is no fixture here, so the test empties the stores itself at both ends. Entries under text
// keys live for the whole process, and a leftover "k|five" would make the first pass fail.
TEST(CooldownTest, AKeyPassesOncePerPeriodAndARefusalDoesNotPushItOut) {
  bot::module::forget_all_memories_for_tests();
  korva_testing::FakeClock clock;
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(cooldown_elapsed("k|zero", 0, clock));
  EXPECT_TRUE(cooldown_elapsed("k|five", 5, clock));
  clock.advance(std::chrono::seconds(150));
  EXPECT_FALSE(cooldown_elapsed("k|five", 5, clock));
  clock.advance(std::chrono::milliseconds(149999));
  EXPECT_FALSE(cooldown_elapsed("k|five", 5, clock));  // 299.999 s
  EXPECT_TRUE(cooldown_elapsed("other|five", 5, clock));
  // The step reaches exactly 300 s, so a pass is due at the full period, not after it. Had the
  // refusal at 299.999 s stamped the key again, the next pass would wait until 599.999 s.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(cooldown_elapsed("k|five", 5, clock));  // 300 s after the pass, not after the refusals
  EXPECT_FALSE(cooldown_elapsed("k|five", 5, clock));
  // The key passed a moment ago and the clock stands still, so the pass below can come only from
  // the emptied table.
  bot::module::forget_all_memories_for_tests();
  EXPECT_TRUE(cooldown_elapsed("k|five", 5, clock));
}

TEST(LevelGateTest, HoldsUntilTheCharacterIsPastTheRecordedLevel) {
  bot::module::forget_all_memories_for_tests();
  EXPECT_FALSE(level_gate::still_below("k|Quest", 10));
  level_gate::record("k|Quest", 10);
  level_gate::record("k|Quest", 8);  // only grows
  EXPECT_TRUE(level_gate::still_below("k|Quest", 9));
  EXPECT_TRUE(level_gate::still_below("k|Quest", 10));
  // Asking is not a plain read: level 11 is past the recorded 10, so this call also removes the
  // entry. Levels 9 and 10 above leave it in place, which is why the order of these checks
  // matters.
  EXPECT_FALSE(level_gate::still_below("k|Quest", 11));
  EXPECT_FALSE(level_gate::still_below("k|Quest", 5));  // the entry went
  // "k|Quest" is gone by now, so the loop leaves exactly 5000 entries. With one more entry left
  // over, the emptying would come at "k|4999", and "k|new" would then join that key instead of
  // displacing it.
  for (int i = 0; i < 5000; ++i)
    level_gate::record("k|" + std::to_string(i), 10);
  EXPECT_TRUE(level_gate::still_below("k|4999", 10));
  level_gate::record("k|new", 10);  // past 4999 entries: emptied first
  EXPECT_FALSE(level_gate::still_below("k|4999", 10));
  EXPECT_TRUE(level_gate::still_below("k|new", 10));
  bot::module::forget_all_memories_for_tests();
}

// Emptying before and after each test lets the tests share short keys such as "k" whatever ran
// earlier. GoogleTest builds a new fixture object per test, so each one also gets its own clock.
class KeyedMemoTest : public ::testing::Test {
 protected:
  void SetUp() override { bot::module::forget_all_memories_for_tests(); }
  void TearDown() override { bot::module::forget_all_memories_for_tests(); }
  korva_testing::FakeClock clock;
};

TEST_F(KeyedMemoTest, TwoThreadsRacingOneCooldownKeyPassOnce) {
  // Each round takes a fresh key, since a key that has passed would refuse both threads. A race
  // shows up only by chance, hence the 50 rounds.
  for (int round = 0; round < 50; ++round) {
    const std::string key = "race|" + std::to_string(round);
    std::atomic<int> passes{0};
    std::vector<std::thread> threads;
    // The check and the stamp must be one step under the lock. If both threads could check before
    // either stamped, both would pass and the sum would be 2. The captured references stay valid
    // because the threads are joined within the round.
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&] { passes += cooldown_elapsed(key, 5, clock) ? 1 : 0; });
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(passes.load(), 1) << key;
  }
}

TEST_F(KeyedMemoTest, MarksAgeOutAtSixHoursAndAreEmptiedPastTheirBound) {
  stamp_mark("old", clock);
  clock.advance(std::chrono::seconds(1));
  stamp_mark("older_by_one_second_less", clock);
  clock.advance(std::chrono::seconds(21599));
  // The seven-hour window is wider than the six-hour age limit, so a false answer for "old" can
  // only mean that its stamp was dropped. Here it is 21600 s old and still found, as reading drops
  // nothing.
  EXPECT_TRUE(marked_within("old", std::chrono::hours(7), clock));
  stamp_mark("other", clock);  // "old" is 21600 s old now, the second one 21599 s
  EXPECT_FALSE(marked_within("old", std::chrono::hours(7), clock));
  EXPECT_TRUE(marked_within("older_by_one_second_less", std::chrono::hours(7), clock));
  // Strictly shorter than the duration, down to the nanosecond; a missing key never matches.
  EXPECT_TRUE(marked_within("other", std::chrono::nanoseconds(1), clock));
  clock.advance(std::chrono::seconds(2));
  EXPECT_FALSE(marked_within("other", std::chrono::seconds(2), clock));
  EXPECT_TRUE(marked_within("other", std::chrono::seconds(2) + std::chrono::nanoseconds(1), clock));
  EXPECT_FALSE(marked_within("never", std::chrono::hours(1), clock));

  // The marks above would count toward the bound, so they go first. The clock then stands still,
  // which rules out age as the reason for the losses below.
  bot::module::forget_all_memories_for_tests();
  for (int i = 0; i < 5000; ++i)
    stamp_mark("m" + std::to_string(i), clock);
  stamp_mark("next", clock);
  // The newest and the oldest of the 5000 marks are both gone: at the bound the whole table is
  // emptied, rather than its oldest stamp making room.
  EXPECT_FALSE(marked_within("m4999", std::chrono::hours(1), clock));
  EXPECT_FALSE(marked_within("m0", std::chrono::hours(1), clock));
  EXPECT_TRUE(marked_within("next", std::chrono::hours(1), clock));
}

TEST_F(KeyedMemoTest, DetailMemoPassesANewDetailAtOnce) {
  EXPECT_TRUE(once_per_ten_minutes("k|quest", "a", clock));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(once_per_ten_minutes("k|quest", "a", clock));
  EXPECT_TRUE(once_per_ten_minutes("k|quest", "b", clock));
  // It is now 600 s since "a" passed but 599 s since "b" did, so a period counted from the first
  // detail would wrongly let this one through.
  clock.advance(std::chrono::seconds(599));
  EXPECT_FALSE(once_per_ten_minutes("k|quest", "b", clock));  // the period restarted with "b"
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(once_per_ten_minutes("k|quest", "b", clock));
}

TEST_F(KeyedMemoTest, RateBucketRefillsByTheRate) {
  // A limit of 0 takes no tokens: after these three calls the bucket still gives its full two.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(rate_limit_allow("k|crawl", 0, clock));
  EXPECT_TRUE(rate_limit_allow("k|crawl", 2, clock));
  EXPECT_TRUE(rate_limit_allow("k|crawl", 2, clock));
  EXPECT_FALSE(rate_limit_allow("k|crawl", 2, clock));
  // Two tokens a minute is one per 30 s, so this wait buys exactly one call.
  clock.advance(std::chrono::seconds(30));
  EXPECT_TRUE(rate_limit_allow("k|crawl", 2, clock));
  EXPECT_FALSE(rate_limit_allow("k|crawl", 2, clock));
  clock.advance(std::chrono::seconds(15));  // half a token, kept by the refused call
  EXPECT_FALSE(rate_limit_allow("k|crawl", 2, clock));
  // The two waits of 15 s add up to one token, 0.5 + 0.5. If the refused call between them had
  // moved the refill time on without keeping its half, this call would be refused too.
  clock.advance(std::chrono::seconds(15));
  EXPECT_TRUE(rate_limit_allow("k|crawl", 2, clock));
}

TEST_F(KeyedMemoTest, AttemptWatchTurnsFalseAfter180SecondsOfOneValue) {
  EXPECT_TRUE(recent_attempts::watch("k|q", 1, clock));
  clock.advance(std::chrono::seconds(179));
  EXPECT_TRUE(recent_attempts::watch("k|q", 1, clock));
  // The watch runs from the first sighting at 0 s. If the call at 179 s had renewed it, the value
  // would be 1 s old here and still pass.
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(recent_attempts::watch("k|q", 1, clock));
  EXPECT_TRUE(recent_attempts::watch("k|q", 2, clock));  // another value restarts the watch
  clock.advance(std::chrono::seconds(180));
  EXPECT_FALSE(recent_attempts::watch("k|q", 2, clock));
  // Without the clear, value 2 would go on answering false, since its first sighting is already
  // 180 s back.
  recent_attempts::clear("k|q");
  EXPECT_TRUE(recent_attempts::watch("k|q", 2, clock));
}

TEST_F(KeyedMemoTest, TriedMessagesAndFlagsAreKeyedByBothParts) {
  mark_message_tried("k", -7, clock);
  EXPECT_TRUE(message_tried("k", -7, clock));
  EXPECT_FALSE(message_tried("k", 7, clock));
  clock.advance(std::chrono::seconds(3599));
  EXPECT_TRUE(message_tried("k", -7, clock));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(message_tried("k", -7, clock));

  // Both pairs become the same text "a|b|c", so the split between the two arguments is not part of
  // the key.
  mark_flag("a|b", "c");
  EXPECT_TRUE(has_flag("a", "b|c"));  // the two texts are joined with '|'
  EXPECT_FALSE(has_flag("a|b", "d"));
  disable_feature_unlock("k");
  EXPECT_TRUE(feature_unlock_disabled("k"));
  EXPECT_FALSE(feature_unlock_disabled("k2"));
}

TEST_F(KeyedMemoTest, HellevatorMemoMatchesTwentyTimesThenIsGone) {
  hellevator_memo::put("k|floor", 12);
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(hellevator_memo::matches("k|floor", 12)) << i;
  EXPECT_FALSE(hellevator_memo::matches("k|floor", 12));
  // A new put starts the count of uses afresh, so the false answers below come from the mismatch
  // and not from spent uses.
  hellevator_memo::put("k|floor", 12);
  EXPECT_FALSE(hellevator_memo::matches("k|floor", 13));  // a mismatch drops the entry
  EXPECT_FALSE(hellevator_memo::matches("k|floor", 12));
}

TEST_F(KeyedMemoTest, EquipmentHoldsNeverShortenAndKindZeroCoversEverySlot) {
  const auto now = clock.local();
  block_until("k", 0, now + std::chrono::hours(26));
  block_until("k", 4, now + std::chrono::hours(1));  // earlier: changes nothing, not even the kind
  EXPECT_TRUE(blocked_until("k", 4, clock));
  EXPECT_TRUE(blocked_until("k", 9, clock));
  // A character has one hold, made of a kind and an end. 72 h is later than 26 h, so both are
  // replaced, and slot 9 comes free although the hold on every slot had 26 h to run.
  block_until("k", 4, now + std::chrono::hours(72));
  EXPECT_TRUE(blocked_until("k", 4, clock));
  EXPECT_FALSE(blocked_until("k", 9, clock));
  clock.advance(std::chrono::hours(72));
  EXPECT_FALSE(blocked_until("k", 4, clock));  // strictly before the end only
  EXPECT_FALSE(blocked_until("other", 0, clock));
}

TEST_F(KeyedMemoTest, RefusalHoldsCountTheSameWordsInARowUntilARequestGoesThrough) {
  using std::chrono::seconds;
  module::CharacterMemory& k = module::memory_of("k");
  EXPECT_EQ(refusal_repeats(k, "r", "not now", clock), 0u);
  hold_refused(k, "r", "not now", seconds(60), clock);
  EXPECT_EQ(refusal_held(k, "r", clock), "not now");
  // Both calls give the same end, 60 s from the start, and the count stays at 1. Modules repeating
  // a refused request during its hold therefore do not drive up the back-off.
  hold_refused(k, "r", "not now", seconds(60), clock);  // the same refusal while held is not a new one
  EXPECT_EQ(refusal_repeats(k, "r", "not now", clock), 1u);
  clock.advance(seconds(60));
  EXPECT_FALSE(refusal_held(k, "r", clock).has_value());
  EXPECT_EQ(refusal_repeats(k, "r", "not now", clock), 1u);  // remembered past its hold
  hold_refused(k, "r", "not now", seconds(120), clock);
  EXPECT_EQ(refusal_repeats(k, "r", "not now", clock), 2u);
  EXPECT_EQ(refusal_repeats(k, "r", "other words", clock), 0u);
  // The second hold ended at 60 + 120 = 180 s, and the clock now stands at 3780 s, exactly one
  // hour later. The hour counts from the end of the hold, not from the refusal.
  clock.advance(seconds(120) + std::chrono::hours(1));
  EXPECT_EQ(refusal_repeats(k, "r", "not now", clock), 0u);  // an hour after its hold it is forgotten
  hold_refused(k, "r", "not now", seconds(60), clock);
  clock.advance(seconds(60));
  hold_refused(k, "r", "not now", seconds(120), clock);
  // The count is 2, not more, so the series before the hour was dropped and these two refusals
  // began a new one.
  EXPECT_EQ(refusal_repeats(k, "r", "not now", clock), 2u);
  // The latest hold still has its full 120 s to run, so forgetting lifts the hold as well as the
  // count.
  forget_refusal(k, "r");
  EXPECT_EQ(refusal_repeats(k, "r", "not now", clock), 0u);
  EXPECT_FALSE(refusal_held(k, "r", clock).has_value());
}

TEST_F(KeyedMemoTest, ACharactersNamedEntriesAreItsOwnAndKeptApartByPart) {
  using std::chrono::hours;
  module::CharacterMemory& a = module::memory_of("https://s1.example/|A");
  module::CharacterMemory& b = module::memory_of("https://s1.example/|B");
  EXPECT_TRUE(cooldown_elapsed(a, Cooldown::WatchWhy, "x", 30, clock));
  EXPECT_FALSE(cooldown_elapsed(a, Cooldown::WatchWhy, "x", 30, clock));
  // The part belongs to the key: "y" passes while "x" is still refused under the same entry.
  EXPECT_TRUE(cooldown_elapsed(a, Cooldown::WatchWhy, "y", 30, clock));
  EXPECT_TRUE(cooldown_elapsed(a, Cooldown::WatchWaitsForArena, 30, clock));
  EXPECT_TRUE(cooldown_elapsed(b, Cooldown::WatchWhy, "x", 30, clock));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(cooldown_elapsed(a, Cooldown::BeerLimit, 0, clock));

  stamp_mark({a, Mark::SkillRefused, "Strength"}, clock);
  EXPECT_TRUE(marked_within({a, Mark::SkillRefused, "Strength"}, hours(1), clock));
  EXPECT_FALSE(marked_within({a, Mark::SkillRefused, "Dexterity"}, hours(1), clock));
  // No part is given, so it defaults to empty.
  EXPECT_FALSE(marked_within({a, Mark::FortressAttackRefused}, hours(1), clock));
  EXPECT_FALSE(marked_within({b, Mark::SkillRefused, "Strength"}, hours(1), clock));

  EXPECT_TRUE(once_per_ten_minutes(a, Once::FortressFull, "Wood", "full", clock));
  EXPECT_FALSE(once_per_ten_minutes(a, Once::FortressFull, "Wood", "full", clock));
  EXPECT_TRUE(once_per_ten_minutes(a, Once::FortressFull, "Stone", "full", clock));
  EXPECT_TRUE(once_per_ten_minutes(b, Once::FortressFull, "Wood", "full", clock));

  // The texts come from cooldowns.def and their separators differ, an underscore here and a hyphen
  // in the next, so a text cannot be derived from its enumerator by one rule.
  EXPECT_EQ(entry_name(Cooldown::CombatPreview), "combat_preview");
  EXPECT_EQ(entry_name(Mark::HellevatorRaid), "hellevator-raid");
  EXPECT_EQ(entry_name(Once::FortressError), "fortress_error");
}

// Keys named by events (a guild fight's time, a message id) come and go: what a character's memory holds
// stays what is still running, however long it plays.
TEST_F(KeyedMemoTest, CooldownsAndTriedMessagesKeyedByEventsDoNotPileUp) {
  using std::chrono::minutes;
  module::CharacterMemory& a = module::memory_of("https://s1.example/|A");
  auto held = [&] { return services_of(a).cooldowns.read([](const auto& m) { return m.size(); }); };
  EXPECT_TRUE(cooldown_elapsed(a, Cooldown::KeineGilde, 600, clock));  // a long one, still running
  for (int fight = 0; fight < 200; ++fight) {
    EXPECT_TRUE(cooldown_elapsed(a, Cooldown::Feldprobe, std::to_string(fight), 60, clock));
    EXPECT_FALSE(cooldown_elapsed(a, Cooldown::Feldprobe, std::to_string(fight), 60, clock));
    // Three hours outlast the 60-minute period, so each fight's key has run out when the next
    // arrives. The 600-minute one goes with the fight at 720 minutes, the first new key after its
    // end.
    clock.advance(minutes(180));
  }
  // Only the last fight's is left: each new key dropped the ones that had run out, the long one too.
  EXPECT_EQ(held(), 1u);
  // The last fight's key had run out too but was still counted, because the dropping happens when
  // a new key is stored. This call stores one and so removes it.
  EXPECT_TRUE(cooldown_elapsed(a, Cooldown::KeineGilde, 600, clock));
  EXPECT_FALSE(cooldown_elapsed(a, Cooldown::KeineGilde, 600, clock));
  // A stamp still running is kept when a new key comes, whatever the gap to the others.
  clock.advance(minutes(59));
  EXPECT_TRUE(cooldown_elapsed(a, Cooldown::Feldprobe, "new", 60, clock));
  EXPECT_FALSE(cooldown_elapsed(a, Cooldown::KeineGilde, 600, clock));
  // These are the long entry, 59 of its 600 minutes old, and "new".
  EXPECT_EQ(held(), 2u);

  for (int id = 0; id < 200; ++id) {
    mark_message_tried("https://s1.example/|A", id, clock);
    clock.advance(minutes(30));
  }
  EXPECT_TRUE(message_tried("https://s1.example/|A", 199, clock));
  EXPECT_FALSE(message_tried("https://s1.example/|A", 198, clock));
  // Message 198 is exactly an hour old and no longer counts as tried, yet it is still stored: it
  // was 30 minutes old when 199 was marked. Message 197 had reached the hour by then and was
  // dropped.
  EXPECT_EQ(services_of(a).tried_messages.read([](const auto& m) { return m.size(); }), 2u);
}

TEST_F(KeyedMemoTest, FreeTurnDueFromTheNextFreeTimeOn) {
  const auto now = clock.local();
  EXPECT_TRUE(free_turn_due(std::nullopt, "k", clock));
  EXPECT_TRUE(free_turn_due(now, "k", clock));
  EXPECT_FALSE(free_turn_due(now + std::chrono::seconds(1), "k", clock));
  // The server's word outweighs a missing next time, which passed above for the same key.
  note_no_free_turns_today("k", clock);
  EXPECT_FALSE(free_turn_due(std::nullopt, "k", clock));
  EXPECT_TRUE(free_turn_due(std::nullopt, "other", clock));
}

TEST_F(KeyedMemoTest, WorldBossRetryAllowanceStopsAtFour) {
  // This read stores the starting 10 without lowering it, so the first lowering below gives 9. The
  // sixth reaches 4 and the seventh stays there.
  EXPECT_EQ(world_boss_current_allowance("k"), 10u);
  std::vector<std::uint32_t> got;
  for (int i = 0; i < 7; ++i)
    got.push_back(world_boss_retry_allowance("k"));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{9, 8, 7, 6, 5, 4, 4}));
  EXPECT_EQ(world_boss_current_allowance("k"), 4u);
}

}  // namespace
}  // namespace korva_sf_lib::bot
