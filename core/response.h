// The split of a game server answer: "key:value&key:value..." into a map of views, or the server's
// refusal ("error:message") as a ServerError. Values are views into the one owned answer text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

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
  // mpz_class (include <gmpxx.h>); defined in core/misc.cc.
  template <class T>
  Result<std::vector<T>> into_list(std::string_view name) const;

  // ResponseVal { value: "..", sub_key: ".." }
  std::string fmt_debug() const;
};

class Response {
 public:
  using Map = std::unordered_map<std::string_view, ResponseVal>;

  // Splits `text`; fails only with ServerError (an error answer) or ParseFailed (no pairs at all).
  static Result<Response> parse(std::string text, clock::LocalTime received);

  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;

  const std::string& text() const { return *text_; }
  const Map& values() const { return values_; }
  clock::LocalTime received() const { return received_; }

  const ResponseVal* find(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }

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
