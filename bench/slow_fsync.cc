// A shim for the scale run, preloaded into the node (LD_PRELOAD): every fsync and fdatasync takes
// KORVA_SLOW_FSYNC_US microseconds longer, as on a busy disk, a hard disk or an SD card.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace {

useconds_t delay_us() {
  static const useconds_t us = [] {
    const char* v = std::getenv("KORVA_SLOW_FSYNC_US");
    return v == nullptr ? useconds_t{0} : static_cast<useconds_t>(std::strtoul(v, nullptr, 10));
  }();
  return us;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  if (delay_us() > 0) usleep(delay_us());
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  if (delay_us() > 0) usleep(delay_us());
  return next(fd);
}
