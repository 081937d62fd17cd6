/*
 * Checks the JSON of the specials, first with nothing set, then with a value in nearly each part,
 * then for single wheel prizes. `both` writes a value and returns it as text in write order
 * (`dump`), as a JSON tree (`value`) and as text with sorted keys (`view`). Calling `dump()` on a
 * part of the tree also sorts the keys, so those checks cover content, and searches in `b.dump`
 * cover order.
 */
#include "core/gamestate_json/specials.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/gamestate/rewards.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace korva_sf_core::gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::local;

// Unset parts must still have their key, with null, zero or an empty list as the value, so a
// reader never has to test whether a key exists.
TEST(SpecialsJson, EmptySpecialsHaveEveryKey) {
  FakeClock clock;
  auto b = both(clock, Specials{});
  const nlohmann::json& v = b.value;
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v["events"].dump(), R"({"active":[],"ends":null})");
  EXPECT_EQ(v["calendar"].dump(), R"({"collected":0,"next_possible":null,"rewards":[]})");
  EXPECT_EQ(v["wheel"].dump(), R"({"lucky_coins":0,"next_free_spin":null,"result":null,"spins_today":0})");
  EXPECT_TRUE(v["advent_calendar"].is_null());
  // The content of the tasks has its own tests; here it is enough that an object is there.
  EXPECT_TRUE(v["tasks"].is_object());
  // Declaration order in the dump, with the tasks written whole in their place.
  EXPECT_EQ(b.dump.substr(0, 47), R"({"events":{"active":[],"ends":null},"tasks":{"d)");
  // Cutting from the calendar key onwards skips the tasks text, so this check does not depend on
  // how tasks are written.
  const auto tail = b.dump.substr(b.dump.find(R"(,"calendar")"));
  EXPECT_EQ(tail, R"(,"calendar":{"collected":0,"rewards":[],"next_possible":null},)"
                  R"("wheel":{"lucky_coins":0,"spins_today":0,"next_free_spin":null,"result":null},)"
                  R"("advent_calendar":null})");
}

TEST(SpecialsJson, EventsCalendarWheelAndAdvent) {
  FakeClock clock;
  Specials s;
  s.events = {Event::LuckyDay, Event::ExceptionalXPEvent, Event::RumbleForRiches};
  s.events_end = local(2025, 3, 7, 13, 5, 9);
  s.calendar.collected = 3;
  // The rewards cover a kind with an attribute, one with no data, one with a habitat and one with
  // a potion. The plain kind must give a bare string and the others an object with one key.
  s.calendar.rewards.push_back(
      {CalendarRewardType::of(CalendarRewardType::Kind::Attribute, AttributeType::Strength), 5});
  // A negative amount is kept as it is, not clamped to zero.
  s.calendar.rewards.push_back({CalendarRewardType::of(CalendarRewardType::Kind::Silver), -2});
  s.calendar.rewards.push_back(
      {CalendarRewardType::of(CalendarRewardType::Kind::Fruit, HabitatType::Light), 1});
  s.calendar.rewards.push_back(
      {CalendarRewardType::of(CalendarRewardType::Kind::Potion, PotionType::Luck), 1});
  s.calendar.next_possible = local(2025, 3, 8);
  s.wheel.lucky_coins = 9;
  s.wheel.spins_today = 255;
  WheelReward prize;
  prize.typ.kind = WheelRewardType::Kind::PetItem;
  prize.typ.pet_item = {PetItemType::Kind::Egg, HabitatType::Fire};
  // The lowest signed 64-bit number has to be built by a subtraction, because 9223372036854775808
  // does not fit a signed `long long` before the minus is applied.
  prize.amount = -9223372036854775807LL - 1;
  s.wheel.result = prize;
  s.advent_calendar = Reward{RewardType::of(RewardType::Kind::Mount, Mount::Horse), 1};
  auto b = both(clock, s);
  const nlohmann::json& v = b.value;
  // A set: compare the names as a set.
  std::set<std::string> active;
  for (const auto& e : v["events"]["active"])
    active.insert(e.get<std::string>());
  EXPECT_EQ(active, (std::set<std::string>{"LuckyDay", "ExceptionalXPEvent", "RumbleForRiches"}));
  // The set above would swallow a repeated name, so the count of the array is checked as well.
  EXPECT_EQ(v["events"]["active"].size(), 3u);
  EXPECT_EQ(v["events"]["ends"], "2025-03-07T13:05:09Z");
  EXPECT_EQ(v["calendar"].dump(),
            R"({"collected":3,"next_possible":"2025-03-08T00:00:00Z","rewards":[)"
            R"({"amount":5,"typ":{"Attribute":"Strength"}},{"amount":-2,"typ":"Silver"},)"
            R"({"amount":1,"typ":{"Fruit":"Light"}},{"amount":1,"typ":{"Potion":"Luck"}}]})");
  EXPECT_EQ(v["wheel"].dump(),
            R"({"lucky_coins":9,"next_free_spin":null,"result":{"amount":-9223372036854775808,)"
            R"("typ":{"PetItem":{"Egg":"Fire"}}},"spins_today":255})");
  EXPECT_EQ(v["advent_calendar"].dump(), R"({"amount":1,"typ":{"Mount":"Horse"}})");
  // The same wheel as above, now in write order: `spins_today` before `next_free_spin`, and `typ`
  // before `amount`.
  EXPECT_NE(b.dump.find(R"("wheel":{"lucky_coins":9,"spins_today":255,"next_free_spin":null,)"
                        R"("result":{"typ":{"PetItem":{"Egg":"Fire"}},"amount":-9223372036854775808}},)"
                        R"("advent_calendar":{"typ":{"Mount":"Horse"},"amount":1}})"),
            std::string::npos);
  // Calendar rewards must also put `typ` first, which the sorted text cannot show.
  EXPECT_NE(
      b.dump.find(R"("calendar":{"collected":3,"rewards":[{"typ":{"Attribute":"Strength"},"amount":5},)"),
      std::string::npos);
}

TEST(SpecialsJson, WheelPrizeKinds) {
  FakeClock clock;
  // A lambda shortens the cases to the prize type alone. The sorted text is enough, as these
  // results have at most one key.
  auto typ = [&](WheelRewardType t) { return both(clock, t).view; };
  EXPECT_EQ(typ({WheelRewardType::Kind::Mushrooms, {}}), R"("Mushrooms")");
  EXPECT_EQ(typ({WheelRewardType::Kind::SilverXL, {}}), R"("SilverXL")");
  EXPECT_EQ(typ({WheelRewardType::Kind::Unknown, {}}), R"("Unknown")");
  // A nest gives only its name, so the Shadow habitat set here must not appear. An egg, by
  // contrast, carries its habitat, as the test above shows.
  EXPECT_EQ(typ({WheelRewardType::Kind::PetItem, {PetItemType::Kind::Nest, HabitatType::Shadow}}),
            R"({"PetItem":"Nest"})");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
