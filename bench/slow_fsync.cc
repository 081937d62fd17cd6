// A shim for the scale run, preloaded into the node (LD_PRELOAD): every fsync and fdatasync takes
// KORVA_SLOW_FSYNC_US microseconds longer, as on a busy disk, a hard disk or an SD card; with
// KORVA_SLOW_FSYNC_SERIAL=1 the delays are taken one at a time, as a disk that flushes one request at a
// time. With
// KORVA_IO_COUNTS naming a file of at least 16 bytes, it also counts the node's fsync and fdatasync calls
// and its renames into the file's first two 64-bit words (mapped shared), which the run reads as it goes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

useconds_t delay_us() {
  static const useconds_t us = [] {
    const char* v = std::getenv("KORVA_SLOW_FSYNC_US");
    return v == nullptr ? useconds_t{0} : static_cast<useconds_t>(std::strtoul(v, nullptr, 10));
  }();
  return us;
}

struct Counts {
  std::uint64_t syncs;
  std::uint64_t renames;
};

Counts* counts() {
  static Counts* const c = []() -> Counts* {
    const char* path = std::getenv("KORVA_IO_COUNTS");
    if (path == nullptr) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* m = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return m == MAP_FAILED ? nullptr : static_cast<Counts*>(m);
  }();
  return c;
}

// Waits the delay, one caller at a time when the disk flushes one request at a time.
void slow_down() {
  if (delay_us() == 0) return;
  static const bool serial = [] {
    const char* v = std::getenv("KORVA_SLOW_FSYNC_SERIAL");
    return v != nullptr && v[0] == '1';
  }();
  if (!serial) {
    usleep(delay_us());
    return;
  }
  static std::mutex disk;
  const std::lock_guard one_at_a_time(disk);
  usleep(delay_us());
}

void count(std::uint64_t Counts::*which) {
  if (Counts* c = counts()) __atomic_fetch_add(&(c->*which), 1, __ATOMIC_RELAXED);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  count(&Counts::syncs);
  slow_down();
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  count(&Counts::syncs);
  slow_down();
  return next(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  count(&Counts::renames);
  return next(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
  count(&Counts::renames);
  return next(from_dir, from, to_dir, to);
}
