// The node binary's queries, actions and settings replacement, black-box: input line to output line
// against the loopback game server, with the data directory in a temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
namespace fs = std::filesystem;

// The login answer of a level 10 character. An item takes 19 numbers, so the hat's 19 are followed
// by 9 * 19 zeros for the empty places. The tests rely on both: the hat can be upgraded, and a
// shield is not there.
std::string hat_login() {
  // A hat in the first equipment place, the other nine empty.
  const std::string equipment = "6/0/0/5/0/10/20/1/2/3/50/40/30/505/2/3/0/7/0/" + zeros(9 * 19);
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
         "&ownplayername:Hero&ownplayersaveequipment:" + equipment +
         "&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

std::string file_stem(std::string url, const std::string& name) {
  for (char& c : url)
    if (c == '/' || c == ':' || c == '.') c = '_';
  return url + "_" + name + ".json";
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a node is started on it.
  std::ofstream(p) << text;
}

// Each test starts its own node on one account, acc1, whose only character is Hero. Data files are
// written through data_file() before the node starts and are then compared with what the node
// answers or leaves on disk.
class NodeQueries : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return hat_login(); });
  }
  ChildOptions options() const { return NodeEnv::options({account("acc1")}); }
  fs::path data_file(const std::string& dir) const {
    return home.path() / "korva-sf" / dir / file_stem(game.base_url(), "Hero");
  }

  // The character's id is its name and the server's host without the port, unlike the file names,
  // which are made from the whole base URL.
  static constexpr const char* kChar = "Hero@127.0.0.1";

  // Sends one query or action line and gives its answer line.
  std::string ask(ChildProcess& node, const std::string& cmd, const std::string& name,
                  const std::string& args = "null", const std::string& account = "acc1") const {
    // The character stays Hero even when another account is given, so a call for "nobody" can fail
    // only on the account.
    return NodeEnv::ask(node, cmd, name, args, {account, kChar});
  }
};

// The refusals come first and must leave the game server untouched; the calls that do reach it
// follow, so that their commands can be counted from zero.
TEST_F(NodeQueries, DispatchAndFailureTexts) {
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  // The layout needs no character; a language that is no text is English.
  struct Layout {
    const char* account;
    const char* args;
    const char* language;
  } layouts[] = {
      {"nobody", R"({"lang":5})", "en"}, {"acc1", "null", "en"}, {"acc1", R"({"lang":"de"})", "de"}};
  for (const auto& l : layouts) {
    json layout = data_of(ask(node, "query", "get_settings_layout", l.args, l.account));
    EXPECT_EQ(layout.value("language", ""), l.language) << l.args;
  }
  // The lookup comes before the name for both kinds.
  EXPECT_EQ(ask(node, "query", "get_foo", "null", "nobody"), failed("unknown account nobody"));
  EXPECT_EQ(ask(node, "perform", "foo", "null", "nobody"), failed("unknown account nobody"));
  EXPECT_EQ(ask(node, "query", "get_foo"), failed(R"(the fleet worker does not answer "get_foo" yet)"));
  // Names are matched with their case: the capital G alone makes this one unknown.
  EXPECT_EQ(ask(node, "query", "Get_bot_config"),
            failed(R"(the fleet worker does not answer "Get_bot_config" yet)"));
  EXPECT_EQ(ask(node, "perform", "foo"), failed(R"(the fleet worker cannot do "foo" yet)"));

  // The blacksmith rows follow the order of the checks: slot present, action present, action
  // known, slot known, item equipped. The row with "Head" and "Polish" has both values wrong and
  // gets the action's error, which fixes that the action is judged before the slot. For
  // game_command, arguments that are an array count as a missing command.
  struct Case {
    const char* name;
    const char* args;
    std::string want;
  } cases[] = {
      {"blacksmith_action", "{}", R"(the query is missing its "slot" argument)"},
      {"blacksmith_action", R"({"slot":"Hat"})", R"(the query is missing its "action" argument)"},
      {"blacksmith_action", R"({"slot":"Head","action":"Polish"})", "Unknown blacksmith action: Polish"},
      {"blacksmith_action", R"({"slot":"Head","action":"Upgrade"})", "Unknown equipment slot: Head"},
      {"blacksmith_action", R"({"slot":"Shield","action":"Upgrade"})", "No item equipped in that slot"},
      {"game_command", "{}", R"(the call is missing its "command" argument)"},
      {"game_command", R"(["Update"])", R"(the call is missing its "command" argument)"},
      {"game_command", R"({"command":{}})",
       "that is not a command this build knows: invalid value: map, expected map with a single key"},
      {"game_command", R"({"command":"Fly"})",
       "that is not a command this build knows: unknown variant `Fly`"},
  };
  for (const auto& c : cases) {
    const std::string line = ask(node, "perform", c.name, c.args);
    // The error for an unknown variant goes on after the name, so only its beginning is compared.
    // The last two characters of failed() close the string and the object, and are cut off because
    // the real line has more text at that point.
    if (c.want.ends_with("`Fly`"))
      EXPECT_TRUE(line.starts_with(failed(c.want).substr(0, failed(c.want).size() - 2))) << line;
    else
      EXPECT_EQ(line, failed(c.want)) << c.args;
  }
  // A name the controller sent is quoted by its first bytes only, as ids are.
  const std::string huge(1 << 20, 'x');
  // Of the 1,048,576 bytes sent, 128 are quoted, followed by an ellipsis, so a huge name cannot
  // blow up the answer.
  const std::string shown = std::string(128, 'x') + "…";
  EXPECT_EQ(ask(node, "perform", "blacksmith_action", R"({"slot":"Hat","action":")" + huge + R"("})"),
            failed("Unknown blacksmith action: " + shown));
  // The action is a valid one here, since a wrong action would be reported before the slot is
  // looked at.
  EXPECT_EQ(ask(node, "perform", "blacksmith_action", R"({"slot":")" + huge + R"(","action":"Upgrade"})"),
            failed("Unknown equipment slot: " + shown));
  EXPECT_EQ(ask(node, "query", huge), failed(R"(the fleet worker does not answer ")" + shown + R"(" yet)"));
  EXPECT_EQ(ask(node, "perform", huge), failed(R"(the fleet worker cannot do ")" + shown + R"(" yet)"));
  // None of the refused calls above sent a command to the game. This also makes the count of one
  // below belong to the upgrade alone.
  EXPECT_TRUE(commands().empty());

  // An upgrade of the equipped hat reaches the server and answers the new game state.
  json state = data_of(ask(node, "perform", "blacksmith_action", R"({"slot":"Hat","action":"Upgrade"})"));
  EXPECT_TRUE(state.contains("character")) << state.dump().substr(0, 200);
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_TRUE(commands()[0].starts_with("PlayerItemMove:")) << commands()[0];
  EXPECT_NE(commands()[0].find("204"), std::string::npos) << commands()[0];

  // The level is the one hat_login() put into the save.
  EXPECT_EQ(ask(node, "perform", "game_command", R"({"command":"Update"})"),
            answered(R"({"class_world":null,"level":10,"sent":true})"));

  // A reconnect logs the account in again and announces it again.
  node.write_line(R"({"cmd":"perform","id":"q1","account_id":"acc1","char_id":")" + std::string(kChar) +
                  R"(","name":"reconnect_character","args":null})");
  // Collects the lines that come before the answer: the announcement has to be out before the
  // reconnect is reported as done, with "chars" first and "proxy" second.
  std::vector<std::string> before;
  EXPECT_EQ(node.read_line_containing("\"query_result\"", kNodeWait, &before).value_or(""), answered("true"));
  ASSERT_EQ(before.size(), 2u);
  EXPECT_TRUE(before[0].starts_with(R"({"type":"chars","account_id":"acc1")")) << before[0];
  EXPECT_EQ(before[1], R"({"type":"proxy","account_id":"acc1","configured":null})");
}

