// The node binary's game-state views, black-box: a login answer with an underworld, pets, mail and
// quests, each view query answered from it, and a character without an underworld or pets.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/config/bot_config.h"
#include "app/views/dungeons.h"
#include "app/views/mail.h"
#include "app/views/pets.h"
#include "app/views/tavern.h"
#include "app/views/underworld.h"
#include "core/clock.h"
#include "core/gamestate/game_state.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/response.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
namespace views = korva_sf_lib::views;
namespace gs = korva_sf_core::gamestate;

// Puts slashes between the numbers only, so {7, 8} becomes "7/8" and a single number stands alone.
std::string join(const std::vector<std::int64_t>& numbers) {
  std::string s;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    s += (i ? "/" : "") + std::to_string(numbers[i]);
  return s;
}

// A level 120 character named `name`, idle with 30 minutes of thirst, three quests on offer and an open
// light and shadow dungeon; with `rich`, also an underworld, pets and two messages.
std::string login_answer(const std::string& name, bool rich) {
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99;
  save[3] = 120;
  save[18] = 1;
  save[20] = 1;
  std::string equipment;
  for (int i = 0; i < 10 * 19; ++i)
    equipment += i ? "/0" : "0";
  std::vector<std::int64_t> resources(17, 0);
  resources[2] = 5000;  // silver
  resources[11] = 300;  // souls
  std::vector<std::int64_t> status(23, 0);
  status[5] = 11;                     // beer limit
  // 1800 seconds divided by 60 are the 30 thirst minutes expected from the tavern view.
  status[6] = 1800;                   // thirst seconds
  status[7] = 2;                      // beers drunk
  if (rich) status[20] = 1600000000;  // the free exploration, long past
  std::vector<std::int64_t> quests(23, 0);
  // After two leading numbers, each quest takes a block of seven. The last one starts at 16 and
  // its silver lands on index 22, the end of the 23 numbers. Its 900 seconds are the 15 minutes
  // expected below.
  for (int q = 0; q < 3; ++q) {
    quests[2 + 7 * q + 2] = -(q + 1);        // monster
    quests[2 + 7 * q + 3] = q + 1;           // location
    quests[2 + 7 * q + 4] = 300 * (q + 1);   // seconds
    quests[2 + 7 * q + 5] = 1000 * (3 - q);  // experience
    quests[2 + 7 * q + 6] = 400 * (q + 1);   // silver
  }
  // The entries left at -1 do not show up in the view: of the two lists of 37, one dungeon each
  // has a value from 0 up, so exactly two are listed.
  std::vector<std::int64_t> light(37, -1);
  light[8] = 3;
  std::vector<std::int64_t> shadow(37, -1);
  shadow[0] = 9;
  std::string text = "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + join(save) +
                     "&ownplayername:" + name + "&ownplayersaveequipment:" + equipment +
                     "&resources:" + join(resources) + "&characterstatus:" + join(status) +
                     "&adventure:" + join(quests) + "&dungeonprogresslight:" + join(light) +
                     "&dungeonprogressshadow:" + join(shadow);
  // The plain character's answer ends here. The underworld and pet sections are absent rather than
  // filled with zeros, and that is what makes those views answer null.
  if (!rich) return text;

  std::vector<std::int64_t> tower(480, 0);
  // Levels 1 to 10 are all different, so a view that mixed up two buildings would show. The Heart
  // of Darkness is first here but sixth in the view, at index 5.
  for (int b = 0; b < 10; ++b)
    tower[448 + b] = b + 1;  // building levels, the Heart of Darkness at 1
  // The three units take blocks of 148 numbers from index 146. The last block starts at 442 and is
  // written up to 445, short of the building levels at 448.
  for (int u = 0; u < 3; ++u) {
    tower[146 + 148 * u + 1] = u + 2;          // count
    tower[146 + 148 * u + 2] = 100 * (u + 1);  // attribute total
    tower[146 + 148 * u + 3] = 10 + u;         // level
  }
  // Waiting souls equal to their limit make the resource full, which the test checks in the
  // underworld view.
  tower[459] = 50;  // souls waiting
  tower[460] = 50;  // and their limit
  tower[461] = 900;
  // Three numbers per building, rising with its place: 600, 1000 and 50 for the first, 6000, 10000
  // and 500 for the tenth.
  std::vector<std::int64_t> prices;
  for (int b = 0; b < 10; ++b)
    prices.insert(prices.end(), {600 * (b + 1), 1000 * (b + 1), 50 * (b + 1)});
  // From index 2 on, each habitat has 20 pets. Shadow fills 2 to 21, and Earth, the third habitat,
  // starts at 42. The view must therefore count two pets in habitat 0 and one in habitat 2, which
  // together make the 3 stored at index 103.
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
  // Messages end with a semicolon and their fields are split by commas. The third field is the
  // read flag: 0 for Alice, 1 for the guild. The guild's message is 100 seconds younger, which
  // decides the order in the inbox.
  return text + "&owntower:" + join(tower) + "&underworldprice:" + join(prices) + "&ownpets:" + join(pets) +
         "&petsrank:77" + "&messagelist:11,Alice,0,Hello there,1700000000;12,Guild,1,5,1700000100;" +
         "&inboxcapacity:100";
}

