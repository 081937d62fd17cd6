// The Combat module inside the node binary, black-box: a started bot with only the arena on checks the
// arena, looks up the one opponent it offers, wins the fight, and sends one "battles" line with the Arena
// record; the odds book and the calibration samples land on disk, readable by the owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/game_answers.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;

// A level-10 character with 200 in every attribute.
std::string strong_login() {
  // Forty-five zeroed slots, of which only the ones set below carry a value. Slot 3 holds the
  // level, and 30 to 34 hold the five attributes.
  std::vector<std::int64_t> save(45, 0);
  save[1] = 99;
  save[3] = 10;
  save[18] = save[20] = 1;
  for (int i = 30; i < 35; ++i)
    save[i] = 200;
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + numbers(save) +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// The files of one store directory under the data directory.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  // With the error code passed in, a directory that was never created gives an empty loop instead
  // of an exception, so the caller's size check reports the missing store.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().extension() != ".tmp") out.push_back(e.path());
  return out;
}

// Declaration order matters here: env is built before node and so destroyed after it, which keeps
// the fake server and the data directory in place for as long as the child process object exists.
TEST(CombatNode, AWonArenaFightIsSentAsABattlesLineAndLeavesTheOddsAndSamples) {
  NodeEnv env;
  env.serve([](const std::string&) { return strong_login(); },
            [](const std::string& text) {
              // The id 77 ties the answers together: the arena offers only a number, and the
              // look-up of that player supplies the name Rival.
              if (text.starts_with("PlayerArenaEnemy:")) return FakeAnswer{200, arena_answer(0, 77)};
              if (text.starts_with("PlayerLookAt:"))
                return FakeAnswer{200, other_player_answer(77, "Rival", 10, 5, 150)};
              if (text.starts_with("PlayerArenaFight:"))
                return FakeAnswer{200, fight_result_answer(true, 250, 40, 0, 15)};
              // Any other command gets a 200 with a filler body, so requests outside the fight
              // don't fail at the HTTP level.
              return FakeAnswer{200, "a:1"};
            });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  json config = {{"poll_interval_secs", 1}, {"auto_arena", true}};
  // Each of these is set to false explicitly, so the test does not depend on the node's defaults
  // for them.
  for (const char* off : {"auto_quest",
                          "auto_dungeon",
                          "auto_tower",
                          "auto_fortress",
                          "auto_underworld",
                          "auto_pets",
                          "auto_guild",
                          "auto_toilet",
                          "auto_calendar",
                          "auto_expedition",
                          "auto_cityguard",
                          "auto_dice_game",
                          "auto_hellevator",
                          "auto_class_dungeon",
                          "auto_legendary_dungeon",
                          "auto_world_boss",
                          "auto_idle_game",
                          "auto_mount",
                          "auto_claim_rewards",
                          "auto_unlock_features",
                          "auto_do_tasks",
                          "auto_scrapbook",
                          "auto_pets_arena",
                          "auto_equip_better",
                          "auto_sell_items",
                          "auto_buy_better_items",
                          "auto_skills",
                          "auto_enchant",
                          "scrapbook_hof_rankup",
                          "scrapbook_crawler_enabled",
                          "scrapbook_shared_index",
                          "juice_enable"})
    config[off] = false;
  // This compares the whole line as text, so a change in key order or spacing fails it too.
  EXPECT_EQ(start_bot(node, config), R"({"type":"ack","cmd":"start","ok":true})");

  const auto line = node.read_line_containing("\"type\":\"battles\"", kNodeWait);
  ASSERT_TRUE(line) << node.stderr_text();
  const json battles = json::parse(*line);
  EXPECT_EQ(battles["account_id"], "acc1");
  // A fatal check, because the next step indexes element 0.
  ASSERT_EQ(battles["battles"].size(), 1u) << *line;
  // Searching the serialized record keeps the test independent of which fields hold the name and
  // the fight type.
  const std::string record = battles["battles"][0].dump();
  EXPECT_NE(record.find("Rival"), std::string::npos) << record;
  EXPECT_NE(record.find("Arena"), std::string::npos) << record;

  // Shutting down comes before the command log and the stores are inspected, so they are not read
  // in the middle of a fight.
  shut_down(node);
  const auto fights = env.commands("PlayerArenaFight:");
  ASSERT_FALSE(fights.empty());
  // Only the first fight is checked, since with a one-second poll more may follow. The name in it
  // can only have come from the look-up answer.
  EXPECT_EQ(fights[0], "PlayerArenaFight:Rival/0");
  for (const char* store : {"arena-odds", "fight-calibration"}) {
    SCOPED_TRACE(store);
    const auto found = files_in(env.home.path() / "korva-sf" / store);
    ASSERT_EQ(found.size(), 1u);
    struct stat sb {};
    ASSERT_EQ(::stat(found[0].c_str(), &sb), 0);
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600, while one
    // readable by others, such as 0644, fails.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
  }
}

}  // namespace
}  // namespace korva_testing
