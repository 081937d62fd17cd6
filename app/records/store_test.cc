#include "app/records/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/records/store_fault_test_util.h"
#include "app/records/store_file.h"
#include "core/base/append_file.h"
#include "testing/log_capture.h"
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

// What can make a read or an append wait (a FIFO without a writer, one whose buffer is full) is judged by
// its type before anything is read or written, and a file larger than any store's by its size.
TEST(StoreTest, AFifoOrAnOversizedFileIsUnusableAndNothingWaitsOnIt) {
  TempDir tmp;
  const fs::path fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(store::read_file(fifo).status, ReadStatus::Unreadable);
  EXPECT_FALSE(store::append(fifo, "line\n"));
  // With a reader, the append would fill the buffer and then wait.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const auto appended = store::append(fifo, "line\n");
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().reason, "not a regular file");
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written to the FIFO";
  ::close(reader);

  const fs::path large = tmp.write("large", "");
  fs::resize_file(large, kLargestFile + 1);
  EXPECT_EQ(store::read_file(large).status, ReadStatus::Unreadable);
  EXPECT_EQ(store::read_file(large, kLargestFile + 1).status, ReadStatus::Ok);
  fs::resize_file(large, kLargestFile);
  EXPECT_EQ(store::read_file(large).status, ReadStatus::Ok);
}

TEST(StoreTest, AReadThatFailsNowIsNotAnUnreadableFileAndIsToldOnce) {
  TempDir tmp;
  tmp.write("f.json", "content");
  const fs::path file = tmp / "f.json";
  StoreFaults faults;
  korva_testing::LogCapture logs;
  struct Case {
    Call call;
    int err;
  };
  for (const Case c : {Case{Call::Open, EMFILE}, Case{Call::Open, EACCES}, Case{Call::Read, EIO}}) {
    faults.fail(c.call, file, c.err, 2);
    for (int i = 0; i < 2; ++i) {
      const ReadResult failed = store::read_file(file);
      EXPECT_EQ(failed.status, ReadStatus::Failed) << c.err;
      EXPECT_EQ(failed.reason, std::generic_category().message(c.err));
      EXPECT_EQ(failed.bytes, "");
    }
    EXPECT_EQ(store::read_file(file).bytes, "content");
  }
  // Told once per spell, again after the file was read in between.
  EXPECT_EQ(logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn),
            (std::vector<std::string>{"Store: could not read " + file.string() + ": Too many open files",
                                      "Store: could not read " + file.string() + ": Permission denied",
                                      "Store: could not read " + file.string() + ": Input/output error"}));
  EXPECT_EQ(tmp.read("f.json"), "content");
}

TEST(StoreTest, MoveAsideKeepsTheBadFileAndEveryEarlierOne) {
  TempDir tmp;
  tmp.write("f.json", "{broken");
  ASSERT_TRUE(move_aside(tmp / "f.json"));
  EXPECT_FALSE(fs::exists(tmp / "f.json"));
  EXPECT_EQ(tmp.read("f.json.bad"), "{broken");
  tmp.write("f.json", "{second");
  ASSERT_TRUE(move_aside(tmp / "f.json"));
  tmp.write("f.json", "{third");
  ASSERT_TRUE(move_aside(tmp / "f.json"));
  EXPECT_EQ(tmp.read("f.json.bad"), "{broken");
  EXPECT_EQ(tmp.read("f.json.bad.1"), "{second");
  EXPECT_EQ(tmp.read("f.json.bad.2"), "{third");
  EXPECT_FALSE(move_aside(tmp / "f.json"));
}

TEST(StoreTest, AFailedAppendLeavesNoPartOfItsRecord) {
  TempDir tmp;
  const fs::path log = tmp / "events.log";
  StoreFaults faults;
  korva_testing::LogCapture logs;
  // A full disk takes half of the record, then refuses the rest; also after a line a crash cut short.
  for (const std::string before : {"", "one\n", "torn"}) {
    fs::remove(log);
    if (!before.empty()) tmp.write("events.log", before);
    faults.fail(Call::Write, log, ENOSPC);
    auto failed = append(log, "CODE0 redeemed\n");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(),
              "could not append to " + log.string() + ": No space left on device");
    EXPECT_EQ(read_file(log), before);
    ASSERT_TRUE(append(log, "next\n"));
    EXPECT_EQ(read_file(log), before + (before == "torn" ? "\n" : "") + "next\n");
  }
  EXPECT_EQ(logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn).size(), 3u);
}

