// The node binary with a bot that only tends the pets, black-box: the game server answers the feeding
// with "maxed out", and the pets memo on disk names that pet under the character for today.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The pets of a level-10 character with 30 mushrooms: Shadow pet 1 at level 5 and Earth pet 41 at level
// 3, 5 Shadow fruits, every pet dungeon cleared, and an arena opponent whose free duel is a day away; the
// habitats in `battled` have fought today.
std::string paid_duel_pets(const std::set<int>& battled) {
  const std::int64_t tomorrow =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      2 * 86'400;
  std::vector<std::int64_t> n(251, 0);
  n[2] = 5;
  n[42] = 3;
  for (int h = 0; h < 5; ++h) {
    n[210 + static_cast<std::size_t>(h)] = 20;
    n[223 + static_cast<std::size_t>(h)] = battled.contains(h) ? 1 : 0;
  }
  n[231] = 7;
  n[232] = tomorrow;
  n[233] = 1;
  n[235] = 3;
  return numbers(n);
}

std::string balance(int mushrooms) {
  return "resources:0/" + std::to_string(mushrooms) + "/0/0/0/0/0/0/0/0/0/0/5/0/0/0/0";
}

// Paid duels against the node binary: each one the gate grants takes a mushroom, and neither the next
// duel nor the feeding after the last is held back as a charge nobody asked for.
TEST(NodePets, PaidDuelsFollowEachOtherAndFeedingFollowsThem) {
  // Declared before the game server that reads them, so that they outlive it.
  std::mutex mu;
  int mushrooms = 30;
  std::set<int> battled;
  NodeEnv env;
  const auto world = [&] { return balance(mushrooms) + "&ownpets:" + paid_duel_pets(battled); };
  env.serve(
      [&](const std::string&) {
        std::lock_guard lock(mu);
        return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
               "&ownplayername:Hero&" + world();
      },
      [&](const std::string& text) {
        std::lock_guard lock(mu);
        if (text.starts_with("PetsPvPFight:0/7/")) {
          battled.insert(std::stoi(text.substr(17)) - 1);
          --mushrooms;
        }
        return FakeAnswer{200, world()};
      });
  ChildProcess node(KORVA_NODE_BINARY, env.options({env.account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":"Hero@127.0.0.1","config":{)"
                  R"("poll_interval_secs":1,"auto_hellevator":false,"auto_idle_game":false,)"
                  R"("auto_pets_arena":true,"pets_arena_all_habitats":true,"min_mushrooms":0,)"
                  R"("juice_enable":false}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");
  ASSERT_TRUE(eventually([&] { return !env.commands("PlayerPetFeed:").empty(); })) << node.stderr_text();
  shut_down(node);
  EXPECT_EQ(env.commands("PetsPvPFight:"),
            (std::vector<std::string>{"PetsPvPFight:0/7/1", "PetsPvPFight:0/7/3"}));
  EXPECT_EQ(env.commands("PlayerPetFeed:").front(), "PlayerPetFeed:1/0");
  const std::string log = node.stderr_text();
  EXPECT_EQ(log.find("nobody offered"), std::string::npos) << log;
  EXPECT_EQ(log.find("charged mushrooms without being asked"), std::string::npos) << log;
}

}  // namespace
}  // namespace korva_testing
