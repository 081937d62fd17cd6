/*
 * Locates the per-user data directory and reads, replaces, appends to or sets aside files in it
 * through POSIX calls. data_dir only computes a path; write_atomic creates missing directories
 * through ensure_dir, while append expects the parent to exist. A replacement goes through a
 * temporary file, flush, close and rename in that order, and a process-wide mutex covers these
 * steps.
 */
#include "app/store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace korva_sf_lib::store {
namespace {

namespace fs = std::filesystem;

std::atomic<WriteHook> g_write_hook{nullptr};
// One writer at a time per process: the temporary name is fixed per target.
std::mutex g_write_mu;

// An absolute XDG_CONFIG_HOME wins and a relative one is ignored. Otherwise the base is HOME, or
// the user's passwd entry when HOME is unset or empty: HOME=/home/a gives /home/a/.config.
std::optional<fs::path> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else {
    // found->pw_dir points into this buffer, so the path is copied to home before the block ends.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0')
      home = found->pw_dir;
  }
  if (home.empty()) return std::nullopt;
  return fs::path(home) / ".config";
}

// write may take fewer bytes than offered, so the loop drops what was written and offers the rest.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<fs::path> data_dir() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "korva-sf";
}

std::optional<std::string> character_file_name(std::string_view server_url, std::string_view character,
                                               std::string_view suffix) {
  if (character == "." || character == ".." || character.find('/') != std::string_view::npos ||
      character.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string name(server_url);
  for (char& c : name)
    if (c == '/' || c == ':' || c == '.') c = '_';
  if (name.find('\0') != std::string::npos) return std::nullopt;
  name += '_';
  name += character;
  name += suffix;
  return name;
}

bool ensure_dir(const fs::path& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The result is ignored because the mkdir below fails if the parent is still missing.
  if (dir.has_parent_path() && dir.parent_path() != dir) ensure_dir(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // EEXIST means something appeared after the stat above; it counts only if it is a directory.
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ReadResult read_file(const fs::path& path) {
  ReadResult r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    r.status = errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
    return r;
  }
  struct stat st {};
  // Checking the open descriptor, not the path, ties the check to the file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.status = ReadStatus::Unreadable;
    return r;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      // A failed read hands back no partial content.
      r.bytes.clear();
      r.status = ReadStatus::Unreadable;
      return r;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  r.status = ReadStatus::Ok;
  return r;
}

bool write_atomic(const fs::path& path, std::string_view bytes) {
  if (path.filename().empty()) return false;
  ensure_dir(path.parent_path());
  fs::path temp = path;
  temp += ".tmp";
  std::lock_guard lock(g_write_mu);
  ::unlink(temp.c_str());
  // O_EXCL requires a fresh file, which is why a leftover temporary is unlinked first.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  // close stands on the left so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok) {
    if (WriteHook hook = g_write_hook.load()) hook(temp);
    ok = ::rename(temp.c_str(), path.c_str()) == 0;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  if (int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // A failed directory flush does not change the result, since the target is already replaced.
  return true;
}

bool move_aside(const fs::path& path) {
  fs::path bad = path;
  bad += ".bad";
  return ::rename(path.c_str(), bad.c_str()) == 0;
}

bool append(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  return ::close(fd) == 0 && ok;
}

void set_write_hook_for_tests(WriteHook hook) {
  g_write_hook.store(hook);
}

}  // namespace korva_sf_lib::store
