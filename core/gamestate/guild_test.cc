/*
 * Feeds slash- and comma-joined server answers to the guild readers and checks both the fields
 * they fill and the warnings they log. Most tests build a mostly zero save with `save`, setting
 * the few positions under test, or pass a short literal to one update method. LogCapture collects
 * the messages that the readers write, so bad input is checked by its fallback value and, in
 * several tests, by its warning too. Failing reads are checked for the error's name or index and
 * for what the guild still holds afterwards.
 */
#include "core/gamestate/guild.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;

// A guild save of `size` numbers, '/'-joined, with the given numbers set.
std::string save(std::size_t size, std::initializer_list<std::pair<std::size_t, std::int64_t>> set) {
  std::vector<std::int64_t> n(size, 0);
  // Each index must be below `size`, since the write into the vector is unchecked.
  for (auto [i, v] : set)
    n[i] = v;
  std::string out;
  for (std::size_t i = 0; i < n.size(); ++i)
    out += (i ? "/" : "") + std::to_string(n[i]);
  return out;
}

TEST(GuildSave, MembersSkillsPortalAndTargets) {
  LogCapture logs;
  Guild g;
  // Positions 6 and 7 each pack two values into one number: 6553600 + 1234 is 100 * 65536 + 1234,
  // so the high part gives portal life 100 and the low 16 bits give treasure skill 1234. Likewise
  // 3 * 65536 + 77 gives 3 defeats and instructor skill 77.
  const std::string s = save(450, {{0, 99},
                                   {3, 2},
                                   {6, 6553600 + 1234},
                                   {7, 3 * 65536 + 77},
                                   {13, 5000},
                                   {445, 111},
                                   {446, 10},
                                   {64, 300},
                                   {314, 1},
                                   {315, 7},
                                   {364, 555},
                                   {365, 1700000000},
                                   {366, 1},
                                   {367, 1700000000},
                                   {383, -1},
                                   {385, 5},
                                   {386, 6}});
  ASSERT_TRUE(g.update_from_save(s, 0));
  EXPECT_EQ(g.id, 99u);
  EXPECT_EQ(g.honor, 5000u);
  ASSERT_EQ(g.members.size(), 2u);
  EXPECT_EQ(g.members[0].battles_joined, BattlesJoined::Both);
  EXPECT_EQ(g.members[1].battles_joined, BattlesJoined::Attack);
  EXPECT_EQ(g.members[0].level, 300);
  EXPECT_EQ(g.members[0].guild_rank, GuildRank::Leader);
  EXPECT_EQ(g.members[1].guild_rank, GuildRank::Invited);
  // The whole message list is compared, so a second warning from this log target would fail the
  // test as well.
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::guild"),
            std::vector<std::string>{"Unknown guild rank: 7"});
  EXPECT_EQ(g.total_treasure_skill, 1234);
  EXPECT_EQ(g.portal.life_percentage, 100);
  EXPECT_EQ(g.total_instructor_skill, 77);
  EXPECT_EQ(g.portal.defeated_count, 3);
  ASSERT_TRUE(g.attacking);
  EXPECT_EQ(g.attacking->other, 555u);
  EXPECT_FALSE(g.defending) << "guild id 1 is no target";
  EXPECT_TRUE(g.next_attack_possible);
  // The -1 at position 383 is kept as an unsigned 64-bit number, which is 2^64 - 1.
  EXPECT_EQ(g.hydra.current_life, 18446744073709551615ull);
  EXPECT_EQ(g.hydra.attributes.values[0], 5u);
  EXPECT_EQ(g.hydra.attributes.values[1], 6u);
}

TEST(GuildSave, PortalLifeThatDoesNotFitWarnsAndGives100) {
  LogCapture logs;
  Guild g;
  ASSERT_TRUE(g.update_from_save(save(400, {{6, 300 * 65536}}), 0));
  EXPECT_EQ(g.portal.life_percentage, 100);
  EXPECT_EQ(logs.messages("korva_sf_core::misc"),
            std::vector<std::string>{"Invalid value for guild portal life p in server response: 300"});
}

TEST(GuildSave, ShortSaveFailsNamingTheFieldAndKeepsWhatWasRead) {
  Guild g;
  // Twenty numbers end at index 19, so the member count at 3 is read, but the first member's entry
  // at 445 is not there. The list has already been sized by then and is not rolled back.
  auto r = g.update_from_save(save(20, {{3, 1}, {13, 7}}), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::ResponseTooShort);
  EXPECT_EQ(r.error().name(), "member fights joined");
  EXPECT_EQ(r.error().index(), 445u);
  EXPECT_EQ(g.members.size(), 1u);
}

TEST(GuildMembers, NamesPotionsAndKnightsResizeTheList) {
  Guild g;
  g.update_member_names("a,,b");
  ASSERT_EQ(g.members.size(), 3u);
  EXPECT_EQ(g.members[1].name, "");
  EXPECT_EQ(g.members[2].name, "b");

  LogCapture logs;
  // 13 numbers: two members, the 13th ignored; "x" warns and counts as 0.
  g.update_member_potions("1,0,16,0,0,0,x,0,5,0,0,0,9,,,");
  ASSERT_EQ(g.members.size(), 2u);
  EXPECT_EQ(g.members[0].name, "a") << "a resize keeps the other fields";
  ASSERT_TRUE(g.members[0].potions[0]);
  ASSERT_TRUE(g.members[0].potions[1]);
  EXPECT_EQ(g.members[0].potions[1]->typ, PotionType::EternalLife);
  EXPECT_FALSE(g.members[0].potions[2]);
  EXPECT_FALSE(g.members[1].potions[0]);
  EXPECT_TRUE(g.members[1].potions[1]);
  EXPECT_TRUE(logs.contains("Invalid value for member potion in server response: x"));

  // The unreadable "x" is dropped here instead of counting as 0, so four entries make three
  // members. The 300 keeps its place and becomes 0.
  g.update_member_knights("3,x,300,4,");
  ASSERT_EQ(g.members.size(), 3u);
  EXPECT_EQ(g.members[0].knights, 3);
  EXPECT_EQ(g.members[1].knights, 0) << "300 does not fit";
  EXPECT_EQ(g.members[2].knights, 4);
}

