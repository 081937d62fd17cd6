/*
 * Checks how server answers split by commas and semicolons become mail, news, hall of fame pages
 * and looked-up players, and what happens to malformed pieces. The earlier tests hand rows
 * straight to the readers; the last two send whole key and value answers through
 * GameState::update, which routes them to the same state. A bad row in a list is expected to be
 * dropped while its neighbours stay, whereas a bad single value can fail the whole update. Log
 * expectations need a LogCapture that is alive before the reader runs.
 */
#include "core/gamestate/social.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gamestate/game_state.h"
#include "core/gamestate/test_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using test::answer;
using test::join;
using namespace std::chrono_literals;

// LogCapture matches a target exactly, not by prefix: in BadClassDropsOnlyItsRow the warning under
// the longer social target does not appear in the list read under this name.
constexpr std::string_view kState = "korva_sf_core::gamestate";

TEST(InboxEntry, CommaInTheTitleTypesAndReadFlag) {
  // Id, sender and read flag are taken from the left, and what remains is divided into title and
  // date. The escape $s in the title stands for a slash.
  auto e = InboxEntry::parse("7,Bob,1,Hello, world$s,1700000000", 0);
  ASSERT_TRUE(e) << e.error().to_string();
  EXPECT_EQ(e->msg_id, 7);
  EXPECT_EQ(e->from, "Bob");
  EXPECT_TRUE(e->read);
  EXPECT_EQ(e->msg_typ, MessageType::Normal);
  EXPECT_EQ(e->title, "Hello, world/") << "split at the last comma, unescaped";
  EXPECT_EQ(e->date, clock::LocalTime(1700000000s));

  // The title field doubles as a type code: 5 makes the message a guild invite and 3 a guild kick,
  // while ordinary text gives Normal.
  EXPECT_EQ(InboxEntry::parse("1,G,0,5,1700000000", 0)->msg_typ, MessageType::GuildInvite);
  EXPECT_EQ(InboxEntry::parse("1,G,0,3,1700000000", 0)->msg_typ, MessageType::GuildKicked);
  // An unexpected read flag is not an error; anything here other than 1 simply leaves the message
  // unread.
  for (std::string_view read : {"0", "2", "yes", ""}) {
    auto r = InboxEntry::parse("1,G," + std::string(read) + ",t,1700000000", 0);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->read) << read;
  }
  EXPECT_EQ(InboxEntry::parse("1,G,0,Hi\t\t,1700000000", 0)->title, "Hi");
  // The offset is subtracted from the server's timestamp, so 1700000060 with an offset of 60 gives
  // 1700000000.
  EXPECT_EQ(InboxEntry::parse("1,G,0,t,1700000060", 60)->date, clock::LocalTime(1700000000s));
}

