#include "app/records/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/records/store.h"
#include "core/base/log.h"

namespace korva_sf_lib::node {
namespace {

constexpr korva_sf_core::log::Target kLockLog("korva_sf_lib::node");

// The holder's process id as the file names it; 0 when it names none.
long pid_in(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? pid : 0;
}

// What a path that is not a regular file is, for the refusal.
std::string type_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "something else";
}

}  // namespace

std::optional<std::string> lock_data_dir(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "LOCK";
  if (!store::ensure_dir(dir)) {
    kLockLog.warn("The data directory {} could not be made: it is not locked", dir.string());
    return std::nullopt;
  }
  // A lock that is something else (a link, a directory, a FIFO, ...) locks nothing: a second node would
  // run beside this one. Refused as a lock held by another node is.
  auto not_a_lock = [&](const struct stat& st) {
    return "the data directory's lock " + path.string() + " is not a regular file but " + type_of(st) +
           ": remove it";
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_a_lock(st);
  // Held read-only, so that the lock keeps no file of the directory open for writing (which would keep
  // its file system from being remounted read-only), and never closed: the lock lives as long as the
  // process. Never blocking: whatever took the lock's place meanwhile is judged by its type below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_a_lock(st);
    kLockLog.warn("The data directory's lock {} could not be opened: {}", path.string(), std::strerror(err));
    return std::nullopt;
  }
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_a_lock(st);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // The holder's id, for the refusal of the next node; written once the lock is this process's.
    const std::string pid = std::to_string(::getpid()) + "\n";
    const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    const ssize_t n = out < 0 ? -1 : ::write(out, pid.data(), pid.size());
    const int err = errno;
    if (n != static_cast<ssize_t>(pid.size()))
      kLockLog.warn("The data directory's lock {} does not name this process: {}", path.string(),
                    n >= 0
                        ? "only " + std::to_string(n) + " of " + std::to_string(pid.size()) + " bytes written"
                        : std::string(std::strerror(err)));
    if (out >= 0) ::close(out);
    return std::nullopt;
  }
  const int err = errno;
  if (err != EWOULDBLOCK) {
    kLockLog.warn("The data directory's lock {} could not be taken: {}", path.string(), std::strerror(err));
    ::close(fd);
    return std::nullopt;
  }
  const long pid = pid_in(fd);
  ::close(fd);
  std::string text = "the data directory " + dir.string() + " is in use by another node";
  if (pid > 0) text += " (process " + std::to_string(pid) + ")";
  return text;
}

}  // namespace korva_sf_lib::node
