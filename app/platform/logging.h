// The allocation guard and the crash log. Every C++ allocation of the program goes through GuardedAlloc
// (the replaced operator new/delete live in logging.cc); requests of 512 MiB or more and requests that fail
// are written to "crashes.log" in the data directory's "logs" directory with the thread, the size and a
// stack trace, because such a number almost always came from outside input that was believed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_lib {

namespace logging {

inline constexpr std::size_t kReportThreshold = 536'870'912;  // 512 MiB

// "logs" under the data directory; none without a configuration directory. Creates nothing.
std::optional<std::filesystem::path> log_dir();

// The guard: writes one record unless this thread is already writing one (whatever the report itself
// allocates is therefore never reported).
void report_allocation(const char* kind, std::size_t size);
// Writes one record to the crash log; every failure is silent.
void write_allocation_report(const char* kind, std::size_t size);
// The crash log's one writer: appends a whole record (the directory made first); every failure is silent.
// Its appends take one turn, so that one cut back after a failure never takes another's record.
void append_crash_record(std::string_view record);

// A local wall-clock reading as the diagnostic logs stamp their lines: "2026-12-17 18:21:05".
std::string local_stamp(korva_sf_core::clock::LocalTime at);

// The record's first line, without its line feed.
std::string allocation_headline(korva_sf_core::clock::LocalTime at, const char* kind, std::size_t size,
                                const std::string& thread);
// The current thread's name: "main" for the unnamed main thread, "<unnamed>" for other unnamed threads.
std::string current_thread_name();

// Sets the core-file limit to 0 (soft and hard, so that nothing started later lifts it): a core file of a
// crashed node would hold its accounts' passwords and session ids. Called first at start. The process stays
// dumpable, so /proc/<pid>/io and /proc/<pid>/fd stay readable to its owner.
void forbid_core_files();

// Test seam: runs inside write_allocation_report, before the record is written.
void set_report_hook_for_tests(void (*hook)());

}  // namespace logging

// The C library's allocator behind the guard; tests substitute one that fails on demand.
struct AllocBackend {
  void* (*malloc)(std::size_t size);
  void* (*aligned)(std::size_t alignment, std::size_t size);  // posix_memalign
  void* (*realloc)(void* p, std::size_t size);
  void* (*calloc)(std::size_t n, std::size_t size);
  void (*free)(void* p);
  void (*report)(const char* kind, std::size_t size);
};

const AllocBackend& system_backend();

class GuardedAlloc {
 public:
  static void* alloc(std::size_t size, std::size_t align, const AllocBackend& b = system_backend());
  // On failure the old memory stays valid.
  static void* realloc(void* p, std::size_t old_size, std::size_t align, std::size_t new_size,
                       const AllocBackend& b = system_backend());
  static void* alloc_zeroed(std::size_t size, std::size_t align, const AllocBackend& b = system_backend());
  static void release(void* p, const AllocBackend& b = system_backend()) { b.free(p); }
};

}  // namespace korva_sf_lib
