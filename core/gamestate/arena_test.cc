/*
 * Checks the fight and combat log parsers by feeding them hand-built texts and numbers and
 * comparing the parsed records and the logged warnings. Fighter sides come from one builder, so
 * each case changes just the texts it is about. Many checks reuse one record over several calls on
 * purpose: that is how they show what a later answer replaces, clears or keeps. A LogCapture is
 * set up before the parsing calls whose warnings are counted.
 */
#include "core/gamestate/arena.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using Nums = std::vector<std::int64_t>;

// The texts of one fighter side: 28 texts with the chosen places set.
std::vector<std::string> side(std::string typ, std::string t6, std::string cls = "2", std::string t15 = "0") {
  // The places matter: 5 and 6 decide the fighter kind and name, 7 is the level, 8 the life, 10 to
  // 14 the attributes and 27 the class. Attribute k gets the value 10 + k, so a shifted read shows
  // up as a wrong number.
  std::vector<std::string> t(28, "0");
  t[5] = std::move(typ);
  t[6] = std::move(t6);
  t[7] = "100";
  t[8] = "5000";
  for (int k = 0; k < 5; ++k)
    t[static_cast<std::size_t>(10 + k)] = std::to_string(10 + k);
  t[15] = std::move(t15);
  t[27] = std::move(cls);
  return t;
}

std::optional<FightParticipant> parse_side(const std::vector<std::string>& t) {
  // The views point into `t`, which outlives the call; the result holds its name as its own
  // string.
  std::vector<std::string_view> views(t.begin(), t.end());
  return FightParticipant::parse(views);
}

TEST(Fights, KeyNumbers) {
  // The first six keys must stay silent: no digits, 0, text after the digits and a number too
  // large to hold all mean fight 1. A non-ASCII letter before the digits does no harm.
  LogCapture logs;
  EXPECT_EQ(fight_index_from_key("fightheader"), 1u);
  EXPECT_EQ(fight_index_from_key("fightheader0"), 1u);
  EXPECT_EQ(fight_index_from_key("fightheader7"), 7u);
  EXPECT_EQ(fight_index_from_key("fight3x"), 1u);
  EXPECT_EQ(fight_index_from_key("fight\u00e42"), 2u);
  EXPECT_EQ(fight_index_from_key("winnerid99999999999999999999999"), 1u);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(fight_index_from_key("fightheader250"), 100u);
  EXPECT_EQ(
      logs.messages("korva_sf_core::gamestate", log::Level::Warn),
      std::vector<std::string>{
          "Fight header fightheader250 names fight 250, past the 100 a response can hold. Reading it as the last one rather than sizing a list from it."});
  // Starting from no record, "fight3" must create it along with three fights and address index 2.
  // The later key for fight 1 must not shrink the list.
  std::optional<LastFight> last;
  LastFight::fight_for_key(last, "fight3").winner_id = 9;
  ASSERT_TRUE(last);
  ASSERT_EQ(last->fights.size(), 3u);
  EXPECT_EQ(last->fights[2].winner_id, 9u);
  LastFight::fight_for_key(last, "fightheader1");
  EXPECT_EQ(last->fights.size(), 3u);
}

