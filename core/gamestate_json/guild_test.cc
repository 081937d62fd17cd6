/*
 * Checks the JSON form of the guild types, the time text and the names given to raw codes. Most
 * tests fill a record, pass it to both() with a fake clock and compare what comes back: dump is
 * the text with keys in the order written, view is the text with keys sorted, and value is the
 * JSON for looking up single keys. Comparing dump pins the key order, while value is used where
 * only the content matters.
 */
#include "core/gamestate_json/guild.h"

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
using namespace std::chrono_literals;

// Walks through each fraction length and both ends of the day. The same base time is used with
// different rests, so the expected digits show which unit was chosen.
TEST(GuildJson, TimeOfDay) {
  const clock::Nanos at = 7h + 3min + 9s;
  const struct {
    clock::Nanos time;
    const char* text;
  } cases[] = {
      {at, "07:03:09"},
      {at + 250ms, "07:03:09.250"},
      {at + 2us, "07:03:09.000002"},
      {at + 1500ns, "07:03:09.000001500"},
      {at + 1ns, "07:03:09.000000001"},
      {0ns, "00:00:00"},
      {23h + 59min + 59s, "23:59:59"},
      {24h + 500ms, "23:59:60.500"},  // the leap second
  };
  // A failing case prints its nanosecond count, which tells the rows apart.
  for (const auto& c : cases)
    EXPECT_EQ(time_of_day_text(c.time), c.text) << c.time.count();
}

// Casts one number to both enums, so each row shows how the two mappings differ: 1 is Leader and
// Defense, while 10 is Invited and Attack. The rows with 0, 4, 11 and 200 cover the fallback
// names.
TEST(GuildJson, RankAndSignUpCodes) {
  FakeClock clock;
  const struct {
    int code;
    const char* rank;
    const char* joined;
  } cases[] = {{0, "Officer", "Both"},  {1, "Leader", "Defense"}, {2, "Officer", "Both"},
               {3, "Member", "Both"},   {4, "Invited", "Both"},   {10, "Invited", "Attack"},
               {11, "Invited", "Both"}, {200, "Invited", "Both"}};
  for (const auto& c : cases) {
    EXPECT_EQ(both(clock, static_cast<gs::GuildRank>(c.code)).value, c.rank) << c.code;
    EXPECT_EQ(both(clock, static_cast<gs::BattlesJoined>(c.code)).value, c.joined) << c.code;
  }
}

// Covers a member with one potion and no sign-up, then the same member with no potions and a
// sign-up.
TEST(GuildJson, MemberPotionsAndSignUp) {
  FakeClock clock;
  gs::GuildMember m;
  // Quotes and a backslash in the name must come out escaped in both texts.
  m.name = "Ann \"the\" \\ one";
  m.guild_rank = gs::GuildRank::Leader;
  // Fills the last of the three slots, so the two empty ones before it must show as null.
  m.potions[2] = gs::Potion{gs::PotionType::Luck, gs::PotionSize::Large, std::nullopt};
  auto b = both(clock, m);
  EXPECT_EQ(b.dump, R"({"name":"Ann \"the\" \\ one","battles_joined":null,"level":0,"last_online":null,)"
                    R"("treasure_skill":0,"instructor_skill":0,"guild_pet_lvl":0,"guild_rank":"Leader",)"
                    R"("portal_fought":null,"potions":[null,null,{"Potion":{"typ":"Luck","size":"Large",)"
                    R"("expires":null}}],"knights":0})");
  // The same content with sorted keys; sorting reaches into the potion too, where expires now
  // comes before size and typ.
  EXPECT_EQ(b.view,
            R"({"battles_joined":null,"guild_pet_lvl":0,"guild_rank":"Leader","instructor_skill":0,)"
            R"("knights":0,"last_online":null,"level":0,"name":"Ann \"the\" \\ one","portal_fought":null,)"
            R"("potions":[null,null,{"Potion":{"expires":null,"size":"Large","typ":"Luck"}}],)"
            R"("treasure_skill":0})");

  // Empties all the slots; the array must keep its three nulls and not shrink to [].
  m.potions = {};
  m.battles_joined = gs::BattlesJoined::Attack;
  auto none = both(clock, m);
  EXPECT_EQ(none.value["potions"], nlohmann::json::parse("[null,null,null]"));
  EXPECT_EQ(none.value["battles_joined"], "Attack");
}