TEST(InboxEntry, Failures) {
  struct Case {
    std::string piece;
    CoreError::Kind kind;
    std::string_view name;
  };
  // The first piece ends before the title, and in the second the remainder has no comma to part
  // title from date. A title of 35 or an empty one is refused as a message type. 500000 is a
  // readable number but is still refused as a date, and 2147483648 is one past the largest signed
  // 32-bit id.
  const Case cases[] = {
      {"1,G,0", CoreError::Kind::ResponseTooShort, "msg title/date"},
      {"1,G,0,nodate", CoreError::Kind::ParseFailed, "title/msg comma"},
      {"1,G,0,35,1700000000", CoreError::Kind::ParseFailed, "msg typ"},
      {"1,G,0,,1700000000", CoreError::Kind::ParseFailed, "msg typ"},
      {"1,G,0,t,500000", CoreError::Kind::ParseFailed, "msg date"},
      {"1,G,0,t,+", CoreError::Kind::ParseFailed, "msg date"},
      {"1,G,0,t,17x", CoreError::Kind::ParseFailed, "msg date"},
      {"x,G,0,t,1700000000", CoreError::Kind::ParseFailed, "msg_id"},
      {"2147483648,G,0,t,1700000000", CoreError::Kind::ParseFailed, "msg_id"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    auto r = InboxEntry::parse(c.piece, 0);
    ASSERT_FALSE(r) << c.piece;
    EXPECT_EQ(r.error().kind(), c.kind) << c.piece;
    EXPECT_EQ(r.error().name(), c.name) << c.piece;
  }
  auto r = InboxEntry::parse("1,G,0,35,1700000000", 0);
  EXPECT_EQ(r.error().value(), "35");
}

TEST(MailLists, InboxAndNewsSkipBadPiecesWithAWarning) {
  LogCapture logs;
  Mail m;
  // Three blank entries go in first, so the size check also proves that reading replaces the list:
  // two good pieces leave 2 entries, not 5.
  m.inbox.resize(3);
  // The blank piece between two semicolons is passed over silently, so the only warning comes from
  // message 2, whose title 35 is no known type.
  m.read_inbox("1,Ann,0,Hi,1700000000; ;2,Bob,1,35,1700000000;3,Cid,1,Yo,1700000100;", 0);
  ASSERT_EQ(m.inbox.size(), 2u);
  EXPECT_EQ(m.inbox[0].from, "Ann");
  EXPECT_EQ(m.inbox[1].msg_id, 3);
  auto warns = logs.messages(kState, log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(
      warns[0],
      "Invalid msg: 2,Bob,1,35,1700000000 Error parsing the server response because msg typ had an unexpected value of: 35");

  // Without this the inbox warning would be counted among the three expected from the news.
  logs.clear();
  // News pieces hold read flag, title and timestamp, and the timestamp also serves as news_id.
  // Three of the five fail: Short has no timestamp, x is not a number and 5 is refused as a date.
  m.read_news("1,News$Cone,1700000000;0,Two,1700000100;1,Short;0,Bad,x;0,Old,5;", 0);
  ASSERT_EQ(m.news_inbox.size(), 2u);
  EXPECT_TRUE(m.news_inbox[0].read);
  EXPECT_EQ(m.news_inbox[0].title, "News,one");
  EXPECT_EQ(m.news_inbox[0].news_id, 1700000000);
  EXPECT_EQ(m.news_inbox[1].date, clock::LocalTime(1700000100s));
  EXPECT_FALSE(m.news_inbox[1].read);
  warns = logs.messages(kState, log::Level::Warn);
  ASSERT_EQ(warns.size(), 3u);
  EXPECT_TRUE(
      warns[0].starts_with("Invalid msg: 1,Short Tried to access the response for news timestamp at [2]"));
  EXPECT_TRUE(warns[1].ends_with("invalid news ts had an unexpected value of: x"));
  EXPECT_TRUE(warns[2].ends_with("msg date had an unexpected value of: 5"));

  m.read_news("", 0);
  EXPECT_TRUE(m.news_inbox.empty());
}

TEST(HallOfFamePages, PlayerRowsAndPageRules) {
  LogCapture logs;
  HallOfFames h;
  // The order is rank, name, guild, level, honor, class and flag. The empty guild piece becomes no
  // guild, and class number 3 is Scout.
  h.read_players("1,Ann,,120,5000,3,de;");
  ASSERT_EQ(h.players.size(), 1u);
  const HallOfFamePlayer& ann = h.players[0];
  EXPECT_EQ(ann.rank, 1u);
  EXPECT_EQ(ann.name, "Ann");
  EXPECT_FALSE(ann.guild);
  EXPECT_EQ(ann.level, 120u);
  EXPECT_EQ(ann.honor, 5000u);
  EXPECT_EQ(ann.class_, Class::Scout);
  EXPECT_EQ(ann.flag, Flag::Germany);

  h.read_players(";;1,a,b,1,1,1;2,c,d,1,1,13;;");
  ASSERT_EQ(h.players.size(), 2u) << "every ';' at both ends is removed";
  EXPECT_EQ(h.players[0].guild, "b");
  EXPECT_FALSE(h.players[0].flag) << "six pieces: no flag, no error";
  EXPECT_EQ(h.players[1].class_, Class::Bloodweaver);
  EXPECT_TRUE(logs.messages(kState).empty());

  // An unknown country code keeps the row without a flag and logs at debug level; an empty flag
  // piece does the same without logging. The row 3,e ends before its guild piece and is dropped
  // with a warning.
  h.read_players("1,a,b,1,1,1,xx;2,c,d,1,1,1,;3,e");
  ASSERT_EQ(h.players.size(), 2u);
  EXPECT_FALSE(h.players[0].flag);
  EXPECT_EQ(logs.messages("korva_sf_core::command", log::Level::Debug),
            std::vector<std::string>{"No flag icon for country code: xx"});
  const auto warns = logs.messages(kState, log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("Tried to access the response for hof player guild at [2]")) << warns[0];
}

TEST(HallOfFamePages, BadClassDropsOnlyItsRow) {
  // These lie just outside the accepted classes: 1 and 13 are both read without complaint in
  // PlayerRowsAndPageRules.
  for (std::string_view cls : {"0", "14"}) {
    LogCapture logs;
    HallOfFames h;
    h.read_players("1,a,,1,1,1;2,b,,1,1," + std::string(cls) + ";3,c,,1,1,2");
    ASSERT_EQ(h.players.size(), 2u) << cls;
    EXPECT_EQ(h.players[1].name, "c");
    // One bad class gives two warnings: this one under the social target, and the parse error
    // under the gamestate target checked next.
    const auto social = logs.messages("korva_sf_core::gamestate::social", log::Level::Warn);
    ASSERT_EQ(social.size(), 1u);
    EXPECT_TRUE(social[0].starts_with("Invalid hof class: " + std::string(cls) + " - ")) << social[0];
    EXPECT_EQ(logs.messages(kState, log::Level::Warn),
              std::vector<std::string>{
                  "Error parsing the server response because hof player class had an unexpected value of: " +
                  std::string(cls)});
  }
}

TEST(HallOfFamePages, PlayerPageEndsAtTheEmptyMarkerRow) {
  HallOfFames h;
  // The row with rank 99 ends the page, so the valid row for b behind it is never stored. The next
  // page shows that the marker also works with no rank in front.
  h.read_players("1,a,,1,1,1;99,,,0,0,0,;2,b,,1,1,1");
  EXPECT_EQ(h.players.size(), 1u);
  h.read_players(",,,0,0,0,;1,a,,1,1,1");  // 9 characters: the marker
  EXPECT_TRUE(h.players.empty());
  h.read_guilds("1,g,l,1,1,0;9,,,0,0,0,;2,h,m,1,1,1");
  EXPECT_EQ(h.guilds.size(), 3u) << "only the player page has the marker";
}

TEST(HallOfFamePages, GuildPetsFortressUnderworldRows) {
  LogCapture logs;
  HallOfFames h;
  // Rows 1 to 3 are kept, whatever number their attack flag holds. Row 4 has text there and row 5
  // has no flag at all, so both are dropped.
  h.read_guilds("1,G1,Lea,30,900,1;2,G2,Leb,5,10,0;3,G3,Lc,5,10,2;4,G4,Ld,5,10,x;5,G5,Le,5,10");
  ASSERT_EQ(h.guilds.size(), 3u);
  EXPECT_TRUE(h.guilds[0].is_attacked);
  EXPECT_EQ(h.guilds[0].leader, "Lea");
  EXPECT_EQ(h.guilds[0].member_count, 30u);
  EXPECT_FALSE(h.guilds[1].is_attacked);
  EXPECT_FALSE(h.guilds[2].is_attacked) << "2 is not 1";
  EXPECT_TRUE(logs.contains("Invalid value for hof guild atk in server response: x"));

  h.read_pets("1,Ann,,80,400,-3;2,Bob,Gx,90,500,7");
  ASSERT_EQ(h.pets.size(), 2u);
  EXPECT_FALSE(h.pets[0].guild);
  EXPECT_EQ(h.pets[0].collected, 80u);
  EXPECT_EQ(h.pets[0].unknown, -3);
  EXPECT_EQ(h.pets[1].guild, "Gx");

  h.read_fortresses("1,Ann,G,20,300");
  ASSERT_EQ(h.fortresses.size(), 1u);
  EXPECT_EQ(h.fortresses[0].upgrade, 20u);
  EXPECT_EQ(h.fortresses[0].honor, 300u);

  // Bob's row stops one number short and is dropped, which leaves only Ann.
  h.read_underworlds("1,Ann,,20,300,5;2,Bob,,20,300");
  ASSERT_EQ(h.underworlds.size(), 1u);
  EXPECT_EQ(h.underworlds[0].unknown, 5);
  h.read_underworlds("");
  EXPECT_TRUE(h.underworlds.empty());
}

TEST(HallOfFamePages, HellevatorRanking) {
  LogCapture logs;
  HallOfFames h;
  // Stale entries again: the two good rows must leave a size of 2, not 6.
  h.hellevator.resize(4);
  h.read_hellevator("1,Guild A,500;2,Guild B,x;3,Guild C,40;");
  ASSERT_EQ(h.hellevator.size(), 2u);
  EXPECT_EQ(h.hellevator[0].name, "Guild A");
  EXPECT_EQ(h.hellevator[0].tokens, 500u);
  EXPECT_EQ(h.hellevator[1].rank, 3u);
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Warn),
            std::vector<std::string>{"Invalid value for hh tokens in server response: x"});
  h.read_hellevator("");
  EXPECT_TRUE(h.hellevator.empty());
}