class NodeViews : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_no_update(manifest_);
    game_.set_handler([](const RawRequest& r) {
      const std::string text = decode_modern(r);
      // Two accounts log in to the one server, so the name inside the login command decides which
      // character is sent back.
      if (text.starts_with("AccountLogin:"))
        return FakeAnswer{200, text.find("Plain") != std::string::npos ? login_answer("Plain", false)
                                                                       : login_answer("Hero", true)};
      return FakeAnswer{200, "a:1"};
    });
    game_.start();
  }

  // Must be called after SetUp, as both accounts need the address of the running game server.
  // Their passwords are alike, so only id and name tell them apart.
  ChildOptions options() const {
    json hero = {{"id", "acc1"},
                 {"mode", "direct"},
                 {"username", "Hero"},
                 {"password", "pw"},
                 {"server", game_.base_url()}};
    json plain = {{"id", "acc2"},
                  {"mode", "direct"},
                  {"username", "Plain"},
                  {"password", "pw"},
                  {"server", game_.base_url()}};
    ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {hero, plain}}}.dump(), manifest_);
    o.env["XDG_CONFIG_HOME"] = home_.path().string();
    return o;
  }

  static constexpr std::chrono::seconds kWait{60};

  // Takes the account as well as the character, because this node runs two. Queries are sent one
  // at a time, so the fixed id is enough to match an answer to its query.
  static std::string ask(ChildProcess& node, const std::string& account, const std::string& character,
                         const std::string& name) {
    node.write_line(R"({"cmd":"query","id":"v1","account_id":")" + account + R"(","char_id":")" + character +
                    R"(","name":")" + name + R"(","args":null})");
    return node.read_line_containing("\"query_result\"", kWait).value_or("<none>");
  }
  static std::string answered(const std::string& data) {
    return R"({"type":"query_result","id":"v1","ok":true,"data":)" + data + "}";
  }

  FakeServer manifest_;
  FakeGameServer game_;
  TempDir home_;
};

// The same answer read in this process, as the node's views would write it.
gs::GameState state_of(const std::string& answer) {
  auto response = korva_sf_core::Response::parse(answer, korva_sf_core::clock::system_clock().local());
  EXPECT_TRUE(response);
  auto state = gs::GameState::create(std::move(*response));
  EXPECT_TRUE(state) << state.error().to_string();
  return std::move(*state);
}

