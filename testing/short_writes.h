// Short writes as a full disk makes them, for tests of appended files: while one is alive, no regular
// file of this process grows past `limit` bytes (RLIMIT_FSIZE). A write that crosses the limit writes
// what fits, and the next one fails with EFBIG; SIGXFSZ, which would end the process, is ignored meanwhile.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace korva_testing {

class ShortWrites {
 public:
  explicit ShortWrites(std::uintmax_t limit);
  ~ShortWrites();
  ShortWrites(const ShortWrites&) = delete;
  ShortWrites& operator=(const ShortWrites&) = delete;

 private:
  struct rlimit old_limit_ {};
  struct sigaction old_action_ {};
};

}  // namespace korva_testing