TEST(StoreTest, AWriteThatFailsAtAnyStepKeepsThePreviousFileAndIsTold) {
  TempDir tmp;
  const fs::path file = tmp / "f.json";
  ASSERT_TRUE(write_atomic(file, "kept"));
  StoreFaults faults;
  for (const Call call : {Call::Open, Call::Write, Call::Fsync, Call::Rename}) {
    korva_testing::LogCapture logs;
    faults.fail(call, call == Call::Open ? tmp / "f.json.tmp" : file, call == Call::Rename ? EIO : ENOSPC);
    auto failed = write_atomic(file, "a longer text that does not fit");
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_file(file), "kept");
    EXPECT_FALSE(fs::exists(tmp / "f.json.tmp"));
    EXPECT_EQ(logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn),
              std::vector<std::string>{"Store: " + failed.error().to_string()});
    ASSERT_TRUE(write_atomic(file, "kept"));
  }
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

// A write of "slow.json" is held inside its write (its temporary file flushed, before the rename) until the
// test lets it go.
struct SlowWrite {
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false;
  bool released = false;
};
SlowWrite g_slow;

void hold_slow_write(const fs::path& temp) {
  if (temp.filename() != "slow.json.tmp") return;
  std::unique_lock lock(g_slow.mu);
  g_slow.inside = true;
  g_slow.cv.notify_all();
  g_slow.cv.wait(lock, [] { return g_slow.released; });
}

TEST(StoreTest, WritesOfOtherFilesDoNotWaitForASlowOne) {
  TempDir tmp;
  g_slow.inside = g_slow.released = false;
  set_write_hook_for_tests(hold_slow_write);
  auto release = [] {
    std::lock_guard lock(g_slow.mu);
    g_slow.released = true;
    g_slow.cv.notify_all();
  };
  std::thread slow([&] { EXPECT_TRUE(write_atomic(tmp / "slow.json", "slow")); });
  {
    std::unique_lock lock(g_slow.mu);
    ASSERT_TRUE(g_slow.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_slow.inside; }));
  }
  // Two other files, from two threads, while the slow one is still inside its write.
  auto a = std::async(std::launch::async, [&] { return write_atomic(tmp / "a.json", "a").has_value(); });
  auto b = std::async(std::launch::async, [&] { return write_atomic(tmp / "b.json", "b").has_value(); });
  const bool a_done = a.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const bool b_done = b.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release();
  slow.join();
  set_write_hook_for_tests(nullptr);
  EXPECT_TRUE(a_done);
  EXPECT_TRUE(b_done);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(read_file(tmp / "a.json"), "a");
  EXPECT_EQ(read_file(tmp / "slow.json"), "slow");
}

TEST(StoreTest, AnOlderSnapshotNeverReplacesANewerOne) {
  TempDir tmp;
  const fs::path target = tmp / "f.json";
  const std::uint64_t older = next_write_order(), newer = next_write_order();
  ASSERT_TRUE(write_atomic(target, "newer", newer));
  // The late older snapshot counts as written and leaves the newer content.
  EXPECT_TRUE(write_atomic(target, "older", older));
  EXPECT_EQ(read_file(target), "newer");
  // A removal takes its turn the same way: one taken before the write does not undo it, a later one does.
  EXPECT_TRUE(remove_file(target, older));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(remove_file(target, next_write_order()));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(remove_file(target));  // nothing left to remove

  // Writers that take their snapshots in turn under a table's lock and write after it, in any order: the
  // file ends with the last snapshot taken.
  std::mutex table;
  int counter = 0;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        Snapshot snapshot;
        {
          std::lock_guard lock(table);
          snapshot = Snapshot(target, std::to_string(++counter));
        }
        EXPECT_TRUE(write_atomic(snapshot));
      }
    });
  for (auto& w : writers)
    w.join();
  EXPECT_EQ(read_file(target), "200");
}