// Sets just the two fields that the lookup finds players by; the rest keep their defaults.
OtherPlayer player(std::uint32_t id, std::string name) {
  OtherPlayer p;
  p.player_id = id;
  p.name = std::move(name);
  return p;
}

TEST(Lookup, ByIdAndNameAndEmptyPlayersAreSkipped) {
  LogCapture logs;
  Lookup l;
  // Either an id of 0 or an empty name is enough to have a player skipped, so only the first of
  // these three is stored.
  l.insert_player(player(5, "Ann"));
  l.insert_player(player(0, "Nobody"));
  l.insert_player(player(6, ""));
  EXPECT_EQ(l.players.size(), 1u);
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate::social", log::Level::Debug),
            (std::vector<std::string>{"Skipping a player lookup that came back empty",
                                      "Skipping a player lookup that came back empty"}));
  ASSERT_TRUE(l.player_by_id(5));
  EXPECT_EQ(l.player_by_name("Ann"), l.player_by_id(5));
  EXPECT_FALSE(l.player_by_name("ann")) << "names are case-sensitive";
  EXPECT_FALSE(l.player_by_id(6));

  OtherPlayer renamed = player(5, "Anna");
  renamed.level = 77;
  // The same id replaces the stored record, hence level 77 with still one player, while the name
  // index keeps its entry from Ann to id 5.
  l.insert_player(renamed);
  EXPECT_EQ(l.players.size(), 1u);
  EXPECT_EQ(l.player_by_id(5)->level, 77);
  EXPECT_EQ(l.player_by_name("Ann"), l.player_by_id(5)) << "an old name still leads to the player";
}

