#include "core/base/append_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/wire.h"
#include "core/protocol/legacy_save.h"
#include "testing/fake_clock.h"
#include "testing/short_writes.h"
#include "testing/temp_dir.h"

namespace korva_sf_core::append_file {
namespace {

namespace fs = std::filesystem;
using korva_testing::read_file;
using korva_testing::ShortWrites;
using korva_testing::TempDir;

// Every appended file of the core: a record that a full disk cuts short goes again, so that the file keeps
// only whole records and the next record stands on a line of its own.
TEST(AppendFile, ARecordCutShortByAFullDiskIsTakenBack) {
  TempDir dir;
  korva_testing::FakeClock clock{korva_testing::utc_date(2024, 1, 1)};
  const std::string big(4000, 'x');
  struct Case {
    const char* what;
    fs::path file;
    std::function<void()> open;
    std::function<void(const std::string&)> append;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"wire journal", dir / "wire.jsonl",
       [&] { wire::set_up_for_testing(dir / "wire.jsonl", std::nullopt); },
       [](const std::string& line) { wire::append_entry(line); },
       [] { wire::set_up_for_testing(std::nullopt, std::nullopt); }},
      {"old-server map log", dir / "old-server-map.log",
       [&] { protocol::legacy_save::set_map_log_path(dir / "old-server-map.log"); },
       [&](const std::string& line) { protocol::legacy_save::append_map_log(line, clock); },
       [] { protocol::legacy_save::set_map_log_path(std::nullopt); }},
      {"any file", dir / "any.log", [] {},
       [&](const std::string& line) { (void)append_to(dir / "any.log", line + "\n"); }, [] {}},
  };
  for (const auto& c : cases) {
    c.open();
    c.append("first");
    const std::string before = read_file(c.file);
    {
      ShortWrites full(fs::file_size(c.file) + 100);
      c.append(big);
    }
    EXPECT_EQ(read_file(c.file), before) << c.what;
    c.append("after");
    const std::string text = read_file(c.file);
    EXPECT_TRUE(text.starts_with(before)) << c.what;
    EXPECT_EQ(text.find(big.substr(0, 50)), std::string::npos) << c.what;
    EXPECT_TRUE(text.ends_with("after\n")) << c.what;
    EXPECT_EQ(text.find('\n', before.size()), text.size() - 1) << c.what << ": one more line, whole";
    c.close();
  }
}

TEST(AppendFile, TheFailureIsAnswered) {
  TempDir dir;
  {
    ShortWrites full(10);
    EXPECT_EQ(append_to(dir / "a.log", "0123456789abcdef\n"), EFBIG);
  }
  EXPECT_EQ(read_file(dir / "a.log"), "");
  EXPECT_EQ(append_to(dir / "none" / "a.log", "x\n"), ENOENT);
  fs::create_symlink(dir / "a.log", dir / "link.log");
  EXPECT_EQ(append_to(dir / "link.log", "x\n", Links::Refuse), ELOOP);
  EXPECT_EQ(append_to(dir / "link.log", "x\n"), 0);
  EXPECT_EQ(read_file(dir / "a.log"), "x\n");
}

// A FIFO in the place of an appended file is no file of records: nothing waits on it (for a reader at the
// open, for room in its buffer at the write) and nothing is written to it.
TEST(AppendFile, AFifoIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir / "wire.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(append_to(fifo, "line\n"), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(append_to(fifo, "line\n"), EINVAL);
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

}  // namespace
}  // namespace korva_sf_core::append_file