TEST(WriteBehindTest, AHeldBackWriteIsWhatEveryReaderSeesAndLandsAtTheFlush) {
  TempDir tmp;
  const fs::path target = tmp / "f.json", other = tmp / "g.json";
  ASSERT_TRUE(write_atomic(target, "old"));
  auto read_elsewhere = [](const fs::path& p) {
    return std::async(std::launch::async, [&p] { return store::read_file(p); }).get();
  };
  {
    WriteBehind behind;
    EXPECT_TRUE(write_atomic(target, "new\n"));
    EXPECT_TRUE(remove_file(other));
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(read_elsewhere(target).bytes, "new\n");
    // An append from any thread joins the held content, as it would have joined the file.
    std::thread([&] { EXPECT_TRUE(append(target, "line\n")); }).join();
    EXPECT_EQ(read_elsewhere(target).bytes, "new\nline\n");
    {
      WriteBehind inner;  // leaves the work to the outer one
    }
    EXPECT_EQ(read_file(target), "old");
    behind.flush();
    EXPECT_EQ(read_file(target), "new\nline\n");
    // Still holding back after a flush; the end of the scope flushes too.
    EXPECT_TRUE(write_atomic(other, "later"));
    EXPECT_FALSE(fs::exists(other));
  }
  EXPECT_EQ(read_file(other), "later");
  EXPECT_EQ(store::read_file(target).bytes, "new\nline\n");
}

TEST(WriteBehindTest, WhatAnotherThreadWritesMeanwhileIsNotUndoneByAnOlderHeldWrite) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&, const Snapshot& before)> meanwhile;
    std::optional<std::string> left;  // none: no file
  };
  const Case cases[] = {
      {"a write without a stamp",
       [](const fs::path& p, const Snapshot&) { EXPECT_TRUE(write_atomic(p, "theirs")); }, "theirs"},
      {"a removal (a clear)", [](const fs::path& p, const Snapshot&) { EXPECT_TRUE(remove_file(p)); },
       std::nullopt},
      {"a snapshot taken before the held write",
       [](const fs::path&, const Snapshot& before) { EXPECT_TRUE(write_atomic(before)); }, "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const fs::path target = tmp / "f.json";
    ASSERT_TRUE(write_atomic(target, "old"));
    const Snapshot before(target, "before");
    {
      WriteBehind behind;
      EXPECT_TRUE(write_atomic(target, "mine"));
      std::thread([&] { c.meanwhile(target, before); }).join();
      const ReadResult seen = store::read_file(target);
      EXPECT_EQ(seen.status == ReadStatus::Ok ? std::optional(seen.bytes) : std::nullopt, c.left);
    }
    EXPECT_EQ(fs::exists(target) ? std::optional(read_file(target)) : std::nullopt, c.left);
  }
}