// A default guild must still write all its keys, so a reader can count on them whatever the state
// holds.
TEST(GuildJson, EmptyGuildHasEveryKey) {
  FakeClock clock;
  gs::Guild g;  // no skill prices held: the three keys are still written
  auto b = both(clock, g);
  // Compares the whole list of top-level keys, so a key that is added, dropped or moved in the
  // guild writer fails here and the list has to change with it.
  const std::vector<std::string> order = keys_in_order(b.dump);
  EXPECT_EQ(order, (std::vector<std::string>{"id",
                                             "name",
                                             "description",
                                             "emblem",
                                             "honor",
                                             "rank",
                                             "joined",
                                             "own_treasure_skill",
                                             "total_treasure_skill",
                                             "own_instructor_skill",
                                             "total_instructor_skill",
                                             "upgrade_price",
                                             "finished_raids",
                                             "defending",
                                             "attacking",
                                             "next_attack_possible",
                                             "pet_id",
                                             "own_pet_lvl",
                                             "pet_max_lvl",
                                             "hydra",
                                             "portal",
                                             "member_count",
                                             "members",
                                             "chat",
                                             "whispers",
                                             "fightable_guilds"}));
  // In the dump the skills come as Treasure, Instructor, Pet; the view below sorts them to
  // Instructor, Pet, Treasure.
  EXPECT_NE(b.dump.find(R"("upgrade_price":{"Treasure":{"silver":0,"mushrooms":0},"Instructor":{"silver":0,)"
                        R"("mushrooms":0},"Pet":{"silver":0,"mushrooms":0}},)"),
            std::string::npos);
  EXPECT_NE(b.view.find(R"("upgrade_price":{"Instructor":{"mushrooms":0,"silver":0},"Pet":{"mushrooms":0,)"
                        R"("silver":0},"Treasure":{"mushrooms":0,"silver":0}})"),
            std::string::npos);
  // Empty lists are written as [] and not as null, unlike the missing battles checked next.
  EXPECT_NE(b.dump.find(R"("members":[],"chat":[],"whispers":[],"fightable_guilds":[]})"), std::string::npos);
  EXPECT_TRUE(b.value["defending"].is_null());
  EXPECT_TRUE(b.value["attacking"].is_null());
  EXPECT_EQ(b.value["emblem"], nlohmann::json::parse(R"({"raw":""})"));
  EXPECT_EQ(b.value["portal"], nlohmann::json::parse(R"({"damage_bonus":0,"defeated_count":0,)"
                                                     R"("life_percentage":0})"));
  // Counts the hydra's keys only; their names and values are not compared here.
  EXPECT_EQ(b.value["hydra"].size(), 7u);
}

// Fills one battle, one chat line and one attackable guild, and leaves the other battle unset to
// show that the two are written apart from each other.
TEST(GuildJson, BattlesChatAndFightableGuilds) {
  FakeClock clock;
  gs::Guild g;
  // With the fake clock's offset left as it starts, 20:00 local time is written with a Z.
  g.attacking = gs::GuildFightTarget{77, clock::LocalTime(utc_date(2025, 3, 7, 20, 0, 0).time_since_epoch())};
  // The slash in the message must stay unescaped, and the quarter second must show as three
  // digits.
  g.chat.push_back({"Bob", 7h + 3min + 9s + 250ms, "hi/there"});
  g.fightable_guilds.push_back({5, "Foes", command::Emblem{"a§b"}, 20, 1, 300, 150, 9, 1000});
  auto b = both(clock, g);
  EXPECT_TRUE(b.value["defending"].is_null());
  EXPECT_EQ(b.value["attacking"], nlohmann::json::parse(R"({"other":77,"date":"2025-03-07T20:00:00Z"})"));
  EXPECT_NE(b.dump.find(R"("chat":[{"user":"Bob","time":"07:03:09.250","message":"hi/there"}])"),
            std::string::npos);
  EXPECT_NE(b.dump.find(R"("fightable_guilds":[{"id":5,"name":"Foes","emblem":{"raw":"a§b"},)"
                        R"("number_of_members":20,"members_min_level":1,"members_max_level":300,)"
                        R"("members_average_level":150,"rank":9,"honor":1000}]})"),
            std::string::npos);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
