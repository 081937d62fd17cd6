// The World Boss module's shared routines: the no-event test, the catapult lookups, the offer choice,
// the retry holds, the purchase spacing and the small memories beside them.
#include "app/bot/dungeons/world_boss/gates.h"

#include <gtest/gtest.h>

#include "app/bot/dungeons/world_boss/world_boss_memory.h"
#include "app/bot/module/memory.h"
#include "core/gamestate/unlockables.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::bot::world_boss {
namespace {

using gs::CatapultUpgradeType;
using gs::WorldBossTarget;
using std::chrono::seconds;

// Two characters on the same server: the keys differ only behind the bar, so the tests show that a
// memory belongs to the whole key and not to the server.
constexpr std::string_view kHero = "https://s1.example.net/|Hero";
constexpr std::string_view kOther = "https://s1.example.net/|Other";

// The level comes before the restriction here, while the slot itself takes the restriction first:
// slot(Motor, 3, 2) is a level 3 Motor with restriction 2.
gs::CatapultSlot slot(CatapultUpgradeType kind, std::uint8_t level, std::uint8_t restriction = 0) {
  return gs::CatapultSlot{kind, restriction, level, 10};
}

// The numbers differ from one another where the identity test needs it: value3, value4 and value5
// count towards an offer's identity, value2 and value6 do not.
gs::WorldBossUpgradeOffer offer(CatapultUpgradeType kind, std::uint8_t restriction = 0,
                                std::uint32_t gold = 100) {
  gs::WorldBossUpgradeOffer o;
  o.kind = kind;
  o.restriction = restriction;
  o.value2 = 5;
  o.value3 = gold;
  o.value4 = 20;
  o.value5 = 1;
  o.value6 = 10;
  return o;
}

// Fills the slots from the front in list order. A nullopt still takes up its place, so a test can
// put a gap before an installed part. The index is not checked, so the list must not be longer
// than the boss has slots.
gs::WorldBoss with_catapult(std::initializer_list<std::optional<gs::CatapultSlot>> slots) {
  gs::WorldBoss b;
  b.catapult.breaks = korva_sf_core::clock::LocalTime(seconds(1'700'000'000));
  std::size_t i = 0;
  for (const auto& s : slots)
    b.catapult.slots[i++] = s;
  return b;
}

// The memories outlive a test and the tests share kHero, so both ends of each test forget them.
// Without that, a stamp left by one test would decide the first expectation of the next.
class WorldBossGatesTest : public ::testing::Test {
 protected:
  WorldBossGatesTest() { bot::module::forget_all_memories_for_tests(); }
  ~WorldBossGatesTest() override { bot::module::forget_all_memories_for_tests(); }
  korva_testing::FakeClock clock;
};

// A match needs a whole phrase, space included, with only ASCII letters folded: "noevent" fails
// for its missing space, and "event not started" shares just the beginning. The rows with UTF-8
// bytes show that such bytes neither hide a phrase beside them nor get folded into a plain letter.
TEST(WorldBossNoEventTest, EitherPhraseAnywhereInAnyLetterCase) {
  const struct {
    std::string_view text;
    bool no_event;
  } cases[] = {
      {"EVENT NOT ACTIVE", true},
      {"error: Event Not Active right now", true},
      {"No Event", true},
      {"there is no event today", true},
      {"NO EVENT\xC4\xB0", true},  // a capital dotted I behind it
      {"\xC3\x9C"
       "ber: NO EVENT",
       true},                      // a non-ASCII capital before it
      {"n\xC3\x96 event", false},  // Ö is not o
      {"event not started", false},
      {"noevent", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_no_event_error(c.text), c.no_event) << c.text;
}

TEST_F(WorldBossGatesTest, TheNotRunningMemoCountsForAnHourPerCharacter) {
  EXPECT_FALSE(latch_is_fresh(kHero, clock));
  note_not_running(kHero, clock);
  EXPECT_TRUE(latch_is_fresh(kHero, clock));
  EXPECT_FALSE(latch_is_fresh(kOther, clock));
  // The end of the hour is exclusive: 3599 s after the stamp the memo still counts, at 3600 s it
  // no longer does.
  clock.advance(seconds(3599));
  EXPECT_TRUE(latch_is_fresh(kHero, clock));
  clock.advance(seconds(1));
  EXPECT_FALSE(latch_is_fresh(kHero, clock));
  note_not_running(kHero, clock);  // a newer answer replaces the old stamp
  EXPECT_TRUE(latch_is_fresh(kHero, clock));
}

TEST(WorldBossCatapultTest, FindOfferMatchesKindAndExactRestrictionInSlotOrder) {
  gs::WorldBoss none;
  EXPECT_EQ(find_offer(none, 1, 0), std::nullopt);
  // The result is a slot number two above the array index: the level 4 Motor at index 2 gives 4,
  // the restricted one at index 1 gives 3. The empty slot at index 0 still counts.
  const auto boss = with_catapult({std::nullopt, slot(CatapultUpgradeType::Motor, 3, 2),
                                   slot(CatapultUpgradeType::Motor, 4), slot(CatapultUpgradeType::Motor, 5)});
  EXPECT_EQ(find_offer(boss, 1, 0), 4);  // the first unrestricted Motor, not the later one
  EXPECT_EQ(find_offer(boss, 1, 2), 3);
  // No Motor has restriction 1, and an unrestricted Motor does not stand in for it.
  EXPECT_EQ(find_offer(boss, 1, 1), std::nullopt);
  EXPECT_EQ(find_offer(boss, 2, 0), std::nullopt);
}

TEST(WorldBossCatapultTest, RerollCouldHelpWhileASlotIsEmptyOrBelowTheCap) {
  // A bare boss has empty slots too, yet the answer is no with and without a cap: an empty slot
  // counts only on a catapult that exists.
  gs::WorldBoss none;
  EXPECT_FALSE(reroll_could_help(none, 0));
  EXPECT_FALSE(reroll_could_help(none, 5));
  const auto full =
      with_catapult({slot(CatapultUpgradeType::Motor, 5), slot(CatapultUpgradeType::Thread, 6),
                     slot(CatapultUpgradeType::Bowl, 5), slot(CatapultUpgradeType::AimingDevice, 5)});
  EXPECT_FALSE(reroll_could_help(full, 5));
  EXPECT_TRUE(reroll_could_help(full, 0));  // no cap
  // With cap 6 the three slots at level 5 can still gain one level. With cap 5 the Thread at level
  // 6 is past the cap and counts as finished like the others.
  EXPECT_TRUE(reroll_could_help(full, 6));
  auto gap = full;
  gap.catapult.slots[3].reset();
  EXPECT_TRUE(reroll_could_help(gap, 5));
}

TEST(WorldBossOfferChoiceTest, NewKindFirstThenAnyRespectingRefusalsRestrictionAndCap) {
  const std::set<std::size_t> none;
  // Motor installed at level 2: a Motor offer then a Thread offer.
  auto boss = with_catapult({slot(CatapultUpgradeType::Motor, 2)});
  boss.upgrade_offers = {offer(CatapultUpgradeType::Motor), offer(CatapultUpgradeType::Thread)};
  // The second offer wins although the Motor would only rise to level 3 and fits the cap: a kind
  // that is not installed goes first. The set passed in holds the list indices of refused offers,
  // so refusing 1 falls back to the Motor at 0.
  EXPECT_EQ(pick_offer(boss, 5, none), 1u);
  EXPECT_EQ(pick_offer(boss, 5, {1}), 0u);
  EXPECT_EQ(pick_offer(boss, 5, {0, 1}), std::nullopt);

  // Restricted to Middle while aiming at Top: out; aiming at Middle: in.
  boss.upgrade_offers = {offer(CatapultUpgradeType::Bowl, 2)};
  boss.current_segment = WorldBossTarget::Top;
  EXPECT_EQ(pick_offer(boss, 0, none), std::nullopt);
  boss.current_segment = WorldBossTarget::Middle;
  EXPECT_EQ(pick_offer(boss, 0, none), 0u);

  // Cap 5 against an installed level 5 of the same kind and restriction: would reach 6.
  boss = with_catapult({slot(CatapultUpgradeType::Motor, 5, 1)});
  boss.upgrade_offers = {offer(CatapultUpgradeType::Motor, 1)};
  // The cap is inclusive and is compared with the level after the purchase: 5 + 1 = 6 fails
  // against 5, passes against 6, and a cap of 0 means no limit.
  EXPECT_EQ(pick_offer(boss, 5, none), std::nullopt);
  EXPECT_EQ(pick_offer(boss, 6, none), 0u);
  EXPECT_EQ(pick_offer(boss, 0, none), 0u);
  boss.upgrade_offers = {offer(CatapultUpgradeType::Motor, 0)};  // another restriction: a level 1 upgrade
  EXPECT_EQ(pick_offer(boss, 5, none), 0u);

  // Without a catapult every offer is a new kind at level 1.
  gs::WorldBoss bare;
  bare.upgrade_offers = {offer(CatapultUpgradeType::Motor), offer(CatapultUpgradeType::Thread)};
  // A new kind starts at level 1, so even the cap 1 lets it in, and between two new kinds the
  // earlier offer wins.
  EXPECT_EQ(pick_offer(bare, 1, none), 0u);
  bare.upgrade_offers.clear();
  EXPECT_EQ(pick_offer(bare, 1, none), std::nullopt);
}

TEST(WorldBossOfferChoiceTest, IdentityLeavesOutEffectAndTopLevel) {
  auto a = offer(CatapultUpgradeType::Motor, 1, 100);
  auto b = a;
  b.value2 = 999;
  b.value6 = 77;
  EXPECT_EQ(offer_identity(a), offer_identity(b));
  // The plus turns each lambda into a plain function pointer. Without it every lambda has its own
  // type and the list would have no common element type.
  for (auto change : {+[](gs::WorldBossUpgradeOffer& o) { o.kind = CatapultUpgradeType::Bowl; },
                      +[](gs::WorldBossUpgradeOffer& o) { o.restriction = 2; },
                      +[](gs::WorldBossUpgradeOffer& o) { o.value3 = 101; },
                      +[](gs::WorldBossUpgradeOffer& o) { o.value4 = 21; },
                      +[](gs::WorldBossUpgradeOffer& o) { o.value5 = 2; }}) {
    auto c = a;
    change(c);
    EXPECT_NE(offer_identity(a), offer_identity(c));
  }
}

TEST_F(WorldBossGatesTest, RetryHoldsSayTenMinutesWhateverTheirDeadlineUntilItPasses) {
  const auto a = offer(CatapultUpgradeType::Motor);
  const auto b = offer(CatapultUpgradeType::Thread);
  const std::string text = "server said \"cannot do this right now\". Not retrying for 10m";
  // The deadlines are 300 s and 600 s away and the other members differ as well, yet both holds
  // give the same fixed text.
  hold_offer(kHero, a, {clock.monotonic() + seconds(300), true, 7}, clock);
  hold_offer(kHero, b, {clock.monotonic() + seconds(600), false, 0}, clock);
  hold_offer(kOther, a, {std::nullopt, false, 0}, clock);  // no deadline: no hold
  EXPECT_EQ(retry_hold_text(kHero, a, clock), text);
  EXPECT_EQ(retry_hold_text(kHero, b, clock), text);
  EXPECT_EQ(retry_hold_text(kOther, a, clock), std::nullopt);
  clock.advance(seconds(299));
  EXPECT_EQ(retry_hold_text(kHero, a, clock), text);
  // Exactly at its deadline a hold is over. The other hold has 300 s left at this moment.
  clock.advance(seconds(1));
  EXPECT_EQ(retry_hold_text(kHero, a, clock), std::nullopt);
  EXPECT_EQ(retry_hold_text(kHero, b, clock), text);
  // A new hold lets go of those past their deadline: the shop's offers of a year leave nothing behind.
  hold_offer(kHero, offer(CatapultUpgradeType::Motor, 1), {clock.monotonic() + seconds(600), false, 0},
             clock);
  // Left are the Thread hold and the new Motor with restriction 1. The first Motor hold ran out at
  // 300 s and went when the new one was stored.
  EXPECT_EQ(world_boss_memory(kHero).retry_holds.get().size(), 2u);
  EXPECT_EQ(retry_hold_text(kHero, b, clock), text);
  clear_retry_holds(kHero);
  EXPECT_EQ(retry_hold_text(kHero, b, clock), std::nullopt);
}

TEST_F(WorldBossGatesTest, PurchasesAreSpacedElevenWholeSeconds) {
  EXPECT_EQ(buy_wait_secs(kHero, clock), 0u);
  stamp_buy(kHero, clock);
  EXPECT_EQ(buy_wait_secs(kHero, clock), 11u);
  EXPECT_EQ(buy_wait_secs(kOther, clock), 0u);
  clock.advance(seconds(3));
  EXPECT_EQ(buy_wait_secs(kHero, clock), 8u);
  // 10.999 s after the stamp one millisecond is left, which is rounded up to a whole second. A
  // caller that waits the returned seconds therefore does not buy too early.
  clock.advance(std::chrono::milliseconds(7999));
  EXPECT_EQ(buy_wait_secs(kHero, clock), 1u);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(buy_wait_secs(kHero, clock), 0u);
  clock.advance(seconds(100));
  EXPECT_EQ(buy_wait_secs(kHero, clock), 0u);
  // A stamp ahead of the clock.
  korva_testing::FakeClock later;
  later.advance(seconds(1000));
  stamp_buy(kHero, later);
  // The wait does not grow with the distance to such a stamp: it is the full 11 s and no more.
  EXPECT_EQ(buy_wait_secs(kHero, clock), 11u);
  clear_buy_stamp(kHero);
  EXPECT_EQ(buy_wait_secs(kHero, clock), 0u);
}

TEST_F(WorldBossGatesTest, HoldOffRerollHistoryAndUpgradeCount) {
  EXPECT_EQ(shop_hold_off_left(kHero, clock), std::nullopt);
  start_shop_hold_off(kHero, clock);
  // The answer counts the seconds left, from 600 down to 1. At the end it turns to nullopt and not
  // to 0, so a value means that the hold-off still runs.
  EXPECT_EQ(shop_hold_off_left(kHero, clock), 600u);
  clock.advance(seconds(599));
  EXPECT_EQ(shop_hold_off_left(kHero, clock), 1u);
  clock.advance(seconds(1));
  EXPECT_EQ(shop_hold_off_left(kHero, clock), std::nullopt);
  start_shop_hold_off(kHero, clock);
  end_shop_hold_off(kHero);
  EXPECT_EQ(shop_hold_off_left(kHero, clock), std::nullopt);

  note_reroll(kHero, clock);
  clock.advance(seconds(1800));
  note_reroll(kHero, clock);
  EXPECT_EQ(rerolls_last_hour(kHero, clock), 2u);
  // The first reroll is now 3600 s old and drops out, while the second, 1800 s old, still counts.
  clock.advance(seconds(1800));
  EXPECT_EQ(rerolls_last_hour(kHero, clock), 1u);
  EXPECT_EQ(rerolls_last_hour(kOther, clock), 0u);

  EXPECT_EQ(upgrades_bought(kHero), 0u);
  // count_upgrade adds one and returns the new total, while upgrades_bought only reads it. Neither
  // takes a clock, so this count does not run out with time.
  EXPECT_EQ(count_upgrade(kHero), 1u);
  EXPECT_EQ(count_upgrade(kHero), 2u);
  EXPECT_EQ(upgrades_bought(kHero), 2u);
  EXPECT_EQ(upgrades_bought(kOther), 0u);
}

TEST(WorldBossNamesTest, SegmentAndKindNamesComeFromTheGameStateTables) {
  EXPECT_EQ(segment_name(1), "Top");
  EXPECT_EQ(segment_name(2), "Middle");
  EXPECT_EQ(segment_name(3), "Bottom");
  EXPECT_EQ(segment_name(0), "");
  // The index is the kind's code minus one, so the order matters: AimingDevice is 3 and Bowl is 4.
  // Code 5 has the name "Unknown", unlike segment 0 above, whose name is empty.
  const char* kinds[] = {"Motor", "Thread", "AimingDevice", "Bowl", "Unknown"};
  for (int code = 1; code <= 5; ++code)
    EXPECT_EQ(upgrade_kind_name(code), kinds[code - 1]);
}

}  // namespace
}  // namespace korva_sf_lib::bot::world_boss
