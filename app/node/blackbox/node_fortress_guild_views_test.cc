// The node binary's fortress, guild and server-start pages, black-box: a login answer carrying a
// fortress and a guild, each page answered from it, and the opening's first phase on a character that
// has neither guild nor album.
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

// A level 120 character named `name` with 5000 silver, 900 wood and 700 stone; with `rich`, also a
// fortress (every building priced, the Woodcutter's Hut at 10) and a guild with a planned raid.
std::string town_login(const std::string& name, bool rich) {
  // Slots that are not set stay 0, which is why the page shows no Experience. The amounts held
  // decide which buildings are affordable below.
  std::vector<std::int64_t> resources(17, 0);
  resources[2] = 5000;  // silver
  resources[5] = 900;   // wood
  resources[7] = 700;   // stone
  std::string text = "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(120) +
                     "&ownplayername:" + name + "&resources:" + numbers(resources);
  // The plain character ends here, with neither fortress nor guild fields, so its guild page has
  // to be null.
  if (!rich) return text;

  // Fortress 11, Laborers' Quarters 3, Woodcutter's Hut 10, Quarry 4, Gem Mine 2, Academy 0, Archery
  // Guild 2, Barracks 3, Mages' Tower 0, Treasury 2, Smithy 1, Wall 1.
  std::vector<std::int64_t> fortress = {11, 3, 10, 4, 2, 0, 2, 3, 0, 2, 1, 1};
  // The twelve levels fill the first slots in the order listed above; the padding makes room for
  // the counters set by index next.
  fortress.resize(26, 0);
  fortress[15] = 5;     // upgrades
  fortress[16] = 1200;  // honour
  fortress[17] = 345;   // rank
  std::vector<std::int64_t> prices;
  // One row per building, in the order of the levels: seconds, silver, wood, stone. Each row is a
  // different multiple, so a price read from the wrong row shows up on the page. The Gem Mine (b =
  // 4) costs 3000 s, 5000 silver, 500 wood and 250 stone: exactly the silver held, so still
  // affordable. The Academy (b = 5) asks 6000 silver and is not.
  for (std::int64_t b = 0; b < 13; ++b)
    prices.insert(prices.end(), {600 * (b + 1), 1000 * (b + 1), 100 * (b + 1), 50 * (b + 1)});
  // The page joins these with the resources: wood has 900 of 2000 with 40 uncollected and 120 per
  // hour, stone 700 of 1000 with nothing uncollected and 60 per hour.
  std::vector<std::int64_t> storage(16, 0);
  storage[0] = 40;    // wood waiting
  storage[6] = 2000;  // wood store
  storage[7] = 1000;  // stone store
  storage[8] = 120;   // wood per hour
  storage[9] = 60;    // stone per hour
  // The first three slots are the soldiers, magicians and archers on hand, the next three those in
  // training: 6 soldiers with 1 more coming, 2 magicians, no archers.
  std::vector<std::int64_t> units = {6, 2, 0, 1, 0, 0};
  units.resize(12, 0);

  // A sparse save: only the slots the page is checked for, and a few beside them, are filled, and
  // the rest stay 0. The indices are positions in the server's list, so an entry must not be
  // inserted or removed.
  std::vector<std::int64_t> guild(450, 0);
  guild[0] = 4711;             // id
  guild[3] = 1;                // members
  // Two values share one number, the upper one shifted by 16 bits: 60 * 65536 + 40 = 3932200. The
  // page must split it into life_percentage 60 and total_treasure_skill 40.
  guild[6] = (60 << 16) | 40;  // portal life, total Treasure
  // Packed the same way: 9 * 65536 + 35 = 589859, shown as defeated_count 9 and
  // total_instructor_skill 35.
  guild[7] = (9 << 16) | 35;   // portal progress, total Instructor
  guild[8] = 3;                // raids
  guild[13] = 2500;            // honour
  guild[64] = 120;             // member level
  guild[314] = 1;              // leader
  // An opponent id of 1000000 must come out as is_raid true, while the ordinary guild 77 below
  // gives is_raid false.
  guild[364] = 1000000;        // a raid
  guild[365] = 1767225600;     // 2026-01-01 00:00 UTC
  guild[366] = 77;             // defending against guild 77
  // This is 3600 seconds after the attack, so the page shows 01:00 where the attack shows 00:00.
  guild[367] = 1767229200;
  guild[377] = 5;  // pet
  guild[378] = 40;
  guild[383] = 123456;  // hydra life
  guild[384] = 200000;
  // The member list holds just this character, in step with the member count of 1 in the save. In
  // the last field, 8 and 6 are the character's own Treasure and Instructor skills, 20 the pet
  // level, and 1700000000 the time it joined, 2023-11-14 22:13:20 UTC.
  return text + "&fortress:" + numbers(fortress) + "&fortressprice:" + numbers(prices) +
         "&fortressstorage:" + numbers(storage) + "&fortressunits:" + numbers(units) +
         "&owngroupname:Band&owngrouprank:17&owngroupsave:" + numbers(guild) + "&owngroupmember:" + name +
         "&charactergroup:8/6/0/5/20/1700000000";
}

