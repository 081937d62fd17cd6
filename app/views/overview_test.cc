/*
 * Pins the JSON of the overview card and the text of its times. `zone` makes a clock with a fixed
 * offset and `filled` a card with data in its nested parts; the card tests compare the text form,
 * the in-memory form and the two with each other. The time tests call `local_time_text` directly,
 * first with fixed offsets and then under real daylight saving rules set through `ZoneScope`.
 */
#include "app/views/overview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/gamestate/enums.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::node {
namespace {

using namespace std::chrono_literals;
using korva_sf_core::clock::LocalTime;
using korva_testing::FakeClock;

// Takes the count since the epoch from a UTC date and relabels it as local time without a shift,
// so the digits passed in are the digits the writers print, whatever the zone.
LocalTime local(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return LocalTime(korva_testing::utc_date(y, m, d, hh, mm, ss).time_since_epoch());
}

// In calls such as `to_json(*zone(0s))` the temporary pointer lives until the end of the full
// expression, so the clock outlasts the call that reads it.
std::unique_ptr<FakeClock> zone(std::chrono::seconds offset) {
  auto clock = std::make_unique<FakeClock>();
  clock->set_local_offset(offset);
  return clock;
}

// Compares the complete text, so a renamed, moved or added key and a changed default value all
// show up here.
TEST(AccountOverviewJson, NotLoadedCardHasEveryKeyInOrder) {
  const AccountOverview o =
      AccountOverview::not_loaded("hero", "https://s1.example.net/", true, std::nullopt);
  EXPECT_EQ(
      o.to_json(*zone(0s)),
      R"({"index":0,"username":"hero","name":"hero","server_url":"https://s1.example.net/","logged_in":false,)"
      R"("running":true,"error":null,"guild":null,"guild_members":null,"guild_invited":null,)"
      R"("guild_member_list":[],"guild_chat":[],"guild_rank":null,"guild_honor":null,"guild_raids":null,)"
      R"("guild_attack_until":null,"guild_hydra_fights":null,"events":[],"attributes":[],)"
      R"("next_attribute_cost":0,"rank":0,"album_items":0,"album_monsters":0,"current_action":"Not loaded",)"
      R"("tavern_action":"Idle","backpack_used":0,"backpack_total":0,"busy_until":null,"arena_until":null,)"
      R"("dungeon_until":null,"fortress_until":null,"gem_search_until":null,"level":0,"class":"","race":"",)"
      R"("female":false,"special_portrait":0,"portrait":null,"honor":0,"souls":0,"stats_bought":0,)"
      R"("mushrooms":0,"silver":0,"experience":0,"next_level_xp":0,"thirst_sec":0,"beer_left":0,)"
      R"("thirst_max_min":100,"mount":null,"mount_until":null,"mirror_pieces":0,"dice_until":null,)"
      R"("dice_left":0,"wheel_until":null,"wheel_spins_today":0,"lucky_coins":0,"calendar_until":null,)"
      R"("pet_explore_until":null,"pet_fight_until":null,"underworld_until":null,"hellevator_until":null,)"
      R"("toilet_mana":null,"toilet_sacrifices_left":null,"quicksand_glasses":0,"opening_phase":null,)"
      R"("opening_blocking":null})");
  // Parsing merges equal names into one member, so a size of 66 means 66 distinct keys.
  EXPECT_EQ(nlohmann::json::parse(o.to_json(*zone(0s))).size(), 66u);
}

AccountOverview filled() {
  AccountOverview o = AccountOverview::not_loaded("hero", "https://s1.example.net/", false, "went wrong");
  o.logged_in = true;
  o.guild = "Tafelrunde";
  o.guild_members = 1;
  o.guild_invited = 2;
  // The first row sets each field; the second leaves most of them out, to show the defaults and
  // the nulls for `last_online` and `battles`.
  o.guild_member_list = {{.name = "Ann",
                          .level = 120,
                          .rank = "Leader",
                          .last_online = local(2025, 3, 7, 14, 5, 9),
                          .treasure = 3,
                          .instructor = 4,
                          .pet_level = 5,
                          .knights = 6,
                          .portal_fought = true,
                          .battles = "Both"},
                         {.name = "Bob", .level = 7, .rank = "Invited"}};
  // The quotes inside the message check that text is escaped on output.
  o.guild_chat = {{.user = "Ann", .time = "09:05", .message = "hi \"all\""}};
  o.guild_rank = 17;
  o.guild_honor = 9000;
  o.guild_raids = 40;
  o.guild_attack_until = local(2025, 3, 7, 20, 0, 0);
  o.guild_hydra_fights = 2;
  o.events = {"LuckyDay", "ExceptionalXPEvent"};
  o.attributes = {{"Strength", 10}, {"Dexterity", 20}};
  // Larger than 4,294,967,295, so a cut to 32 bits on the way out would show.
  o.next_attribute_cost = 5'000'000'000;
  o.current_action = "Questing";
  // Parts not named here stay 0 in the expected text, and -3 shows that the special portrait keeps
  // its sign.
  o.portrait = korva_sf_core::gamestate::Portrait{
      .gender = korva_sf_core::gamestate::Gender::Male, .hair_color = 1, .horns = 9, .special_portrait = -3};
  o.toilet_mana = std::pair{3u, 10u};
  o.toilet_sacrifices_left = 1;
  o.opening_phase = "Arena";
  o.opening_blocking = "Fighting the arena until the album can be bought";
  o.mount = "Tiger";
  // The half second makes this the one time in the card that is written with a fraction.
  o.hellevator_until = local(2025, 3, 8, 0, 0, 0) + 500ms;
  return o;
}

TEST(AccountOverviewJson, RowsPortraitPairsAndTimes) {
  // One hour east: the expected times keep the digits given in `filled` and gain "+01:00".
  const std::string text = filled().to_json(*zone(1h));
  // The fragment runs on past the closing bracket of the member list into the chat, so it also
  // pins that no third row follows and that the two keys are neighbours.
  EXPECT_NE(
      text.find(R"("guild_member_list":[{"name":"Ann","level":120,"rank":"Leader",)"
                R"("last_online":"2025-03-07T14:05:09+01:00","treasure":3,"instructor":4,"pet_level":5,)"
                R"("knights":6,"portal_fought":true,"battles":"Both"},{"name":"Bob","level":7,)"
                R"("rank":"Invited","last_online":null,"treasure":0,"instructor":0,"pet_level":0,)"
                R"("knights":0,"portal_fought":false,"battles":null}],)"
                R"("guild_chat":[{"user":"Ann","time":"09:05","message":"hi \"all\""}],)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("attributes":[["Strength",10],["Dexterity",20]],"next_attribute_cost":5000000000,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("portrait":{"gender":"Male","hair_color":1,"hair":0,"mouth":0,"brows":0,"eyes":0,)"
                      R"("beards":0,"nose":0,"ears":0,"extra":0,"horns":9,"special_portrait":-3},)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("hellevator_until":"2025-03-08T00:00:00.500+01:00","toilet_mana":[3,10],)"
                      R"("toilet_sacrifices_left":1,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("error":"went wrong","guild":"Tafelrunde","guild_members":1,"guild_invited":2,)"),
            std::string::npos);
}