// Records appended through `append_held` in a scope wait with its other writes: every reader sees the file
// with them, appends from elsewhere land after them, a newer whole write drops those it replaces, and the
// flush appends each once.
TEST(WriteBehindTest, HeldAppendsAreReadWithTheFileAndLandOnceInOrder) {
  TempDir tmp;
  const fs::path log = tmp / "j.journal", restarted = tmp / "r.journal";
  ASSERT_TRUE(append(log, "one\n"));
  ASSERT_TRUE(append(restarted, "old\n"));
  auto read_elsewhere = [](const fs::path& p) {
    return std::async(std::launch::async, [&p] { return store::read_file(p).bytes; }).get();
  };
  std::vector<bool> heard;
  {
    WriteBehind behind;
    EXPECT_TRUE(append_held(log, "two\n", [&](const Written& w) { heard.push_back(bool(w)); }));
    EXPECT_TRUE(append_held(log, "three\n"));
    EXPECT_EQ(read_file(log), "one\n");
    EXPECT_EQ(read_elsewhere(log), "one\ntwo\nthree\n");
    std::thread([&] { EXPECT_TRUE(append(log, "four\n")); }).join();
    EXPECT_EQ(read_elsewhere(log), "one\ntwo\nthree\nfour\n");
    // A journal started over by another thread: what was held for the old one is not appended to it.
    EXPECT_TRUE(append_held(restarted, "gone\n"));
    std::thread([&] { EXPECT_TRUE(write_atomic(restarted, "new\n")); }).join();
    EXPECT_EQ(read_elsewhere(restarted), "new\n");
    // A snapshot taken before the held appends, written after them: they stay after its content.
    const Snapshot earlier(tmp / "s.journal", "base\n");
    EXPECT_TRUE(append_held(earlier.path, "later\n"));
    EXPECT_TRUE(write_atomic(earlier));
    EXPECT_EQ(read_elsewhere(earlier.path), "base\nlater\n");
    EXPECT_TRUE(heard.empty());
    behind.flush();
    EXPECT_EQ(read_file(earlier.path), "base\nlater\n");
    EXPECT_EQ(heard, std::vector<bool>{true});
    behind.flush();
  }
  EXPECT_EQ(read_file(log), "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(read_file(restarted), "new\n");
  // Without a scope an append is made at once.
  EXPECT_TRUE(append_held(log, "five\n"));
  EXPECT_EQ(read_file(log), "one\ntwo\nthree\nfour\nfive\n");
}

// A thread that never flushes (a bot the stop gave up inside a module run): the stop writes what it holds,
// the fold's file before the journal after it, and the thread's own flush later writes nothing twice.
TEST(WriteBehindTest, TheStopWritesWhatAScopeThatNeverFlushesHolds) {
  TempDir tmp;
  const fs::path file = tmp / "f.json", journal = tmp / "f.json.journal", log = tmp / "l.journal";
  ASSERT_TRUE(append(log, "a\n"));
  ASSERT_TRUE(append(journal, "follows old\n"));
  StuckScope bot([&] {
    EXPECT_TRUE(append_held(log, "b\n"));
    EXPECT_TRUE(append_held(journal, "record\n"));  // then folded into the file
    EXPECT_TRUE(write_atomic(file, "folded"));
    EXPECT_TRUE(write_atomic(journal, "follows folded\n"));
  });
  EXPECT_EQ(held_paths().size(), 3u);
  std::vector<fs::path> renamed;
  static std::vector<fs::path>* order = nullptr;
  order = &renamed;
  set_write_hook_for_tests([](const fs::path& temp) { order->push_back(temp); });
  EXPECT_TRUE(write_held_now().empty());
  set_write_hook_for_tests(nullptr);
  EXPECT_EQ(renamed, (std::vector<fs::path>{tmp / "f.json.tmp", tmp / "f.json.journal.tmp"}));
  EXPECT_TRUE(held_paths().empty());
  EXPECT_EQ(read_file(file), "folded");
  EXPECT_EQ(read_file(journal), "follows folded\n");
  EXPECT_EQ(read_file(log), "a\nb\n");
  bot.let_go();
  EXPECT_EQ(read_file(log), "a\nb\n");

  // One that does not land is named.
  {
    StoreFaults faults;
    faults.fail(Call::Write, log, ENOSPC);
    std::thread([&] {
      WriteBehind behind;
      EXPECT_TRUE(append_held(log, "c\n"));
      EXPECT_EQ(write_held_now(), std::vector<fs::path>{log});
    }).join();
  }
  EXPECT_EQ(read_file(log), "a\nb\n");
}

int g_fault = 0;
fs::path g_faulty;

TEST(StoreTest, AFailingFileIsToldOnceUntilItWasWrittenAgain) {
  TempDir tmp;
  const fs::path full = tmp / "full.json", other = tmp / "other.json", log = tmp / "events.log";
  g_faulty = full;
  g_fault = 0;
  set_fault_hook_for_tests(
      [](const fs::path& p) { return p == g_faulty || p.filename() == "events.log" ? g_fault : 0; });
  korva_testing::LogCapture logs;
  ASSERT_TRUE(write_atomic(full, "kept"));
  g_fault = ENOSPC;

  auto failed = write_atomic(full, "lost");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "could not write " + full.string() + ": No space left on device");
  EXPECT_EQ(failed.error().reason, "No space left on device");
  EXPECT_FALSE(write_atomic(full, "lost again"));
  EXPECT_FALSE(remove_file(full));
  EXPECT_EQ(read_file(full), "kept");
  EXPECT_TRUE(write_atomic(other, "fine"));
  g_fault = EROFS;
  EXPECT_FALSE(append(log, "line\n"));
  EXPECT_FALSE(append(log, "line\n"));
  EXPECT_EQ(
      logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn),
      (std::vector<std::string>{"Store: could not write " + full.string() + ": No space left on device",
                                "Store: could not append to " + log.string() + ": Read-only file system"}));

  // Written again, then failing anew: told again.
  logs.clear();
  g_fault = 0;
  ASSERT_TRUE(write_atomic(full, "new"));
  ASSERT_TRUE(append(log, "line\n"));
  g_fault = ENOSPC;
  EXPECT_FALSE(write_atomic(full, "lost"));
  EXPECT_FALSE(append(log, "line\n"));
  set_fault_hook_for_tests(nullptr);
  EXPECT_EQ(
      logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn),
      (std::vector<std::string>{"Store: could not write " + full.string() + ": No space left on device",
                                "Store: could not append to " + log.string() + ": No space left on device"}));
  EXPECT_EQ(read_file(full), "new");
  EXPECT_EQ(read_file(log), "line\n");
}

