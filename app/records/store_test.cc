#include "app/records/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "testing/temp_dir.h"

namespace korva_sf_lib::store {
namespace {

namespace fs = std::filesystem;
using korva_testing::read_file;
using korva_testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(StoreTest, DataDirFollowsTheConfigurationDirectory) {
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(data_dir(), fs::path("/cfg/korva-sf"));
  // A relative XDG_CONFIG_HOME does not count.
  ::setenv("XDG_CONFIG_HOME", "rel", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(data_dir(), fs::path("/home/u/.config/korva-sf"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(data_dir(), fs::path("/home/u/.config/korva-sf"));
  // Every store's paths hang off the same directory.
  EXPECT_EQ(data_path("logs"), fs::path("/home/u/.config/korva-sf/logs"));
  EXPECT_EQ(character_path("analytics", "s1.x", "Hero"),
            fs::path("/home/u/.config/korva-sf/analytics/s1_x_Hero.json"));
  EXPECT_EQ(character_path("analytics", "s1.x", ".."), std::nullopt);
}

TEST(StoreTest, CharacterFileNames) {
  struct Case {
    std::string_view url, name;
    std::optional<std::string> want;
  } cases[] = {
      {"https://s1.example.net/", "Hero", "https___s1_example_net__Hero.json"},
      {"s1.x", "Name With Blanks.x", "s1_x_Name With Blanks.x.json"},
      {"s1", "a/b", std::nullopt},
      {"s1", "..", std::nullopt},
      {"s1", ".", std::nullopt},
      {"s1", std::string_view("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(character_file_name(c.url, c.name), c.want) << c.name;
}

TEST(StoreTest, WriteAtomicCreatesPrivateFilesAndDirectories) {
  TempDir tmp;
  fs::path target = tmp / "a/b/file.json";
  ASSERT_TRUE(write_atomic(target, "one"));
  EXPECT_EQ(read_file(target), "one");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);
  ASSERT_TRUE(write_atomic(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_FALSE(fs::exists(tmp / "a/b/file.json.tmp"));
}

TEST(StoreTest, ProcessKilledBeforeTheRenameLeavesThePreviousFileIntact) {
  TempDir tmp;
  fs::path target = tmp / "history.json";
  ASSERT_TRUE(write_atomic(target, "[previous]"));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    set_write_hook_for_tests([](const fs::path&) { ::raise(SIGKILL); });
    write_atomic(target, "[half of the new con");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(read_file(target), "[previous]");
  // The leftover temporary file does not stop the next write.
  EXPECT_TRUE(fs::exists(tmp / "history.json.tmp"));
  ASSERT_TRUE(write_atomic(target, "[next]"));
  EXPECT_EQ(read_file(target), "[next]");
}

TEST(StoreTest, FailedWriteKeepsThePreviousFile) {
  TempDir tmp;
  fs::path target = tmp / "f.json";
  ASSERT_TRUE(write_atomic(target, "keep"));
  // A directory squatting on the temporary name makes the write fail.
  fs::create_directory(tmp / "f.json.tmp");
  fs::create_directory(tmp / "f.json.tmp/x");
  EXPECT_FALSE(write_atomic(target, "lost"));
  EXPECT_EQ(read_file(target), "keep");
}

TEST(StoreTest, ReadDistinguishesMissingUnreadableAndLinks) {
  TempDir tmp;
  EXPECT_EQ(store::read_file(tmp / "none").status, ReadStatus::Missing);
  tmp.write("real", "content");
  auto ok = store::read_file(tmp / "real");
  EXPECT_EQ(ok.status, ReadStatus::Ok);
  EXPECT_EQ(ok.bytes, "content");
  fs::create_symlink(tmp / "real", tmp / "link");
  EXPECT_EQ(store::read_file(tmp / "link").status, ReadStatus::Unreadable);
  EXPECT_EQ(store::read_file(tmp.path()).status, ReadStatus::Unreadable);
}

TEST(StoreTest, MoveAsideKeepsTheBadFile) {
  TempDir tmp;
  tmp.write("f.json", "{broken");
  ASSERT_TRUE(move_aside(tmp / "f.json"));
  EXPECT_FALSE(fs::exists(tmp / "f.json"));
  EXPECT_EQ(tmp.read("f.json.bad"), "{broken");
}

TEST(StoreTest, AppendCreatesPrivateFile) {
  TempDir tmp;
  ASSERT_TRUE(append(tmp / "log", "a\n"));
  ASSERT_TRUE(append(tmp / "log", "b\n"));
  EXPECT_EQ(tmp.read("log"), "a\nb\n");
  EXPECT_EQ(mode_of(tmp / "log"), 0600u);
  EXPECT_FALSE(append(tmp / "missing-dir/log", "x"));
}

TEST(StoreTest, AppendAfterALineCutShortStartsOnALineOfItsOwn) {
  TempDir tmp;
  // A crash in the middle of an earlier append left half a line.
  tmp.write("log", "whole\nhal");
  ASSERT_TRUE(append(tmp / "log", "next\n"));
  ASSERT_TRUE(append(tmp / "log", "last\n"));
  EXPECT_EQ(tmp.read("log"), "whole\nhal\nnext\nlast\n");
  // An empty file and an empty append add nothing.
  tmp.write("empty", "");
  ASSERT_TRUE(append(tmp / "empty", "a\n"));
  EXPECT_EQ(tmp.read("empty"), "a\n");
  tmp.write("cut", "x");
  ASSERT_TRUE(append(tmp / "cut", ""));
  EXPECT_EQ(tmp.read("cut"), "x");
}

}  // namespace
}  // namespace korva_sf_lib::store