TEST(Fights, Participants) {
  LogCapture logs;
  // An empty `kind` means the side must be refused as a whole; an empty `name` means a fighter
  // without one.
  struct Case {
    std::vector<std::string> texts;
    std::optional<FighterType::Kind> kind;
    std::optional<std::string> name;
  };
  // Small differences decide here: the same number in both places is a pet, "42" after a negative
  // type is a plain name, and "-9100" must not pass for the minion mark "-910". Class text "14"
  // and type "x" give no fighter.
  const Case cases[] = {
      {side("42", "Bob"), FighterType::Kind::Player, "Bob"},
      {side("-392", "x"), FighterType::Kind::Companion, "x"},
      {side("-5", "-3"), FighterType::Kind::Monster, std::nullopt},
      {side("42", "-712"), FighterType::Kind::FortressPillager, std::nullopt},
      {side("42", "-750"), FighterType::Kind::FortressWall, std::nullopt},
      {side("42", "42"), FighterType::Kind::Pet, std::nullopt},
      {side("-3", "42"), FighterType::Kind::Monster, "42"},
      {side("-3", "0", "2", "-910"), FighterType::Kind::UnderworldMinion, std::nullopt},
      {side("-3", "0", "2", "-9100"), FighterType::Kind::Monster, std::nullopt},
      {side("42", "Bob", "14"), std::nullopt, std::nullopt},
      {side("x", "Bob"), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse_side(c.texts);
    ASSERT_EQ(p.has_value(), c.kind.has_value()) << c.texts[5] << "/" << c.texts[6];
    if (!p) continue;
    EXPECT_EQ(p->typ.kind, *c.kind) << c.texts[5] << "/" << c.texts[6];
    EXPECT_EQ(p->name, c.name) << c.texts[5] << "/" << c.texts[6];
  }
  // The companion class comes from "-392", the ordinary class from text 27; both are Mage here.
  // Luck is the fifth attribute, so it reads index 14.
  auto mage = parse_side(side("-392", "x"));
  EXPECT_EQ(mage->typ.companion, CompanionClass::Mage);
  EXPECT_EQ(mage->class_, Class::Mage);
  EXPECT_EQ(mage->level, 100u);
  EXPECT_EQ(mage->attributes[AttributeType::Luck], 14u);
  EXPECT_EQ(parse_side(side("-5", "-3"))->typ.monster_id, 5);
  // Clearing first makes the count cover the next call alone. The id is the type without its sign,
  // so -5 gives 5, while 70000 exceeds the 65535 a 16-bit id can hold and becomes 0 with one
  // warning.
  logs.clear();
  EXPECT_EQ(parse_side(side("-70000", "-3"))->typ.monster_id, 0);
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Warn).size(), 1u);
  // With 27 texts the last index is 26, so the class at 27 is missing and there is no fighter.
  auto short_side = side("42", "Bob");
  short_side.resize(27);
  EXPECT_FALSE(parse_side(short_side));
}

TEST(Fights, Header) {
  LogCapture logs;
  auto a = side("42", "Bob");
  // Padding to 47 places the second side's first text at index 47 of the joined header.
  a.resize(47, "0");
  auto b = side("-5", "-3");
  std::string text;
  for (const auto& t : a)
    text += t + "/";
  for (std::size_t i = 0; i < 13; ++i)
    text += b[i] + (i + 1 < 13 ? "/" : "");
  // 47 + 13 = 60 texts: both sides are tried, the short second one gives none.
  SingleFight f;
  f.parse_header(text);
  ASSERT_TRUE(f.fighter_a);
  EXPECT_EQ(f.fighter_a->name, "Bob");
  EXPECT_FALSE(f.fighter_b);
  // The same record is used again, so this also shows that a header too short to read removes the
  // earlier fighter. One warning is expected over both calls.
  f.parse_header("1/2/3");
  EXPECT_FALSE(f.fighter_a);
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::arena", log::Level::Warn),
            std::vector<std::string>{"Fighter response too short"});
}

TEST(Fights, Actions) {
  LogCapture logs;
  SingleFight f;
  // Actions come in threes: acting id, action code, new life. Seven texts make two actions, and
  // the lone 9 is dropped.
  ASSERT_TRUE(f.parse_actions("1,0,500,2,3,480,9", 1));
  EXPECT_EQ(f.actions, (std::vector<FightAction>{{1, 500, FightActionType::Attack},
                                                 {2, 480, FightActionType::Blocked}}));
  // Version 2 must empty the list left by the call before.
  ASSERT_TRUE(f.parse_actions("1,0,500,2,3,480", 2));
  EXPECT_TRUE(f.actions.empty());
  // An unlisted code such as 251 becomes Unknown, but a code that is no number becomes Attack.
  ASSERT_TRUE(f.parse_actions("1,230,5,1,251,5,1,x,5", 0));
  EXPECT_EQ(f.actions[0].action, FightActionType::SummonSpecial);
  EXPECT_EQ(f.actions[1].action, FightActionType::Unknown);
  EXPECT_EQ(f.actions[2].action, FightActionType::Attack);
  // An unreadable id or life is an error, unlike an unreadable code. The list was restarted and
  // keeps the one action read before the failure, not the three from the previous call.
  EXPECT_EQ(f.parse_actions("1,0,5,y,0,5", 0).error(), CoreError::parse_failed("action pid", "y"));
  EXPECT_EQ(f.actions.size(), 1u);
  EXPECT_EQ(f.parse_actions("1,0,z", 0).error(), CoreError::parse_failed("action new life", "z"));
}

