#include "core/base/misc.h"

#include <fmt/format.h>
#include <gmpxx.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/base/escape.h"
#include "core/base/log.h"
#include "core/base/number_lists.h"
#include "core/base/response.h"
#include "core/base/text.h"

namespace korva_sf_core {
namespace {

constexpr log::Target kMiscLog("korva_sf_core::misc");
constexpr log::Target kResponseLog("korva_sf_core::response");
constexpr log::Target kStateLog("korva_sf_core::gamestate");

// Arbitrary-precision syntax: optional sign, a digit, then digits and '_' (ignored).
std::optional<mpz_class> parse_big(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
  }
  mpz_class v(digits, 10);
  if (negative) v = -v;
  return v;
}

// A byte that is neither ASCII white space nor the start of a longer character: text that begins and
// ends with one needs no trimming.
bool plain_edge(char c) {
  return static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80;
}

std::string_view trimmed(std::string_view part) {
  if (!part.empty() && plain_edge(part.front()) && plain_edge(part.back())) return part;
  return misc::trim_ws(part);
}

template <class T>
std::optional<T> parse_element(std::string_view part) {
  if constexpr (std::is_same_v<T, mpz_class>) {
    return parse_big(trimmed(part));
  } else {
    return misc::parse_int<T>(trimmed(part));
  }
}

template <class T>
Result<T> into_number(const ResponseVal& v, std::string_view name) {
  if (auto n = misc::parse_int<T>(trimmed(v.value))) return *n;
  kResponseLog.error("Could not convert {} into target type: {}", name, misc::echoed(v.value));
  return fail(CoreError::parse_failed(name, std::string(v.value)));
}

template <class T>
bool fits(std::int64_t v) {
  if constexpr (std::is_unsigned_v<T>) {
    return v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
  } else {
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
  }
}

CoreError too_short(misc::Numbers numbers, std::size_t index, std::string_view name) {
  return CoreError::response_too_short(name, index, misc::list_text(numbers));
}

}  // namespace

Result<std::uint8_t> ResponseVal::into_u8(std::string_view name) const {
  return into_number<std::uint8_t>(*this, name);
}
Result<std::uint16_t> ResponseVal::into_u16(std::string_view name) const {
  return into_number<std::uint16_t>(*this, name);
}
Result<std::uint32_t> ResponseVal::into_u32(std::string_view name) const {
  return into_number<std::uint32_t>(*this, name);
}
Result<std::uint64_t> ResponseVal::into_u64(std::string_view name) const {
  return into_number<std::uint64_t>(*this, name);
}
Result<std::int32_t> ResponseVal::into_i32(std::string_view name) const {
  return into_number<std::int32_t>(*this, name);
}
Result<std::int64_t> ResponseVal::into_i64(std::string_view name) const {
  return into_number<std::int64_t>(*this, name);
}

