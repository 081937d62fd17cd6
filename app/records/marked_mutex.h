// A mutex that remembers, for good, that an exception left a section it guarded. The stores whose
// rules say what happens after such a failure (a table left behind by a holder that threw) ask
// `broken()` instead of trusting the table.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace korva_sf_lib {

class MarkedMutex {
 public:
  class Guard {
   public:
    explicit Guard(MarkedMutex& m) : m_(m), lock_(m.mu_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) m_.broken_.store(true);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    MarkedMutex& m_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
  };

  bool broken() const { return broken_.load(); }
  // For tests and for the stores' own resets.
  void reset() { broken_.store(false); }

 private:
  std::mutex mu_;
  std::atomic<bool> broken_{false};
};

}  // namespace korva_sf_lib
