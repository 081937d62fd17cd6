/*
 * Swaps the process-wide signal action and file-size limit on construction and restores both on
 * destruction.
 */
#include "testing/short_writes.h"

namespace korva_testing {

ShortWrites::ShortWrites(std::uintmax_t limit) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action_);
  ::getrlimit(RLIMIT_FSIZE, &old_limit_);
  struct rlimit lowered = old_limit_;
  // Only the soft limit drops, so the destructor may raise it again.
  lowered.rlim_cur = static_cast<rlim_t>(limit);
  ::setrlimit(RLIMIT_FSIZE, &lowered);
}

ShortWrites::~ShortWrites() {
  ::setrlimit(RLIMIT_FSIZE, &old_limit_);
  ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

}  // namespace korva_testing
