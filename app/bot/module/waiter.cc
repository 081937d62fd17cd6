#include "app/bot/module/waiter.h"

#include <condition_variable>
#include <mutex>

namespace korva_sf_lib::bot::engine {
namespace {

class SystemWaiter final : public Waiter {
 public:
  bool wait_for(std::stop_token stop, std::chrono::nanoseconds d) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Waiter& system_waiter() {
  static SystemWaiter w;
  return w;
}

}  // namespace korva_sf_lib::bot::engine
