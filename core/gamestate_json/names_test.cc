/*
 * Checks the shared small records and the enumeration names through `both`, which writes an object
 * to each target. Attributes and potions are compared as full text, and the names run through a
 * table of cases.
 */
#include "core/gamestate_json/names.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/gamestate/items.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::both;

TEST(GamestateJsonNames, AttributesHaveEveryKeyInEachTargetsOrder) {
  FakeClock clock;
  auto zero = both(clock, AttributeMap{});
  EXPECT_EQ(zero.dump, R"({"Strength":0,"Dexterity":0,"Intelligence":0,"Constitution":0,"Luck":0})");
  EXPECT_EQ(zero.view, R"({"Constitution":0,"Dexterity":0,"Intelligence":0,"Luck":0,"Strength":0})");
  AttributeMap a;
  a[AttributeType::Strength] = 1;
  // The largest 32-bit unsigned number, which would read -1 if it were taken as signed. The three
  // attributes not set here must still appear as 0.
  a[AttributeType::Luck] = 4294967295u;
  EXPECT_EQ(both(clock, a).dump,
            R"({"Strength":1,"Dexterity":0,"Intelligence":0,"Constitution":0,"Luck":4294967295})");
}

TEST(GamestateJsonNames, Potion) {
  FakeClock clock;
  clock.set_local_offset(std::chrono::hours(1));
  Potion p{PotionType::EternalLife, PotionSize::Large, std::nullopt};
  auto b = both(clock, p);
  EXPECT_EQ(b.dump, R"({"typ":"EternalLife","size":"Large","expires":null})");
  EXPECT_EQ(b.view, R"({"expires":null,"size":"Large","typ":"EternalLife"})");
  // The date helper only supplies the count: 14:05:09 is taken as the local reading, so it appears
  // unshifted with `+01:00` and names the instant 13:05:09 UTC.
  p.expires = clock::LocalTime(korva_testing::utc_date(2025, 3, 7, 14, 5, 9).time_since_epoch());
  EXPECT_EQ(both(clock, std::optional<Potion>(p)).dump,
            R"({"typ":"EternalLife","size":"Large","expires":"2025-03-07T14:05:09+01:00"})");
  EXPECT_EQ(both(clock, std::optional<Potion>()).dump, "null");
}

TEST(GamestateJsonNames, SharedNames) {
  FakeClock clock;
  struct Case {
    std::string dump;
    const char* want;
  };
  // Relationship number 5 expects `Ignored`, since `enum_key` falls back to the catch-all variant
  // for a number without one of its own. The map case takes the name once as a key and once as a
  // value, which go through different functions.
  const Case cases[] = {
      {both(clock, Class::Bloodweaver).dump, R"("Bloodweaver")"},
      {both(clock, Race::Human).dump, R"("Human")"},
      {both(clock, Race::Demon).dump, R"("Demon")"},
      {both(clock, AttributeType::Luck).dump, R"("Luck")"},
      {both(clock, std::optional<Class>()).dump, "null"},
      {both(clock, std::optional<Mount>()).dump, "null"},
      {both(clock, std::optional<Mount>(Mount::Dragon)).dump, R"("Dragon")"},
      {both(clock, EquipmentSlot::Shield).dump, R"("Shield")"},
      {both(clock, Relationship::Normal).dump, R"("Normal")"},
      {both(clock, Relationship::Friend).dump, R"("Friend")"},
      {both(clock, Relationship::Ignored).dump, R"("Ignored")"},
      {both(clock, static_cast<Relationship>(5)).dump, R"("Ignored")"},
      {both(clock, PotionSize::Medium).dump, R"("Medium")"},
      {both(clock, std::optional<HabitatType>()).dump, "null"},
      {both(clock, std::map<HabitatType, HabitatType>{{HabitatType::Fire, HabitatType::Fire}}).dump,
       R"({"Fire":"Fire"})"},
  };
  // A failed `EXPECT_EQ` does not end the loop, so one run reports every wrong name.
  for (const Case& c : cases)
    EXPECT_EQ(c.dump, c.want);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