TEST_F(NodeQueries, LocalRecordsAreAnsweredAndCleared) {
  // Each % stands for the record's digit: record 2 has id 2, a timestamp ending in 02Z and the
  // enemy E2. Only seven members are given, so the rest of the answer has to come from defaults.
  const std::string record = R"({"id":%,"timestamp":"2026-12-13T10:00:0%Z","kind":"arena","source":"Pool",)"
                             R"("is_player":true,"enemy_name":"E%","won":true})";
  std::string list = "[";
  for (char n : std::string("123")) {
    std::string r = record;
    // Replaces one % at a time until none is left; the digit put in is never a % itself, so the
    // loop ends.
    for (auto at = r.find('%'); at != std::string::npos; at = r.find('%'))
      r[at] = n;
    list += (n == '1' ? "" : ",") + r;
  }
  write_file(data_file("battle_history"), list + "]");
  write_file(
      data_file("analytics"),
      R"({"snapshots":[],"arena_wins":4,"arena_losses":0,"dungeon_wins":0,"dungeon_losses":0,)"
      R"("quests_completed":0,"total_xp_gained":0,"total_silver_gained":-5,"total_mushrooms_gained":0,)"
      R"("last_level":0,"levels_gained":0,"bot_start_time":null,"total_runtime_secs":0,)"
      R"("total_scrapbook_wins":0,"total_scrapbook_losses":0,"total_scrapbook_items_gained":0})");

  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  json battles = data_of(ask(node, "query", "get_battle_history"));
  ASSERT_EQ(battles.size(), 3u) << battles.dump();
  // The file lists the ids 1, 2, 3 and the answer gives them the other way round, the newest
  // first.
  EXPECT_EQ(battles[0]["id"], 3);
  EXPECT_EQ(battles[2]["id"], 1);
  // Every member is written, absent ones as null.
  EXPECT_EQ(battles[0].size(), 19u);
  EXPECT_TRUE(battles[0]["enemy_portrait"].is_null());
  // An absent list is written as an empty array, not as null like the other absent members.
  EXPECT_EQ(battles[0]["items"], json::array());

  json analytics = data_of(ask(node, "query", "get_analytics"));
  EXPECT_EQ(analytics["arena_wins"], 4);
  // A loss of silver is kept as a negative number through reading and answering.
  EXPECT_EQ(analytics["total_silver_gained"], -5);
  EXPECT_TRUE(analytics["bot_start_time"].is_null());
  EXPECT_EQ(analytics.size(), 16u);

  EXPECT_EQ(ask(node, "perform", "clear_analytics"), answered("null"));
  // The two clears differ on disk: the analytics file stays and holds zeroed totals, while the
  // battle history's file is removed. A history without a file is then answered as an empty list,
  // not as a failure.
  EXPECT_EQ(json::parse(read_file(data_file("analytics")))["arena_wins"], 0);
  EXPECT_EQ(ask(node, "perform", "clear_battle_history"), answered("null"));
  EXPECT_FALSE(fs::exists(data_file("battle_history")));
  EXPECT_EQ(ask(node, "query", "get_battle_history"), answered("[]"));
}

