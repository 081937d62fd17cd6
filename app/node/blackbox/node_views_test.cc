// The node binary's game-state views, black-box: a login answer with an underworld, pets, mail and
// quests, each view query answered from it, and a character without an underworld or pets.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;

// A level 120 character named `name`, idle with 30 minutes of thirst, three quests on offer and an open
// light and shadow dungeon; with `rich`, also an underworld, pets and two messages.
std::string realm_login(const std::string& name, bool rich) {
  // The positions in these lists are the wire format's, and fields left at zero show up in the
  // expected answers as 0, false or null. A changed number here has to be changed in the answers
  // below too.
  std::vector<std::int64_t> resources(17, 0);
  resources[2] = 5000;  // silver
  resources[11] = 300;  // souls
  std::vector<std::int64_t> status(23, 0);
  status[5] = 11;                     // beer limit
  // Shown by the tavern view in minutes: 1800 / 60 gives "thirst_minutes":30.
  status[6] = 1800;                   // thirst seconds
  status[7] = 2;                      // beers drunk
  if (rich) status[20] = 1600000000;  // the free exploration, long past
  std::vector<std::int64_t> quests(23, 0);
  // Quest records are 7 numbers wide and start at index 2. For q = 1 the fields land at 11 to 15:
  // monster -2, location 2, 600 seconds, 2000 experience and 800 silver, which the tavern view
  // shows as 10 minutes, 200 experience and 80 silver a minute. The third quest checks the
  // rounding: 1000 experience in 15 minutes is given as 66. Its last field is index 22, the end of
  // the list.
  for (int q = 0; q < 3; ++q) {
    quests[2 + 7 * q + 2] = -(q + 1);        // monster
    quests[2 + 7 * q + 3] = q + 1;           // location
    quests[2 + 7 * q + 4] = 300 * (q + 1);   // seconds
    quests[2 + 7 * q + 5] = 1000 * (3 - q);  // experience
    quests[2 + 7 * q + 6] = 400 * (q + 1);   // silver
  }
  // Dungeons left at -1 do not appear in the dungeon list. The 3 at index 8 makes the light
  // dungeon's stages run from floor 3 to 9, and the 9 at index 0 leaves the shadow dungeon a
  // single stage, floor 9.
  std::vector<std::int64_t> light(37, -1);
  light[8] = 3;
  std::vector<std::int64_t> shadow(37, -1);
  shadow[0] = 9;
  std::string text = "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(120) +
                     "&ownplayername:" + name + "&ownplayersaveequipment:" + zeros(10 * 19) +
                     "&resources:" + numbers(resources) + "&characterstatus:" + numbers(status) +
                     "&adventure:" + numbers(quests) + "&dungeonprogresslight:" + numbers(light) +
                     "&dungeonprogressshadow:" + numbers(shadow);
  // The plain character's answer ends here, without the keys for the underworld, the pets and the
  // messages, which is what makes its underworld and pets views answer null.
  if (!rich) return text;

  std::vector<std::int64_t> tower(480, 0);
  // Every building gets a level of its own, so a mixed-up index shows in the answer. The levels
  // follow the wire order, while the view lists the buildings by name: Adventuromatic comes first
  // there with level 9.
  for (int b = 0; b < 10; ++b)
    tower[448 + b] = b + 1;  // building levels, the Heart of Darkness at 1
  // Unit blocks lie 148 numbers apart from index 146. For u = 1 the block starts at 294 and gives
  // the Troll a count of 3, a total of 200 and level 11. The last block's fields end at 445, below
  // the building levels at 448.
  for (int u = 0; u < 3; ++u) {
    tower[146 + 148 * u + 1] = u + 2;          // count
    tower[146 + 148 * u + 2] = 100 * (u + 1);  // attribute total
    tower[146 + 148 * u + 3] = 10 + u;         // level
  }
  // Waiting souls equal to their limit give "full":true for that resource. The 900 below is the
  // separate limit of the souls already held: with 300 of them, "souls_full" is false.
  tower[459] = 50;  // souls waiting
  tower[460] = 50;  // and their limit
  tower[461] = 900;
  // Three numbers a building: seconds, silver and souls. With 5000 silver and 300 souls in hand,
  // the GoblinPit (b = 4, 5000 silver and 250 souls) can just be paid for, so an exact match
  // counts as affordable. The next one, the TortureChamber, costs exactly the 300 souls but 6000
  // silver, and is refused for the silver alone.
  std::vector<std::int64_t> prices;
  for (int b = 0; b < 10; ++b)
    prices.insert(prices.end(), {600 * (b + 1), 1000 * (b + 1), 50 * (b + 1)});
  // Pet levels start at index 2, 20 to a habitat, so offsets 0 and 19 are the first and last
  // Shadow pets and 40 is the first Earth pet. Choosing both ends of a habitat catches a boundary
  // that is off by one: the view must count 2 for Shadow, 0 for Light and 1 for Earth.
  std::vector<std::int64_t> pets(260, 0);
  pets[2 + 0] = 5;   // Shadow pet 1
  pets[2 + 19] = 7;  // Shadow pet 20
  pets[2 + 40] = 3;  // Earth pet 1
  pets[103] = 3;     // collected
  pets[231] = 4242;  // opponent
  pets[233] = 77;    // rank
  pets[234] = 1500;  // honor
  pets[235] = 6;
  pets[236] = 180;
  // The messages are sent oldest first and the mail view lists them newest first. The third field
  // is the read mark: Alice's 0 makes the one unread message, and the Guild's 1 is shown as read.
  // The title "5" alone turns the second message into a GuildInvite.
  return text + "&owntower:" + numbers(tower) + "&underworldprice:" + numbers(prices) +
         "&ownpets:" + numbers(pets) + "&petsrank:77" +
         "&messagelist:11,Alice,0,Hello there,1700000000;12,Guild,1,5,1700000100;" + "&inboxcapacity:100";
}

