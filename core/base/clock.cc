#include "core/base/clock.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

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

// The zone offsets this thread has read from localtime_r, by instant (whole second), under the TZ
// value they were read with. A state build converts the same few stamps (and the instants a day
// either side of each) on every answer, and localtime_r costs a lock, the zone lookup and a full
// calendar breakdown each time. Only instants localtime_r itself has answered are kept, so every
// reading stays exactly its answer; a zone's offsets cannot be told apart from outside between two
// of its transitions without the zone data. A changed TZ empties the table and has the zone read again, so
// localtime_r follows the new value too (as a test's setenv + tzset expects).
class OffsetCache {
 public:
  // The offset of `second` in seconds, or none when localtime_r cannot represent it.
  bool offset_of(std::int64_t second, std::int64_t& offset) {
    if (!zone_checked_) {
      if (!same_zone()) rekey();
      zone_checked_ = holds_ > 0;
    }
    Slot& slot = slots_[slot_of(second)];
    if (slot.filled && slot.second == second) {
      offset = slot.offset;
      return true;
    }
    const std::time_t tt = static_cast<std::time_t>(second);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return false;
    offset = tm.tm_gmtoff;
    if (cacheable_) slot = Slot{second, offset, true};
    return true;
  }

  // A hold keeps the zone read at its first conversion: reading TZ scans the whole environment.
  void hold() {
    if (holds_++ == 0) zone_checked_ = false;
  }
  void release() {
    if (--holds_ == 0) zone_checked_ = false;
  }

 private:
  struct Slot {
    std::int64_t second = 0;
    std::int64_t offset = 0;
    bool filled = false;
  };
  static constexpr std::size_t kSlotBits = 6;
  // Longer TZ values (rule strings are far shorter) are converted without the table.
  static constexpr std::size_t kMaxZone = 255;

  static std::size_t slot_of(std::int64_t second) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(second) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - kSlotBits));
  }

  bool same_zone() const {
    if (!keyed_) return false;
    const char* tz = std::getenv("TZ");
    if (tz == nullptr) return !has_zone_;
    return has_zone_ && std::strncmp(tz, zone_.data(), zone_.size()) == 0;
  }

  void rekey() {
    const char* tz = std::getenv("TZ");
    has_zone_ = tz != nullptr;
    const std::size_t length = tz != nullptr ? std::strlen(tz) : 0;
    cacheable_ = length <= kMaxZone;
    // zone_ ends in a NUL inside the compared size, so a longer value never matches a shorter one.
    zone_.fill('\0');
    if (tz != nullptr && cacheable_) std::memcpy(zone_.data(), tz, length);
    slots_.fill(Slot{});
    keyed_ = true;
    read_time_zone();
  }

  bool keyed_ = false;
  bool zone_checked_ = false;
  int holds_ = 0;
  bool has_zone_ = false;
  bool cacheable_ = false;
  std::array<char, kMaxZone + 1> zone_{};
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
};

// Per thread: no lock, and nothing to reset between tests (a TZ change is noticed).
constinit thread_local OffsetCache offsets;

}  // namespace

void read_time_zone() {
  static std::mutex mu;
  static bool read = false;
  static std::optional<std::string> read_as;  // the TZ value read; none when it was unset
  const char* tz = std::getenv("TZ");
  std::lock_guard lock(mu);
  if (read && (tz == nullptr ? !read_as : read_as && *read_as == tz)) return;
  tzset();
  read = true;
  read_as = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ZoneHold::ZoneHold() {
  offsets.hold();
}

ZoneHold::~ZoneHold() {
  offsets.release();
}

LocalTime system_to_local(UtcTime t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  std::int64_t offset = 0;
  if (!offsets.offset_of(secs.time_since_epoch().count(), offset)) return LocalTime(t.time_since_epoch());
  return LocalTime(t.time_since_epoch() + seconds(offset));
}

}  // namespace korva_sf_core::clock
