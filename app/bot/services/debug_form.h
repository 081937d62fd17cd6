// The debug forms the activity modules write into their log lines: an optional value as "Some(x)" or
// "None", a text in double quotes with its quotes, backslashes and control characters escaped, and a
// naive local time as "2026-12-15T10:20:00" (a fraction of the second only when it is not zero).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_lib::bot::debug_form {

std::string text(std::string_view s);
std::string time(korva_sf_core::clock::LocalTime t);

// "Some(" + form(value) + ")", or "None".
template <class T, class Form>
std::string option(const std::optional<T>& value, Form form) {
  return value ? "Some(" + form(*value) + ")" : std::string("None");
}

inline std::string option_text(const std::optional<std::string>& value) {
  return option(value, [](const std::string& s) { return text(s); });
}
inline std::string option_time(const std::optional<korva_sf_core::clock::LocalTime>& value) {
  return option(value, [](korva_sf_core::clock::LocalTime t) { return time(t); });
}

}  // namespace korva_sf_lib::bot::debug_form
