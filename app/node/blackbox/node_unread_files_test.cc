// The node binary with a store file that cannot be read now (a preloaded shim fails its opens for reading
// while a switch file exists), black-box: a view of a store answers why instead of an empty record or the
// built-in figures, and a character whose settings file cannot be read at its login gets no other file's
// settings.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string unread_stem(std::string url, const std::string& name) {
  for (char& c : url)
    if (c == '/' || c == ':' || c == '.') c = '_';
  return url + "_" + name + ".json";
}

// Parent directories come first because an output stream does not create them. The stream is a
// temporary, so it is flushed and closed when the statement ends and a node started afterwards
// finds the whole text.
void put_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

class NodeUnreadFiles : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
  }
  // The name depends on the address of this run's fake server, so it is worked out at each call
  // and cannot be a constant.
  fs::path data_file(const std::string& dir) const {
    return home.path() / "korva-sf" / dir / unread_stem(game.base_url(), "Hero");
  }
  // The node, with the reads of `file` failing (EIO) while the switch file exists.
  ChildOptions failing(const fs::path& file) const {
    ChildOptions o = NodeEnv::options({account("acc1")});
    preload(o, read_faults_path());
    // The last directory goes in with the file name, because one name occurs under several
    // directories: data_file("analytics") and data_file("characters") differ in nothing else.
    o.env["KORVA_TEST_READ_FAULT_NAME"] =
        "/" + file.parent_path().filename().string() + "/" + file.filename().string();
    o.env["KORVA_TEST_READ_FAULT_WHILE"] = switch_file().string();
    return o;
  }
  // The switch is a file, not a variable of the environment, so that the test can turn the fault
  // on and off while the node is running.
  fs::path switch_file() const { return home.path() / "reads-fail"; }
  void reads_fail() const { std::ofstream(switch_file()) << "on"; }
  void reads_pass() const { fs::remove(switch_file()); }
  std::string ask(ChildProcess& node, const std::string& cmd, const std::string& name) const {
    return NodeEnv::ask(node, cmd, name, "null", {"acc1", kChar});
  }

  static constexpr const char* kChar = "Hero@127.0.0.1";
};

TEST_F(NodeUnreadFiles, AViewOfARecordThatCannotBeReadNowSaysSoAndNamesTheFile) {
  const std::string battle = R"([{"id":1,"timestamp":"2026-12-13T10:00:01Z","kind":"arena","source":"Pool",)"
                             R"("is_player":true,"enemy_name":"E","won":true}])";
  const std::string analytics =
      R"({"snapshots":[],"arena_wins":0,"arena_losses":0,"dungeon_wins":0,"dungeon_losses":0,)"
      R"("quests_completed":7,"total_xp_gained":0,"total_silver_gained":0,"total_mushrooms_gained":0,)"
      R"("last_level":0,"levels_gained":0,"bot_start_time":null,"total_runtime_secs":0,)"
      R"("total_scrapbook_wins":0,"total_scrapbook_losses":0,"total_scrapbook_items_gained":0})";
  struct View {
    const char* query;
    fs::path file;
    std::string content;
    std::function<bool(const json&)> holds;
  };
  // The push record's name replaces every character that is not a letter or digit, a wider rule
  // than unread_stem's. The cast is needed because isalnum is undefined for a negative char.
  std::string push_name = key();
  for (char& c : push_name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  const fs::path data = home.path() / "korva-sf";
  // Each row pairs a query with the store file behind it, some content, and a check of the answer
  // once the file reads. Where it can, the check looks for a value taken from that content, such
  // as the 7 completed quests, so an answer built without the file does not pass.
  const View views[] = {
      {"get_analytics", data_file("analytics"), analytics,
       [](const json& d) { return d["quests_completed"] == 7; }},
      {"get_battle_history", data_file("battle_history"), battle,
       [](const json& d) { return d.size() == 1; }},
      {"get_server_start", data / "album-push" / (push_name + ".json"), R"({"spent":1,"announced_pct":0})",
       [](const json& d) { return d["push_spent"] == 1; }},
      {"get_legendary_dungeon_view", data / "ld_rechner.json", "{}",
       [](const json& d) { return d.is_object(); }},
      {"get_world_boss_shop", data / "wb_upgrade_blocked.txt", key() + "\n",
       [](const json& d) { return d["upgrades_latched_off"] == true; }},
  };
  for (const View& v : views) {
    const fs::path& file = v.file;
    put_file(file, v.content);
    // The fault is on before the node starts, so a read at startup fails as well as one made for
    // the query.
    reads_fail();
    // Each view needs a node of its own, since the file to fail is named in the environment the
    // process starts with.
    ChildProcess node(KORVA_NODE_BINARY, failing(file));
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    const json answer = parsed(ask(node, "query", v.query));
    EXPECT_EQ(answer["ok"], false) << v.query << ": " << answer.dump();
    const std::string error = answer.value("error", "");
    EXPECT_NE(error.find(file.string() + " cannot be read now: "), std::string::npos) << error;
    reads_pass();
    // The same process is asked again: a failed read must not be remembered as the answer.
    const std::string again = ask(node, "query", v.query);
    EXPECT_TRUE(v.holds(data_of(again))) << v.query << ": " << again;
    shut_down(node);
    // Compared after the shutdown, so that anything the node wrote over the unreadable file, even
    // while stopping, shows here.
    EXPECT_EQ(read_file(file), v.content) << v.query;
  }
}

TEST_F(NodeUnreadFiles, SettingsThatCannotBeReadAtTheLoginAreNotAnotherFilesSettings) {
  const fs::path own = data_file("characters");
  // The two files disagree on auto_toilet, false here and true in the global file, so the value in
  // the last settings answer tells which of them was used.
  put_file(own, R"({"config_version":10,"auto_toilet":false,"poll_interval_secs":1})");
  put_file(home.path() / "korva-sf/bot_config.json", R"({"config_version":10,"auto_toilet":true})");
  reads_fail();
  ChildProcess node(KORVA_NODE_BINARY, failing(own));
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  const std::string reason = own.string() + " cannot be read now: ";
  json settings = parsed(ask(node, "query", "get_bot_config"));
  EXPECT_EQ(settings["ok"], false) << settings.dump();
  EXPECT_NE(settings.value("error", "").find(reason), std::string::npos) << settings.dump();
  // A start without settings answers why, and starts nothing.
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":")" + std::string(kChar) + R"("})");
  const json refused = parsed(ack_of(node));
  EXPECT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_NE(refused.value("error", "").find(reason), std::string::npos) << refused.dump();
  EXPECT_EQ(data_of(ask(node, "query", "get_account_overview"))["running"], false);

  // Once the file reads, its settings are the character's: not the global file's.
  reads_pass();
  // The same line as the refused start, sent to the same process: the refusal must not outlast the
  // fault, and no new login is asked for by the test.
  node.write_line(R"({"cmd":"start","account_id":"acc1","char_id":")" + std::string(kChar) + R"("})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"start","ok":true})");
  EXPECT_EQ(data_of(ask(node, "query", "get_bot_config"))["auto_toilet"], false);
  EXPECT_EQ(stop_bot(node, {"acc1", kChar}), R"({"type":"ack","cmd":"stop","ok":true})");
  shut_down(node);
}

}  // namespace
}  // namespace korva_testing
