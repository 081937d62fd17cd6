// A bot waiter for tests: each wait moves the fake clock by its length at once (or up to a stop request
// made by the hook) and is recorded.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/bot/module/waiter.h"
#include "testing/fake_clock.h"

namespace korva_testing {

class FakeWaiter final : public korva_sf_lib::bot::module::Waiter {
 public:
  explicit FakeWaiter(FakeClock& clock) : clock_(clock) {}

  bool wait_for(std::stop_token stop, std::chrono::nanoseconds d) override;

  // Called before each wait with its number (0-based) and length; a test may request a stop from it.
  void set_hook(std::function<void(std::size_t, std::chrono::nanoseconds)> hook);
  std::vector<std::chrono::nanoseconds> waits() const;
  void clear();

 private:
  FakeClock& clock_;
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> waits_;
  std::shared_ptr<std::function<void(std::size_t, std::chrono::nanoseconds)>> hook_;
};

}  // namespace korva_testing
