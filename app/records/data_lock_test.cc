/*
 * Exercises lock_data_dir against real file system objects, in two ways. One test puts a
 * non-regular "LOCK" in a new directory and compares the whole refusal text. The other forks, as
 * the file size limit and the ignored signal would otherwise stay with the test process, and the
 * child reports through its exit status.
 */
#include "app/records/data_lock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::node {
namespace {

namespace fs = std::filesystem;

// A "LOCK" that is not a regular file locks nothing: the start is refused with what it is.
TEST(DataLockTest, ALockThatIsNotARegularFileIsRefusedWithWhatItIs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a socket",
       [](const fs::path& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // Strictly less, so that at least one zero byte of the zeroed sun_path is left after the
         // copy to end the path.
         ASSERT_LT(at.native().size(), sizeof(addr.sun_path));
         std::memcpy(addr.sun_path, at.c_str(), at.native().size());
         // Binding is what creates the socket's file; it stays there after the descriptor is
         // closed.
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
         ::close(fd);
       }},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"a symbolic link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "elsewhere", at); }},
  };
  for (const Case& c : cases) {
    korva_testing::TempDir dir;
    const fs::path lock = dir / "LOCK";
    c.make(lock);
    const auto refused = lock_data_dir(dir.path());
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(*refused, "the data directory's lock " + lock.string() + " is not a regular file but " +
                            c.what + ": remove it");
  }
}

// A process id cut short (the disk took two bytes) is told as such, not with a stale system text.
TEST(DataLockTest, AShortWriteOfTheProcessIdSaysHowShort) {
  korva_testing::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ would kill the child at a write past the limit; ignored, write() returns
    // to the caller instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // For a process id of 1234 the text is 5 bytes: write() returns 2, which is no error and sets
    // no errno.
    const rlimit two{2, 2};
    if (::setrlimit(RLIMIT_FSIZE, &two) != 0) ::_exit(3);
    korva_testing::LogCapture log("warn");
    if (lock_data_dir(dir.path())) ::_exit(4);
    const std::string pid = std::to_string(::getpid()) + "\n";
    for (const auto& line : log.messages("korva_sf_lib::node"))
      if (line.ends_with(": only 2 of " + std::to_string(pid.size()) + " bytes written")) ::_exit(0);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace korva_sf_lib::node