TEST(Lookup, TheCacheStartsAfreshPastItsLimit) {
  Lookup l;
  // Put in to show that the reset below is limited to players.
  l.guilds["G"] = OtherGuild{};
  for (std::uint32_t id = 1; id <= Lookup::kMaxPlayers; ++id)
    l.insert_player(player(id, "p" + std::to_string(id)));
  EXPECT_EQ(l.players.size(), 3000u);
  // With 3000 players held, one more empties the player map and the name index before it is
  // stored. The index has to go too, or p1 would still lead to an id that is no longer held.
  l.insert_player(player(3001, "new"));
  EXPECT_EQ(l.players.size(), 1u);
  EXPECT_EQ(l.name_to_id.size(), 1u);
  EXPECT_TRUE(l.player_by_name("new"));
  EXPECT_FALSE(l.player_by_name("p1"));
  EXPECT_EQ(l.guilds.size(), 1u) << "guilds stay";
}

TEST(SocialKeys, OtherPlayerKeysFillTheLookedUpPlayer) {
  GameState s;
  // Several values sit on an edge: the guild name is empty, $+ carries an ampersand that would
  // otherwise end the value, and 4294967296 is 2^32, one past the largest unsigned 32-bit rank. Of
  // the unit level 12/1 the first number counts.
  const std::string keys =
      "otherplayername:Ann&otherplayergroupname:&otherdescription:a$+b&vipstatus:0&otherplayerfortressrank:4294967296&otherplayerunitlevel:12/1&otherplayerfortressinfo:1/2/3/4/5/6&otherplayerfriendstatus:1";
  ASSERT_TRUE(s.update(answer(keys)));
  EXPECT_TRUE(s.lookup.players.empty()) << "without an id the player is not kept";

  std::vector<std::int64_t> save(70, 0);
  // Index 1 of the save is the player id, the one thing the first update lacked.
  save[1] = 321;
  save[3] = 50;
  ASSERT_TRUE(s.update(answer("otherplayersavecharacter:" + join(save) + "&" + keys)));
  const OtherPlayer* ann = s.lookup.player_by_name("Ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->player_id, 321u);
  EXPECT_FALSE(ann->guild) << "an empty guild name is no guild";
  EXPECT_EQ(ann->description, "a&b");
  EXPECT_FALSE(ann->is_vip);
  EXPECT_EQ(ann->wall_combat_lvl, 12);
  EXPECT_EQ(ann->relationship, Relationship::Friend);
  ASSERT_TRUE(ann->fortress);
  EXPECT_EQ(ann->fortress->rank, 1u) << "a rank past 32 bits is 1";
  EXPECT_EQ(ann->fortress->lootable_stone, 6u);

  GameState t;
  // A negative rank is let through without an error, while the text x in the next update fails it.
  ASSERT_TRUE(t.update(answer("soldieradvice:0&otherplayerfortressrank:-4")));
  EXPECT_TRUE(t.lookup.players.empty());
  auto r = t.update(answer("otherplayerfortressrank:x&otherplayername:Bob"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "other player fortress rank");
}

TEST(SocialKeys, TotalsPagesAndMail) {
  GameState s;
  ASSERT_TRUE(s.update(answer(
      "maxrank:500&maxrankgroup:40&gtrankingmax:7&Ranklistplayer:1,a,,1,1,1&messagelist:1,Ann,0,Hi,1700000000&inboxcapacity:25&messagetext:a$bb")));
  EXPECT_EQ(s.hall_of_fames.players_total, 500u);
  EXPECT_EQ(s.hall_of_fames.guilds_total, 40u);
  EXPECT_EQ(s.hall_of_fames.hellevator_total, 7u);
  EXPECT_EQ(s.hall_of_fames.players.size(), 1u);
  EXPECT_EQ(s.mail.inbox.size(), 1u);
  EXPECT_EQ(s.mail.inbox_capacity, 25);
  EXPECT_EQ(s.mail.open_msg, "a\nb");

  // Both values are bad, but only maxrankgroup is reported. The hellevator total loses its earlier
  // 7 without an error, whereas the guild total keeps its 40.
  auto r = s.update(answer("maxrankgroup:x&gtrankingmax:x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::parse_failed("guild max", "x"));
  EXPECT_EQ(s.hall_of_fames.guilds_total, 40u) << "the previous total stays";
  EXPECT_FALSE(s.hall_of_fames.hellevator_total) << "only gtrankingmax drops its error";

  LogCapture logs;
  // Three rows arrive: an empty one, one made of empty fields, and x,y. Only the last causes a
  // debug line, and none is stored.
  ASSERT_TRUE(s.update(answer("combatloglist:;,,;x,y")));
  EXPECT_TRUE(s.mail.combat_log.empty());
  EXPECT_EQ(logs.messages(kState, log::Level::Debug).size(), 1u) << "the all-empty row is skipped silently";
}

}  // namespace
}  // namespace korva_sf_core::gamestate
