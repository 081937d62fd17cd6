// The node binary's equipment and achievement pages, black-box: a fresh character with nothing worn,
// an empty backpack and a short achievement list.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;

// Joins n zeros with slashes, with none in front: zeros(3) is "0/0/0" and zeros(0) is empty.
std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += i ? "/0" : "0";
  return s;
}

// A level 10 Warrior with 5000 silver, nothing worn, and two achievements reported: the first earned
// with progress 1, the second not with progress 7.
std::string login_answer() {
  // Fields not set below stay "0", so the list keeps its full length of 45 and the positions hold.
  std::vector<std::string> save(45, "0");
  save[1] = "99";
  save[3] = "10";
  save[18] = "1";  // race
  save[20] = "1";  // class
  std::string character;
  for (std::size_t i = 0; i < save.size(); ++i)
    character += (i ? "/" : "") + save[i];
  std::vector<std::string> resources(17, "0");
  // This amount comes back as "silver":5000 in the blacksmith answer; the other sixteen resources
  // stay zero.
  resources[2] = "5000";
  std::string money;
  for (std::size_t i = 0; i < resources.size(); ++i)
    money += (i ? "/" : "") + resources[i];
  // The achievement list carries the earned flags first and the progress values after them: 1/0
  // are the two flags, 1/7 the two progress numbers. Read as pairs it would give other rows than
  // those expected below.
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + character +
         "&ownplayername:Hero&ownplayersaveequipment:" + zeros(10 * 19) + "&resources:" + money +
         "&achievement:1/0/1/7";
}

TEST(NodeGearViews, AFreshCharacterAnswersEachPage) {
  FakeServer manifest;
  serve_no_update(manifest);
  FakeGameServer game;
  // Only the login gets a real answer. Other commands get a harmless success, so nothing the node
  // sends on its own adds to the state under test.
  game.set_handler([](const RawRequest& r) {
    if (decode_modern(r).starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
    return FakeAnswer{200, "a:1"};
  });
  game.start();
  TempDir home;
  json account = {{"id", "acc1"},
                  {"mode", "direct"},
                  {"username", "Hero"},
                  {"password", "pw"},
                  {"server", game.base_url()}};
  ChildOptions options = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest);
  // The node's configuration directory is a temporary one, so files of the user running the test
  // neither change the result nor get changed.
  options.env["XDG_CONFIG_HOME"] = home.path().string();
  constexpr std::chrono::seconds kWait{60};

  ChildProcess node(KORVA_NODE_BINARY, options);
  // The queries name a character, so the test waits until the node has reported its characters. If
  // that fails, the node's error output is shown and the test stops here.
  ASSERT_TRUE(node.read_line_containing("\"chars\"", kWait)) << node.stderr_text();
  auto ask = [&](const std::string& name) {
    node.write_line(R"({"cmd":"query","id":"g1","account_id":"acc1","char_id":"Hero@127.0.0.1","name":")" +
                    name + R"(","args":null})");
    return node.read_line_containing("\"query_result\"", kWait).value_or("<none>");
  };
  // The comparison is on the raw line, so the key order and number format of the answer, such as
  // 0.0, are checked as well.
  auto answered = [](const std::string& data) {
    return R"({"type":"query_result","id":"g1","ok":true,"data":)" + data + "}";
  };

  // With nothing worn and nothing in the backpack, the slots differ only in name. The order of the
  // names is part of the expectation, since the rows are compared as one text.
  std::string rows;
  for (const char* slot :
       {"Weapon", "Shield", "BreastPlate", "FootWear", "Gloves", "Hat", "Belt", "Amulet", "Ring", "Talisman"})
    rows += std::string(rows.empty() ? "" : ",") +
            R"({"best_quality":"","best_score":0.0,"delta_pct":0.0,"equipped_score":0.0,"has_upgrade":false,)"
            R"("slot":")" +
            slot + R"("})";
  EXPECT_EQ(ask("analyze_gear"), answered("[" + rows + "]"));
  EXPECT_EQ(ask("get_blacksmith_info"),
            answered(R"({"arcane":0,"dismantle_left":0,"equipped":[],"metal":0,"silver":5000})"));
  // Two achievements were reported and one flag was set, hence reported 2 and earned 1. The
  // progress of 7 does not make the second one achieved.
  EXPECT_EQ(ask("get_achievements"),
            answered(R"({"earned":1,"engine_enabled":false,"reported":2,"rows":[)"
                     R"({"achieved":true,"driver":"Quest","idx":0,"name":"Globetrotter","progress":1,)"
                     R"("pursuit":"nudge","requirement":"Visit all locations in one day"},)"
                     R"({"achieved":false,"driver":"Fortress","idx":1,"name":"The Count","progress":7,)"
                     R"("pursuit":"passive","requirement":"Upgrade all Fortress buildings to level 15"}],)"
                     R"("total":2,"unnamed":[]})"));
}

}  // namespace
}  // namespace korva_testing