// Both characters log in to one fake server, which tells them apart by the request alone.
class NodeFortressGuildViews : public ::testing::Test, protected NodeEnv {
 protected:
  NodeFortressGuildViews() { query_id = "v1"; }
  void SetUp() override {
    // Any request whose text lacks "Plain" gets Hero's rich answer, so a new account here needs a
    // name of its own and a branch to match.
    serve([](const std::string& text) {
      return text.find("Plain") != std::string::npos ? town_login("Plain", false) : town_login("Hero", true);
    });
  }
  // The account order matters to the test, which addresses Plain as acc2.
  ChildOptions options() const {
    return NodeEnv::options({account("acc1", "Hero"), account("acc2", "Plain")});
  }
};

// No bot is started, so the pages show the login's figures unchanged, and the settings in them are
// the defaults. The pages are compared as whole text: key order, number format and wording all
// count.
TEST_F(NodeFortressGuildViews, FortressGuildAndServerStartPages) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  // Both characters must be announced before the first query, since the test asks about each of
  // them.
  ASSERT_TRUE(announced(node, 2)) << node.stderr_text();

  // The page lists buildings by name, not in the save's order. Unit limits follow the building
  // levels: 9 soldiers with the Barracks at 3, 4 archers with the Archery Guild at 2.
  const Who hero;
  // Everything the Fortress, Gem Mine, Laborers' Quarters, Quarry and Woodcutter's Hut ask for is held; the
  // Hut is past level 10 and the Smithy waits for the Mages' Tower, so the Fortress is the cheapest pick.
  // The Mages' Tower at 0 gives the magicians no limit: never full.
  EXPECT_EQ(
      query(node, "get_fortress", "null", hero),
      answered(
          R"({"building_finishes":null,"building_now":null,"buildings":[{"affordable":false,"blocked":null,)"
          R"("level":0,"maxed":false,"name":"Academy","past_cap":false,"seconds":3600,"silver":6000,"stone":300,)"
          R"("wood":600},{"affordable":false,"blocked":null,"level":2,"maxed":false,"name":"ArcheryGuild",)"
          R"("past_cap":false,"seconds":4200,"silver":7000,"stone":350,"wood":700},{"affordable":false,)"
          R"("blocked":null,"level":3,"maxed":false,"name":"Barracks","past_cap":false,"seconds":4800,)"
          R"("silver":8000,"stone":400,"wood":800},{"affordable":true,"blocked":null,"level":11,"maxed":false,)"
          R"("name":"Fortress","past_cap":false,"seconds":600,"silver":1000,"stone":50,"wood":100},)"
          R"({"affordable":true,"blocked":null,"level":2,"maxed":false,"name":"GemMine","past_cap":false,)"
          R"("seconds":3000,"silver":5000,"stone":250,"wood":500},{"affordable":true,"blocked":null,"level":3,)"
          R"("maxed":false,"name":"LaborersQuarters","past_cap":false,"seconds":1200,"silver":2000,"stone":100,)"
          R"("wood":200},{"affordable":false,"blocked":null,"level":0,"maxed":false,"name":"MagesTower",)"
          R"("past_cap":false,"seconds":5400,"silver":9000,"stone":450,"wood":900},{"affordable":true,)"
          R"("blocked":null,"level":4,"maxed":false,"name":"Quarry","past_cap":false,"seconds":2400,)"
          R"("silver":4000,"stone":200,"wood":400},{"affordable":false,"blocked":"the Smithy needs the Barracks,)"
          R"( Archery Guild, Mages' Tower and Wall to exist first","level":1,"maxed":false,"name":"Smithy",)"
          R"("past_cap":false,"seconds":6600,"silver":11000,"stone":550,"wood":1100},{"affordable":false,)"
          R"("blocked":null,"level":2,"maxed":false,"name":"Treasury","past_cap":false,"seconds":6000,)"
          R"("silver":10000,"stone":500,"wood":1000},{"affordable":false,"blocked":null,"level":1,"maxed":false,)"
          R"("name":"Wall","past_cap":false,"seconds":7200,"silver":12000,"stone":600,"wood":1200},)"
          R"({"affordable":true,"blocked":null,"level":10,"maxed":false,"name":"WoodcuttersHut","past_cap":true,)"
          R"("seconds":1800,"silver":3000,"stone":150,"wood":300}],"gem_search":null,"gem_search_finishes":null,)"
          R"("honor":1200,"level":11,"max_building_level":0,"rank":345,"resources":[{"current":900,"full":false,)"
          R"("limit":2000,"name":"Wood","per_hour":120,"uncollected":40},{"current":700,"full":false,)"
          R"("limit":1000,"name":"Stone","per_hour":60,"uncollected":0},{"current":0,"full":false,"limit":0,)"
          R"("name":"Experience","per_hour":0,"uncollected":0}],"saving_for":null,)"
          R"("settings":{"attack_only_if_worth":true,"attacks":true,"auto_fortress":true,"build_archer":true,)"
          R"("build_mage":true,"build_soldier":true,"gather_exp":true,"gather_stone":true,"gather_wood":true,)"
          R"("search_gems":true,"upgrade_buildings":true},"units":[{"count":6,"full":false,"in_training":1,)"
          R"("level":0,"limit":9,"name":"Soldier","training_finishes":null},{"count":2,"full":false,)"
          R"("in_training":0,"level":0,"limit":0,"name":"Magician","training_finishes":null},{"count":0,)"
          R"("full":false,"in_training":0,"level":0,"limit":4,"name":"Archer","training_finishes":null}],)"
          R"("upgrades":5,"wall_combat_level":0,"would_build":"Fortress",)"
          R"("would_build_reason":"it can pay for this one and the game allows it"})"));
  // The guild's figures come from several login fields: the name and rank from their own, the
  // skills from both the save and the character's group field. The next possible attack is the
  // time of the raid already planned, 2026-01-01 00:00.
  EXPECT_EQ(
      query(node, "get_guild", "null", hero),
      answered(
          R"({"attacking":{"at":"2026-01-01T00:00:00+00:00","is_raid":true,"other_guild_id":1000000},)"
          R"("defending":{"at":"2026-01-01T01:00:00+00:00","is_raid":false,"other_guild_id":77},)"
          R"("finished_raids":3,"honor":2500,"hydra":{"current_life":123456,"last_battle":null,)"
          R"("next_battle":null,"ready":true,"remaining_fights":5,"would_fight":true,"would_fight_reason":null},)"
          R"("joined":"2023-11-14T22:13:20+00:00","member_count":1,"name":"Band",)"
          R"("next_attack_possible":"2026-01-01T00:00:00+00:00","own_instructor_skill":6,"own_treasure_skill":8,)"
          R"("pet_level":20,"pet_max_level":40,"portal":{"alive":true,"damage_bonus":0,"defeated_count":9,)"
          R"("life_percentage":60},"rank":17,"settings":{"attack":true,"auto_guild":true,"defense":true,)"
          R"("hydra":true,"hydra_rush_before_midnight":false,"portal":true,"raid":false},)"
          R"("total_instructor_skill":35,"total_treasure_skill":40})"));

  // The second character on the same node: its answers must carry nothing of Hero's guild or
  // fortress.
  const Who plain{"acc2", "Plain@127.0.0.1"};
  // Having no guild is a successful answer with null data, not an error.
  EXPECT_EQ(query(node, "get_guild", "null", plain), answered("null"));
  // The page is filled in although the feature is off (enabled is false). Without a guild the
  // first phase is current and the other four are ahead. The album target of 1220 is half of the
  // 2440 entries. A phase without a measurable share has percent null, which is not the same as
  // the 0 of one that has not begun.
  EXPECT_EQ(
      query(node, "get_server_start", "null", plain),
      answered(
          R"({"blocking":"Looking for a guild","dungeons_open":0,"enabled":false,"guild_members":0,)"
          R"("guild_min_members":30,"has_scrapbook":false,"held_back":["ad_","enchant","fortress","pet","arena",)"
          R"("scrapbook","dungeon","class_world","hellevator","legendary","world_boss"],"in_guild":false,)"
          R"("instructor":0,"instructor_target":6,"mushroom_fights_max":10,"mushroom_fights_on":false,)"
          R"("mushroom_fights_today":0,"phase":"preparation","phase_label":"Preparation",)"
          R"("phases":[{"detail":"0 members, Instructor 0/6, Treasure 0/4","key":"preparation",)"
          R"("label":"Preparation","percent":0,"state":"current"},)"
          R"({"detail":"Fighting until the album can be bought","key":"arena","label":"Arena","percent":null,)"
          R"("state":"ahead"},{"detail":"0 of 1220 collected","key":"scrapbook","label":"Scrapbook","percent":0,)"
          R"("state":"ahead"},{"detail":"0 still open","key":"dungeons","label":"Dungeons","percent":null,)"
          R"("state":"ahead"},{"detail":"Everything the character has grown into","key":"expansion",)"
          R"("label":"Expansion","percent":null,"state":"ahead"}],"push_budget":0,"push_spent":0,)"
          R"("push_target_pct":0,"scrapbook_items":0,"scrapbook_percent_x100":0,"scrapbook_target":1220,)"
          R"("scrapbook_total":2440,"treasure":0,"treasure_target":4})"));
}

}  // namespace
}  // namespace korva_testing
