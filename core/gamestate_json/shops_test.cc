/*
 * Checks the JSON written for shops, blacksmith, achievements, unlocks, witch, event status and
 * language. Each test builds a game state value, passes it to the writers through `both` or
 * `write_both_with`, and compares the result. The result carries three forms: `dump`, the text in
 * the order the writer emitted its keys; `value`, a JSON tree for lookups; and `view`, text with
 * the keys sorted. A test on `dump` therefore pins field order, while a test on `view` or `value`
 * pins only content.
 */
#include "core/gamestate_json/shops.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

namespace gs = gamestate;
using korva_testing::FakeClock;
using korva_testing::utc_date;
using testing::both;
using testing::keys_in_order;
using testing::write_both_with;

// `write_shops` takes the whole map and not one value, so the test calls it through a lambda with
// `write_both_with`; the other tests can use `both`.
TEST(ShopsJson, BothShopsWeaponFirstWithSixItems) {
  FakeClock clock;
  std::map<gs::ShopType, gs::Shop> shops;
  // Only this copy gets its type set by hand. The magic entry stays a plain placeholder and is
  // still expected to read as "Magic".
  gs::Shop weapon = gs::Shop::placeholder();
  weapon.typ = gs::ShopType::Weapon;
  shops[gs::ShopType::Weapon] = weapon;
  shops[gs::ShopType::Magic] = gs::Shop::placeholder();
  auto b = write_both_with(clock, [&](Out& out) { write_shops(out, shops); });
  // The order is read from `dump`, since sorted keys would put Magic before Weapon and hide the
  // order the writer used.
  const std::vector<std::string> order = keys_in_order(b.dump);
  EXPECT_EQ(order, (std::vector<std::string>{"Weapon", "Magic"}));
  for (const char* k : {"Weapon", "Magic"}) {
    EXPECT_EQ(b.value[k]["typ"], k);
    EXPECT_EQ(b.value[k]["items"].size(), 6u);
  }
  // `rfind` with start position 0 can match only at the start of the text, so a result of 0 means
  // that the dump begins with this prefix.
  EXPECT_EQ(b.dump.rfind(R"({"Weapon":{"typ":"Weapon","items":[{)", 0), 0u);

  // A stored shop code other than the weapon shop's is the magic shop.
  gs::Shop odd = gs::Shop::placeholder();
  // The value 7 is forced in by a cast to reach the writer's fallback for a type that is not
  // Weapon.
  odd.typ = static_cast<gs::ShopType>(7);
  EXPECT_EQ(both(clock, odd).value["typ"], "Magic");
}

TEST(ShopsJson, BlacksmithAchievementsUnlocks) {
  FakeClock clock;
  // The metal amount is the largest unsigned 64-bit number. A writer that went through a signed
  // integer or a double would change its digits, so the exact text guards the integer path.
  gs::Blacksmith smith{18446744073709551615ULL, 3, 255, std::nullopt};
  EXPECT_EQ(both(clock, smith).dump,
            R"({"metal":18446744073709551615,"arcane":3,"dismantle_left":255,"last_dismantled":null})");
  // The local time is built straight from the UTC date's count since the epoch, so 13:05:09 goes
  // in and 13:05:09 with a Z comes out, with no zone shift.
  smith.last_dismantled = clock::LocalTime(utc_date(2025, 3, 7, 13, 5, 9).time_since_epoch());
  EXPECT_EQ(both(clock, smith).view,
            R"({"arcane":3,"dismantle_left":255,"last_dismantled":"2025-03-07T13:05:09Z",)"
            R"("metal":18446744073709551615})");

  // A negative progress and a negative `main_ident` must keep their sign.
  EXPECT_EQ(both(clock, gs::Achievement{true, -3}).dump, R"({"achieved":true,"progress":-3})");
  EXPECT_EQ(both(clock, command::Unlockable{-1, 9}).view, R"({"main_ident":-1,"sub_ident":9})");
  EXPECT_EQ(both(clock, std::vector<gs::Achievement>{}).dump, "[]");
  EXPECT_EQ(both(clock, std::vector<command::Unlockable>{}).dump, "[]");
}

