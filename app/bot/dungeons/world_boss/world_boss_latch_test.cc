// The World Boss upgrade latch and its file.
#include "app/bot/dungeons/world_boss/world_boss_latch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/bot/services/store_test_util.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::world_boss_latch {
namespace {

namespace fs = std::filesystem;
using korva_testing::read_file;
using korva_testing::TempDir;

constexpr std::string_view kHero = "https://s1.example.net/|Hero";
constexpr std::string_view kOther = "https://s1.example.net/|Other";

// Gives each test a configuration directory of its own and an unloaded latch. The latch is one
// static object for the process, so without the resets the keys of one test would show in the
// next.
class WorldBossLatchTest : public ::testing::Test {
 protected:
  WorldBossLatchTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The file is looked at once until this reset; after it, the next call reads the file under
    // the new directory.
    reset_for_tests();
  }
  ~WorldBossLatchTest() override { reset_for_tests(); }
  fs::path file() const { return dir / "korva-sf/wb_upgrade_blocked.txt"; }
  void write_file(std::string_view text) const { dir.write("korva-sf/wb_upgrade_blocked.txt", text); }

  TempDir dir;
};

TEST_F(WorldBossLatchTest, SettingTwiceWritesOneLineAndAMissingFinalLineFeedIsAdded) {
  EXPECT_EQ(path(), file());
  // No line feed at the end: the first set has to add one, or the two keys would run together on
  // one line.
  write_file("https://s1.example.net/|Old");
  set(kHero);
  set(kHero);
  EXPECT_EQ(read_file(file()), "https://s1.example.net/|Old\nhttps://s1.example.net/|Hero\n");
  EXPECT_TRUE(is_set(kHero));
  EXPECT_TRUE(is_set("https://s1.example.net/|Old"));
  EXPECT_FALSE(is_set(kOther));
}

TEST_F(WorldBossLatchTest, LinesCountWithTheirExactTextAndCarriageReturnsAreDropped) {
  write_file(" https://s1.example.net/|Padded \r\n\r\n   \r\nhttps://s1.example.net/|Hero\r\n");
  EXPECT_TRUE(is_set(kHero));
  EXPECT_TRUE(is_set(" https://s1.example.net/|Padded "));
  EXPECT_FALSE(is_set("https://s1.example.net/|Padded"));
  clear(kOther);  // not latched: the file is rewritten without blank lines, with plain line feeds
  EXPECT_EQ(read_file(file()), " https://s1.example.net/|Padded \nhttps://s1.example.net/|Hero\n");
  clear(kHero);
  EXPECT_FALSE(is_set(kHero));
  EXPECT_EQ(read_file(file()), " https://s1.example.net/|Padded \n");
}

TEST_F(WorldBossLatchTest, ClearingTheOnlyKeyLeavesAnEmptyFileAndAMissingFileStaysMissing) {
  // Nothing is on disk and no other key is latched, so the clear returns before it writes.
  clear(kHero);
  EXPECT_FALSE(fs::exists(file()));
  set(kHero);
  clear(kHero);
  // This time the file was there, so the clear rewrote it with no lines in it.
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(read_file(file()), "");
  EXPECT_FALSE(is_set(kHero));
}

TEST_F(WorldBossLatchTest, ConcurrentSetsAndClearsLoseNoLine) {
  std::vector<std::thread> threads;
  // Each thread adds two lines and takes one away again. If a read and the write after it were not
  // held together, one thread could write back a text that lacks another's line.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      set("k|" + std::to_string(i));
      set("gone|" + std::to_string(i));
      clear("gone|" + std::to_string(i));
    });
  for (auto& t : threads)
    t.join();
  reset_for_tests();  // read back from the file as a new process would
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(is_set("k|" + std::to_string(i))) << i;
    EXPECT_FALSE(is_set("gone|" + std::to_string(i))) << i;
  }
}

TEST_F(WorldBossLatchTest, AWriteKilledBeforeItsRenameLeavesThePreviousFile) {
  set(kHero);
  EXPECT_TRUE(testing::killed_inside_write([] { set(kOther); }));
  EXPECT_TRUE(testing::killed_inside_write([] { clear(kHero); }));
  EXPECT_EQ(read_file(file()), "https://s1.example.net/|Hero\n");
}

TEST_F(WorldBossLatchTest, WithoutConfigurationDirectoryTheLatchLivesInMemory) {
  // The exit status names the step that went wrong: 4 when a path was found, 5 when the set did
  // not hold, 6 when the clear did not.
  const int status = testing::exit_status_without_config_dir([] {
    if (path()) return 4;
    set(kHero);
    if (!is_set(kHero)) return 5;
    clear(kHero);
    return is_set(kHero) ? 6 : 0;
  });
  if (status == 77) GTEST_SKIP() << "this user's home comes from the user database";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace korva_sf_lib::bot::world_boss_latch
