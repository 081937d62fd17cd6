// Fixtures shared by the views' tests: local readings from civil dates and a clock in a fixed zone.
#pragma once

#include <chrono>
#include <memory>

#include "core/base/clock.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::views::test {

inline korva_sf_core::clock::LocalTime local(int y, unsigned m, unsigned d, int hh = 0, int mm = 0,
                                             int ss = 0) {
  return korva_sf_core::clock::LocalTime(korva_testing::utc_date(y, m, d, hh, mm, ss).time_since_epoch());
}

// A clock whose zone is `offset` east of UTC and whose wall clock reads `now` (a UTC reading).
inline std::unique_ptr<korva_testing::FakeClock> clock_at(
    korva_sf_core::clock::UtcTime now, std::chrono::seconds offset = std::chrono::seconds(0)) {
  auto clock = std::make_unique<korva_testing::FakeClock>(now);
  clock->set_local_offset(offset);
  return clock;
}

}  // namespace korva_sf_lib::views::test