// A default witch has no enchantments stored, yet the nine names must appear with null, so a
// reader can rely on the keys being there.
TEST(ShopsJson, WitchEnchantmentsAlwaysNine) {
  FakeClock clock;
  gs::Witch w;
  auto empty = both(clock, w);
  EXPECT_EQ(empty.dump,
            R"({"required_item":null,"cauldron_bubbling":false,"progress":0,"enchantment_price":0,)"
            R"("enchantments":{"SwordOfVengeance":null,"MariosBeard":null,"ManyFeetBoots":null,)"
            R"("ShadowOfTheCowboy":null,"AdventurersArchaeologicalAura":null,"ThirstyWanderer":null,)"
            R"("UnholyAcquisitiveness":null,"TheGraveRobbersPrayer":null,"RobberBaronRitual":null}})");

  w.required_item = gs::EquipmentSlot::FootWear;
  w.enchantments[gs::EnchantmentType::MariosBeard] = command::EnchantmentIdent::from(7);
  w.enchantments[gs::EnchantmentType::ThirstyWanderer] = command::EnchantmentIdent::from(42);
  w.enchantments[gs::EnchantmentType::RobberBaronRitual] = command::EnchantmentIdent::from(255);
  // An entry that is present but empty must read the same as a missing one: both give null.
  w.enchantments[gs::EnchantmentType::SwordOfVengeance] = std::nullopt;
  auto b = both(clock, w);
  EXPECT_EQ(b.value["required_item"], "FootWear");
  // Four entries are stored in the map, one of them empty, and the object still has nine keys.
  EXPECT_EQ(b.value["enchantments"].size(), 9u);
  EXPECT_EQ(b.value["enchantments"]["MariosBeard"], 7);
  EXPECT_EQ(b.value["enchantments"]["ThirstyWanderer"], 42);
  EXPECT_EQ(b.value["enchantments"]["RobberBaronRitual"], 255);
  EXPECT_TRUE(b.value["enchantments"]["SwordOfVengeance"].is_null());
  // In the sorted text ManyFeetBoots comes before MariosBeard, because "Man" sorts before "Mar";
  // the dump has them the other way round.
  EXPECT_NE(b.view.find(R"("enchantments":{"AdventurersArchaeologicalAura":null,"ManyFeetBoots":null,)"
                        R"("MariosBeard":7,)"),
            std::string::npos);
}

TEST(ShopsJson, EventStatusKinds) {
  FakeClock clock;
  using Kind = gs::EventKind::Kind;
  // Plain kinds give a bare string, while LegendaryDungeon and WorldBoss give an object with one
  // key. The JSON name can differ from the enumerator: AbyssOfMadness is written as
  // "AbyssesOfMadness" and MassiveWinterSpectacle as "WinterSpectacle". In the world boss rows the
  // empty braces fill the theme, which does not show in the output.
  const struct {
    gs::EventKind kind;
    const char* json;
  } cases[] = {
      {{Kind::Hellevator}, R"("Hellevator")"},
      {{Kind::DrivingDungeon}, R"("DrivingDungeon")"},
      {{Kind::TravelingCircus}, R"("TravelingCircus")"},
      {{Kind::Unknown}, R"("Unknown")"},
      {{Kind::LegendaryDungeon, gs::LegendaryDungeonTheme::VileVacation},
       R"({"LegendaryDungeon":"VileVacation"})"},
      {{Kind::LegendaryDungeon, gs::LegendaryDungeonTheme::MassiveWinterSpectacle},
       R"({"LegendaryDungeon":"WinterSpectacle"})"},
      {{Kind::LegendaryDungeon, gs::LegendaryDungeonTheme::AbyssOfMadness},
       R"({"LegendaryDungeon":"AbyssesOfMadness"})"},
      {{Kind::LegendaryDungeon, gs::LegendaryDungeonTheme::HuntForBlazingEasterEgg},
       R"({"LegendaryDungeon":"HuntForTheEasterEgg"})"},
      {{Kind::LegendaryDungeon, gs::LegendaryDungeonTheme::Unknown}, R"({"LegendaryDungeon":"Unknown"})"},
      {{Kind::WorldBoss, {}, gs::WorldBossKind::Winter}, R"({"WorldBoss":"Winter"})"},
      {{Kind::WorldBoss, {}, gs::WorldBossKind::Normal}, R"({"WorldBoss":"Normal"})"},
      {{Kind::WorldBoss, {}, gs::WorldBossKind::Unknown}, R"({"WorldBoss":"Unknown"})"},
  };
  for (const auto& c : cases) {
    // The times stay empty so that the rows differ only in `typ`; an unset time must appear as
    // null and not be left out.
    gs::EventStatus status{c.kind, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(both(clock, status).dump,
              std::string(R"({"typ":)") + c.json + R"(,"start":null,"end":null,"extra_end":null})");
  }
  // `end` is empty between two times that are set, which shows that each of the three is written
  // on its own.
  gs::EventStatus timed{{Kind::Hellevator},
                        clock::LocalTime(utc_date(2025, 3, 7, 0, 0, 0).time_since_epoch()),
                        std::nullopt,
                        clock::LocalTime(utc_date(2025, 3, 9, 0, 0, 0).time_since_epoch())};
  EXPECT_EQ(both(clock, timed).view,
            R"({"end":null,"extra_end":"2025-03-09T00:00:00Z","start":"2025-03-07T00:00:00Z",)"
            R"("typ":"Hellevator"})");
}

TEST(ShopsJson, LanguageNames) {
  FakeClock clock;
  const char* names[] = {"English", "German",  "French",    "Italian", "Slovak",
                         "Czech",   "Spanish", "Hungarian", "Polish"};
  // The index into `names` is also the numeric language code, so the array must stay in the order
  // of the enum's values, 0 for English to 8 for Polish. The code is streamed into the failure
  // message to show which one broke.
  for (int code = 0; code < 9; ++code)
    EXPECT_EQ(both(clock, std::optional(static_cast<gs::GameLanguage>(code))).value, names[code]) << code;
  // No language at all is null, not a name.
  EXPECT_EQ(both(clock, std::optional<gs::GameLanguage>()).dump, "null");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