// Follows one settings record from the file through a start, a change while running, a stop and a
// change without a bot. The steps build on each other: the log checks need the bot's state left by
// the step before.
TEST_F(NodeQueries, SettingsFilesConfigAndTheOverview) {
  // Written before the node starts, because the record is taken from the file at the login. Both
  // values are checked again in the answer below.
  write_file(data_file("characters"), R"({"config_version":10,"auto_toilet":false,"poll_interval_secs":1})");
  ChildProcess node(KORVA_NODE_BINARY, options());
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  // The settings file is the entry's record after the login.
  json settings = data_of(ask(node, "query", "get_bot_config"));
  EXPECT_EQ(settings["auto_toilet"], false);
  EXPECT_EQ(settings["poll_interval_secs"], 1);

  json card = data_of(ask(node, "query", "get_account_overview"));
  EXPECT_EQ(card.size(), 66u);
  EXPECT_EQ(card["running"], false);
  EXPECT_EQ(card["username"], "Hero");
  EXPECT_TRUE(card["error"].is_null());

  // Begins with the quote that closes the account id, so it is put between an id left open and the
  // settings. In "{}}" the first pair is the empty settings and the last brace closes the command.
  const std::string who = "\",\"char_id\":\"" + std::string(kChar) + "\",\"config\":";
  node.write_line(R"({"cmd":"config","account_id":"nobody)" + who + "{}}");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"config","ok":false,"error":"unknown account nobody"})");
  // Here the account is known and only the character is not, so the error names the character.
  node.write_line(R"({"cmd":"config","account_id":"acc1","char_id":"Zed@h","config":{}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"config","ok":false,"error":"unknown character Zed@h"})");

  // A start without settings runs the record the file gave.
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":")" + std::string(kChar) + R"("})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");
  const std::string started = "Engine start [" + game.base_url() + "|Hero]: ";
  std::string log = log_with(node, started);
  auto at = log.find(started);
  ASSERT_NE(at, std::string::npos) << log;
  // Only the text from the start message to the end of its line is searched, so that a setting
  // logged elsewhere cannot satisfy the check. toilet=false is the value from the settings file,
  // as the start command carried none.
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(" toilet=false "), std::string::npos) << log;
  EXPECT_EQ(data_of(ask(node, "query", "get_account_overview"))["running"], true);

  // A config while the bot runs reaches the bot, masked, and is the stored record.
  node.write_line(R"({"cmd":"config","account_id":"acc1)" + who +
                  R"({"auto_toilet":true,"auto_guild":false,"poll_interval_secs":1}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"config","ok":true})");
  const std::string replaced =
      "Engine: configuration replaced while running [" + game.base_url() + "|Hero]: ";
  log = log_with(node, replaced);
  at = log.find(replaced);
  ASSERT_NE(at, std::string::npos) << log;
  // The same one-line search: both values differ from those the bot started with or are set
  // explicitly by the command, so they show that the running bot took the new record.
  EXPECT_NE(log.substr(at, log.find('\n', at) - at).find(" toilet=true guild=false "), std::string::npos)
      << log;
  settings = data_of(ask(node, "query", "get_bot_config"));
  EXPECT_EQ(settings["auto_toilet"], true);
  EXPECT_EQ(settings["auto_guild"], false);

  EXPECT_EQ(stop_bot(node, {"acc1", kChar}), R"({"type":"ack","cmd":"stop","ok":true})");
  // Without a bot the record is only stored: nothing more is logged.
  node.write_line(R"({"cmd":"config","account_id":"acc1)" + who + R"({"auto_guild":true}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"config","ok":true})");
  EXPECT_EQ(data_of(ask(node, "query", "get_bot_config"))["auto_guild"], true);
  log = node.stderr_text();
  // Searches from one past the first match, which the assertion above has shown to exist. Finding
  // nothing means the message was logged once, for the change made while the bot ran, and not
  // again for the one after the stop.
  EXPECT_EQ(log.find(replaced, log.find(replaced) + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace korva_testing