namespace {

// The error of a list read, behind a pointer: g++ zeroes the whole of an empty std::optional<CoreError>
// (about a hundred bytes, with `rep stos`) each time one is made, once per list.
using ListError = std::unique_ptr<CoreError>;

// Reads the element in [p, part_end) with the full syntax (white space, a '+', more than seven digits, the
// range checks); false after the error line when it does not read.
template <class T>
[[gnu::noinline]] bool read_element(const char* p, const char* part_end, std::string_view value,
                                    std::string_view name, ListError& error, T& out) {
  const std::string_view part(p, static_cast<std::size_t>(part_end - p));
  auto n = parse_element<T>(part);
  if (!n) {
    // The answer's bytes may be any length: the line quotes them by their start.
    kResponseLog.error("Could not convert {} into list because of {}: {}", name, misc::echoed(part),
                       misc::echoed(value));
    error = std::make_unique<CoreError>(CoreError::parse_failed(name, misc::quoted(part)));
    return false;
  }
  out = std::move(*n);
  return true;
}

const char* part_end_of(const char* p, const char* end) {
  const void* slash = std::memchr(p, '/', static_cast<std::size_t>(end - p));
  return slash != nullptr ? static_cast<const char*>(slash) : end;
}

// The run of up to eight digits at `p`, whose first byte the caller found to be a digit: its value, and the
// position after it; null for a ninth digit. Each digit costs a compare and a multiply-add, with no test
// for the end of the text.
[[gnu::always_inline]] inline const char* digit_run(const char* p, std::uint64_t& magnitude) {
  magnitude = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
#pragma GCC unroll 8
  for (int k = 1; k < 9; ++k) {
    const unsigned digit = static_cast<unsigned char>(*++p) - static_cast<unsigned>('0');
    if (digit > 9) return p;
    magnitude = magnitude * 10 + digit;
  }
  return nullptr;
}

bool is_digit(char c) {
  return static_cast<unsigned char>(c) - static_cast<unsigned>('0') <= 9;
}

// The common element: up to eight digits, with a '-' or without. Stores it in `out` and gives the
// position after its digits; null for anything else (a '+', blanks, more digits, a number out of range),
// which the full reader takes. Reads at most ten bytes from `p`.
template <class T>
[[gnu::always_inline]] inline const char* plain_element(const char* p, T& out) {
  bool negative = false;
  if (!is_digit(*p)) [[unlikely]] {
    if constexpr (std::is_signed_v<T>) {
      if (*p != '-' || !is_digit(p[1])) return nullptr;
      negative = true;
      ++p;
    } else {
      return nullptr;
    }
  }
  std::uint64_t magnitude;
  const char* const after = digit_run(p, magnitude);
  if (after == nullptr || magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
    return nullptr;
  out = static_cast<T>(negative ? 0 - magnitude : magnitude);
  return after;
}

// Where a run of reads stopped: the start of the next element, `end` after the last one, or null after an
// error; and the position after the last element read.
template <class T>
struct ReadStop {
  const char* next;
  T* out;
};

// Reads the elements that start before `stop` to `out`, the last one ending at `end`. Ten bytes from every
// start before `stop` must be readable; in the text itself (not kTail) every element before `stop` ends
// before `end`, so only the full reader can meet the end there.
template <bool kTail, class T>
ReadStop<T> read_integers(const char* p, const char* stop, const char* end, std::string_view value,
                          std::string_view name, ListError& error, T* out) {
  while (p < stop) {
    const char* after = plain_element(p, *out);
    if (after == nullptr || *after != '/') [[unlikely]] {
      if (kTail && after == end) return {end, out + 1};
      after = part_end_of(p, end);
      if (!read_element(p, after, value, name, error, *out)) return {nullptr, out};
      if (after == end) return {end, out + 1};
    }
    ++out;
    p = after + 1;
  }
  return {p, out};
}

// Reads the '/'-separated integers of `body` (the value stripped of its edges) to `out`, which has room
// for one element per two characters and one more; null after the error line of the first element that
// does not read. The last few characters are read from a copy followed by zeros, so that no read reaches
// past the text.
template <class T>
T* read_integers(std::string_view body, std::string_view value, std::string_view name, ListError& error,
                 T* out) {
  const char* const end = body.data() + body.size();
  ReadStop<T> at{body.data(), out};
  if (body.size() > 10) {
    at = read_integers<false>(body.data(), end - 10, end, value, name, error, out);
    if (at.next == nullptr) return nullptr;
    if (at.next == end) return at.out;
  }
  char rest[32] = {};
  const std::size_t left = static_cast<std::size_t>(end - at.next);
  std::memcpy(rest, at.next, left);
  at = read_integers<true>(rest, rest + left + 1, rest + left, value, name, error, at.out);
  return at.next != nullptr ? at.out : nullptr;
}

// The value without the blanks, newlines and separators at its edges.
std::string_view list_body(std::string_view value) {
  auto strip = [](char c) { return c == '\n' || c == ' ' || c == '/'; };
  while (!value.empty() && strip(value.front()))
    value.remove_prefix(1);
  while (!value.empty() && strip(value.back()))
    value.remove_suffix(1);
  return value;
}

// Reads a non-empty value's integers into `buffer` (grown as needed); the end of the numbers, or null after
// the error line. Each element that reads takes at least one character and a separator, which bounds the
// buffer.
template <class T>
T* read_into(std::string_view value, std::string_view name, ListError& error, std::vector<T>& buffer) {
  const std::string_view body = list_body(value);
  const std::size_t bound = body.size() / 2 + 1;
  if (buffer.size() < bound) buffer.resize(bound);
  return read_integers(body, value, name, error, buffer.data());
}

}  // namespace

Result<misc::Numbers> misc::read_numbers(const ResponseVal& v, std::string_view name,
                                         std::vector<std::int64_t>& buffer) {
  if (v.value.empty()) return Numbers{};
  ListError error;
  const std::int64_t* const last = read_into(v.value, name, error, buffer);
  if (last == nullptr) return fail(std::move(*error));
  return Numbers(buffer.data(), last);
}

template <class T>
Result<std::vector<T>> ResponseVal::into_list(std::string_view name) const {
  if (value.empty()) return std::vector<T>{};
  ListError error;
  if constexpr (std::is_integral_v<T>) {
    // One pass into a buffer that the thread keeps between calls, then one list of the exact length.
    static thread_local std::vector<T> buffer;
    T* const last = read_into(value, name, error, buffer);
    if (last == nullptr) return fail(std::move(*error));
    return std::vector<T>(buffer.data(), last);
  } else {
    const std::string_view body = list_body(value);
    std::vector<T> out;
    const char* p = body.data();
    const char* const end = p + body.size();
    for (;;) {
      const char* const part_end = part_end_of(p, end);
      if (!read_element(p, part_end, value, name, error, out.emplace_back())) return fail(std::move(*error));
      if (part_end == end) return out;
      p = part_end + 1;
    }
  }
}

template Result<std::vector<std::uint8_t>> ResponseVal::into_list<std::uint8_t>(std::string_view) const;
template Result<std::vector<std::uint32_t>> ResponseVal::into_list<std::uint32_t>(std::string_view) const;
template Result<std::vector<std::int64_t>> ResponseVal::into_list<std::int64_t>(std::string_view) const;
template Result<std::vector<mpz_class>> ResponseVal::into_list<mpz_class>(std::string_view) const;

std::string ResponseVal::fmt_debug() const {
  return fmt::format("ResponseVal {{ value: {}, sub_key: {} }}", misc::quoted(value), misc::quoted(sub_key));
}

namespace misc {

std::string list_text(Numbers numbers) {
  return fmt::format("[{}]", fmt::join(numbers, ", "));
}

void warn_invalid(std::string_view name, std::string_view value) {
  kMiscLog.warn("Invalid value for {} in server response: {}", name, value);
}

void note_new(std::string_view name, std::int64_t number) {
  kMiscLog.debug("There might be a new {} -> {}", name, number);
}

void maybe_new(std::string_view name, std::int64_t number) {
  if (number != 0 && number != -1) note_new(name, number);
}

template <class T>
T narrow_or_warn(std::int64_t value, std::string_view name, T fallback) {
  if (fits<T>(value)) return static_cast<T>(value);
  kMiscLog.warn("Invalid value for {} in server response: {}", name, value);
  return fallback;
}
template std::uint8_t narrow_or_warn<std::uint8_t>(std::int64_t, std::string_view, std::uint8_t);
template std::uint16_t narrow_or_warn<std::uint16_t>(std::int64_t, std::string_view, std::uint16_t);
template std::uint32_t narrow_or_warn<std::uint32_t>(std::int64_t, std::string_view, std::uint32_t);
template std::uint64_t narrow_or_warn<std::uint64_t>(std::int64_t, std::string_view, std::uint64_t);
template std::int32_t narrow_or_warn<std::int32_t>(std::int64_t, std::string_view, std::int32_t);

CoreError list_too_short(Numbers numbers, std::size_t index, std::string_view name) {
  return too_short(numbers, index, name);
}

std::int64_t identity(std::int64_t v) {
  return v;
}
std::int64_t low_16_bits(std::int64_t v) {
  return v & 0xFFFF;
}
std::int64_t low_8_bits(std::int64_t v) {
  return v & 0xFF;
}
std::int64_t minus_one(std::int64_t v) {
  return v == std::numeric_limits<std::int64_t>::min() ? v : v - 1;
}
std::int64_t remainder_100(std::int64_t v) {
  return v % 100;
}

Result<std::uint16_t> get_mapped_u16_at(Numbers numbers, std::size_t index, std::string_view name,
                                        Transform transform) {
  if (index >= numbers.size()) return fail(too_short(numbers, index, name));
  return narrow_or_warn<std::uint16_t>(transform(numbers[index]), name, 0);
}

Result<std::uint8_t> get_mapped_u8_at(Numbers numbers, std::size_t index, std::string_view name,
                                      std::uint8_t fallback, Transform transform) {
  if (index >= numbers.size()) return fail(too_short(numbers, index, name));
  return narrow_or_warn<std::uint8_t>(transform(numbers[index]), name, fallback);
}

Result<std::optional<clock::LocalTime>> get_time_at(Numbers numbers, std::size_t index, std::string_view name,
                                                    std::int64_t server_time_offset) {
  if (index >= numbers.size()) return fail(too_short(numbers, index, name));
  return gamestate::to_local_time(server_time_offset, numbers[index], name);
}

Result<Numbers> rest_from(Numbers numbers, std::size_t index, std::string_view name) {
  if (index > numbers.size()) return fail(too_short(numbers, index, name));
  return numbers.subspan(index);
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '$') {
      escaped = true;
      continue;
    }
    if (!escaped) {
      out.push_back(c);
      continue;
    }
    escaped = false;
    char replacement = 0;
    switch (c) {
      case '+':
        replacement = '&';
        break;
      case 'C':
        replacement = ',';
        break;
      case 'P':
        replacement = '%';
        break;
      case 'S':
        replacement = ';';
        break;
      case 'b':
        replacement = '\n';
        break;
      case 'c':
        replacement = ':';
        break;
      case 'd':
        replacement = '$';
        break;
      case 'p':
        replacement = '|';
        break;
      case 'q':
        replacement = '"';
        break;
      case 'r':
        replacement = '#';
        break;
      case 's':
        replacement = '/';
        break;
      default:
        break;
    }
    if (replacement != 0) {
      out.push_back(replacement);
      continue;
    }
    // An unknown escape keeps its whole character, multi-byte ones included.
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(c);
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    len = std::min(len, text.size() - i);
    const std::string_view ch = text.substr(i, len);
    kMiscLog.warn("Unkown escape sequence: ${}", ch);
    out.append(ch);
    i += len - 1;
  }
  return out;
}

