#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace korva_sf_core::clock {
namespace {

using namespace std::chrono;

// Keeps the process's TZ as it was when the test began.
class ZoneGuard {
 public:
  ZoneGuard() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) saved_ = tz;
  }
  ~ZoneGuard() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

void set_zone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// The offset localtime_r gives for `s` right now.
std::int64_t libc_offset(std::int64_t s) {
  const std::time_t tt = static_cast<std::time_t>(s);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

std::int64_t offset_of(std::int64_t s, std::int64_t nanos = 0) {
  const UtcTime t{seconds(s) + Nanos(nanos)};
  return duration_cast<Nanos>(system_to_local(t).time_since_epoch() - t.time_since_epoch()).count();
}

std::int64_t civil(int y, unsigned m, unsigned d) {
  return sys_days(year(y) / m / d).time_since_epoch().count() * 86400;
}

// The instants in [from, to) where the offset changes, to the second.
std::vector<std::int64_t> changes(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (std::int64_t a = from; a < to; a += 6 * 3600) {
    std::int64_t lo = a;
    std::int64_t hi = a + 6 * 3600;
    if (libc_offset(lo) == libc_offset(hi)) continue;
    while (hi - lo > 1) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      (libc_offset(mid) == libc_offset(lo) ? lo : hi) = mid;
    }
    out.push_back(hi);
  }
  return out;
}

TEST(SystemToLocal, EqualsLocaltimeAcrossTheZonesChanges) {
  ZoneGuard guard;
  const char* zones[] = {"UTC",
                         "CET-1CEST,M3.5.0,M10.5.0/3",
                         "Europe/Berlin",
                         "America/New_York",
                         "Australia/Lord_Howe",  // half-hour daylight saving, southern summer
                         "Pacific/Apia",         // skipped a whole day at the end of 2011
                         "<+0330>-3:30"};
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    set_zone(zone);
    std::vector<std::int64_t> instants;
    for (std::int64_t c : changes(civil(2010, 1, 1), civil(2013, 1, 1))) {
      for (std::int64_t d = -3; d <= 3; ++d)
        instants.push_back(c + d);
      instants.push_back(c - 86400);
      instants.push_back(c + 86400);
    }
    for (std::int64_t c : changes(civil(2024, 1, 1), civil(2026, 1, 1))) {
      for (std::int64_t d = -3; d <= 3; ++d)
        instants.push_back(c + d);
    }
    // About every three days from 1880 to 2100: historical offsets, rules past the zone data's end.
    for (std::int64_t s = civil(1880, 1, 1); s < civil(2100, 1, 1); s += 3 * 86400 + 1'997)
      instants.push_back(s);
    // Each instant twice: the second reading comes from what the first left behind.
    for (int round = 0; round < 2; ++round) {
      for (std::int64_t s : instants) {
        ASSERT_EQ(offset_of(s), libc_offset(s) * 1'000'000'000) << s;
        ASSERT_EQ(offset_of(s, 999'999'999), libc_offset(s) * 1'000'000'000) << s;
      }
    }
    // Before the epoch, a fraction belongs to the second it follows.
    ASSERT_EQ(offset_of(-86400 * 365 - 1, 500'000'000), libc_offset(-86400 * 365 - 1) * 1'000'000'000);
  }
}

TEST(SystemToLocal, FollowsAChangedZone) {
  ZoneGuard guard;
  const std::int64_t summer = civil(2025, 7, 1);
  set_zone("UTC");
  EXPECT_EQ(offset_of(summer), 0);
  set_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(offset_of(summer), 2 * 3'600'000'000'000);
  set_zone("America/New_York");
  EXPECT_EQ(offset_of(summer), -4 * 3'600'000'000'000);
  set_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(offset_of(summer), 2 * 3'600'000'000'000);
  // The same names and offsets today, other history: a changed value is a changed zone.
  set_zone("Europe/Berlin");
  EXPECT_EQ(offset_of(civil(1946, 7, 1)), libc_offset(civil(1946, 7, 1)) * 1'000'000'000);
  set_zone("Europe/Paris");
  EXPECT_EQ(offset_of(civil(1946, 7, 1)), libc_offset(civil(1946, 7, 1)) * 1'000'000'000);
  // A value set without tzset() is followed as well.
  setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(offset_of(summer), 9 * 3'600'000'000'000);
  EXPECT_EQ(libc_offset(summer), 9 * 3600);
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(offset_of(summer), libc_offset(summer) * 1'000'000'000);
}

TEST(SystemToLocal, AZoneSetBetweenHoldsIsFollowed) {
  ZoneGuard guard;
  const std::int64_t summer = civil(2025, 7, 1);
  set_zone("CET-1CEST,M3.5.0,M10.5.0/3");
  {
    const ZoneHold hold;
    EXPECT_EQ(offset_of(summer), 2 * 3'600'000'000'000);
  }
  setenv("TZ", "Asia/Tokyo", 1);
  {
    const ZoneHold outer;
    {
      const ZoneHold inner;
      EXPECT_EQ(offset_of(summer), 9 * 3'600'000'000'000);
    }
    EXPECT_EQ(offset_of(summer + 3600), 9 * 3'600'000'000'000);
  }
  // Released: the next conversion, held or not, reads TZ again.
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(offset_of(summer), libc_offset(summer) * 1'000'000'000);
  set_zone("America/New_York");
  const ZoneHold hold;
  EXPECT_EQ(offset_of(summer), -4 * 3'600'000'000'000);
}

}  // namespace
}  // namespace korva_sf_core::clock
