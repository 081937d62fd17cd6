// A memory field whose rules say what happens after a holder of its lock threw inside it: from then on the
// field reads as empty and takes no change, for as long as the character's record lives. The plain
// `module::Slot` has no such rule; the dungeons' portal-day, not-running, sacrifice-clock, next-action and
// duel-refusal memories do.
#pragma once

#include <stdexcept>
#include <utility>

#include "app/records/marked_mutex.h"

namespace korva_sf_lib::bot::dungeons {

template <class T>
class MarkedSlot {
 public:
  MarkedSlot() = default;
  MarkedSlot(const MarkedSlot&) = delete;
  MarkedSlot& operator=(const MarkedSlot&) = delete;

  // Runs `fn(T&)` under the lock and gives its result; gives `broken` instead once a holder threw.
  // `fn` must not wait, send or write a file.
  template <class R, class Fn>
  R access_or(R broken, Fn&& fn) {
    MarkedMutex::Guard lock(mu_);
    if (mu_.broken()) return broken;
    return std::forward<Fn>(fn)(value_);
  }
  // The same for a change that gives nothing.
  template <class Fn>
  void change(Fn&& fn) {
    MarkedMutex::Guard lock(mu_);
    if (mu_.broken()) return;
    std::forward<Fn>(fn)(value_);
  }

  // Leaves the field as a holder that threw inside it would.
  void fail_inside_for_tests() {
    try {
      MarkedMutex::Guard lock(mu_);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  MarkedMutex mu_;
  T value_{};
};

}  // namespace korva_sf_lib::bot::dungeons
