// Every wait of a bot: a stretch of time that a stop request cuts short. Tests put in a waiter that
// moves a fake clock instead of sleeping.
#pragma once

#include <chrono>
#include <stop_token>

namespace korva_sf_lib::bot::module {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Waits `d` or until `stop` is requested; false when stop was requested.
  virtual bool wait_for(std::stop_token stop, std::chrono::nanoseconds d) = 0;
  // One step of a wait its caller measures on its own clock, with `left` of it to go: by default a second.
  // The real waiter sleeps through the rest at once (a stop request still ends it), so an idle bot wakes
  // once a pause instead of once a second.
  virtual bool wait_step(std::stop_token stop, std::chrono::nanoseconds left) {
    (void)left;
    return wait_for(stop, std::chrono::seconds(1));
  }
};

// The real one: a condition-variable wait that wakes on the stop request.
Waiter& system_waiter();

}  // namespace korva_sf_lib::bot::module
