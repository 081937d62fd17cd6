// Readers of answer values with one set of rules: the integer syntax, the number-list accessors that
// narrow to a field's width with a default, the game's '$' text escapes, and the conversion of server
// time stamps to local wall-clock readings. Section parsers call these by name instead of repeating
// the rules. The plain text helpers they use (trimming, splitting) are in core/base/text.h, the quoted
// form of a text in core/base/escape.h.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/answer_values.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core::misc {

// "[1, -2, 3]"; "[]" when empty.
std::string list_text(Numbers numbers);

// Strict decimal syntax, no trimming: an optional '+' (and '-' for signed types), then at least one
// digit and nothing else; out of range fails.
template <class T>
std::optional<T> parse_int(std::string_view text) {
  static_assert(std::is_integral_v<T>);
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end) return std::nullopt;
  bool negative = false;
  if (*p == '+') {
    ++p;
  } else if (*p == '-') {
    if constexpr (std::is_unsigned_v<T>) return std::nullopt;
    negative = true;
    ++p;
  }
  if (p == end) return std::nullopt;
  // The magnitude in 64 bits, overflow tested per digit; the range of T is checked once at the end.
  std::uint64_t magnitude = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) return std::nullopt;
    if (__builtin_mul_overflow(magnitude, 10U, &magnitude) ||
        __builtin_add_overflow(magnitude, digit, &magnitude))
      return std::nullopt;
  }
  using Max = std::numeric_limits<T>;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(Max::max()) + 1) return std::nullopt;
    return static_cast<T>(static_cast<std::int64_t>(0 - magnitude));
  }
  if (magnitude > static_cast<std::uint64_t>(Max::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

// Index access into a number list. An index outside the list is ResponseTooShort; a number outside
// the target range warns "Invalid value for {} in server response: {}" and gives the default.
// Inline, since they read every field of every answer: the error paths stay out of line.
CoreError list_too_short(Numbers numbers, std::size_t index, std::string_view name);
template <class T>
T narrow_or_warn(std::int64_t value, std::string_view name, T fallback);

template <class T>
Result<T> narrow_at(Numbers numbers, std::size_t index, std::string_view name, T fallback) {
  if (index >= numbers.size()) [[unlikely]]
    return fail(list_too_short(numbers, index, name));
  const std::int64_t v = numbers[index];
  if constexpr (std::is_unsigned_v<T>) {
    if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()) [[likely]]
      return static_cast<T>(v);
  } else {
    if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) [[likely]]
      return static_cast<T>(v);
  }
  return narrow_or_warn<T>(v, name, fallback);
}

inline Result<std::int64_t> get_at(Numbers numbers, std::size_t index, std::string_view name) {
  if (index >= numbers.size()) [[unlikely]]
    return fail(list_too_short(numbers, index, name));
  return numbers[index];
}
inline Result<std::uint8_t> get_u8_at(Numbers numbers, std::size_t index, std::string_view name,
                                      std::uint8_t fallback) {
  return narrow_at<std::uint8_t>(numbers, index, name, fallback);
}
inline Result<std::uint16_t> get_u16_at(Numbers numbers, std::size_t index, std::string_view name,
                                        std::uint16_t fallback) {
  return narrow_at<std::uint16_t>(numbers, index, name, fallback);
}
inline Result<std::uint32_t> get_u32_at(Numbers numbers, std::size_t index, std::string_view name,
                                        std::uint32_t fallback) {
  return narrow_at<std::uint32_t>(numbers, index, name, fallback);
}
inline Result<std::uint64_t> get_u64_at(Numbers numbers, std::size_t index, std::string_view name,
                                        std::uint64_t fallback) {
  return narrow_at<std::uint64_t>(numbers, index, name, fallback);
}
inline Result<std::int32_t> get_i32_at(Numbers numbers, std::size_t index, std::string_view name) {
  return narrow_at<std::int32_t>(numbers, index, name, 0);
}

