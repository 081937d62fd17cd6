/*
 * Supplies the process-wide real clock and converts UTC to local time through the C library's time
 * zone.
 */
#include "core/clock.h"

#include <ctime>

namespace korva_sf_core::clock {
namespace {

class SystemClock final : public Clock {
 public:
  Instant monotonic() const override { return std::chrono::steady_clock::now(); }
  UtcTime utc() const override {
    return std::chrono::time_point_cast<Nanos>(std::chrono::system_clock::now());
  }
  LocalTime to_local(UtcTime t) const override { return system_to_local(t); }
};

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

LocalTime system_to_local(UtcTime t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  // When the conversion fails, the UTC value is returned as local time, with offset zero.
  if (localtime_r(&tt, &tm) == nullptr) return LocalTime(t.time_since_epoch());
  // The offset is added to the full value, so fractions of a second survive.
  return LocalTime(t.time_since_epoch() + seconds(tm.tm_gmtoff));
}

}  // namespace korva_sf_core::clock
