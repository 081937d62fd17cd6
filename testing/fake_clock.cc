/*
 * Keeps a monotonic time and a wall time by hand under one mutex, so threads may read them while a
 * test moves them. ZoneScope swaps the process's TZ and puts it back when destroyed.
 */
#include "testing/fake_clock.h"

#include <cstdlib>
#include <ctime>

namespace korva_testing {

// The monotonic time starts at 1000 hours, whatever `start` is.
FakeClock::FakeClock(UtcTime start) : mono_(std::chrono::hours(1000)), utc_(start) {}

FakeClock::Instant FakeClock::monotonic() const {
  std::lock_guard lock(mu_);
  return mono_;
}

FakeClock::UtcTime FakeClock::utc() const {
  std::lock_guard lock(mu_);
  return utc_;
}

FakeClock::LocalTime FakeClock::to_local(UtcTime t) const {
  std::lock_guard lock(mu_);
  if (system_zone_) return korva_sf_core::clock::system_to_local(t);
  return LocalTime(t.time_since_epoch() + offset_);
}

void FakeClock::advance(Nanos d) {
  std::lock_guard lock(mu_);
  mono_ += d;
  utc_ += d;
}

void FakeClock::set_utc(UtcTime t) {
  std::lock_guard lock(mu_);
  utc_ = t;
}

void FakeClock::set_local_offset(std::chrono::seconds offset) {
  std::lock_guard lock(mu_);
  offset_ = offset;
  // A fixed offset ends the use of the process's zone.
  system_zone_ = false;
}

void FakeClock::use_system_zone(bool on) {
  std::lock_guard lock(mu_);
  system_zone_ = on;
}

ZoneScope::ZoneScope(const char* tz) {
  if (const char* was = std::getenv("TZ")) saved_ = was;
  setenv("TZ", tz, 1);
  tzset();
}

ZoneScope::~ZoneScope() {
  // An empty `saved_` means that TZ was not set, so it is removed again.
  if (saved_)
    setenv("TZ", saved_->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

korva_sf_core::clock::UtcTime utc_date(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  sys_days day = year_month_day(year(y), month(m), std::chrono::day(d));
  return korva_sf_core::clock::UtcTime(day) + hours(hh) + minutes(mm) + seconds(ss);
}

}  // namespace korva_testing
