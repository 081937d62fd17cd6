// The node binary with its data directory on a small filesystem of its own that turns read-only and then
// fills up: the controller's clears answer that they failed and why, the files keep what they held, the
// log tells each file once, and the same clear succeeds once the disk has room again. Mounting needs the
// right to mount; where that is not given the test is skipped (the stores' own tests inject the same
// failures).
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

namespace fs = std::filesystem;

std::string full_disk_records_file(std::string url, const std::string& name) {
  for (char& c : url)
    if (c == '/' || c == ':' || c == '.') c = '_';
  return url + "_" + name + ".json";
}

// Whether the text holds the needle exactly once.
bool once_in(const std::string& text, const std::string& needle) {
  const auto first = text.find(needle);
  return first != std::string::npos && text.find(needle, first + 1) == std::string::npos;
}

class NodeFullDisk : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    data = home.path() / "korva-sf";
    fs::create_directories(data);
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    mounted = true;
    serve([](const std::string&) { return login_answer(); });
  }
  void TearDown() override {
    if (mounted) ::umount2(data.c_str(), MNT_DETACH);
  }
  bool remount(unsigned long flags) {
    return ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | flags, nullptr) == 0;
  }
  std::string ask(ChildProcess& node, const std::string& name) const {
    return NodeEnv::ask(node, "perform", name, "null", {"acc1", "Hero@127.0.0.1"});
  }

  fs::path data;
  bool mounted = false;
};

TEST_F(NodeFullDisk, ClearsThatCannotReachTheirFilesSayWhyAndTheFilesStay) {
  const fs::path analytics = data / "analytics" / full_disk_records_file(game.base_url(), "Hero");
  const fs::path history = data / "battle_history" / full_disk_records_file(game.base_url(), "Hero");
  const std::string stored =
      R"({"snapshots":[],"arena_wins":4,"arena_losses":0,"dungeon_wins":0,"dungeon_losses":0,)"
      R"("quests_completed":0,"total_xp_gained":0,"total_silver_gained":0,"total_mushrooms_gained":0,)"
      R"("last_level":0,"levels_gained":0,"bot_start_time":null,"total_runtime_secs":0,)"
      R"("total_scrapbook_wins":0,"total_scrapbook_losses":0,"total_scrapbook_items_gained":0})";
  fs::create_directories(analytics.parent_path());
  fs::create_directories(history.parent_path());
  std::ofstream(analytics) << stored;
  std::ofstream(history) << "[]";

  ChildProcess node(KORVA_NODE_BINARY, NodeEnv::options({account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  ASSERT_TRUE(remount(MS_RDONLY)) << std::strerror(errno);
  const std::string read_only = "could not write " + analytics.string() + ": Read-only file system";
  EXPECT_EQ(ask(node, "clear_analytics"), failed("analytics not cleared: " + read_only));
  EXPECT_EQ(ask(node, "clear_analytics"), failed("analytics not cleared: " + read_only));
  EXPECT_EQ(ask(node, "clear_battle_history"), failed("battle history not cleared: could not remove " +
                                                      history.string() + ": Read-only file system"));
  EXPECT_EQ(read_file(analytics), stored);
  EXPECT_TRUE(fs::exists(history));

  // Writable again, but full.
  ASSERT_TRUE(remount(0)) << std::strerror(errno);
  {
    std::ofstream filler(data / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 256 && filler; ++i)
      filler << block;
  }
  EXPECT_EQ(ask(node, "clear_analytics"), failed("analytics not cleared: could not write " +
                                                 analytics.string() + ": No space left on device"));
  EXPECT_EQ(read_file(analytics), stored);

  // With room again the clears go through.
  fs::remove(data / "filler");
  EXPECT_EQ(ask(node, "clear_analytics"), answered("null"));
  EXPECT_EQ(nlohmann::json::parse(read_file(analytics))["arena_wins"], 0);
  EXPECT_EQ(ask(node, "clear_battle_history"), answered("null"));
  EXPECT_FALSE(fs::exists(history));

  // Each file was told once: the analytics file failed three times in a row before it was written.
  node.close_stdin();
  node.wait(kNodeWait);
  const std::string log = node.stderr_text();
  EXPECT_TRUE(once_in(log, "Store: could not write " + analytics.string())) << log;
  EXPECT_TRUE(once_in(log, "Store: could not remove " + history.string())) << log;
}

}  // namespace
}  // namespace korva_testing
