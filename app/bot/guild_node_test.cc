// The guild buttons and the Guild module inside the node binary, black-box: "guild_button" answers for
// game states that the loopback game server sends, and a started bot without a guild founds one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
using std::chrono::seconds;

// Builds a 45-slot save in which slot 1 is 99, slot 3 is the level, slots 18 and 20 are 1 and the
// rest are 0, so character(98) starts its save with "0/99/0/98/0".
std::string character(int level) {
  std::string save;
  for (int i = 0; i < 45; ++i)
    save += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? level : (i == 18 || i == 20) ? 1 : 0);
  return "ownplayersavecharacter:" + save +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

std::string login_answer() {
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&" + character(98);
}

// The guild parts of an answer: one member (Hero, the leader), a planned attack at `attack_at` (0: none),
// the guild pet and the hydra's fights and cooldown end.
std::string guild_parts(std::int64_t attack_at, int pet_id, int fights_left, std::int64_t hydra_next) {
  // The save is all zeros, then filled by index; an index added here has to stay below 450.
  std::vector<std::int64_t> n(450, 0);
  n[3] = 1;
  n[64] = 98;
  n[314] = 1;
  // 100 sits above the low 16 bits, so the slot is sent as 6553600.
  n[6] = 100 << 16;  // the portal's life
  // With 0 both slots stay zero, the state in which the test expects "nothing_planned" for the
  // defense.
  if (attack_at != 0) {
    n[364] = 77;
    n[365] = attack_at;
  }
  n[377] = pet_id;
  std::string save;
  for (std::size_t i = 0; i < n.size(); ++i)
    save += (i ? "/" : "") + std::to_string(n[i]);
  // The hydra values go in as the third and fourth numbers of charactergroup: 2 fights left and an
  // end T give "0/0/T/2/0/0".
  return character(98) + "&owngroupname:Band&owngroupsave:" + save +
         "&owngroupmember:Hero&charactergroup:0/0/" + std::to_string(hydra_next) + "/" +
         std::to_string(fights_left) + "/0/0";
}

// Runs the node binary as a child against a loopback game server whose answers a test can change
// between queries. The handler records what the node sends and reads the current poll answer, so
// both are shared with the test body under `mu_`.
class GuildNode : public ::testing::Test {
 protected:
  void SetUp() override {
    serve_no_update(manifest_);
    game_.set_handler([this](const RawRequest& r) {
      std::string text = decode_modern(r);
      // Logins return before the recording, so they are absent from `commands_` and don't shift
      // the counts the tests compare.
      if (text.starts_with("AccountLogin:")) return FakeAnswer{200, login_answer()};
      std::lock_guard lock(mu_);
      commands_.push_back(text);
      return FakeAnswer{200, text.starts_with("Poll:") ? poll_answer_ : std::string("a:1")};
    });
    game_.start();
  }
  ChildOptions options() const {
    json account = {{"id", "acc1"},
                    {"mode", "direct"},
                    {"username", "Hero"},
                    {"password", "pw"},
                    {"server", game_.base_url()}};
    ChildOptions o = node_options(json{{"shard", "s1"}, {"accounts", {account}}}.dump(), manifest_,
                                  "300,600000,600000,600000");
    // Puts the node's data under the temporary directory, where the first test looks for
    // korva-sf/guild_fights.txt.
    o.env["XDG_CONFIG_HOME"] = home_.path().string();
    return o;
  }
  void poll_answers(std::string a) {
    std::lock_guard lock(mu_);
    poll_answer_ = std::move(a);
  }
  // Returns a copy, so a caller can walk it without the lock while further commands come in.
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  static std::string ask(ChildProcess& node, const std::string& name, const std::string& args) {
    node.write_line(R"({"cmd":"perform","id":"q1","account_id":"acc1","char_id":"Hero@127.0.0.1","name":")" +
                    name + R"(","args":)" + args + "}");
    return node.read_line_containing("\"query_result\"", seconds(60)).value_or("<none>");
  }
  std::string press(ChildProcess& node, const std::string& button) {
    return ask(node, "guild_button", json{{"button", button}}.dump());
  }
  // The tests compare whole lines as text, so the key order matters: nlohmann's json dumps object
  // keys sorted, here outcome, server_url, username.
  std::string outcome(const std::string& word) const {
    const json data = {{"outcome", word}, {"server_url", game_.base_url()}, {"username", "Hero"}};
    return R"({"type":"query_result","id":"q1","ok":true,"data":)" + data.dump() + "}";
  }
  // Dumping the text as JSON escapes its quotes, so "button" in a message is expected as
  // \"button\" on the line.
  static std::string failed(const std::string& text) {
    return R"({"type":"query_result","id":"q1","ok":false,"error":)" + json(text).dump() + "}";
  }
  // Replaces the game state through a "Poll" answer.
  void refresh(ChildProcess& node, std::string answer) {
    // Set before the command is asked, so that a poll made for it already gets the new state; the
    // answer then stays for later polls.
    poll_answers(std::move(answer));
    const json line = json::parse(ask(node, "game_command", R"({"command":"Update"})"), nullptr, false);
    EXPECT_EQ(line.value("ok", false), true) << line.dump();
  }

  FakeServer manifest_;
  FakeGameServer game_;
  TempDir home_;
  std::mutex mu_;
  std::vector<std::string> commands_;
  // Carries no guild parts, so the character has no guild until a test calls refresh.
  std::string poll_answer_ = "a:1";
};

