// A rich game state for the golden tests and the benchmark of the game-state JSON: a login answer and
// the later answers of one session that fill every section the readers can fill. Numbers nobody checks
// cycle through 1, 2, 3; the ones a test looks at are set on purpose.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/response.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_core::gamestate_json::fixture {

// Every answer arrives at this local reading; the server's clock runs kServerAhead seconds ahead.
constexpr std::int64_t kReceived = 1700000000;  // 2023-11-14T22:13:20Z
constexpr std::int64_t kServerAhead = 60;

// A number as the server sends it for a local reading of kReceived + `after`.
inline std::int64_t server_at(std::int64_t after) {
  return kReceived + kServerAhead + after;
}

// `n` numbers 1, 2, 3, 1, ... with the listed places set.
inline std::string nums(std::size_t n, std::initializer_list<std::pair<std::size_t, std::int64_t>> set = {}) {
  std::vector<std::int64_t> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<std::int64_t>(1 + i % 3);
  for (auto [at, value] : set)
    v.at(at) = value;
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += (i ? "/" : "") + std::to_string(v[i]);
  return s;
}

// One item of type `typ` (1..10 are the equipment slots' types), 19 numbers.
inline std::string item(int typ, int model) {
  const std::int64_t n[19] = {typ, 0, 0, model, 0, 10, 20, 1, 2, 3, 50, 40, 30, 500 + model, 2, 3, 0, 7, 0};
  std::string s;
  for (std::size_t i = 0; i < 19; ++i)
    s += (i ? "/" : "") + std::to_string(n[i]);
  return s;
}

inline std::string items(int count, int first_model, bool slot_types = true) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += (i ? "/" : "") + item(slot_types ? 1 + i % 10 : 1, first_model + i);
  return s;
}

// A text from the server with every character a JSON writer has to escape.
inline const std::string& server_text() {
  static const std::string t = "Quote \"q\" back\\slash$btab\tbell\x01 caf\xC3\xA9 $+ $C";
  return t;
}

// The idle game's numbers: times for the merchant and the buildings' cycles, and money past 64 bits.
inline std::string idle_numbers() {
  std::vector<std::string> n;
  for (std::size_t i = 0; i < 120; ++i)
    n.push_back(std::to_string(1 + i % 3));
  n[2] = "7";
  for (std::size_t k = 0; k < 10; ++k) {
    n[23 + k] = std::to_string(server_at(-600));
    n[33 + k] = std::to_string(server_at(600));
  }
  n[63] = std::to_string(server_at(3600));
  n[64] = std::to_string(server_at(7200));
  n[72] = "123456789012345678901234567890";  // current money
  n[73] = "18446744073709551616";            // total gained: 2^64
  n[76] = "4294967295";                      // runes: the largest 32-bit digit
  std::string s;
  for (std::size_t i = 0; i < n.size(); ++i)
    s += (i ? "/" : "") + n[i];
  return s;
}

