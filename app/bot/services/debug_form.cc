/*
 * Renders texts and local times for log lines, splitting a time into its day, whole seconds and
 * leftover nanoseconds so that the fraction gets the narrowest of three fixed widths that loses
 * nothing.
 */
#include "app/bot/services/debug_form.h"

#include <fmt/format.h>

#include "core/base/escape.h"

namespace korva_sf_lib::bot::debug_form {

std::string text(std::string_view s) {
  return korva_sf_core::misc::quoted(s);
}

std::string time(korva_sf_core::clock::LocalTime t) {
  using namespace std::chrono;
  // Flooring goes towards the past, so in_day is never negative, even for days before 1970.
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const auto in_day = t - day;
  const auto secs = duration_cast<seconds>(in_day);
  const long long nanos = (in_day - secs).count();
  const hh_mm_ss<seconds> hms{secs};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (nanos == 0) return out;
  // 250 ms is 250,000,000 ns and prints as .250; 7 us fails this test, passes the next and prints
  // as .000007.
  if (nanos % 1'000'000 == 0) return out + fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return out + fmt::format(".{:06}", nanos / 1'000);
  return out + fmt::format(".{:09}", nanos);
}

}  // namespace korva_sf_lib::bot::debug_form