std::int64_t identity(std::int64_t v);
std::int64_t low_16_bits(std::int64_t v);
std::int64_t low_8_bits(std::int64_t v);
std::int64_t minus_one(std::int64_t v);
std::int64_t remainder_100(std::int64_t v);

Result<std::uint16_t> get_mapped_u16_at(Numbers numbers, std::size_t index, std::string_view name,
                                        Transform transform);
Result<std::uint8_t> get_mapped_u8_at(Numbers numbers, std::size_t index, std::string_view name,
                                      std::uint8_t fallback, Transform transform);
Result<std::optional<clock::LocalTime>> get_time_at(Numbers numbers, std::size_t index, std::string_view name,
                                                    std::int64_t server_time_offset);
// The sub-list from `index` to the end; an index equal to the length gives an empty list.
Result<Numbers> rest_from(Numbers numbers, std::size_t index, std::string_view name);

// narrow_or_warn (above) narrows with the warning and the default of the readers, for numbers already in
// hand.
void warn_invalid(std::string_view name, std::string_view value);
// A number that is no known value of `name`, which the game may have added since: noted at debug level.
// maybe_new passes over 0 and -1, which most fields hold when they hold nothing.
void note_new(std::string_view name, std::int64_t number);
void maybe_new(std::string_view name, std::int64_t number);

// The game's '$' escapes replaced; an unknown escape keeps its character (with a warning).
std::string unescape(std::string_view text);

// A number inside a text (no trimming); the warning above and no value when it does not read.
std::optional<std::int64_t> parse_or_warn_i64(std::string_view text, std::string_view name);
std::optional<std::uint32_t> parse_or_warn_u32(std::string_view text, std::string_view name);
std::optional<std::int32_t> parse_or_warn_i32(std::string_view text, std::string_view name);

// Access into the texts of a value split by the caller; a missing text is ResponseTooShort with the
// texts' diagnostic list.
std::string texts_text(Texts texts);
Result<std::string_view> get_text_at(Texts texts, std::size_t index, std::string_view name);
// The text at an index read as a signed number (ParseFailed when it is not one).
Result<std::int64_t> get_text_i64_at(Texts texts, std::size_t index, std::string_view name);

// The pieces of a text split at a separator (core/base/text.h).
class Pieces;

}  // namespace korva_sf_core::misc

namespace korva_sf_core::gamestate {

// Server time stamp to local wall-clock reading: small numbers mean "not set", implausible ones warn;
// a reading that the local zone skips gives none.
std::optional<clock::LocalTime> to_local_time(std::int64_t server_time_offset, std::int64_t timestamp,
                                              std::string_view name);
// The naive reading if it exists in the process's local zone (TZ), none inside a gap.
std::optional<clock::LocalTime> existing_local_reading(std::int64_t seconds_since_epoch);

// One number per '/'-piece, trimmed; an unreadable piece gives 0 silently.
std::optional<std::int64_t> next_i64_field(misc::Pieces& pieces);
// The next piece that reads as a signed number (no trimming); others are skipped.
std::optional<std::int64_t> next_readable_i64(misc::Pieces& pieces);
// The next piece (no trimming) as a signed number; an unreadable one sets `error` and ends.
std::optional<std::int64_t> next_i64_or_fail(misc::Pieces& pieces, std::string_view name,
                                             std::optional<CoreError>& error);
inline std::int64_t low_u16(std::int64_t v) {
  return v & 0xFFFF;
}
inline std::int64_t shift_right_16(std::int64_t v) {
  return v >> 16;
}

}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::response {

// The '/'-separated list readers that fail the whole value on an unreadable piece (trimmed), with the
// "Could not convert {} into list because of {}: {}" error line.
std::optional<std::uint32_t> next_u32_list_item(misc::Pieces& pieces, std::string_view whole,
                                                std::string_view name, std::optional<CoreError>& error);
std::optional<std::int64_t> next_i64_list_item(misc::Pieces& pieces, std::string_view whole,
                                               std::string_view name, std::optional<CoreError>& error);

}  // namespace korva_sf_core::response