namespace {
template <class T>
std::optional<T> parse_or_warn(std::string_view text, std::string_view name) {
  auto v = parse_int<T>(text);
  if (!v) warn_invalid(name, text);
  return v;
}
}  // namespace

std::optional<std::int64_t> parse_or_warn_i64(std::string_view text, std::string_view name) {
  return parse_or_warn<std::int64_t>(text, name);
}
std::optional<std::uint32_t> parse_or_warn_u32(std::string_view text, std::string_view name) {
  return parse_or_warn<std::uint32_t>(text, name);
}
std::optional<std::int32_t> parse_or_warn_i32(std::string_view text, std::string_view name) {
  return parse_or_warn<std::int32_t>(text, name);
}

std::string texts_text(Texts texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(texts[i]);
  }
  out += "]";
  return out;
}

Result<std::string_view> get_text_at(Texts texts, std::size_t index, std::string_view name) {
  if (index >= texts.size()) return fail(CoreError::response_too_short(name, index, texts_text(texts)));
  return texts[index];
}

Result<std::int64_t> get_text_i64_at(Texts texts, std::size_t index, std::string_view name) {
  auto t = get_text_at(texts, index, name);
  if (!t) return fail(std::move(t.error()));
  if (auto v = parse_int<std::int64_t>(*t)) return *v;
  return fail(CoreError::parse_failed(name, std::string(*t)));
}

}  // namespace misc

