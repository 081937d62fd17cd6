/*
 * Routes C++ allocations through a guard that records huge and failed requests in a crash log. A
 * replaced operator new calls new_or_throw, which calls GuardedAlloc::alloc, which reaches the C
 * allocator and the reporter through the function pointers of an AllocBackend. A report builds its
 * text, stack trace included, and hands it to append_crash_record as one piece. Building that text
 * allocates too, so a per-thread flag stops a report from starting another. Memory comes from the
 * malloc family on both the plain and the aligned path, which is why the delete operators need
 * nothing but free.
 */
#include "app/platform/logging.h"

#include <execinfo.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/records/store.h"
#include "core/base/append_file.h"

namespace korva_sf_lib {
namespace logging {
namespace {

// Per thread, so that one thread's report does not silence another's.
thread_local bool t_reporting = false;
std::atomic<void (*)()> g_report_hook{nullptr};

}  // namespace

std::optional<std::filesystem::path> log_dir() {
  return store::data_path("logs");
}

std::string current_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  // Linux threads start with the name of the thread that made them, which for unnamed threads is the
  // program's own name.
  std::string inherited(program_invocation_short_name);
  // Linux keeps at most 15 characters of a thread name, so a longer program name has to be cut the
  // same way or it would never match an inherited one.
  if (inherited.size() > 15) inherited.resize(15);
  bool unnamed = name[0] == '\0' || inherited == name;
  // On Linux only the main thread's kernel id equals the process id. A main thread that was given
  // a name of its own still reports that name.
  bool is_main = ::syscall(SYS_gettid) == ::getpid();
  if (is_main) return unnamed ? "main" : name;
  return unnamed ? "<unnamed>" : name;
}

std::string local_stamp(korva_sf_core::clock::LocalTime at) {
  // The reading is taken as it is: it is already local, so no zone is applied to it again.
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays within 0 to 24 hours even before 1970.
  // Example: 90061 seconds is day 1 with 3661 seconds left, stamped "1970-01-02 01:01:01".
  const auto secs = floor<seconds>(at);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> tod(secs - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count());
}

std::string allocation_headline(korva_sf_core::clock::LocalTime at, const char* kind, std::size_t size,
                                const std::string& thread) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(at);
  // A GB here is 2^30 bytes: 536870912 prints as 0.5, and 600000000 is about 0.559 and prints as
  // 0.6.
  const double gb = static_cast<double>(size) / static_cast<double>(1ULL << 30);
  return fmt::format("[{}.{:03}] ALLOCATION {}: {} bytes ({:.1f} GB) on thread '{}'.", local_stamp(at),
                     (ms - floor<seconds>(ms)).count(), kind, size, gb, thread);
}

void report_allocation(const char* kind, std::size_t size) {
  if (t_reporting) return;
  // The flag is cleared by hand below, so no exception may leave the try block: one that did would
  // leave this thread unable to report again.
  t_reporting = true;
  try {
    write_allocation_report(kind, size);
  } catch (...) {
    // A report must never disturb the allocation it describes.
  }
  t_reporting = false;
}

void append_crash_record(std::string_view record) {
  auto dir = log_dir();
  if (!dir) return;
  store::ensure_dir(*dir);
  const std::filesystem::path path = *dir / "crashes.log";
  // Calls that take C strings stop at the first NUL, so such a path would name a different file.
  if (path.native().find('\0') != std::string::npos) return;
  // Silent: a record that does not land has nowhere else to go.
  korva_sf_core::append_file::append_to(path, record, korva_sf_core::append_file::Links::Refuse);
}

void write_allocation_report(const char* kind, std::size_t size) {
  // The hook is loaded once into a local, so it cannot turn null between the test and the call.
  if (auto hook = g_report_hook.load()) hook();
  std::string text =
      allocation_headline(korva_sf_core::clock::system_clock().local(), kind, size, current_thread_name());
  text +=
      "\nA number this large did not come from this program's own arithmetic. It came from a response, a file or a cast, and was believed.\n";
  // At most 64 frames are kept, starting from the innermost; a deeper stack loses its outermost
  // callers.
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // The record goes in one append, so that a full disk leaves none of it rather than half.
  if (char** symbols = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i)
      text.append(symbols[i]).push_back('\n');
    // backtrace_symbols returns the array and its strings as one malloc block, so a single free
    // releases them all. When it returns null, the record goes out without a trace.
    std::free(symbols);
  }
  text += "\n\n";
  append_crash_record(text);
}

