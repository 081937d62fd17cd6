// Tests only: failures injected into the store's system calls on chosen files, through the store's call seam.
// Each planned failure hits the next calls of its kind on its file, a given number of times; the hook is
// removed when the object goes. And a slow disk: chosen calls that wait in the seam until the test lets them
// go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/records/store.h"

namespace korva_sf_lib::store {

class StoreFaults {
 public:
  StoreFaults() { set_call_fault_hook_for_tests(&StoreFaults::hook); }
  ~StoreFaults() {
    set_call_fault_hook_for_tests(nullptr);
    std::lock_guard lock(mu());
    plans().clear();
  }
  StoreFaults(const StoreFaults&) = delete;
  StoreFaults& operator=(const StoreFaults&) = delete;

  // The next `times` calls of `call` on `file` (as the seam names it) fail with `err`.
  void fail(Call call, const std::filesystem::path& file, int err, int times = 1) {
    std::lock_guard lock(mu());
    plans().push_back({call, file, err, times});
  }
  // How many planned failures have not happened yet.
  int left() const {
    std::lock_guard lock(mu());
    int n = 0;
    for (const auto& p : plans())
      n += p.times;
    return n;
  }

 private:
  struct Plan {
    Call call;
    std::filesystem::path file;
    int err;
    int times;
  };
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<Plan>& plans() {
    static std::vector<Plan> p;
    return p;
  }
  static int hook(Call call, const std::filesystem::path& target) {
    std::lock_guard lock(mu());
    for (auto& p : plans())
      if (p.times > 0 && p.call == call && p.file == target) {
        --p.times;
        return p.err;
      }
    return 0;
  }
};

// A slow disk: each planned call (the n-th call of its kind on its file, as the seam names it) waits in the
// seam until the test releases it, so that the test can look at what other threads do meanwhile. A wait ends
// by itself after `kLongest`, so a fault shows as a failed expectation rather than a hung test. Not together
// with StoreFaults: both are the one seam.
class HeldCalls {
 public:
  static constexpr std::chrono::seconds kLongest{10};

  HeldCalls() { set_call_fault_hook_for_tests(&HeldCalls::hook); }
  ~HeldCalls() {
    {
      std::lock_guard lock(mu());
      for (auto& p : plans())
        p.released = true;
    }
    cv().notify_all();
    set_call_fault_hook_for_tests(nullptr);
    std::unique_lock lock(mu());
    cv().wait(lock, [] { return inside() == 0; });
    plans().clear();
  }
  HeldCalls(const HeldCalls&) = delete;
  HeldCalls& operator=(const HeldCalls&) = delete;

  // Plans a held call; gives its number for the calls below.
  std::size_t hold(Call call, const std::filesystem::path& file, int nth = 1) {
    std::lock_guard lock(mu());
    plans().push_back({call, file, nth});
    return plans().size() - 1;
  }
  // True once the planned call waits in the seam (false when it did not come within `within`).
  bool wait_held(std::size_t plan, std::chrono::milliseconds within = kLongest) {
    std::unique_lock lock(mu());
    return cv().wait_for(lock, within, [&] { return plans()[plan].waiting; });
  }
  void release(std::size_t plan) {
    {
      std::lock_guard lock(mu());
      plans()[plan].released = true;
    }
    cv().notify_all();
  }

 private:
  struct Plan {
    Call call;
    std::filesystem::path file;
    int nth;
    int seen = 0;
    bool waiting = false;
    bool released = false;
  };
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  // A deque: a plan added while another call waits leaves the waiting one's element in place.
  static std::deque<Plan>& plans() {
    static std::deque<Plan> p;
    return p;
  }
  // Calls waiting in the hook, which the destructor lets finish before the plans go.
  static int& inside() {
    static int n = 0;
    return n;
  }
  static int hook(Call call, const std::filesystem::path& target) {
    std::unique_lock lock(mu());
    for (auto& p : plans()) {
      if (p.call != call || p.file != target || ++p.seen != p.nth) continue;
      p.waiting = true;
      ++inside();
      cv().notify_all();
      cv().wait_for(lock, kLongest, [&] { return p.released; });
      --inside();
      cv().notify_all();
    }
    return 0;
  }
};

// A thread that never gets to flush (a bot the stop gave up inside a module run): it makes `writes` inside a
// write-behind scope, then waits in it, its writes held back, until `let_go` (at the latest when it goes).
class StuckScope {
 public:
  explicit StuckScope(std::function<void()> writes)
      : thread_([this, writes = std::move(writes)] {
          WriteBehind run;
          writes();
          std::unique_lock lock(mu_);
          held_ = true;
          cv_.notify_all();
          cv_.wait(lock, [this] { return go_on_; });
        }) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return held_; });
  }
  ~StuckScope() { let_go(); }
  StuckScope(const StuckScope&) = delete;
  StuckScope& operator=(const StuckScope&) = delete;
  // Its scope flushes and the thread ends.
  void let_go() {
    {
      std::lock_guard lock(mu_);
      go_on_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false, go_on_ = false;
  std::thread thread_;
};

}  // namespace korva_sf_lib::store
