// The guild buttons and the Guild module inside the node binary, black-box: "guild_button" answers for
// game states that the loopback game server sends, and a started bot without a guild founds one.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

std::string character(int level) {
  return "ownplayersavecharacter:" + own_save(level) +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// The guild parts of an answer: one member (Hero, the leader), a planned attack at `attack_at` (0: none),
// the guild pet and the hydra's fights and cooldown end.
std::string guild_parts(std::int64_t attack_at, int pet_id, int fights_left, std::int64_t hydra_next) {
  std::vector<std::int64_t> n(450, 0);
  n[3] = 1;
  n[64] = 98;
  n[314] = 1;
  n[6] = 100 << 16;  // the portal's life
  if (attack_at != 0) {
    n[364] = 77;
    n[365] = attack_at;
  }
  n[377] = pet_id;
  return character(98) + "&owngroupname:Band&owngroupsave:" + numbers(n) +
         "&owngroupmember:Hero&charactergroup:0/0/" + std::to_string(hydra_next) + "/" +
         std::to_string(fights_left) + "/0/0";
}

class GuildNode : public ::testing::Test, protected NodeEnv {
 protected:
  ~GuildNode() override { game.stop(); }  // its handlers use this fixture's members, which go first
  void SetUp() override {
    serve([](const std::string&) { return login_answer(98); },
          [this](const std::string& text) {
            std::lock_guard lock(mu_);
            return FakeAnswer{200, text.starts_with("Poll:") ? poll_answer_ : std::string("a:1")};
          });
  }
  ChildOptions options() const { return NodeEnv::options({account("acc1")}, "300,600000,600000,600000"); }
  void poll_answers(std::string a) {
    std::lock_guard lock(mu_);
    poll_answer_ = std::move(a);
  }
  std::string press(ChildProcess& node, const std::string& button) {
    return perform(node, "guild_button", json{{"button", button}}.dump());
  }
  // Replaces the game state through a "Poll" answer.
  void refresh(ChildProcess& node, std::string answer) {
    poll_answers(std::move(answer));
    const json line = parsed(perform(node, "game_command", R"({"command":"Update"})"));
    EXPECT_EQ(line.value("ok", false), true) << line.dump();
  }

  std::mutex mu_;
  std::string poll_answer_ = "a:1";
};

TEST_F(GuildNode, GuildButtonAnswersEachState) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  EXPECT_EQ(press(node, "attack"), outcome("no_guild"));
  EXPECT_EQ(perform(node, "guild_button", "{}"), failed("the query is missing its \"button\" argument"));
  EXPECT_EQ(
      press(node, "raid"),
      failed(
          "the \"button\" argument is not the expected shape: unknown variant `raid`, expected one of `attack`, `defense`, `hydra`, `portal`"));

  const std::int64_t now = std::time(nullptr);
  refresh(node, guild_parts(0, 0, 0, 0));
  EXPECT_EQ(press(node, "portal"), outcome("level"));
  EXPECT_EQ(press(node, "defense"), outcome("nothing_planned"));
  EXPECT_EQ(press(node, "hydra"), outcome("no_pet"));
  refresh(node, guild_parts(0, 5, 0, 0));
  EXPECT_EQ(press(node, "hydra"), outcome("done_today"));
  refresh(node, guild_parts(0, 5, 2, now + 7200));
  EXPECT_EQ(press(node, "hydra"), outcome("cooldown"));

  refresh(node, guild_parts(now + 7200, 5, 2, now + 7200));
  const auto before = commands().size();
  EXPECT_EQ(press(node, "attack"), outcome("done"));
  const auto sent = commands();
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back(), "GroupReadyAttack:");
  EXPECT_EQ(press(node, "attack"), outcome("already"));
  EXPECT_EQ(commands().size(), before + 1);

  // A button's ready-up of a fight no bot has seen is kept in memory only: the memo's file holds the
  // fights seen, and this one has no first sighting to write.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "korva-sf/guild_fights.txt"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "korva-sf/guild_fights.txt.journal"));

  shut_down(node, seconds(30));
}

TEST_F(GuildNode, AStartedBotWithoutAGuildFoundsOne) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  json config = json::object();
  config["poll_interval_secs"] = 1;
  config["auto_guild"] = true;
  config["guild_auto_found"] = true;
  EXPECT_EQ(start_bot(node, config), R"({"type":"ack","cmd":"start","ok":true})");
  auto founded = [&] { return commands("GroupFound:").size(); };
  eventually([&] { return founded() != 0; });
  EXPECT_EQ(stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  // The founding throttle holds for 240 s, so the one attempt is all the game sees.
  EXPECT_EQ(founded(), 1u) << node.stderr_text();
  shut_down(node, seconds(30));
}

}  // namespace
}  // namespace korva_testing