namespace gamestate {

std::optional<clock::LocalTime> existing_local_reading(std::int64_t seconds) {
  using namespace std::chrono;
  // Readings beyond what a nanosecond clock holds cannot be represented.
  constexpr std::int64_t kLimit = 9'000'000'000;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  const std::int64_t day = 86400;
  auto offset_at = [](std::int64_t s) {
    auto local = clock::system_to_local(clock::UtcTime(std::chrono::seconds(s)));
    return duration_cast<std::chrono::seconds>(local.time_since_epoch()).count() - s;
  };
  // The zone's offsets a day either side bound every instant that could show this reading.
  bool exists = false;
  for (std::int64_t off : {offset_at(seconds - day), offset_at(seconds + day)}) {
    const std::int64_t candidate = seconds - off;
    if (offset_at(candidate) + candidate == seconds) exists = true;
  }
  if (!exists) return std::nullopt;
  return clock::LocalTime(std::chrono::seconds(seconds));
}

std::optional<clock::LocalTime> to_local_time(std::int64_t server_time_offset, std::int64_t timestamp,
                                              std::string_view name) {
  if (timestamp <= 999'999) return std::nullopt;
  if (timestamp < 1'000'000'000 || timestamp > 3'000'000'000) {
    kStateLog.warn("Weird time stamp: {} for {}", timestamp, name);
    return std::nullopt;
  }
  std::int64_t local;
  if (__builtin_sub_overflow(timestamp, server_time_offset, &local)) return std::nullopt;
  return existing_local_reading(local);
}

std::optional<std::int64_t> next_i64_field(misc::Pieces& pieces) {
  auto p = pieces.next();
  if (!p) return std::nullopt;
  return misc::parse_int<std::int64_t>(misc::trim_ws(*p)).value_or(0);
}

std::optional<std::int64_t> next_readable_i64(misc::Pieces& pieces) {
  while (auto p = pieces.next()) {
    if (auto v = misc::parse_int<std::int64_t>(*p)) return v;
  }
  return std::nullopt;
}

std::optional<std::int64_t> next_i64_or_fail(misc::Pieces& pieces, std::string_view name,
                                             std::optional<CoreError>& error) {
  if (error) return std::nullopt;
  auto p = pieces.next();
  if (!p) return std::nullopt;
  if (auto v = misc::parse_int<std::int64_t>(*p)) return v;
  error = CoreError::parse_failed(name, std::string(*p));
  return std::nullopt;
}

}  // namespace gamestate

namespace response {
namespace {
template <class T>
std::optional<T> next_list_item(misc::Pieces& pieces, std::string_view whole, std::string_view name,
                                std::optional<CoreError>& error) {
  if (error) return std::nullopt;
  auto p = pieces.next();
  if (!p) return std::nullopt;
  if (auto v = misc::parse_int<T>(misc::trim_ws(*p))) return v;
  kResponseLog.error("Could not convert {} into list because of {}: {}", name, misc::echoed(*p),
                     misc::echoed(whole));
  error = CoreError::parse_failed(name, std::string(*p));
  return std::nullopt;
}
}  // namespace

std::optional<std::uint32_t> next_u32_list_item(misc::Pieces& pieces, std::string_view whole,
                                                std::string_view name, std::optional<CoreError>& error) {
  return next_list_item<std::uint32_t>(pieces, whole, name, error);
}
std::optional<std::int64_t> next_i64_list_item(misc::Pieces& pieces, std::string_view whole,
                                               std::string_view name, std::optional<CoreError>& error) {
  return next_list_item<std::int64_t>(pieces, whole, name, error);
}

}  // namespace response
}  // namespace korva_sf_core
