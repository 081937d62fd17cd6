// A shim for black-box tests, preloaded into the node (LD_PRELOAD): while the file named by
// KORVA_TEST_READ_FAULT_WHILE exists, every open for reading of a file whose name ends with
// KORVA_TEST_READ_FAULT_NAME fails with the error number in KORVA_TEST_READ_FAULT_ERRNO (EIO when unset), as
// a disk that cannot be read now would. A test removes the switch file to let the reads through again.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The error number to fail this open with; 0 to let it through.
int fault_for(const char* path, int flags) {
  if (path == nullptr || (flags & O_ACCMODE) != O_RDONLY || (flags & O_DIRECTORY) != 0) return 0;
  const char* name = getenv("KORVA_TEST_READ_FAULT_NAME");
  const char* on = getenv("KORVA_TEST_READ_FAULT_WHILE");
  if (name == nullptr || on == nullptr || name[0] == '\0') return 0;
  const size_t n = strlen(name), p = strlen(path);
  if (p < n || strcmp(path + p - n, name) != 0) return 0;
  struct stat st {};
  if (stat(on, &st) != 0) return 0;
  const char* err = getenv("KORVA_TEST_READ_FAULT_ERRNO");
  const int e = err != nullptr ? atoi(err) : 0;
  return e > 0 ? e : EIO;
}

template <class Fn>
Fn next(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

int mode_of(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(ap, int) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int mode = mode_of(flags, ap);
  va_end(ap);
  if (int e = fault_for(path, flags)) {
    errno = e;
    return -1;
  }
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int mode = mode_of(flags, ap);
  va_end(ap);
  if (int e = fault_for(path, flags)) {
    errno = e;
    return -1;
  }
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const int mode = mode_of(flags, ap);
  va_end(ap);
  if (int e = fault_for(path, flags)) {
    errno = e;
    return -1;
  }
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

}  // extern "C"
