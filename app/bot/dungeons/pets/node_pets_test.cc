// The node binary with a bot that only tends the pets, black-box: the game server answers the feeding
// with "maxed out", and the pets memo on disk names that pet under the character for today.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;

// Level 10 with 5 Shadow fruits and one pet, Shadow pet 1 at level 5; every pet dungeon cleared and no
// arena opponent.
std::string pets_login() {
  std::string pets;
  for (int i = 0; i < 251; ++i) {
    const int v = i == 2 ? 5 : (i >= 210 && i < 215) ? 20 : i == 233 ? 1 : 0;
    pets += (i ? "/" : "") + std::to_string(v);
  }
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/5/0/0/0/0&ownpets:" + pets;
}

std::string local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST(NodePets, AFeedingAnsweredMaxedOutLandsInThePetsMemoOnDisk) {
  NodeEnv env;
  env.serve([](const std::string&) { return pets_login(); },
            [](const std::string& text) {
              if (text.starts_with("PlayerPetFeed:1/0"))
                return FakeAnswer{200, "Error:this pet is maxed out"};
              return FakeAnswer{200, "a:1"};
            });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1","config":{)"
                  R"("poll_interval_secs":1,"auto_hellevator":false,"auto_idle_game":false,)"
                  R"("auto_pets_arena":false,"juice_enable":false}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");

  const std::filesystem::path memo = env.home.path() / "korva-sf" / "pets_maxed.json";
  eventually([&] { return std::filesystem::exists(memo); });
  ASSERT_TRUE(std::filesystem::exists(memo)) << node.stderr_text();

  shut_down(node);

  std::ifstream in(memo);
  std::stringstream text;
  text << in.rdbuf();
  const json stored = json::parse(text.str());
  EXPECT_EQ(stored["tag"], local_date_today());
  ASSERT_EQ(stored["satt"].size(), 1u) << text.str();
  const auto entry = stored["satt"].begin();
  EXPECT_TRUE(entry.key().starts_with(env.game.base_url() + "|")) << entry.key();
  EXPECT_EQ(entry.value(), json::array({1})) << text.str();
  // The pet is not fed again once it is in the memo.
  EXPECT_EQ(env.commands("PlayerPetFeed:1/0").size(), 1u);
}

}  // namespace
}  // namespace korva_testing
