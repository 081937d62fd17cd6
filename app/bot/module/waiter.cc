#include "app/bot/module/waiter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace korva_sf_lib::bot::module {
namespace {

constexpr std::chrono::nanoseconds kLongestStep = std::chrono::hours(24);

class SystemWaiter final : public Waiter {
 public:
  bool wait_for(std::stop_token stop, std::chrono::nanoseconds d) override {
    // The thread's own pair: a condition_variable_any allocates its inner mutex when built, and a bot
    // waits many times an hour. Only the stop request of this wait notifies it.
    thread_local std::mutex mu;
    thread_local std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }
  // At most a day a step: the clock's end of a far longer pause would not fit its time type.
  bool wait_step(std::stop_token stop, std::chrono::nanoseconds left) override {
    return wait_for(stop,
                    std::clamp<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(0), kLongestStep));
  }
};

}  // namespace

Waiter& system_waiter() {
  static SystemWaiter w;
  return w;
}

}  // namespace korva_sf_lib::bot::module