// What a look found is the state of the store file it was made through: a look through a temporary would
// lose it, so the looks take only a store file a store holds.
template <class F>
concept LooksAtBytes = requires(F&& f) {
  std::forward<F>(f).look_bytes();
};
template <class F>
concept LooksAgainAtBytes = requires(F&& f) {
  std::forward<F>(f).read_again_bytes();
};
template <class F>
concept LooksAtContent = requires(F&& f) {
  std::forward<F>(f).look([](std::string_view b) { return std::optional<std::string>(b); });
};
template <class F>
concept LooksAgainAtContent = requires(F&& f) {
  std::forward<F>(f).read_again([](std::string_view b) { return std::optional<std::string>(b); });
};
static_assert(LooksAtBytes<StoreFile&> && LooksAgainAtBytes<StoreFile&> && LooksAtContent<StoreFile&> &&
              LooksAgainAtContent<StoreFile&>);
static_assert(!LooksAtBytes<StoreFile> && !LooksAgainAtBytes<StoreFile> && !LooksAtContent<StoreFile> &&
              !LooksAgainAtContent<StoreFile>);

// Two looks again at a file that could not be read, both finding content that cannot be used: the one that
// memory takes up sends it aside before its write; the other, done decoding only after that write, does not
// send the new content aside at the next write.
TEST(StoreFileTest, ALookAgainThatWasTakenUpMeanwhileSendsNothingAside) {
  TempDir dir;
  const fs::path file = dir.write("f.json", "bad");
  auto decode = [](std::string_view bytes) -> std::optional<std::string> {
    if (bytes == "bad") return std::nullopt;
    return std::string(bytes);
  };
  StoreFile f(Kind::Record, file);
  {
    StoreFaults faults;
    faults.fail(Call::Read, file, EIO);
    EXPECT_TRUE(f.look(decode).not_now);
  }
  ASSERT_FALSE(f.readable_now());

  std::promise<void> decoding, go;
  std::shared_future<void> let_go = go.get_future().share();
  auto late = std::async(std::launch::async, [&] {
    return f.read_again([&](std::string_view bytes) {
      decoding.set_value();
      let_go.wait();
      return decode(bytes);
    });
  });
  decoding.get_future().wait();
  auto found = f.read_again(decode);
  EXPECT_TRUE(found.unusable);
  ASSERT_TRUE(f.take_up(found));
  ASSERT_TRUE(f.write("first"));
  EXPECT_EQ(read_file(dir / "f.json.bad"), "bad");
  go.set_value();
  auto late_found = late.get();
  EXPECT_TRUE(late_found.unusable);
  EXPECT_FALSE(f.take_up(late_found));

  ASSERT_TRUE(f.write("second"));
  EXPECT_EQ(read_file(file), "second");
  EXPECT_FALSE(fs::exists(dir / "f.json.bad.1"));
}

