/*
 * Pins the shared view helpers with tables of inputs and exact results. The time tests run on fake
 * clocks, either with a fixed offset or with the process's own zone set through TZ; the latter
 * changes global state and has to put it back. The remaining tests cover name matching, the
 * enumeration names that answers contain, and the repair of broken UTF-8.
 */
#include "app/views/common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/views/test_util.h"
#include "core/gamestate/social.h"

namespace korva_sf_lib::views {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
using test::clock_at;
using test::local;

TEST(ViewsTimeText, OffsetAlwaysNumericAndFractionOnlyWhenSet) {
  struct Case {
    LocalTime t;
    std::chrono::seconds offset;
    const char* want;
  };
  const LocalTime t = local(2024, 3, 5, 10, 20, 0);
  // The fraction grows in groups of three digits: 250ms needs three, 7us six and 3ns nine. In the
  // last row the minus sign covers hours and minutes together, so -5h - 30min reads -05:30, not
  // -04:30.
  const Case cases[] = {
      {t, 0s, "2024-03-05T10:20:00+00:00"},
      {t + 250ms, 0s, "2024-03-05T10:20:00.250+00:00"},
      {t + 7us, 0s, "2024-03-05T10:20:00.000007+00:00"},
      {t + 3ns, 0s, "2024-03-05T10:20:00.000000003+00:00"},
      {t, 1h, "2024-03-05T10:20:00+01:00"},
      {t, -5h - 30min, "2024-03-05T10:20:00-05:30"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(time_text(c.t, *clock_at(korva_testing::utc_date(2026, 1, 1), c.offset)), c.want) << c.want;
  // A missing time stays missing and does not turn into an empty text.
  EXPECT_EQ(time_text(std::optional<LocalTime>(), *clock_at(korva_testing::utc_date(2026, 1, 1))),
            std::nullopt);
}

TEST(ViewsTimeText, OffsetOfTheReadingUnderARuleZone) {
  const char* old = std::getenv("TZ");
  // Copied before setenv runs, because changing the variable may invalidate the pointer getenv
  // returned.
  const std::string saved = old ? old : "";
  // POSIX counts zones westwards, so CET-1 lies one hour east of UTC. Summer time runs from the
  // last Sunday of March to the last Sunday of October, where it ends at 03:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // The C library takes up the new TZ value here; the same call is needed again after the old
  // value is restored.
  tzset();
  // The clock stands in January, so +02:00 for the July reading can only come from the reading's
  // own date.
  korva_testing::FakeClock clock(korva_testing::utc_date(2025, 1, 10));
  clock.use_system_zone(true);
  EXPECT_EQ(time_text(local(2025, 7, 1, 12, 0, 0), clock), "2025-07-01T12:00:00+02:00");
  EXPECT_EQ(time_text(local(2025, 1, 15, 12, 0, 0), clock), "2025-01-15T12:00:00+01:00");
  // A summer reading is compared as an instant under +02:00.
  clock.set_utc(korva_testing::utc_date(2025, 7, 1, 10, 30));  // 12:30 CEST
  // 12:30 at +02:00 is 10:30 UTC, exactly now, and an equal instant counts as reached. One second
  // more does not.
  EXPECT_TRUE(reached(local(2025, 7, 1, 12, 30, 0), clock));
  EXPECT_FALSE(reached(local(2025, 7, 1, 12, 30, 1), clock));
  // An unset variable and an empty one are different states, so the variable is removed if it was
  // not there before.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ViewsReached, ComparesInstantsNotReadings) {
  // The zone is two hours east: the wall clock reads 12:00 UTC, 14:00 local.
  auto clock = clock_at(korva_testing::utc_date(2025, 5, 1, 12), 2h);
  // 14:00 less two hours is 12:00 UTC, the clock's own time, so this is the boundary case.
  EXPECT_TRUE(reached(local(2025, 5, 1, 14, 0, 0), *clock));
  EXPECT_TRUE(reached(local(2025, 5, 1, 13, 59, 0), *clock));
  EXPECT_FALSE(reached(local(2025, 5, 1, 14, 0, 1), *clock));
  // Compared with the UTC reading, 13:00 local would still lie ahead.
  EXPECT_TRUE(reached(local(2025, 5, 1, 13, 0, 0), *clock));
}

TEST(ViewsSameName, OnlyAsciiLettersFold) {
  // Spaces count as ordinary bytes, both inside a name and at its end. The last row holds a
  // capital and a small umlaut, which differ in their second byte (84 against A4) and therefore do
  // not match.
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"gate", "Gate", true},
      {"GOLDPIT", "GoldPit", true},
      {"Gold Pit", "GoldPit", false},
      {"GoldPit ", "GoldPit", false},
      {"\xC3\x84rger", "\xC3\xA4rger", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_name(c.a, c.b), c.want) << c.a << " / " << c.b;
}

// A few rows of each table the views name values from, against the lists the answers promise.
TEST(ViewsEnumNames, RowsOfEachTable) {
  EXPECT_EQ(enum_name(gs::Location::SprawlingJungle), "SprawlingJungle");
  EXPECT_EQ(enum_name(gs::Location::PlainsOfOzKorr), "PlainsOfOzKorr");
  EXPECT_EQ(enum_name(gs::Location::RottenLands), "RottenLands");
  // The number is pinned along with the name, so a shifted enumeration fails here even if its
  // names still look right.
  EXPECT_EQ(gs::number(gs::Location::RottenLands), 21);
  EXPECT_EQ(enum_name(gs::HabitatType::Shadow), "Shadow");
  EXPECT_EQ(enum_name(gs::HabitatType::Water), "Water");
  EXPECT_EQ(enum_name(gs::ClaimableType::Coupon), "Coupon");
  EXPECT_EQ(enum_name(gs::ClaimableType::GenericDelivery), "GenericDelivery");
  EXPECT_EQ(enum_name(gs::ClaimableStatus::Unread), "Unread");
  EXPECT_EQ(enum_name(gs::ClaimableStatus::Claimed), "Claimed");
  // Message types take the non-template overload, which gets the name from the game-state writer
  // instead of the key table.
  EXPECT_EQ(enum_name(gs::MessageType::Normal), "Normal");
  EXPECT_EQ(enum_name(gs::MessageType::GuildInvite), "GuildInvite");
  EXPECT_EQ(enum_name(gs::MessageType::GuildKicked), "GuildKicked");
  // The light and shadow variants differ in the case of one letter, and answers keep both
  // spellings.
  EXPECT_EQ(enum_name(gs::LightDungeon::PyramidsofMadness), "PyramidsofMadness");
  EXPECT_EQ(enum_name(gs::ShadowDungeon::PyramidsOfMadness), "PyramidsOfMadness");
  EXPECT_EQ(enum_name(gs::UnderworldBuildingType::HeartOfDarkness), "HeartOfDarkness");
  EXPECT_EQ(enum_name(gs::UnderworldBuildingType::Keeper), "Keeper");
  EXPECT_EQ(enum_name(gs::UnderworldUnitType::Troll), "Troll");
  EXPECT_EQ(enum_name(gs::UnderworldResourceType::ThirstForAdventure), "ThirstForAdventure");
  EXPECT_EQ(enum_name(gs::Class::PlagueDoctor), "PlagueDoctor");
  EXPECT_EQ(enum_name(gs::ExpeditionSetting::PreferExpeditions), "PreferExpeditions");
  EXPECT_EQ(settings_name(config::BuildingOrder::Custom), "Custom");
  EXPECT_EQ(settings_name(config::BuildingOrder::Quillbay), "Quillbay");
  EXPECT_EQ(settings_name(config::QuestPriority::Xp), "Xp");
  EXPECT_EQ(settings_name(config::QuestPriority::Smart), "Smart");
}

TEST(ViewsAnswerText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    // In the cut sequence ED opens a three-byte character, but the digit after it cannot continue
    // one, so only ED is replaced and the digit survives. The literals are split because a hex
    // escape would otherwise swallow the following 0 or b. After ED only 80 to 9F may follow, so
    // the surrogate's three bytes are replaced one by one.
    std::string_view in, want;
  } cases[] = {
      {"Hero", "Hero"},
      {"\xC3\x84rger \xE2\x80\x94 \xF0\x9F\x98\x80", "\xC3\x84rger \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"Ann\xED"
       "0",
       "Ann\xEF\xBF\xBD"
       "0"},  // a cut sequence
      {"a\xFF\xFE"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},                                                     // bytes that never start one
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer_text(c.in), c.want) << c.in;
}

TEST(ViewsTextOrNull, StringOrNull) {
  EXPECT_EQ(text_or_null(std::string("x")), nlohmann::json("x"));
  EXPECT_TRUE(text_or_null(std::nullopt).is_null());
}

}  // namespace
}  // namespace korva_sf_lib::views
