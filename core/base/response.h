// The split of a game server answer: "key:value&key:value..." into a map of views, or the server's
// refusal ("error:message") as a ServerError. Values are views into the one owned answer text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {

// One value of a split answer. Both fields view the owning Response's text.
struct ResponseVal {
  std::string_view value;
  std::string_view sub_key;  // empty when the key carried none

  // Readers of the value as one number (trimmed of white space, strict decimal syntax). A failure logs
  // "Could not convert {} into target type: {}" and is ParseFailed with the whole untrimmed value.
  Result<std::uint8_t> into_u8(std::string_view name) const;
  Result<std::uint16_t> into_u16(std::string_view name) const;
  Result<std::uint32_t> into_u32(std::string_view name) const;
  Result<std::uint64_t> into_u64(std::string_view name) const;
  Result<std::int32_t> into_i32(std::string_view name) const;
  Result<std::int64_t> into_i64(std::string_view name) const;
  // The value as a '/'-separated list. Element types: std::uint8_t, std::uint32_t, std::int64_t and
  // mpz_class (include <gmpxx.h>); defined in core/base/misc.cc.
  template <class T>
  Result<std::vector<T>> into_list(std::string_view name) const;

  // ResponseVal { value: "..", sub_key: ".." }
  std::string fmt_debug() const;
};

// The pairs of one answer: a flat table in text order with an open-addressing index, so a split makes
// a few allocations in all instead of one per key. Keys are unique; a later pair replaces an earlier one.
class ResponseMap {
 public:
  using value_type = std::pair<std::string_view, ResponseVal>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  const ResponseVal* find(std::string_view key) const;
  // Adds the pair, or gives the value already kept under `key` (the caller replaces it).
  ResponseVal* insert(std::string_view key, const ResponseVal& value);

 private:
  void grow();
  std::vector<value_type> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1, 0 for free; a power of two long
};

class Response {
 public:
  using Map = ResponseMap;

  // Splits `text`; fails only with ServerError (an error answer) or ParseFailed (no pairs at all).
  static Result<Response> parse(std::string text, clock::LocalTime received);

  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;

  const std::string& text() const { return *text_; }
  const Map& values() const { return values_; }
  clock::LocalTime received() const { return received_; }

  const ResponseVal* find(std::string_view key) const { return values_.find(key); }

 private:
  Response() = default;

  // Held on the heap so that moving a Response never moves the characters the views point at.
  std::unique_ptr<std::string> text_;
  Map values_;
  clock::LocalTime received_{};
};

namespace response {

// Trims an answer the way parse() does: trailing '|', then every leading character that is not
// alphabetic (any script). Exposed for the protocols' answer hooks and for tests.
std::string_view trim_answer(std::string_view text);

}  // namespace response
}  // namespace korva_sf_core
