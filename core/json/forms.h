// The value forms by which readers take single values out of a buffered value (or an in-memory
// nlohmann::json): a boolean, integers of fixed widths, a float, a text. Each refuses with the shared
// templates and no position:
//   read_unsigned(v, kU8)  on 256    -> "invalid value: integer `256`, expected u8"
//   read_unsigned(v, kU32) on 2.0    -> "invalid type: floating point `2.0`, expected u32"
//   read_bool(v)           on 1      -> "invalid type: integer `1`, expected a boolean"
//   read_string(v)         on null   -> "invalid type: null, expected a string"
// An integer is taken by an integer form only (a float is refused even when whole); the float form takes
// integers too. IntForm names the range and the word of the messages; callers may define their own
// (e.g. {"a nonzero u8", 1, 255}).
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/json/errors.h"

namespace korva_sf_core::json {

class BufferedValue;

struct IntForm {
  std::string_view name;
  std::int64_t min;
  std::uint64_t max;
};

inline constexpr IntForm kU8{"u8", 0, 255};
inline constexpr IntForm kU16{"u16", 0, 65535};
inline constexpr IntForm kU32{"u32", 0, 4294967295u};
inline constexpr IntForm kU64{"u64", 0, std::numeric_limits<std::uint64_t>::max()};
inline constexpr IntForm kUsize{"usize", 0, std::numeric_limits<std::uint64_t>::max()};
inline constexpr IntForm kI32{"i32", -2147483648LL, 2147483647u};
inline constexpr IntForm kI64{"i64", std::numeric_limits<std::int64_t>::min(),
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};

inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectFloat = "f64";

inline bool fits(const IntForm& form, std::uint64_t u) {
  return u <= form.max && (form.min <= 0 || u >= static_cast<std::uint64_t>(form.min));
}
inline bool fits(const IntForm& form, std::int64_t i) {
  return i >= form.min && (i < 0 || static_cast<std::uint64_t>(i) <= form.max);
}

// Unsigned forms give the value as u64, signed ones as i64 (callers narrow after the check).
Parsed<std::uint64_t> read_unsigned(const BufferedValue& v, const IntForm& form);
Parsed<std::int64_t> read_signed(const BufferedValue& v, const IntForm& form);
Parsed<double> read_float(const BufferedValue& v, std::string_view expected = kExpectFloat);
Parsed<bool> read_bool(const BufferedValue& v, std::string_view expected = kExpectBool);
Parsed<std::string> read_string(const BufferedValue& v, std::string_view expected = kExpectString);

Parsed<std::uint64_t> read_unsigned(const nlohmann::json& v, const IntForm& form);
Parsed<std::int64_t> read_signed(const nlohmann::json& v, const IntForm& form);
Parsed<double> read_float(const nlohmann::json& v, std::string_view expected = kExpectFloat);
Parsed<bool> read_bool(const nlohmann::json& v, std::string_view expected = kExpectBool);
Parsed<std::string> read_string(const nlohmann::json& v, std::string_view expected = kExpectString);

// The same checks on a number already classified (used by the text reader as well).
Parsed<std::uint64_t> check_unsigned(const Unexpected& found, const IntForm& form);
Parsed<std::int64_t> check_signed(const Unexpected& found, const IntForm& form);
Parsed<double> check_float(const Unexpected& found, std::string_view expected = kExpectFloat);

}  // namespace korva_sf_core::json