TEST(Fights, GroupsAndResult) {
  LogCapture logs;
  LastFight last;
  // A leading plus sign and texts after the fourth are accepted.
  last.update_groups("+5,6,Att,Def,extra");
  EXPECT_EQ(last.group_attacker_id, 5u);
  EXPECT_EQ(last.group_defender_name, "Def");
  // An empty defender id and a missing name must each leave the whole record alone, including the
  // attacker id that could be read.
  LastFight unchanged;
  unchanged.update_groups("5,,A,B");
  unchanged.update_groups("5,6,A");
  EXPECT_EQ(unchanged, LastFight{});
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::arena", log::Level::Warn).size(), 2u);

  LastFight r;
  // Index 0 is the win and index 2 the silver. Five numbers are enough for those, but the 7 at
  // index 3 must not be taken as experience.
  ASSERT_TRUE(r.update_result(Nums{1, 0, -50, 7, 8}));
  EXPECT_TRUE(r.has_result);
  EXPECT_TRUE(r.has_player_won);
  EXPECT_EQ(r.silver_change, -50);
  EXPECT_EQ(r.xp_change, 0u);
  LastFight short_result;
  EXPECT_EQ(short_result.update_result(Nums{0, 1}).error().name(), "fight silver change");
  // 28 numbers are enough for the rewards and the item.
  Nums full(28, 0);
  full[3] = 100;
  full[4] = 3;
  full[5] = -2;
  full[7] = 10;
  full[8] = 9;
  full[9] = 6;  // a hat follows from index 9
  ASSERT_TRUE(r.update_result(full));
  EXPECT_EQ(r.xp_change, 100u);
  EXPECT_EQ(r.mushroom_change, 3);
  EXPECT_EQ(r.honor_change, -2);
  EXPECT_EQ(r.rank_post_fight, 9u);
  ASSERT_TRUE(r.item_won);
  EXPECT_EQ(r.item_won->typ.kind, ItemType::Kind::Hat);
  // One number fewer and there is no item; the hat from the previous call must be cleared, not
  // kept.
  full.resize(27);
  ASSERT_TRUE(r.update_result(full));
  EXPECT_FALSE(r.item_won);
}

TEST(Fights, CombatLog) {
  // tzset makes the C library take up the new TZ, so the conversion to local time does not depend
  // on the machine's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<std::string_view> row{"12", "Anna", "1", "2", "1700000000"};
  auto e = CombatLogEntry::parse(row, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->msg_id, 12);
  EXPECT_EQ(e->player_name, "Anna");
  EXPECT_TRUE(e->won);
  EXPECT_EQ(e->battle_type, BattleType::GuildFight);
  // 11 lies in a gap of the battle type numbers, between 9 and 12, so it is refused instead of
  // mapped to a neighbour.
  row[3] = "11";
  EXPECT_EQ(CombatLogEntry::parse(row, 0).error(), CoreError::parse_failed("combat mt", "11"));
  // 109 is a known type, so parsing gets past it and the error comes from the time.
  row[3] = "109";
  row[4] = "0";
  EXPECT_EQ(CombatLogEntry::parse(row, 0).error(), CoreError::parse_failed("combat time", "0"));
  std::vector<std::string_view> short_row{"12", "x"};
  EXPECT_EQ(CombatLogEntry::parse(short_row, 0).error().name(), "battle t");
  EXPECT_EQ(variant_name(BattleType::FortressDefenseAlreadyCountered), "FortressDefenseAlreadyCountered");
}

}  // namespace
}  // namespace korva_sf_core::gamestate
