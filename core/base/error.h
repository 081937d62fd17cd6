// CoreError: the single error type of every game operation (building a request, the round trip, reading
// the answer, applying it to the game state, logging in). Callers above the core show and search its
// text, so the texts rendered by to_string() are part of the interface.
//
// Its display (to_string, format_to, fmt) quotes the outside texts it holds (the server's words, a value,
// an answer) by their start, as misc::echoed cuts them, with their controls escaped: a status line, a log
// line, a notice or an answer that shows an error stays short and on one line, whatever the server sent.
// A rule that searches the words reads them whole: text() and the others, or whole_text().
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace korva_sf_core {

class CoreError {
 public:
  // In this order; the numbers are stable.
  enum class Kind : std::uint8_t {
    InvalidRequest = 0,
    EmptyResponse = 1,
    ConnectionFailed = 2,
    ParseFailed = 3,
    ServerError = 4,
    UnsupportedVersion = 5,
    ResponseTooShort = 6,
    Multiple = 7,
    Cancelled = 8,
  };

  // `what` and `name` are fixed texts of the program; the other texts are owned.
  static CoreError invalid_request(std::string_view what);
  static CoreError empty_response();
  static CoreError connection_failed();
  // With the fixed reason the transport gave ("too many open files"), shown after the usual text.
  static CoreError connection_failed(std::string_view why);
  // A request that a stop ended or kept from starting; `why` (a fixed text) names the stop.
  static CoreError cancelled(std::string_view why);
  static CoreError parse_failed(std::string_view name, std::string value);
  static CoreError server_error(std::string text);
  static CoreError unsupported_version(std::uint32_t version);
  static CoreError response_too_short(std::string_view name, std::uint64_t index, std::string response);
  static CoreError multiple(std::vector<CoreError> errors);

  // Joins per-key failures: none gives nothing, one gives itself, more give Multiple in order.
  static tl::expected<void, CoreError> join(std::vector<CoreError> errors);

  Kind kind() const { return kind_; }
  bool is(Kind k) const { return kind_ == k; }
  // Whether a stop cancelled the request (or, for Multiple, one of its parts): no answer came, so the game
  // refused nothing, and no refusal hold, memo, price or back-off may be learnt from it.
  bool was_cancelled() const;

  // InvalidRequest: what; ParseFailed / ResponseTooShort: name; ConnectionFailed: the reason, if any;
  // Cancelled: what stopped it.
  std::string_view what() const { return fixed_; }
  std::string_view name() const { return fixed_; }
  // ParseFailed: value; ServerError: text; ResponseTooShort: response.
  const std::string& value() const { return owned_; }
  const std::string& text() const { return owned_; }
  const std::string& response() const { return owned_; }
  std::uint32_t version() const { return static_cast<std::uint32_t>(number_); }
  std::uint64_t index() const { return number_; }
  const std::vector<CoreError>& errors() const { return errors_; }

  // The display text: outside texts cut, a Multiple's parts after the first kShownParts counted only.
  std::string to_string() const;
  void format_to(fmt::memory_buffer& out) const;
  // The same text with every outside text and every part whole: for rules that search the words (a
  // refusal, a lost session, a level asked for), never for showing.
  std::string whole_text() const;

  // How many parts of a Multiple the display shows.
  static constexpr std::size_t kShownParts = 8;

  // The same error with each outside text it holds (a value, the server's words, an answer; in every
  // part of Multiple) replaced by `f(text)`; its own words stay.
  template <class F>
  CoreError with_outside_texts(const F& f) const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  explicit CoreError(Kind k) : kind_(k) {}
  void render(fmt::memory_buffer& out, bool whole) const;

  Kind kind_;
  std::string_view fixed_;
  std::string owned_;
  std::uint64_t number_ = 0;
  std::vector<CoreError> errors_;
};

template <class F>
CoreError CoreError::with_outside_texts(const F& f) const {
  switch (kind_) {
    case Kind::ParseFailed:
      return parse_failed(fixed_, f(owned_));
    case Kind::ServerError:
      return server_error(f(owned_));
    case Kind::ResponseTooShort:
      return response_too_short(fixed_, number_, f(owned_));
    case Kind::Multiple: {
      std::vector<CoreError> parts;
      parts.reserve(errors_.size());
      for (const CoreError& part : errors_)
        parts.push_back(part.with_outside_texts(f));
      return multiple(std::move(parts));
    }
    default:
      return *this;
  }
}

// Lets test frameworks print an error by its text.
void PrintTo(const CoreError& e, std::ostream* os);

template <class T>
using Result = tl::expected<T, CoreError>;

inline tl::unexpected<CoreError> fail(CoreError e) {
  return tl::unexpected<CoreError>(std::move(e));
}

}  // namespace korva_sf_core

template <>
struct fmt::formatter<korva_sf_core::CoreError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const korva_sf_core::CoreError& e, Ctx& ctx) const {
    fmt::memory_buffer buf;
    e.format_to(buf);
    return fmt::formatter<std::string_view>::format(std::string_view(buf.data(), buf.size()), ctx);
  }
};