void forbid_core_files() {
  const struct rlimit none {};
  (void)::setrlimit(RLIMIT_CORE, &none);
}

void set_report_hook_for_tests(void (*hook)()) {
  g_report_hook.store(hook);
}

}  // namespace logging

namespace {

// posix_memalign reports failure by its return code, not through the pointer, so the code is
// turned into null here. It accepts only powers of two that are multiples of the pointer size; the
// callers raise smaller alignments to 8.
void* sys_aligned(std::size_t alignment, std::size_t size) {
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

// malloc is trusted for alignments up to 16, and only when the block is at least as large as the
// alignment. So 64 bytes at 16 go to malloc, while 64 at 32 and 8 at 16 take the aligned path.
bool needs_aligned(std::size_t align, std::size_t size) {
  return align > 16 || align > size;
}

}  // namespace

// The table is a compile-time constant, so it is ready for allocations made by static initialisers
// before main.
const AllocBackend& system_backend() {
  static constexpr AllocBackend backend{&std::malloc, &sys_aligned, &std::realloc,
                                        &std::calloc, &std::free,   &logging::report_allocation};
  return backend;
}

void* GuardedAlloc::alloc(std::size_t size, std::size_t align, const AllocBackend& b) {
  // Reported before the attempt, so a huge request that also fails leaves two records, "requested"
  // and then "refused".
  if (size >= logging::kReportThreshold) b.report("requested", size);
  void* p = needs_aligned(align, size) ? b.aligned(align < 8 ? 8 : align, size) : b.malloc(size);
  if (p == nullptr) b.report("refused", size);
  return p;
}

void* GuardedAlloc::realloc(void* old, std::size_t old_size, std::size_t align, std::size_t new_size,
                            const AllocBackend& b) {
  if (new_size >= logging::kReportThreshold) b.report("regrown to", new_size);
  void* p = nullptr;
  if (needs_aligned(align, new_size)) {
    // realloc does not promise to keep such an alignment, so the block is moved by hand: growing
    // 16 bytes to 128 copies 16, shrinking 128 to 32 copies 32. The old block is freed only once
    // the new one exists.
    p = b.aligned(align < 8 ? 8 : align, new_size);
    if (p != nullptr) {
      std::memcpy(p, old, old_size < new_size ? old_size : new_size);
      b.free(old);
    }
  } else {
    p = b.realloc(old, new_size);
  }
  if (p == nullptr) b.report("refused (regrow)", new_size);
  return p;
}

void* GuardedAlloc::alloc_zeroed(std::size_t size, std::size_t align, const AllocBackend& b) {
  if (size >= logging::kReportThreshold) b.report("requested (zeroed)", size);
  void* p = nullptr;
  if (needs_aligned(align, size)) {
    p = b.aligned(align < 8 ? 8 : align, size);
    // posix_memalign leaves the memory uninitialised, unlike calloc below, so it is cleared here.
    if (p != nullptr) std::memset(p, 0, size);
  } else {
    p = b.calloc(size, 1);
  }
  if (p == nullptr) b.report("refused (zeroed)", size);
  return p;
}

}  // namespace korva_sf_lib

// The replaced C++ allocation functions. Plain new asks for alignment 1: malloc already aligns for every
// fundamental type, so only over-aligned types take posix_memalign.
namespace {

void* new_or_throw(std::size_t size, std::size_t align) {
  // new must return a non-null pointer even for size 0, whereas malloc(0) may return null, which
  // the loop would take for a failure.
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = korva_sf_lib::GuardedAlloc::alloc(size, align)) return p;
    // The standard new-handler protocol: the handler may free memory, install another handler or
    // throw, and the request is then tried again. Each failed round reports "refused" once more.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The new-handler still runs here; bad_alloc, or whatever else the handler throws, becomes null.
void* new_nothrow(std::size_t size, std::size_t align) noexcept {
  try {
    return new_or_throw(size, align);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  return new_or_throw(size, 1);
}
void* operator new[](std::size_t size) {
  return new_or_throw(size, 1);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return new_nothrow(size, 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return new_nothrow(size, 1);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return new_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return new_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return new_nothrow(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return new_nothrow(size, static_cast<std::size_t>(align));
}

// free accepts memory from both malloc and posix_memalign and ignores null, so the size and
// alignment given to the other delete forms can go unused.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