TEST_F(NodeViews, EachViewAnswersFromTheGameState) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  // Read twice on purpose: there are two accounts, and queries go to both, so the test waits for
  // two lines about characters before it asks anything.
  ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();
  ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();

  const gs::GameState hero = state_of(login_answer("Hero", true));
  // The accounts carry no settings and the home directory is new, so the expected views are
  // computed with the defaults.
  const auto settings = korva_sf_lib::config::BotConfig::defaults();
  const auto& clock = korva_sf_core::clock::system_clock();
  const std::string kHero = "Hero@127.0.0.1";
  using korva_sf_core::json::to_text;

  // The order of the cases matters: the checks further down pick the data by index, 0 for the
  // underworld up to 4 for the tavern.
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"get_underworld",
       to_text(views::UnderworldView::serialize_to_value(views::underworld_view(hero, settings, clock)))},
      {"list_dungeons", to_text(views::serialize_to_value(views::list_dungeons(hero)))},
      {"get_pets", to_text(views::PetsView::serialize_to_value(views::pets_view(hero, settings, clock)))},
      {"get_mail", to_text(views::MailView::serialize_to_value(views::mail_view(hero, clock)))},
      {"get_tavern",
       to_text(views::TavernView::serialize_to_value(views::tavern_view(hero, settings, clock)))},
  };
  // Compares whole lines, so key order and number format must match too. The case name is added to
  // a failure, since the loop runs through all five views.
  for (const Case& c : cases)
    EXPECT_EQ(ask(node, "acc1", kHero, c.name), answered(c.data)) << c.name;

  // What the answers hold, spelled out.
  const json underworld = json::parse(cases[0].data);
  // Matching texts alone would also pass if both sides were wrong in the same way, so selected
  // values are checked against the numbers put into the login answer. The 300 souls are resource
  // 11.
  EXPECT_EQ(underworld["souls"], 300);
  EXPECT_EQ(underworld["buildings"][5]["name"], "HeartOfDarkness");
  EXPECT_EQ(underworld["buildings"][5]["level"], 1);
  EXPECT_EQ(underworld["would_build"], "HeartOfDarkness");
  EXPECT_EQ(underworld["resources"][0]["full"], true);
  const json dungeons = json::parse(cases[1].data);
  ASSERT_EQ(dungeons.size(), 2u);
  EXPECT_EQ(dungeons[0]["display_name"], "Pyramidsof Madness");
  EXPECT_EQ(dungeons[0]["stages"].size(), 7u);
  EXPECT_EQ(dungeons[1]["kind"], "shadow");
  const json pets = json::parse(cases[2].data);
  EXPECT_EQ(pets["habitats"][0]["collected"], 2);
  EXPECT_EQ(pets["habitats"][2]["collected"], 1);
  // The free exploration is ready because its time, 1600000000, has passed. That number is
  // 2020-09-13 12:26:40 in UTC, the text expected on the next line.
  EXPECT_EQ(pets["free_exploration_ready"], true);
  EXPECT_EQ(pets["next_free_exploration"], "2020-09-13T12:26:40+00:00");
  EXPECT_EQ(pets["opponent"]["ready"], true);
  // The newest message comes first, although the login answer lists Alice's before the guild's.
  // Parsing and dumping again sorts the keys, so here only the values and the order of the
  // messages count.
  const std::string mail_inbox = json::parse(cases[3].data)["inbox"].dump();
  EXPECT_EQ(
      mail_inbox,
      R"([{"at":"2023-11-14T22:15:00+00:00","from":"Guild","read":true,"title":"5","typ":"GuildInvite"},)"
      R"({"at":"2023-11-14T22:13:20+00:00","from":"Alice","read":false,"title":"Hello there","typ":"Normal"}])");
  const json tavern = json::parse(cases[4].data);
  EXPECT_EQ(tavern["doing"], "Idle");
  EXPECT_EQ(tavern["thirst_minutes"], 30);
  // The first quest was given location 1, which the view turns into this name.
  EXPECT_EQ(tavern["quests"][0]["location"], "SprawlingJungle");
  EXPECT_EQ(tavern["quests"][2]["minutes"], 15);

  // A character without an underworld or pets.
  const std::string kPlain = "Plain@127.0.0.1";
  // A missing section is a normal answer, ok with null data, and not an error. The second account
  // is asked, so this also shows that the two characters' states are kept apart.
  EXPECT_EQ(ask(node, "acc2", kPlain, "get_underworld"), answered("null"));
  EXPECT_EQ(ask(node, "acc2", kPlain, "get_pets"), answered("null"));
}

}  // namespace
}  // namespace korva_testing
