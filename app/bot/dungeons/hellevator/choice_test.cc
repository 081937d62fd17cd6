/*
 * Table-driven tests of the three choosing functions. Each test lists named or paired inputs with
 * the wanted result and runs them in one loop, printing the name or inputs on failure. Most rows
 * differ in just the field that a tie rule looks at.
 */
#include "app/bot/dungeons/hellevator/choice.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::bot::hellevator {
namespace {

namespace gs = korva_sf_core::gamestate;

gs::HellevatorTreat offer(std::uint32_t price, std::uint32_t duration, std::uint32_t effect) {
  gs::HellevatorTreat t;
  t.price = price;
  t.duration = duration;
  t.effect_strength = effect;
  return t;
}

TEST(PickTreatTest, TieRules) {
  // In the huge-values row the first offer is worth 2^32-1 per card and the second far below 1.
  // The second product is only 2^32-1, so a first product wrapped to 2^31 would lose and the wrong
  // index would come back.
  constexpr std::uint32_t kMax = 0xFFFFFFFFu;
  struct Case {
    std::string_view name;
    std::array<gs::HellevatorTreat, 3> offers;
    std::uint32_t cards;
    std::optional<std::size_t> want;
  } cases[] = {
      {"only the affordable one", {offer(10, 1, 1), offer(20, 100, 100), offer(0, 100, 100)}, 15, 0},
      {"more per card", {offer(10, 2, 5), offer(20, 5, 5), offer(5, 1, 1)}, 30, 1},
      {"equal per card: the longer duration", {offer(10, 2, 5), offer(20, 4, 5), offer(30, 1, 1)}, 30, 1},
      {"equal per card and duration: the lower price",
       {offer(10, 2, 10), offer(20, 2, 20), offer(9, 1, 1)},
       30,
       0},
      {"identical offers: the later", {offer(10, 2, 5), offer(40, 9, 9), offer(10, 2, 5)}, 30, 2},
      {"free, endless or empty offers are never taken",
       {offer(0, 5, 5), offer(5, 0, 5), offer(5, 5, 0)},
       30,
       std::nullopt},
      {"no key cards", {offer(1, 1, 1), offer(1, 2, 2), offer(1, 3, 3)}, 0, std::nullopt},
      {"price equal to the cards", {offer(7, 1, 1), offer(8, 1, 1), offer(9, 1, 1)}, 7, 0},
      // Value x price exceeds 64 bits here; wrapped, 2^31 x (2^32-1)^2 would read as 2^31.
      {"huge values do not wrap",
       {offer(kMax, kMax, kMax), offer(0x80000000u, 1, 1), offer(0, 1, 1)},
       kMax,
       0},
  };
  for (const Case& c : cases) {
    auto pick = pick_treat(c.offers, c.cards);
    // Stops the test on a mismatch, because the lines below dereference `c.want` once `pick` is
    // known to hold a value.
    ASSERT_EQ(pick.has_value(), c.want.has_value()) << c.name;
    if (!pick) continue;
    EXPECT_EQ(pick->index, *c.want) << c.name;
    // Compares addresses, not contents: the pick must point at the caller's own element, which
    // also tells identical offers apart.
    EXPECT_EQ(pick->offer, &c.offers[*c.want]) << c.name;
  }
}

TEST(PickRaidFloorTest, TieRules) {
  using F = RaidFloorEntry;
  // Floor braces follow the field order: assigned, silver, points, then `includes_me`. In the
  // "already on a floor" row the character's floor has 3 assigned and would lose to the others,
  // yet it still blocks the signup.
  struct Case {
    std::string_view name;
    bool allowed;
    std::vector<F> floors;
    std::optional<std::size_t> want;
  } cases[] = {
      {"fewest assigned, then most points", true, {{3, 0, 5}, {1, 0, 7}, {1, 0, 9}}, 2},
      {"already on a floor", true, {{3, 0, 5, true}, {1, 0, 7}, {1, 0, 9}}, std::nullopt},
      {"signup not allowed", false, {{1, 0, 1}}, std::nullopt},
      {"no floor", true, {}, std::nullopt},
      {"one floor", true, {{40, 0, 0}}, 0},
      {"equal points: most silver", true, {{2, 100, 5}, {2, 300, 5}, {2, 200, 5}}, 1},
      {"full tie: the earliest", true, {{2, 100, 5}, {2, 100, 5}}, 0},
      {"fewer assigned beats more rewards", true, {{2, 900, 50}, {1, 1, 1}}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pick_raid_floor(c.allowed, c.floors), c.want) << c.name;
}

// The pairs "[" and "{", "@" and "`", and the bytes 0x84 and 0xA4 differ by 0x20, just as "A" and
// "a" do. They would wrongly match if folding merely set that bit without checking for A to Z.
TEST(SameNameTest, OnlyAsciiLettersIgnoreCase) {
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"Hero", "hERO", true},
      {"Hero", "Hero ", false},
      {"Hero_1", "hero_1", true},
      {"[", "{", false},
      {"@", "`", false},
      {"\xC3\x84rger", "\xC3\xA4rger", false},
      {"\xC3\x84x", "\xC3\x84X", true},
      {"", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_name(c.a, c.b), c.want) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace korva_sf_lib::bot::hellevator
