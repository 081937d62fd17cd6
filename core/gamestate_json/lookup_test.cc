/*
 * Checks the JSON form of a lookup as the in-order dump, as the key-sorted view and as a value.
 * `both` takes a clock and an object and returns all three, so one filled lookup serves the whole
 * second test. Single fields are read from the value, while key order is checked on the dump text.
 * Players, names and guilds sit in hash maps, so the dump is searched for pieces and not compared
 * whole.
 */
#include "core/gamestate_json/lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "core/gamestate/fortress.h"
#include "core/gamestate/guild.h"
#include "core/gamestate/social.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace korva_sf_core::gamestate;
using korva_testing::FakeClock;
using testing::both;
using testing::local;

// Empty maps come out as `{}` and not as null, and the two targets differ in key order alone.
TEST(LookupJson, EmptyLookup) {
  FakeClock clock;
  auto b = both(clock, Lookup{});
  EXPECT_EQ(b.dump, R"({"players":{},"name_to_id":{},"guilds":{}})");
  EXPECT_EQ(b.view, R"({"guilds":{},"name_to_id":{},"players":{}})");
}

TEST(LookupJson, PlayersNamesAndGuilds) {
  FakeClock clock;
  Lookup l;
  OtherPlayer ann;
  ann.player_id = 42;
  ann.name = "Ann";
  ann.level = 300;
  ann.guild = "Knights";
  // The fake clock's zone is at offset zero here, so this reading ends in `Z` in the output.
  ann.guild_joined = local(2024, 1, 2, 3, 4, 5);
  ann.mount = Mount::Dragon;
  ann.relationship = Relationship::Friend;
  // The largest 64-bit unsigned number: it would turn negative on a signed path and lose digits in
  // a double.
  ann.experience = 18446744073709551615u;
  // Each place holds its own number, so a value under the wrong name shows: Constitution is fourth
  // in the row and must read 4.
  ann.attribute_basis.values = {1, 2, 3, 4, 5};
  ann.class_ = Class::Druid;
  ann.race = Race::Demon;
  ann.scrapbook_count = 7;
  // Only the middle of the three places is filled, so the empty ones must stay in the array as
  // null to keep the positions.
  ann.active_potions[1] = Potion{PotionType::Luck, PotionSize::Large, std::nullopt};
  ann.fortress = OtherFortress{1, 2, 3, 4, 5, 6, 7, 8};
  ann.is_vip = true;
  l.players[42] = ann;
  OtherPlayer bob;
  bob.player_id = 9;  // cached under another id than its own
  bob.name = "Bob";
  l.players[10] = bob;
  l.name_to_id["Ann"] = 42;
  // A quote and a backslash in a name test the escaping of keys, not just of string values.
  l.name_to_id["B\"o\\b"] = 10;
  OtherGuild g;
  g.name = "Knights";
  g.defends_against = "Owls";
  g.rank = 3;
  g.member_count = 255;
  g.members.push_back({"Ann", 1, 2, GuildRank::Leader, 300, 4, std::nullopt});
  // Unlike the first member this one has a `last_active`, so both the null and the stamp are
  // covered.
  g.members.push_back({"Cid", 0, 0, GuildRank::Member, 1, 0, local(2025, 3, 7, 13, 5, 9)});
  l.guilds["Knights"] = g;
  auto b = both(clock, l);
  const nlohmann::json& v = b.value;

  // The view orders the number keys as text: 10 before 42.
  EXPECT_EQ(b.view.find(R"("players":{"10":{)"), b.view.find(R"("players")"));
  const nlohmann::json& a = v["players"]["42"];
  // Pins the number of keys in a player record, so a field added to or dropped from the writer
  // must be matched here. It stops the test on a mismatch, before the reads by key below.
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a["player_id"], 42);
  EXPECT_EQ(a["guild"], "Knights");
  EXPECT_EQ(a["guild_joined"], "2024-01-02T03:04:05Z");
  EXPECT_EQ(a["mount"], "Dragon");
  EXPECT_TRUE(a["mount_end"].is_null());
  EXPECT_EQ(a["relationship"], "Friend");
  EXPECT_EQ(a["experience"], 18446744073709551615u);
  EXPECT_EQ(a["attribute_basis"].dump(),
            R"({"Constitution":4,"Dexterity":2,"Intelligence":3,"Luck":5,"Strength":1})");
  EXPECT_EQ(a["class"], "Druid");
  EXPECT_EQ(a["race"], "Demon");
  EXPECT_EQ(a["scrapbook_count"], 7);
  EXPECT_EQ(a["active_potions"].dump(), R"([null,{"expires":null,"size":"Large","typ":"Luck"},null])");
  EXPECT_EQ(
      a["fortress"].dump(),
      R"({"archer_count":6,"fortifications_level":3,"lootable_stone":5,"lootable_wood":4,"mage_count":7,)"
      R"("rank":8,"soldier_advice":2,"upgrade_count":1})");
  EXPECT_EQ(a["is_vip"], true);
  EXPECT_TRUE(a["portrait"].is_object());
  EXPECT_TRUE(a["equipment"].is_object());

  // Found under the map's key 10, while the record inside keeps its own id 9. The fields left
  // unset on this player show how absent values are written: as null, with their keys kept.
  const nlohmann::json& bo = v["players"]["10"];
  EXPECT_EQ(bo["player_id"], 9);
  EXPECT_TRUE(bo["guild"].is_null());
  EXPECT_TRUE(bo["guild_joined"].is_null());
  EXPECT_TRUE(bo["mount"].is_null());
  EXPECT_TRUE(bo["scrapbook_count"].is_null());
  EXPECT_TRUE(bo["fortress"].is_null());
  EXPECT_EQ(bo["active_potions"].dump(), "[null,null,null]");

  EXPECT_EQ(v["name_to_id"].dump(), R"({"Ann":42,"B\"o\\b":10})");

  const nlohmann::json& k = v["guilds"]["Knights"];
  ASSERT_EQ(k.size(), 11u);
  EXPECT_EQ(k["name"], "Knights");
  EXPECT_TRUE(k["attacks"].is_null());
  EXPECT_EQ(k["defends_against"], "Owls");
  EXPECT_EQ(k["member_count"], 255);
  EXPECT_TRUE(k["members"][0]["last_active"].is_null());
  EXPECT_EQ(k["members"][1]["last_active"], "2025-03-07T13:05:09Z");

  // The dump keeps declaration order in every record; the hash maps' own order is not fixed.
  const nlohmann::json parsed = nlohmann::json::parse(b.dump);
  // Objects compare by key here, so this proves equal content but says nothing of order; the text
  // searches below do that.
  EXPECT_EQ(parsed, v);
  EXPECT_EQ(b.dump.find(R"({"players":{)"), 0u);
  EXPECT_LT(b.dump.find(R"(},"name_to_id":{)"), b.dump.find(R"(},"guilds":{"Knights":)"));
  // Cuts the dump at the start of this player's record, wherever the hash map put it, so a match
  // at 0 means the record opens with exactly these fields.
  const std::string player = b.dump.substr(b.dump.find(R"({"player_id":42,)"));
  EXPECT_EQ(
      player.find(R"({"player_id":42,"name":"Ann","level":300,"description":"","guild":"Knights",)"
                  R"("guild_joined":"2024-01-02T03:04:05Z","mount":"Dragon","mount_end":null,"portrait":{)"),
      0u);
  // The closing brace in the pattern pins `is_vip` as the last field of the record.
  EXPECT_NE(player.find(
                R"("class":"Druid","race":"Demon","scrapbook_count":7,"active_potions":[null,)"
                R"({"typ":"Luck","size":"Large","expires":null},null],"armor":0,"min_damage":0,)"
                R"("max_damage":0,"fortress":{"upgrade_count":1,"soldier_advice":2,"fortifications_level":3,)"
                R"("lootable_wood":4,"lootable_stone":5,"archer_count":6,"mage_count":7,"rank":8},)"
                R"("gladiator_lvl":0,"is_vip":true})"),
            std::string::npos);
  EXPECT_NE(b.dump.find(R"("Knights":{"name":"Knights","attacks":null,"defends_against":"Owls","rank":3,)"
                        R"("attack_cost":0,"description":"","emblem":)"),
            std::string::npos);
  EXPECT_NE(b.dump.find(R"("members":[{"name":"Ann","instructor_lvl":1,"treasure_lvl":2,"rank":)"),
            std::string::npos);
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
