#include "core/base/append_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korva_sf_core::append_file {

bool append_lines(int fd, std::string_view lines) {
  std::string joined;
  struct stat st {};
  char last = '\n';
  if (!lines.empty() && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
      ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    joined.reserve(lines.size() + 1);
    joined.push_back('\n');
    joined.append(lines);
    lines = joined;
  }
  while (!lines.empty()) {
    ssize_t n = ::write(fd, lines.data(), lines.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    lines.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace korva_sf_core::append_file
