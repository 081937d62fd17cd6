/*
 * Tests the allocation guard at two levels. The guard's decisions run against Fake, whose
 * functions log their calls and hand out one static buffer, so requests of many megabytes cost
 * nothing. The crash log tests call the real reporter instead, with XDG_CONFIG_HOME pointing at a
 * temporary directory, and read the file back. Fake's state is static because AllocBackend holds
 * plain function pointers with no context argument, so a test has to call reset before it looks at
 * the recorded calls or reports.
 */
#include "app/platform/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "testing/short_writes.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib {
namespace {

using korva_testing::TempDir;
using ::testing::HasSubstr;

// A backend that records what it is asked and fails above a size (or always), never touching real memory
// for huge requests.
struct Fake {
  static inline std::vector<std::string> reports;
  // Requests of this size or more fail: 0 fails them all, and the largest size_t stands for no
  // failure.
  static inline std::size_t fail_from = static_cast<std::size_t>(-1);
  static inline std::vector<std::string> calls;
  // Every successful request returns this same buffer, so a test may only let the guard write or
  // copy what fits in 256 bytes.
  alignas(64) static inline unsigned char big[256];

  static void* give(std::size_t size, const char* what) {
    calls.push_back(what);
    if (size >= fail_from) return nullptr;
    return big;
  }
  static void* malloc(std::size_t size) { return give(size, "malloc"); }
  static void* aligned(std::size_t a, std::size_t size) {
    // Alignment 8 gets a name of its own, so that a test can see the guard raise a smaller
    // alignment to 8.
    return give(size, a == 8 ? "aligned8" : "aligned");
  }
  static void* realloc(void*, std::size_t size) { return give(size, "realloc"); }
  static void* calloc(std::size_t, std::size_t size) { return give(size, "calloc"); }
  static void free(void*) { calls.push_back("free"); }
  static void report(const char* kind, std::size_t size) {
    reports.push_back(std::string(kind) + " " + std::to_string(size));
  }
  static constexpr AllocBackend backend{&malloc, &aligned, &realloc, &calloc, &free, &report};
  static void reset(std::size_t fail = static_cast<std::size_t>(-1)) {
    reports.clear();
    calls.clear();
    fail_from = fail;
  }
};

TEST(AllocationGuardTest, ReportsHugeAndFailedRequests) {
  struct Case {
    const char* name;
    std::size_t fail_from;
    std::function<void*()> call;
    std::vector<std::string> want;
  };
  // The cases sit on both sides of the threshold: T itself is reported and T - 1 is not. A failing
  // request of 3 * T, 1610612736 bytes, is reported twice, before the attempt and after it.
  const std::size_t T = logging::kReportThreshold;
  std::vector<Case> cases = {
      {"threshold",
       static_cast<std::size_t>(-1),
       [&] { return GuardedAlloc::alloc(T, 1, Fake::backend); },
       {"requested 536870912"}},
      {"below",
       static_cast<std::size_t>(-1),
       [&] { return GuardedAlloc::alloc(T - 1, 1, Fake::backend); },
       {}},
      {"small failure", 0, [&] { return GuardedAlloc::alloc(64, 1, Fake::backend); }, {"refused 64"}},
      {"huge failure",
       T,
       [&] { return GuardedAlloc::alloc(T * 3, 1, Fake::backend); },
       {"requested 1610612736", "refused 1610612736"}},
      {"regrow",
       static_cast<std::size_t>(-1),
       [&] { return GuardedAlloc::realloc(Fake::big, 8, 1, 600000000, Fake::backend); },
       {"regrown to 600000000"}},
      {"regrow failure",
       0,
       [&] { return GuardedAlloc::realloc(Fake::big, 8, 1, 100, Fake::backend); },
       {"refused (regrow) 100"}},
      {"zeroed",
       static_cast<std::size_t>(-1),
       [&] { return GuardedAlloc::alloc_zeroed(T, 1, Fake::backend); },
       {"requested (zeroed) 536870912"}},
      {"zeroed failure",
       0,
       [&] { return GuardedAlloc::alloc_zeroed(10, 1, Fake::backend); },
       {"refused (zeroed) 10"}},
  };
  for (auto& c : cases) {
    Fake::reset(c.fail_from);
    void* p = c.call();
    // The expected result follows from the limit: a case that sets one asks for at least that much
    // and must get null, the others must get memory.
    EXPECT_EQ(p == nullptr, c.fail_from != static_cast<std::size_t>(-1)) << c.name;
    EXPECT_EQ(Fake::reports, c.want) << c.name;
  }
}

TEST(AllocationGuardTest, ChoosesTheAlignedAllocatorByAlignmentAndSize) {
  struct Case {
    std::size_t size, align;
    const char* want;
  } cases[] = {
      {64, 16, "malloc"}, {64, 32, "aligned"}, {8, 16, "aligned"}, {4, 4, "malloc"}, {2, 4, "aligned8"}};
  // At 16 the size decides: 64 bytes go to malloc, 8 bytes do not. An alignment equal to the size,
  // 4 and 4, still goes to malloc, and 2 bytes at 4 are asked for at 8. Comparing the whole call
  // list also shows that nothing else was called.
  for (const auto& c : cases) {
    Fake::reset();
    GuardedAlloc::alloc(c.size, c.align, Fake::backend);
    EXPECT_EQ(Fake::calls, std::vector<std::string>{c.want}) << c.size << "/" << c.align;
  }
  Fake::reset();
  GuardedAlloc::alloc_zeroed(64, 16, Fake::backend);
  EXPECT_EQ(Fake::calls, std::vector<std::string>{"calloc"});
  // An over-aligned resize moves the memory and frees the old block.
  Fake::reset();
  GuardedAlloc::realloc(Fake::big, 16, 64, 128, Fake::backend);
  EXPECT_EQ(Fake::calls, (std::vector<std::string>{"aligned", "free"}));
}

TEST(AllocationGuardTest, HeadlineFormat) {
  using namespace std::chrono;
  // The local time is built from a bare duration, so the machine's time zone has no part in the
  // result. The 456 microseconds are below the stamp's resolution and drop out.
  korva_sf_core::clock::LocalTime at(sys_days(2026y / 12 / 13).time_since_epoch() + 23h + 20min + 24s +
                                     123ms + 456us);
  EXPECT_EQ(logging::allocation_headline(at, "requested", 536870912, "main"),
            "[2026-12-13 23:20:24.123] ALLOCATION requested: 536870912 bytes (0.5 GB) on thread 'main'.");
  EXPECT_THAT(logging::allocation_headline(at, "refused", 1610612736, "w"), HasSubstr("(1.5 GB)"));
  EXPECT_THAT(logging::allocation_headline(at, "regrown to", 600000000, "w"), HasSubstr("(0.6 GB)"));
}

TEST(CrashLogTest, RecordsGoToTheLogsDirectory) {
  TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  // Called directly, the reporter applies no threshold; that test belongs to GuardedAlloc. So the
  // 64-byte failure below is recorded as well.
  logging::report_allocation("requested", 536870912);
  logging::report_allocation("refused", 64);
  std::string log = tmp.read("korva-sf/logs/crashes.log");
  EXPECT_THAT(
      log,
      HasSubstr(
          "] ALLOCATION requested: 536870912 bytes (0.5 GB) on thread 'main'.\nA number this large did not come from this program's own arithmetic. It came from a response, a file or a cast, and was believed.\n"));
  EXPECT_THAT(log, HasSubstr("ALLOCATION refused: 64 bytes (0.0 GB) on thread 'main'."));
  // A record ends with an empty line and starts with its stamp's bracket, which keeps neighbouring
  // records apart.
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
  EXPECT_EQ(log.front(), '[');
}

// A full disk that takes part of a record takes none of it: the log keeps whole records only, and the next
// one starts on a line of its own.
TEST(CrashLogTest, ARecordCutShortByAFullDiskIsTakenBack) {
  TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  logging::report_allocation("requested", 536870912);
  const std::string before = tmp.read("korva-sf/logs/crashes.log");
  {
    // The bound lies 40 bytes past the present log, inside the new headline: the stamp and its
    // space take 26 characters, and "ALLOCATION refused: 64 bytes" takes 28 more. The block ends
    // the restriction before the next report.
    korva_testing::ShortWrites full(before.size() + 40);
    logging::report_allocation("refused", 64);
  }
  EXPECT_EQ(tmp.read("korva-sf/logs/crashes.log"), before);
  // A size of 65 tells this record from the lost one of 64.
  logging::report_allocation("refused", 65);
  const std::string after = tmp.read("korva-sf/logs/crashes.log");
  ASSERT_TRUE(after.starts_with(before));
  // A leftover piece of the lost record would stand here in front of the bracket.
  EXPECT_TRUE(after.substr(before.size()).starts_with("[")) << after.substr(before.size());
  EXPECT_THAT(after, HasSubstr("ALLOCATION refused: 65 bytes"));
  EXPECT_THAT(after, ::testing::Not(HasSubstr("ALLOCATION refused: 64 bytes")));
  EXPECT_EQ(after.substr(after.size() - 2), "\n\n");
}

TEST(CrashLogTest, ThreadNames) {
  TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  std::thread([] {
    // The name is set by the thread itself before it reports, and at 10 characters it is within
    // the limit of 15.
    pthread_setname_np(pthread_self(), "bot-worker");
    logging::report_allocation("requested", 600000000);
  }).join();
  // This thread sets no name and so carries the one inherited from the program, which has to be
  // recognised as no name.
  std::thread([] { logging::report_allocation("refused", 1); }).join();
  std::string log = tmp.read("korva-sf/logs/crashes.log");
  EXPECT_THAT(log, HasSubstr("on thread 'bot-worker'."));
  EXPECT_THAT(log, HasSubstr("on thread '<unnamed>'."));
  EXPECT_EQ(logging::current_thread_name(), "main");
}

TEST(CrashLogTest, AReportDoesNotReportItsOwnAllocations) {
  TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  // Static because the hook is a plain function pointer, so its lambda cannot capture anything.
  static int nested = 0;
  logging::set_report_hook_for_tests([] {
    ++nested;
    // Runs while the outer report holds the thread's flag, so it must return at once. Otherwise it
    // would call the hook again without end, and its 2^40 bytes, 1099511627776, would show up in
    // the log.
    logging::report_allocation("requested", 1ULL << 40);
  });
  logging::report_allocation("refused", 7);
  // The hook is global to the process and would otherwise run in later tests too.
  logging::set_report_hook_for_tests(nullptr);
  EXPECT_EQ(nested, 1);
  std::string log = tmp.read("korva-sf/logs/crashes.log");
  EXPECT_THAT(log, HasSubstr("refused: 7 bytes"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("1099511627776")));
}

TEST(CrashLogTest, AnUnusableLogDirectoryLosesTheRecordButNotTheAllocation) {
  ::setenv("XDG_CONFIG_HOME", "/proc/self/no-such-dir", 1);
  // No directory can be created under /proc/self, so the record has nowhere to go; the call passes
  // by returning without an exception.
  logging::report_allocation("refused", 1);
  Fake::reset();
  EXPECT_NE(GuardedAlloc::alloc(logging::kReportThreshold, 1, Fake::backend), nullptr);
}

TEST(CrashLogTest, ReplacedOperatorNewStillServesEveryForm) {
  auto* a = new int(5);
  auto* b = new int[10]();
  struct alignas(128) Wide {
    char c[3];
  };
  // Wide's size is padded to 128, and its alignment is above the default for new, so the compiler
  // picks the align_val_t forms of new and delete. The plain, array and nothrow forms around it
  // take the real backend too.
  auto* w = new Wide;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 128, 0u);
  auto* n = new (std::nothrow) char[16];
  EXPECT_NE(n, nullptr);
  delete a;
  delete[] b;
  delete w;
  delete[] n;
}

}  // namespace
}  // namespace korva_sf_lib