// An append of a store and one made outside the stores (the crash log's allocation records) take one turn
// per file: while a store's append is inside its write, the other's turn is taken, so neither cuts back
// what the other wrote.
TEST(StoreTest, AppendsOfAStoreAndOfTheAppendFileTakeOneTurnPerFile) {
  TempDir dir;
  const fs::path file = dir / "crashes.log";
  std::mutex& other = korva_sf_core::append_file::turn_of(file);
  {
    HeldCalls slow;
    const auto plan = slow.hold(Call::Write, file);
    auto appending = std::async(std::launch::async, [&] { return bool(store::append(file, "a\n")); });
    ASSERT_TRUE(slow.wait_held(plan));
    EXPECT_FALSE(other.try_lock()) << "the append file's turn is free while a store appends";
    slow.release(plan);
    EXPECT_TRUE(appending.get());
  }
  ASSERT_TRUE(other.try_lock());
  other.unlock();
  EXPECT_EQ(korva_sf_core::append_file::append_to(file, "b\n"), 0);
  EXPECT_EQ(read_file(file), "a\nb\n");
}

// Each write's outcome is the store file's: one that did not land makes a guard refuse (a record does not:
// it writes again at its next save) and lists the file as not written; a write on its way refuses nothing,
// a newer one replaces it, and the next cycle makes a guard's again once the disk works.
TEST(StoreFileTest, AWriteThatDidNotLandIsKnownToItsFileAndAGuardWritesItAgain) {
  for (const Kind kind : {Kind::Guard, Kind::Record}) {
    const bool guard = kind == Kind::Guard;
    const char* what = guard ? "guard" : "record";
    TempDir dir;
    const fs::path path = dir / "f.json";
    StoreFile f(kind, path);
    {
      StoreFaults faults;
      faults.fail(Call::Rename, path, EIO);
      EXPECT_FALSE(f.write("one"));
    }
    EXPECT_TRUE(f.write_failed()) << what;
    EXPECT_EQ(f.refuses(), guard) << what;
    EXPECT_EQ(f.refusal("f"), "f could not be written: Input/output error") << what;
    EXPECT_EQ(files_not_written(), std::vector<fs::path>{path}) << what;
    {
      StoreFaults faults;
      faults.fail(Call::Rename, path, EIO);
      write_again_due();
      EXPECT_EQ(faults.left(), guard ? 0 : 1) << what << ": a guard writes again, a record at its next save";
    }
    EXPECT_EQ(f.refuses(), guard) << what << ": still not landed";
    {
      WriteBehind run;
      f.write("two");
      EXPECT_TRUE(f.write_pending()) << what;
      EXPECT_EQ(f.refuses(), guard) << what << ": a failure stands until a write lands";
      write_again_due();  // nothing: a write is on its way
      f.write("three");
    }
    EXPECT_FALSE(f.write_pending()) << what;
    EXPECT_FALSE(f.write_failed()) << what;
    EXPECT_FALSE(f.refuses()) << what;
    EXPECT_EQ(read_file(path), "three") << what;
    EXPECT_TRUE(files_not_written().empty()) << what;
    // Once landed, the next write's stretch on its way refuses nothing.
    {
      WriteBehind run;
      f.write("four");
      EXPECT_TRUE(f.write_pending()) << what;
      EXPECT_FALSE(f.refuses()) << what;
    }
    EXPECT_EQ(read_file(path), "four") << what;
  }
  // Told once a stretch.
  TempDir dir;
  StoreFile g(Kind::Guard, dir / "g.json");
  {
    StoreFaults faults;
    faults.fail(Call::Rename, dir / "g.json", ENOSPC);
    g.write("x");
  }
  EXPECT_TRUE(g.refusal_untold());
  EXPECT_FALSE(g.refusal_untold());
  write_again_due();
  EXPECT_FALSE(g.refuses());
  EXPECT_EQ(read_file(dir / "g.json"), "x");
  EXPECT_FALSE(g.refusal_untold());
}

}  // namespace
}  // namespace korva_sf_lib::store
