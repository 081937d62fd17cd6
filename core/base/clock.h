// Injectable clocks: the monotonic clock, the UTC wall clock and the local time zone. Production code takes
// a `const Clock&` (usually system_clock()); tests pass a fake.
#pragma once

#include <chrono>
#include <optional>

namespace korva_sf_core::clock {

using Nanos = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;
using UtcTime = std::chrono::sys_time<Nanos>;
// A naive local date and time: a wall-clock reading in the local zone, without an offset.
using LocalTime = std::chrono::local_time<Nanos>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant monotonic() const = 0;
  virtual UtcTime utc() const = 0;
  // The local zone's wall-clock reading of an instant.
  virtual LocalTime to_local(UtcTime t) const = 0;
  LocalTime local() const { return to_local(utc()); }
};

// The process clocks; the local zone follows TZ (POSIX rule strings included) through localtime_r.
const Clock& system_clock();

// Local wall-clock reading of `t` under the process's zone (TZ), as localtime_r gives it.
LocalTime system_to_local(UtcTime t);

// Has the C library read the zone (tzset) when TZ differs from what it last read, one thread at a time. A
// program calls it once before its threads start; a thread's conversions call it again only when they find
// TZ changed. Its unlocked re-reading of an unchanged zone by every thread's first conversion would race.
void read_time_zone();

// While one lives on a thread, that thread's conversions read TZ once, at the first of them. A state
// build or a dump converts many stamps and the zone cannot change in the middle of one; TZ set between
// two of them (as tests do) is still followed.
class ZoneHold {
 public:
  ZoneHold();
  ~ZoneHold();
  ZoneHold(const ZoneHold&) = delete;
  ZoneHold& operator=(const ZoneHold&) = delete;
};

}  // namespace korva_sf_core::clock