TEST(GuildFightable, GroupsOfNineAndBadLength) {
  Guild g;
  // One guild is nine fields, with honor last. The "$s" in the name is an escaped '/', which could
  // not stand there unescaped because '/' separates the fields.
  const std::string one = "12/Name$s1/emb/5/10/20/15/3/900";
  ASSERT_TRUE(g.update_fightable_guilds(one + "/" + one + "/"));
  ASSERT_EQ(g.fightable_guilds.size(), 2u);
  EXPECT_EQ(g.fightable_guilds[0].name, "Name/1");
  EXPECT_EQ(g.fightable_guilds[0].emblem.raw, "emb");
  EXPECT_EQ(g.fightable_guilds[1].honor, 900u);

  LogCapture logs;
  // Nine fields plus eight make 17, which is not a multiple of nine. The list from the earlier
  // call must survive the failure.
  auto r = g.update_fightable_guilds(one + "/" + "1/2/3/4/5/6/7/8");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "Fightable targets invalid length");
  EXPECT_EQ(g.fightable_guilds.size(), 2u);
  EXPECT_TRUE(logs.contains("Invalid fightable targets len"));
}

TEST(GuildSkillPrices, DefaultsForNumbersOutOfRange) {
  Guild g;
  // Three pairs of silver and mushrooms, in the order Treasure, Instructor, Pet. The Instructor
  // pair is out of range on both sides, and each price falls back to the largest value of its
  // type.
  const std::vector<std::int64_t> n{100, 2, -1, 70000, 5, 6};
  ASSERT_TRUE(g.update_skill_prices(n));
  EXPECT_EQ(g.upgrade_price[GuildSkill::Treasure].silver, 100u);
  EXPECT_EQ(g.upgrade_price[GuildSkill::Instructor].silver, 18446744073709551615ull);
  EXPECT_EQ(g.upgrade_price[GuildSkill::Instructor].mushrooms, 65535);
  EXPECT_EQ(g.upgrade_price[GuildSkill::Pet].mushrooms, 6);
  EXPECT_FALSE(g.update_skill_prices(std::vector<std::int64_t>{1, 2, 3}));
}

TEST(GuildDescription, EmblemBeforeTheSectionSign) {
  Guild g;
  g.emblem.raw = "old";
  g.update_description("plain$stext");
  EXPECT_EQ(g.description, "plain/text");
  EXPECT_EQ(g.emblem.raw, "old");
  // The literal is split because a hex escape takes every hex digit after it: written as one
  // string, the "de" of "desc" would become part of \xA7.
  g.update_description(
      "E1\xC2\xA7"
      "desc");
  EXPECT_EQ(g.emblem.raw, "E1");
  EXPECT_EQ(g.description, "desc");

  // Unlike Guild, which keeps its old emblem when the text has no section sign, OtherGuild clears
  // it.
  OtherGuild o;
  o.emblem.raw = "old";
  o.update_description("no sign");
  EXPECT_EQ(o.emblem.raw, "");
}

TEST(GuildChat, LinesWithTimeNameAndText) {
  // Bob's line is dropped for minute 60 and "nospace" for having no time and name. 12:34 becomes
  // 12 * 3600 + 34 * 60 = 45240 seconds. "$c" turns into ':' in the text without disturbing the
  // split after the name.
  auto lines =
      Guild::chat_lines("12:34 Anna:\xC2\xA7\xC2\xA7 hello/12:60 Bob: skipped/nospace/9:05 Cid:a$cb");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].user, "Anna");
  EXPECT_EQ(lines[0].message, "hello");
  EXPECT_EQ(lines[0].time, std::chrono::seconds(45240));
  EXPECT_EQ(lines[1].user, "Cid");
  EXPECT_EQ(lines[1].message, "a:b");
}

TEST(GuildFightTarget, NeedsTwoNumbers) {
  auto none = GuildFightTarget::from_numbers(std::vector<std::int64_t>{1, 1700000000}, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The second number is required even when the first names no guild, so a lone 0 is an error at
  // index 1 and not an empty target.
  auto short_list = GuildFightTarget::from_numbers(std::vector<std::int64_t>{0}, 0);
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error().index(), 1u);
}

TEST(OtherGuildSave, UnknownRankIsMember) {
  LogCapture logs;
  OtherGuild o;
  // Rank 7 is unknown here too, but it falls back to Member, where Guild falls back to Invited.
  ASSERT_TRUE(o.update_from_save(save(400, {{3, 2}, {8, 4}, {13, 77}, {314, 7}, {315, 2}, {64, 50}}), 0));
  ASSERT_EQ(o.members.size(), 2u);
  EXPECT_EQ(o.members[0].rank, GuildRank::Member);
  EXPECT_EQ(o.members[1].rank, GuildRank::Officer);
  EXPECT_EQ(o.members[0].level, 50);
  EXPECT_EQ(o.honor, 77u);
  EXPECT_EQ(o.finished_raids, 4);
  EXPECT_TRUE(logs.contains("There might be a new other guild member ranks -> 7"));
  o.update_member_names("x,y,z");
  EXPECT_EQ(o.members.size(), 3u);
}

}  // namespace
}  // namespace korva_sf_core::gamestate