inline std::vector<std::string> rich_answers() {
  const std::string t = std::to_string(server_at(3600));  // an hour after the answers arrive
  std::vector<std::string> answers;

  // The login answer.
  answers.push_back(
      "timestamp:" + std::to_string(kReceived + kServerAhead) + "&ownplayersavecharacter:" +
      nums(700, {{1, 4242}, {3, 300}, {4, 5000000000}, {5, 9007199254740993}, {29, server_at(86400)}}) +
      "&ownplayername:Hero&owndescription:" + server_text() + "&ownplayersaveequipment:" + items(10, 100) +
      "&ownplayersavepotions:" + nums(12, {{3, server_at(7200)}}) + "&backpack:" + items(5, 200) +
      "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0" + "&dummieequipment:" + items(10, 300) +
      "&resources:" + nums(17, {{2, 123456789012}, {9, 70}, {10, 80}}) +
      "&dragongoldbonus:77&scrapbook:gAAAAAAAAAAAAAAA&friendlist:7,Ann,Owls,50,1;8,Bob,,60,-1;" +
      "&unlockfeature:3/1/4/2&usersettings:de/x/x/x/a&webshopid:xx$r 987654321&trust_counter:-4" +
      "&eventstatus:1/2/" + std::to_string(server_at(-3600)) + "/" + t + "/0" +
      // Tavern.
      "&characterstatus:" + nums(23, {{1, 1}, {2, 2}, {3, server_at(900)}, {20, server_at(1800)}}) +
      "&adventure:" + nums(30, {{4, -101}, {11, -102}, {18, -103}}) + "&questofferitems:" + items(3, 400) +
      "&wagesperhour:1234" + "&skipallow:1&expeditions:" + nums(16) + "&expeditionstate:" + nums(40) +
      "&expeditionevent:" + nums(6) + "&expeditionmonster:" + nums(4) + "&expeditionhalftime:" + nums(8) +
      "&expeditioncrossroad:" + nums(6) + "&dice:" + t +
      "/5&dicestatus:1/2/3/4/5&dicereward:1/2&arcanetoilet:" + nums(8) + "&toiletstate:1/2/3" +
      "&gamblecoinvalue:-2147483648" +
      // Arena and shops.
      "&arena:" + std::to_string(server_at(540)) + "/2/11/12/13" + "&storeitemsshakes:" + items(6, 500) +
      "&storeitemsfidget:" + items(6, 600) + "&itemlevelshop:40&smith:3/" + std::to_string(server_at(-60)) +
      // Guild.
      "&owngroupname:Knights&owngrouprank:5&owngroupsave:" +
      nums(460, {{0, 77}, {3, 3}, {114, server_at(-120)}, {314, 1}, {315, 2}, {316, 3}}) +
      "&owngroupmember:Hero,Ann,Bob&owngrouppotion:1,0,2,0,3,0,4,0,5,0,6,0,7,0,8,0,9,0," +
      "&owngroupknights:1,2,3," + "&owngroupdescription:123\xC2\xA7our$Cguild" + "&groupskillprice:" +
      nums(6) + "&fightablegroups:9/Owls/emb/10/1/99/50/3/700/" + "&charactergroup:" + nums(6) +
      "&chathistory:12:05 Ann:hello/23:59 Bob:" + server_text() + "&chatwhisper:01:02 Ann:psst" +
      // Specials.
      "&dailytasklist:" + nums(13) + "&eventtasklist:" + nums(8) +
      "&eventtaskinfo:" + nums(3, {{0, server_at(-86400)}, {1, server_at(86400)}}) +
      "&dailytaskrewardpreview:" + nums(30) + "&eventtaskrewardpreview:" + nums(30) +
      "&calenderinfo:" + nums(12) + "&wheel:" + nums(3, {{2, server_at(600)}}) + "&events:0/5/0/0/" + t +
      "/0/0/0" + "&adventscalendar:" + nums(4) + "&achievement:" + nums(20) +
      // Dungeons, companions and underworld.
      "&dungeonprogresslight:" + nums(30) + "&dungeonprogressshadow:" + nums(30) +
      "&dungeonprogressclass:" + nums(6) + "&classportalprogress:" + nums(4) + "&portalprogress:" + nums(6) +
      "&singleportalenemylevel:250" + "&owntower:" + nums(520) + "&companionequipment:" + items(30, 700) +
      "&underworldprice:" + nums(30) + "&underworldupgradeprice:" + nums(9) + "&Arenarank:17" +
      // Fortress.
      "&fortress:" + nums(40) + "&fortressunits:" + nums(12) + "&fortressstorage:" + nums(16) +
      "&unitprice:" + nums(12) + "&unitlevel:" + nums(4) + "&upgradeprice:" + nums(9) +
      "&fortressprice:" + nums(52) + "&fortresswalllevel:3&fortresspricereroll:9&maxupgradelevel:20" +
      "&woodperhournextlevel:111&stoneperhournextlevel:222" +
      // Pets.
      "&ownpets:" + nums(260) + "&ownpetsstats:" + nums(20) +
      "&petsrank:4&maxpetlevel:200&petsdefensetype:2" +
      // Hellevator.
      "&gttime:" + nums(4, {{0, server_at(-3600)}, {1, server_at(3600)}, {2, server_at(7200)}}) +
      "&gtsave:" + nums(40) + "&gtrank:3/55&gtbonus:14/20&gtmonster:" + nums(8) +
      "&gtmonsterreward:" + nums(9) + "&gtraidfights:" + nums(8) + "&gtraidparticipants:Ann/1/Bob/2" +
      "&gtdailypoints:12" + "&gtbracketlist:1/2/3&gtdailyrewardyesterday:" + nums(10) +
      "&gtdailyreward:" + nums(10) + "&gtdailyrewardnext:" + nums(10) +
      // Legendary dungeon.
      "&iadungeon:" + nums(60) + "&iadungeontime:" + nums(4) + "&iadungeonstats:" + nums(10) +
      "&iadungeonstatstotal:" + nums(10) + "&iapendingitems:" + nums(40) + "&iamerchant:" + nums(20) +
      "&iadungeonsoulstones:" + nums(20) + "&iadungeon20cost:15" +
      // Witch, idle game and the hall of fame.
      "&witchshop:" + nums(40) + "&idle:" + idle_numbers() + "&maxrank:1000&maxrankgroup:300" +
      "&maxrankFortress:400&maxrankPets:500&maxrankUnderworld:600&gtrankingmax:700" +
      "&Ranklistplayer:1,Ann,Owls,50,900,1,de;2,Bob,,60,800,3,;" + "&ranklistgroup:1,Owls,Ann,10,900,0;" +
      "&ranklistfortress:1,Ann,Owls,12,900;" + "&RanklistPets:1,Ann,,80,900,5;" +
      "&ranklistunderworld:1,Bob,Owls,9,800,2;" + "&gtranking:1,Owls,99;2,Knights,50" +
      // Mail.
      "&messagelist:5,Ann,1,Hello there," + t + ";6,Bob,0,3," + t + ";" + "&messagetext:" + server_text() +
      "&combatloglist:12,Ann,1,0," + t + ";" + "&newslist:1,News," + t + ";" + "&inboxcapacity:100" +
      "&pendingrewards:1/0/1/Gift/" + t + "/" + std::to_string(server_at(90000)) + "/" +
      // World boss.
      "&wbcharacter:" + nums(20) + "&wbammo:" + nums(6) + "&wbammostore:" + nums(12) + "&wbtower:4/5/2/1" +
      "&wbupgrade:" + nums(17, {{0, server_at(86400)}}) + "&wbupgradestore:" + nums(14) + "&wbdailychests:" +
      nums(8) + "&wbrankingworldmax:100&wbrankingfightermax:200&wbrankinginternationalmax:300");

  // Two looked-up players and two looked-up guilds: the lookup's hash maps hold more than one entry.
  answers.push_back("otherplayersavecharacter:" + nums(180, {{1, 322}, {3, 60}}) +
                    "&otherplayername:Bob&otherplayergroupname:&otherplayerfriendstatus:-1");
  answers.push_back("othergroupname:Bears&othergrouprank:9&othergroupmember:Bob");
  answers.push_back("otherplayersavecharacter:" + nums(180, {{1, 321}, {3, 50}}) +
                    "&otherplayername:Ann&otherdescription:" + server_text() + "&otherplayersaveequipment:" +
                    items(10, 800) + "&otherplayergroupname:Owls&otherplayerfortressinfo:" + nums(6) +
                    "&otherplayerfortressrank:3&otherplayerfriendstatus:1&otherplayerpetbonus:" + nums(6) +
                    "&otherplayerunitlevel:5&vipstatus:1&soldieradvice:4&otherplayer:" + nums(180));
  answers.push_back("othergroup:" + nums(460, {{3, 2}}) +
                    "&othergroupname:Owls&othergrouprank:7&othergroupfightcost:500&othergroupmember:Ann,Cid" +
                    "&othergroupdescription:45\xC2\xA7hoot&othergroupattack:Knights&othergroupdefense:Bears");

  // The last answer: a fight and an opened reward, which every later answer clears.
  answers.push_back("fightresult:1/0/30/4/5/6/7/8/9/10/11/12/13/14/15&fightgroups:1,2,Knights,Owls" +
                    std::string("&winnerid:4242&fightversion:1&fight:4242,0,500,321,3,480") +
                    "&fightheader:" + nums(100) + "&pendingreward:" + items(2, 900) +
                    "&pendingrewardressources:1/100/2/200");
  return answers;
}

// The state after all answers, or the first error.
inline Result<gamestate::GameState> rich_state() {
  auto answers = rich_answers();
  const auto received = clock::LocalTime(std::chrono::seconds(kReceived));
  auto login = Response::parse(std::move(answers[0]), received);
  if (!login) return fail(std::move(login.error()));
  auto state = gamestate::GameState::create(std::move(*login));
  if (!state) return state;
  for (std::size_t i = 1; i < answers.size(); ++i) {
    auto answer = Response::parse(std::move(answers[i]), received);
    if (!answer) return fail(std::move(answer.error()));
    if (auto applied = state->update(*answer); !applied) return fail(std::move(applied.error()));
  }
  return state;
}

}  // namespace korva_sf_core::gamestate_json::fixture