class NodeViews : public ::testing::Test, protected NodeEnv {
 protected:
  NodeViews() { query_id = "v1"; }
  void SetUp() override {
    // One fake server answers both accounts, told apart by the text of the request: whatever does
    // not contain "Plain" gets the rich character.
    serve([](const std::string& text) {
      return text.find("Plain") != std::string::npos ? realm_login("Plain", false)
                                                     : realm_login("Hero", true);
    });
  }
  ChildOptions options() const {
    return NodeEnv::options({account("acc1", "Hero"), account("acc2", "Plain")});
  }
};

TEST_F(NodeViews, EachViewAnswersFromTheGameState) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  // Both characters must be announced before the first query, since the test asks about each of
  // them.
  ASSERT_TRUE(announced(node, 2)) << node.stderr_text();

  const Who hero;
  // The data is the exact JSON text of the answer, with its keys in alphabetical order and no
  // blanks between them. A new field or a changed default setting in a view therefore fails its
  // case and has to be added here.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"get_underworld",
       R"({"building_finishes":null,"building_now":null,"buildings":[{"affordable":false,"excluded":false,"in_order":false,"level":9,"name":"Adventuromatic","order_position":null,"seconds":5400,"silver":9000,"souls":450},)"
       R"({"affordable":true,"excluded":false,"in_order":false,"level":2,"name":"Gate","order_position":null,"seconds":1200,"silver":2000,"souls":100},)"
       R"({"affordable":false,"excluded":false,"in_order":false,"level":7,"name":"GladiatorTrainer","order_position":null,"seconds":4200,"silver":7000,"souls":350},)"
       R"({"affordable":true,"excluded":false,"in_order":false,"level":5,"name":"GoblinPit","order_position":null,"seconds":3000,"silver":5000,"souls":250},)"
       R"({"affordable":true,"excluded":false,"in_order":false,"level":3,"name":"GoldPit","order_position":null,"seconds":1800,"silver":3000,"souls":150},)"
       R"({"affordable":true,"excluded":false,"in_order":false,"level":1,"name":"HeartOfDarkness","order_position":null,"seconds":600,"silver":1000,"souls":50},)"
       R"({"affordable":false,"excluded":false,"in_order":false,"level":10,"name":"Keeper","order_position":null,"seconds":6000,"silver":10000,"souls":500},)"
       R"({"affordable":true,"excluded":false,"in_order":false,"level":4,"name":"SoulExtractor","order_position":null,"seconds":2400,"silver":4000,"souls":200},)"
       R"({"affordable":false,"excluded":false,"in_order":false,"level":6,"name":"TortureChamber","order_position":null,"seconds":3600,"silver":6000,"souls":300},)"
       R"({"affordable":false,"excluded":false,"in_order":false,"level":8,"name":"TrollBlock","order_position":null,"seconds":4800,"silver":8000,"souls":400}],"resources":[{"full":true,"limit":50,"name":"Souls","uncollected":50},)"
       R"({"full":false,"limit":0,"name":"Silver","uncollected":0},)"
       R"({"full":false,"limit":0,"name":"ThirstForAdventure","uncollected":0}],"settings":{"auto_underworld":true,"excluded":[],"fights":true,"gather_silver":true,"gather_souls":true,"gather_tfa":true,"ignore_unit_buildings":false,"order_mode":"Quillbay","priority_order":[],"upgrade_buildings":true},)"
       R"("souls":300,"souls_full":false,"souls_limit":900,"units":[{"count":2,"level":10,"name":"Goblin","total_attributes":100},)"
       R"({"count":3,"level":11,"name":"Troll","total_attributes":200},)"
       R"({"count":4,"level":12,"name":"Keeper","total_attributes":300}],"would_build":"HeartOfDarkness","would_build_reason":"it is next in the order and can be paid for"})"},
      {"list_dungeons",
       R"([{"display_name":"Pyramidsof Madness","key":"PyramidsofMadness","kind":"light","stages":[{"class":"Scout","floor":3,"level":110,"name":"PyramidsofMadness monster #3"},)"
       R"({"class":"Mage","floor":4,"level":117,"name":"PyramidsofMadness monster #4"},)"
       R"({"class":"Warrior","floor":5,"level":123,"name":"PyramidsofMadness monster #5"},)"
       R"({"class":"Scout","floor":6,"level":130,"name":"PyramidsofMadness monster #6"},)"
       R"({"class":"Mage","floor":7,"level":137,"name":"PyramidsofMadness monster #7"},)"
       R"({"class":"Warrior","floor":8,"level":143,"name":"PyramidsofMadness monster #8"},)"
       R"({"class":"Scout","floor":9,"level":65535,"name":"PyramidsofMadness monster #9"}]},)"
       R"({"display_name":"Desecrated Catacombs","key":"DesecratedCatacombs","kind":"shadow","stages":[{"class":"Mage","floor":9,"level":250,"name":"Shadow DesecratedCatacombs monster #9"}]}])"},
      {"get_pets",
       R"({"free_exploration_ready":true,"habitats":[{"battled_opponent":false,"collected":2,"fruits":0,"name":"Shadow","total":20},)"
       R"({"battled_opponent":false,"collected":0,"fruits":0,"name":"Light","total":20},)"
       R"({"battled_opponent":false,"collected":1,"fruits":0,"name":"Earth","total":20},)"
       R"({"battled_opponent":false,"collected":0,"fruits":0,"name":"Fire","total":20},)"
       R"({"battled_opponent":false,"collected":0,"fruits":0,"name":"Water","total":20}],"honor":1500,"max_pet_level":0,"next_free_exploration":"2020-09-13T12:26:40+00:00","opponent":{"habitat":null,"id":4242,"level_total":180,"next_free_battle":null,"pet_count":6,"ready":true,"reroll_at":null},)"
       R"("rank":77,"settings":{"auto_pets":true,"dungeons":true,"feed":true},"total_collected":3})"},
      {"get_mail",
       R"({"claimable_count":0,"claimables":[],"combat_log_count":0,"inbox":[{"at":"2023-11-14T22:15:00+00:00","from":"Guild","read":true,"title":"5","typ":"GuildInvite"},)"
       R"({"at":"2023-11-14T22:13:20+00:00","from":"Alice","read":false,"title":"Hello there","typ":"Normal"}],"inbox_capacity":100,"inbox_count":2,"inbox_full":false,"news_count":0,"unread_count":1})"},
      {"get_tavern",
       R"({"beer_drunk":2,"beer_max":11,"busy_until":null,"doing":"Idle","guard_wage":0,"mushroom_skip_allowed":false,"questing_preference":"PreferQuests","quests":[{"affordable":true,"experience":3000,"experience_per_minute":600,"has_item":false,"location":"SprawlingJungle","minutes":5,"silver":400,"silver_per_minute":80},)"
       R"({"affordable":true,"experience":2000,"experience_per_minute":200,"has_item":false,"location":"SkullIsland","minutes":10,"silver":800,"silver_per_minute":80},)"
       R"({"affordable":true,"experience":1000,"experience_per_minute":66,"has_item":false,"location":"EvernightForest","minutes":15,"silver":1200,"silver_per_minute":80}],"quicksand_glasses":0,"settings":{"auto_city_guard":true,"auto_dice_game":true,"auto_quest":true,"auto_toilet":true,"city_guard_hours":1,"quest_priority":"Smart"},)"
       R"("thirst_minutes":30,"toilet":null,"would_take":null,"would_take_reason":"this priority is the module's own arithmetic, so the page does not guess at which one it picks — it would be naming a quest the bot may not take"})"},
  };
  // The comparison does not stop the test, so one run reports every view that differs, each by its
  // query's name.
  for (const Case& c : cases)
    EXPECT_EQ(query(node, c.name, "null", hero), answered(c.data)) << c.name;

  // A character without an underworld or pets.
  const Who plain{"acc2", "Plain@127.0.0.1"};
  // The missing feature is a successful answer whose data is null, not an error.
  EXPECT_EQ(query(node, "get_underworld", "null", plain), answered("null"));
  EXPECT_EQ(query(node, "get_pets", "null", plain), answered("null"));
}

