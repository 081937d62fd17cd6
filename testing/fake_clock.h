// A clock for tests: time moves only when the test moves it. The local zone is a fixed offset, or the
// process's TZ when `use_system_zone` is set.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "core/base/clock.h"

namespace korva_testing {

class FakeClock final : public korva_sf_core::clock::Clock {
 public:
  using Nanos = korva_sf_core::clock::Nanos;
  using UtcTime = korva_sf_core::clock::UtcTime;
  using LocalTime = korva_sf_core::clock::LocalTime;
  using Instant = korva_sf_core::clock::Instant;

  explicit FakeClock(UtcTime start = UtcTime(std::chrono::seconds(1'700'000'000)));

  Instant monotonic() const override;
  UtcTime utc() const override;
  LocalTime to_local(UtcTime t) const override;

  void advance(Nanos d);
  void set_utc(UtcTime t);  // moves the wall clock only
  void set_local_offset(std::chrono::seconds offset);
  void use_system_zone(bool on);

 private:
  mutable std::mutex mu_;
  Instant mono_{};
  UtcTime utc_;
  std::chrono::seconds offset_{0};
  bool system_zone_ = false;
};

// The process's zone set to `tz` (a zone name or a POSIX rule) while it lives, then put back as it was.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz);
  ~ZoneScope();
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A wall-clock time from a civil UTC date, for fixtures.
korva_sf_core::clock::UtcTime utc_date(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0);

}  // namespace korva_testing
