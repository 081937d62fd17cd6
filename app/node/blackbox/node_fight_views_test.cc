// The node binary's fight views, black-box: a character with arena opponents and no files of its own
// asks for its arena, album targets, calibration and combat decision, and simulates a fight.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/bot/arena/arena_odds.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;

// A level 120 character with three arena opponents and two XP fights done, before its album is read.
std::string arena_login() {
  // The arena field holds 2 fights done and then the three opponents 11, 12 and 13, which the
  // arena page must give back. The answer has no album field, and the refusal of the album targets
  // below rests on that.
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(120) +
         "&ownplayername:Hero&ownplayersaveequipment:" + zeros(10 * 19) + "&arena:0/2/11/12/13";
}

class NodeFightViews : public ::testing::Test, protected NodeEnv {
 protected:
  // The id goes out with each query and comes back in the answer; the literal answer in the reset
  // test spells out "v1", so the two must change together.
  NodeFightViews() { query_id = "v1"; }
  void SetUp() override {
    serve([](const std::string&) { return arena_login(); });
  }
  // This hides every overload of the base's options, so the call inside has to be qualified.
  ChildOptions options() const { return NodeEnv::options({account("acc1")}); }
  // The arguments are JSON text, not a json value, and the whole answer line comes back, so a test
  // can read ok, data or error from it.
  json ask(ChildProcess& node, const std::string& name, const std::string& args = "null") const {
    return parsed(query(node, name, args));
  }
};

TEST_F(NodeFightViews, AnswersForACharacterWithoutFiles) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  const json arena = ask(node, "get_arena");
  // A const json must not be indexed by a key it lacks, so the test stops here unless the answer
  // succeeded.
  ASSERT_EQ(arena.value("ok", false), true) << arena.dump();
  EXPECT_EQ(arena["data"]["enemy_ids"], json::array({11, 12, 13}));
  EXPECT_EQ(arena["data"]["fights_for_xp"], 2);
  // The 2 fights of the login and the 8 left add up to ten.
  EXPECT_EQ(arena["data"]["xp_fights_left"], 8);
  EXPECT_TRUE(arena["data"]["decision"].is_null());
  // No settings file was written, so these are the defaults. The object is compared whole: an
  // added setting fails here too.
  EXPECT_EQ(arena["data"]["settings"], json({{"auto_arena", true},
                                             {"arena_target", "BestWinChance"},
                                             {"min_win_chance", 55},
                                             {"stop_on_cityguard", false}}));

  const json targets = ask(node, "get_scrapbook_targets");
  EXPECT_EQ(targets["ok"], false) << targets.dump();
  EXPECT_EQ(
      targets["error"],
      "Scrapbook not loaded for this character yet. Start the bot (or open the character once) so the scrapbook is fetched, then try again.");

  const json calibration = ask(node, "get_fight_calibration");
  // Without samples the figures are still numbers, not null. The json comparison goes by value, so
  // 1 and 1.0 count as equal.
  EXPECT_EQ(calibration["data"], json({{"a", 1.0},
                                       {"b", 0.0},
                                       {"bias", 0.0},
                                       {"brier_after", 0.0},
                                       {"brier_before", 0.0},
                                       {"samples", 0}}))
      << calibration.dump();

  const json decision = ask(node, "get_combat_decision");
  // Having no decision yet is a success with null data, unlike the album targets, which are
  // refused with an error.
  EXPECT_EQ(decision["ok"], true) << decision.dump();
  EXPECT_TRUE(decision["data"].is_null()) << decision.dump();

  const json battle =
      ask(node, "simulate_battle", R"({"request":{"target":"arena","with_companions":false}})");
  ASSERT_EQ(battle.value("ok", false), true) << battle.dump();
  EXPECT_EQ(battle["data"]["left_fighters"].size(), 1U);
  EXPECT_EQ(battle["data"]["right_fighters"].size(), 1U);
  // Either side may win, so only the two allowed names are checked.
  EXPECT_TRUE(battle["data"]["winner"] == "Left" || battle["data"]["winner"] == "Right");

  const json failed =
      ask(node, "simulate_battle", R"({"request":{"target":"tower","with_companions":false}})");
  EXPECT_EQ(failed["error"], "Tower is not open") << failed.dump();

  // The iterations stand beside the request, not inside it. The result is a share from 0 to 1, not
  // a percentage, and only its bounds are checked.
  const json ratio = ask(node, "simulate_win_ratio",
                         R"({"iterations":4,"request":{"target":"arena","with_companions":false}})");
  ASSERT_EQ(ratio.value("ok", false), true) << ratio.dump();
  EXPECT_TRUE(ratio["data"].is_number()) << ratio.dump();
  EXPECT_GE(ratio["data"].get<double>(), 0.0);
  EXPECT_LE(ratio["data"].get<double>(), 1.0);
}

TEST_F(NodeFightViews, ResettingTheCalibrationForgetsItsSamples) {
  namespace odds = korva_sf_lib::bot::arena_odds;
  // Only the number of samples matters to the checks below.
  std::vector<odds::Sample> samples(3);
  samples[0].won = true;
  // The path has to be the one the node works out for this character, from the server's address
  // and the name Hero; otherwise the first count below would not be 3.
  const std::filesystem::path file = home.path() / "korva-sf" / "fight-calibration" /
                                     (odds::account_file_name(game.base_url() + "|Hero") + ".json");
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // node starts.
  std::ofstream(file, std::ios::binary) << odds::encode_samples(samples);

  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  // This shows that the file was really read; without it, the 0 after the reset would prove
  // nothing.
  EXPECT_EQ(ask(node, "get_fight_calibration")["data"]["samples"], 3);

  EXPECT_EQ(perform(node, "reset_fight_calibration"),
            R"({"type":"query_result","id":"v1","ok":true,"data":null})");
  EXPECT_EQ(ask(node, "get_fight_calibration")["data"]["samples"], 0);
  // The node is still running, so the reset must have reached the disk by now and not wait for the
  // shutdown.
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, odds::encode_samples({}));
}

}  // namespace
}  // namespace korva_testing
