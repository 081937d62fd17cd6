#include "core/base/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korva_sf_core::append_file {

// Made on first use and kept for the process (the appended files are few).
std::mutex& turn_of(const std::filesystem::path& file) {
  static std::mutex mu;
  static auto& turns = *new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard lock(mu);
  auto& turn = turns[file.string()];
  if (!turn) turn = std::make_unique<std::mutex>();
  return *turn;
}

bool append_lines(int fd, std::string_view lines) {
  std::string joined;
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char last = '\n';
  if (!lines.empty() && sized && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    joined.reserve(lines.size() + 1);
    joined.push_back('\n');
    joined.append(lines);
    lines = joined;
  }
  while (!lines.empty()) {
    ssize_t n = ::write(fd, lines.data(), lines.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // What the disk took of the record goes again, so that the next one does not start inside it.
      if (sized) (void)!::ftruncate(fd, st.st_size);
      errno = err;
      return false;
    }
    lines.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int append_to(const std::filesystem::path& file, std::string_view lines, Links links) {
  std::mutex& turn = turn_of(file);
  std::lock_guard lock(turn);
  // Not blocking: a FIFO at the path would wait for a reader here, and later for room in its buffer.
  const int flags =
      O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  // Only a regular file holds records.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  int err = append_lines(fd, lines) ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace korva_sf_core::append_file