TEST(AccountOverviewJson, ValueHoldsTheSameMembersSortedByName) {
  const auto z = zone(-5h - 30min);
  const AccountOverview o = filled();
  const nlohmann::json value = o.to_value(*z);
  // The parsed text serves as the expected value, so this covers every member without listing them
  // again.
  EXPECT_EQ(value, nlohmann::json::parse(o.to_json(*z)));
  EXPECT_EQ(value.size(), 66u);
  EXPECT_EQ(value.begin().key(), "album_items");
  // `rfind` with position 0 can match only at the start, which makes this a "starts with" test.
  // The text opens with "index" while the value opens with "album_items": same members, different
  // order.
  EXPECT_EQ(o.to_json(*z).rfind(R"({"index":0,)", 0), 0u);
  EXPECT_EQ(value["guild_attack_until"], "2025-03-07T20:00:00-05:30");
  // Needed besides the comparison above, because the library compares integers by value and would
  // accept a signed 5,000,000,000 as equal.
  EXPECT_TRUE(value["next_attribute_cost"].is_number_unsigned());
  // Nested objects are sorted as well: in the text a row starts with "name", here with "battles".
  EXPECT_EQ(value["guild_member_list"][0].begin().key(), "battles");
}

TEST(LocalTimeText, FractionDigitsAndOffsets) {
  struct Case {
    LocalTime t;
    std::chrono::seconds offset;
    const char* want;
  };
  const LocalTime t = local(2025, 3, 7, 14, 5, 9);
  // The first four rows vary the fraction at a zero offset, the others vary the offset at a whole
  // second, so a failure points to one half of the format.
  const Case cases[] = {
      {t, 0s, "2025-03-07T14:05:09Z"},
      {t + 500ms, 0s, "2025-03-07T14:05:09.500Z"},
      {t + 1us, 0s, "2025-03-07T14:05:09.000001Z"},
      {t + 1ns, 0s, "2025-03-07T14:05:09.000000001Z"},
      {t, 1h, "2025-03-07T14:05:09+01:00"},
      {t, -5h - 30min, "2025-03-07T14:05:09-05:30"},
      // An offset with seconds rounds to the nearest minute.
      {t, 9min + 21s, "2025-03-07T14:05:09+00:09"},
      {t, 20s, "2025-03-07T14:05:09Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(local_time_text(c.t, *zone(c.offset)), c.want) << c.want;
}

TEST(LocalTimeText, OffsetOfTheReadingNotOfNow) {
  // The clock stands in January, when Central European time is one hour ahead of UTC. The July
  // reading below must still get +02:00, which it would not if the offset were taken from now.
  FakeClock clock(korva_testing::utc_date(2025, 1, 10));
  clock.use_system_zone(true);
  {
    // In this POSIX notation the sign counts west of UTC, so "CET-1" is one hour east. Summer time
    // runs from the last Sunday in March to the last Sunday in October. The enclosing block ends
    // this zone before the next one is set.
    korva_testing::ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(local_time_text(local(2025, 7, 1, 12, 0, 0), clock), "2025-07-01T12:00:00+02:00");
    EXPECT_EQ(local_time_text(local(2025, 1, 15, 12, 0, 0), clock), "2025-01-15T12:00:00+01:00");
  }
  // The hour that repeats when clocks go back west of UTC is the later one, and the hours around it keep
  // their own offsets.
  korva_testing::ZoneScope zone("EST5EDT");
  // On this date US clocks go back from 02:00 to 01:00, so 01:30 occurs twice, first at -04:00 and
  // then at -05:00; the second is expected. 00:30 and 02:30 occur once each and have one possible
  // offset.
  EXPECT_EQ(local_time_text(local(2026, 11, 1, 0, 30, 0), clock), "2026-11-01T00:30:00-04:00");
  EXPECT_EQ(local_time_text(local(2026, 11, 1, 1, 30, 0), clock), "2026-11-01T01:30:00-05:00");
  EXPECT_EQ(local_time_text(local(2026, 11, 1, 2, 30, 0), clock), "2026-11-01T02:30:00-05:00");
}

}  // namespace
}  // namespace korva_sf_lib::node