// Steps one node through a series of states, so the order matters: each refresh stays in force for
// the presses after it.
TEST_F(GuildNode, GuildButtonAnswersEachState) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(node.read_line_containing("\"chars\"", seconds(60))) << node.stderr_text();

  EXPECT_EQ(press(node, "attack"), outcome("no_guild"));
  EXPECT_EQ(ask(node, "guild_button", "{}"), failed("the query is missing its \"button\" argument"));
  EXPECT_EQ(
      press(node, "raid"),
      failed("the \"button\" argument is not the expected shape: unknown variant `raid`, expected one of "
             "`attack`, `defense`, `hydra`, `portal`"));

  // Taken once; the times built from it lie 7200 s ahead, well beyond the waits in this test.
  const std::int64_t now = std::time(nullptr);
  refresh(node, guild_parts(0, 0, 0, 0));
  EXPECT_EQ(press(node, "portal"), outcome("level"));
  EXPECT_EQ(press(node, "defense"), outcome("nothing_planned"));
  EXPECT_EQ(press(node, "hydra"), outcome("no_pet"));
  // A pet is there now but no fights are left, so the answer moves on from "no_pet".
  refresh(node, guild_parts(0, 5, 0, 0));
  EXPECT_EQ(press(node, "hydra"), outcome("done_today"));
  refresh(node, guild_parts(0, 5, 2, now + 7200));
  EXPECT_EQ(press(node, "hydra"), outcome("cooldown"));

  refresh(node, guild_parts(now + 7200, 5, 2, now + 7200));
  // Earlier polls are already recorded, so the press is measured against this count rather than
  // against zero.
  const auto before = commands().size();
  EXPECT_EQ(press(node, "attack"), outcome("done"));
  const auto sent = commands();
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back(), "GroupReadyAttack:");
  // No refresh came in between, so "already" can't come from a new poll answer, and the unchanged
  // count shows that nothing more was sent to the game.
  EXPECT_EQ(press(node, "attack"), outcome("already"));
  EXPECT_EQ(commands().size(), before + 1);

  struct stat st {};
  // Asserted, because the mode checked next means nothing if the file is absent.
  ASSERT_EQ(::stat((home_.path() / "korva-sf/guild_fights.txt").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(seconds(30)), 0);
}

// The poll answer stays "a:1" throughout, so the game does not report a guild even after the
// founding command. The bot polls each second and would have reason to try again, which makes the
// final count a check on repeated attempts.
TEST_F(GuildNode, AStartedBotWithoutAGuildFoundsOne) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(node.read_line_containing("\"chars\"", seconds(60))) << node.stderr_text();
  json config = json::object();
  config["poll_interval_secs"] = 1;
  config["auto_guild"] = true;
  config["guild_auto_found"] = true;
  node.write_line(
      json{{"cmd", "start"}, {"account_id", "acc1"}, {"char_id", "Hero@127.0.0.1"}, {"config", config}}
          .dump());
  EXPECT_EQ(node.read_line_containing("\"ack\"", seconds(60)).value_or(""),
            R"({"type":"ack","cmd":"start","ok":true})");
  // Counts afresh from a copy at each call; each comparison adds 0 or 1.
  auto founded = [&] {
    std::size_t n = 0;
    for (const auto& c : commands())
      n += c.starts_with("GroupFound:");
    return n;
  };
  // A limit on the steady clock, so a change of the system time can't stretch or cut the wait; a
  // bot that founds nothing ends the loop after 60 s and fails the count below.
  const auto until = std::chrono::steady_clock::now() + seconds(60);
  while (founded() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Stopped before the count is checked, with the acknowledgement awaited first.
  node.write_line(R"({"cmd":"stop","account_id":"acc1","char_id":"Hero@127.0.0.1"})");
  EXPECT_EQ(node.read_line_containing("\"ack\"", seconds(60)).value_or(""),
            R"({"type":"ack","cmd":"stop","ok":true})");
  // The founding throttle holds for 240 s, so the one attempt is all the game sees.
  EXPECT_EQ(founded(), 1u) << node.stderr_text();
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(seconds(30)), 0);
}

}  // namespace
}  // namespace korva_testing
