// The node binary with a FIFO (or another file that is not a regular one) in the data directory,
// black-box: a FIFO in the place of a store's file is content that cannot be used, never a read or an append
// that waits, so the node starts, answers and stops; a lock that is not a regular file ends the start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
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

std::string fifo_stem(std::string url, const std::string& name) {
  for (char& c : url)
    if (c == '/' || c == ':' || c == '.') c = '_';
  return url + "_" + name + ".json";
}

class NodeFifo : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
  }
  fs::path data() const { return home.path() / "korva-sf"; }
  void make_fifo(const fs::path& at) const {
    fs::create_directories(at.parent_path());
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
  }
};

TEST_F(NodeFifo, AFifoInThePlaceOfAStoreFileIsNeverWaitedOn) {
  const std::string stem = fifo_stem(game.base_url(), "Hero");
  // Each kind of store file: settings, records, guards, learnt figures, appended logs.
  const std::string files[] = {
      "characters/" + stem, "bot_config.json",   "analytics/" + stem,      "battle_history/" + stem,
      "tageszaehler.json",  "beer_cost.txt",     "wb_upgrade_blocked.txt", "item_locks.json",
      "ld_rechner.json",    "notifications.log", "event-log.jsonl",        "logs/crashes.log",
  };
  for (const std::string& name : files) {
    fs::remove_all(data());
    make_fifo(data() / name);
    ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
    ASSERT_TRUE(announced(node)) << name << ": " << node.stderr_text();
    for (const char* view :
         {"get_bot_config", "get_analytics", "get_battle_history", "get_legendary_dungeon_view"})
      EXPECT_NE(query(node, view), "<none>") << name << ": " << view;
    EXPECT_NE(start_bot(node, json{{"poll_interval_secs", 1}}), "<none>") << name;
    EXPECT_NE(stop_bot(node), "<none>") << name;
    shut_down(node, std::chrono::seconds(30));
  }
}

TEST_F(NodeFifo, ALockThatIsNotARegularFileEndsTheStart) {
  struct Lock {
    const char* kind;
    std::function<void(const fs::path&)> make;
  };
  const Lock locks[] = {
      {"a FIFO", [&](const fs::path& at) { make_fifo(at); }},
      {"a directory", [](const fs::path& at) { fs::create_directories(at); }},
      {"a symbolic link",
       [&](const fs::path& at) {
         fs::create_directories(at.parent_path());
         fs::create_symlink(home.path() / "elsewhere", at);
       }},
  };
  for (const Lock& l : locks) {
    fs::remove_all(data());
    const fs::path lock = data() / "LOCK";
    l.make(lock);
    ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
    EXPECT_EQ(node.wait(kNodeWait), 2) << l.kind;
    EXPECT_EQ(node.stderr_text(), "ERROR: the data directory's lock " + lock.string() +
                                      " is not a regular file but " + l.kind + ": remove it\n");
  }
}

}  // namespace
}  // namespace korva_testing
