/*
 * Stands in for real waiting: a wait is recorded, shown to the hook and then added to the fake
 * clock without sleeping. The mutex guards the list and the hook pointer, not the hook's run.
 */
#include "testing/fake_waiter.h"

namespace korva_testing {

bool FakeWaiter::wait_for(std::stop_token stop, std::chrono::nanoseconds d) {
  // One hook object for every call, so that a hook may keep its own count.
  std::shared_ptr<std::function<void(std::size_t, std::chrono::nanoseconds)>> hook;
  std::size_t n = 0;
  {
    std::lock_guard lock(mu_);
    n = waits_.size();
    waits_.push_back(d);
    hook = hook_;
  }
  // Called without the lock, so the hook may itself use waits(), clear() or set_hook(); the shared
  // pointer keeps it alive if it is replaced meanwhile.
  if (hook && *hook) (*hook)(n, d);
  // A stop leaves the clock where it was, though the wait stays recorded.
  if (stop.stop_requested()) return false;
  clock_.advance(d);
  return !stop.stop_requested();
}

void FakeWaiter::set_hook(std::function<void(std::size_t, std::chrono::nanoseconds)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::make_shared<std::function<void(std::size_t, std::chrono::nanoseconds)>>(std::move(hook));
}

std::vector<std::chrono::nanoseconds> FakeWaiter::waits() const {
  std::lock_guard lock(mu_);
  return waits_;
}

void FakeWaiter::clear() {
  std::lock_guard lock(mu_);
  waits_.clear();
}

}  // namespace korva_testing