// The event pages on a fresh character: no event data and no guild.
TEST_F(NodeViews, EventViewsGiveTheirEmptyForms) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node, 2)) << node.stderr_text();
  const Who plain{"acc2", "Plain@127.0.0.1"};
  // The settings keep their defaults although no event is live, so "auto_upgrade_enabled" is true
  // beside "event_live":false. The latch is off because this test writes no latch file into the
  // home directory.
  EXPECT_EQ(query(node, "get_world_boss_shop", "null", plain),
            answered(R"({"auto_upgrade_enabled":true,"catalysts":0,"current_segment":"","event_live":false,)"
                     R"("joined":false,"max_upgrade_level":5,"offers":[],"reroll_enabled":true,"slots":[],)"
                     R"("upgrades_latched_off":false})"));
  EXPECT_EQ(query(node, "get_live_events", "null", plain),
            answered(R"({"hellevator_end":null,"hellevator_start":null,"legendary_end":null,)"
                     R"("legendary_start":null,"live":[]})"));
  // The page keeps its full set of fields without an event, with null for times and empty lists
  // for fights and shop. "automating" reports the setting and stays true, while "status" and
  // "next_action" say why nothing happens: the character has no guild.
  EXPECT_EQ(
      query(node, "get_hellevator", "null", plain),
      answered(
          R"({"automating":true,"best_floor":0,"current_treat":null,"daily_reward_today":false,)"
          R"("daily_reward_yesterday":false,"earned_today":0,"earned_yesterday":0,"ends":null,)"
          R"("fights_won":0,"floor":0,"guild_points_today":0,"guild_raid_enabled":false,"guild_rank":0,)"
          R"("keep_keycards":0,"key_cards":0,"live":false,"min_keycards":0,"monster":null,)"
          R"("next_action":"The Hellevator needs a guild","next_card":null,"next_reset":null,"points":0,)"
          R"("raid_floors":[],"raid_refused":false,"raid_signed_up":false,"raid_signup_open":false,)"
          R"("raid_starts":null,"recent_fights":[],"saving_for_treat":false,"shop":[],)"
          R"("status":"not_available","usable_keycards":0})"));
}

}  // namespace
}  // namespace korva_testing
