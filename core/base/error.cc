/*
 * Builds, joins and renders error values. Each factory sets the kind and the fields that kind
 * reads, and the others keep their defaults, so the kind alone tells which fields carry meaning.
 * The short display and the whole text share one recursive renderer and differ by a flag, which
 * nested parts receive too. Text from outside goes through one helper that cuts it for display and
 * then escapes it.
 */
#include "core/base/error.h"

#include <algorithm>
#include <iterator>
#include <ostream>

#include "core/base/escape.h"
#include "core/base/text.h"

namespace korva_sf_core {
namespace {

// The outside text an error quotes (the server's words, a value or an answer) with its controls escaped:
// a line that quotes the error stays one line, whatever the server put in it. Shown, it is cut as every
// echoed outside text is.
void append_outside_text(fmt::memory_buffer& out, std::string_view text, bool whole) {
  // The cut comes before the escaping, so the limit counts the bytes as they came and no escape is
  // split: a line feed in the kept start uses one byte of the limit but shows as two. The named
  // string keeps the cut text alive while the view below reads it.
  const std::string cut = whole ? std::string() : misc::echoed(text);
  std::string escaped;
  escape::controls_to(escaped, whole ? text : std::string_view(cut));
  out.append(escaped.data(), escaped.data() + escaped.size());
}

}  // namespace

CoreError CoreError::invalid_request(std::string_view what) {
  CoreError e(Kind::InvalidRequest);
  // Only a view is kept, so the text must outlive the error and its copies, as a string literal
  // does.
  e.fixed_ = what;
  return e;
}

CoreError CoreError::empty_response() {
  return CoreError(Kind::EmptyResponse);
}

CoreError CoreError::connection_failed() {
  return CoreError(Kind::ConnectionFailed);
}

CoreError CoreError::connection_failed(std::string_view why) {
  CoreError e(Kind::ConnectionFailed);
  e.fixed_ = why;
  return e;
}

CoreError CoreError::cancelled(std::string_view why) {
  CoreError e(Kind::Cancelled);
  e.fixed_ = why;
  return e;
}

bool CoreError::was_cancelled() const {
  if (kind_ == Kind::Cancelled) return true;
  // Parts may be Multiple themselves, so the search recurses. A kind without parts has an empty
  // list and falls through to false.
  for (const CoreError& part : errors_)
    if (part.was_cancelled()) return true;
  return false;
}

CoreError CoreError::parse_failed(std::string_view name, std::string value) {
  CoreError e(Kind::ParseFailed);
  e.fixed_ = name;
  e.owned_ = std::move(value);
  return e;
}

CoreError CoreError::server_error(std::string text) {
  CoreError e(Kind::ServerError);
  e.owned_ = std::move(text);
  return e;
}

CoreError CoreError::unsupported_version(std::uint32_t version) {
  CoreError e(Kind::UnsupportedVersion);
  e.number_ = version;
  return e;
}

CoreError CoreError::response_too_short(std::string_view name, std::uint64_t index, std::string response) {
  CoreError e(Kind::ResponseTooShort);
  e.fixed_ = name;
  e.number_ = index;
  e.owned_ = std::move(response);
  return e;
}

CoreError CoreError::multiple(std::vector<CoreError> errors) {
  CoreError e(Kind::Multiple);
  e.errors_ = std::move(errors);
  return e;
}

tl::expected<void, CoreError> CoreError::join(std::vector<CoreError> errors) {
  // The empty case has to be settled first, since front() needs at least one element.
  if (errors.empty()) return {};
  if (errors.size() == 1) return tl::unexpected(std::move(errors.front()));
  return tl::unexpected(multiple(std::move(errors)));
}

void CoreError::format_to(fmt::memory_buffer& out) const {
  render(out, false);
}

void CoreError::render(fmt::memory_buffer& out, bool whole) const {
  // The iterator appends to the same buffer as the direct appends below, so both kinds of write
  // land in call order.
  auto it = std::back_inserter(out);
  switch (kind_) {
    case Kind::InvalidRequest:
      fmt::format_to(it, "Tried to send an invalid request: {}", fixed_);
      return;
    case Kind::EmptyResponse:
      fmt::format_to(it, "Received an empty response from the server");
      return;
    case Kind::ConnectionFailed:
    case Kind::Cancelled:
      fmt::format_to(it, "Could not communicate with the server");
      // Cancelled opens with the same words as a failed connection; in the text only the reason
      // can tell them apart.
      if (!fixed_.empty()) fmt::format_to(it, ": {}", fixed_);
      return;
    case Kind::ParseFailed:
      fmt::format_to(it, "Error parsing the server response because {} had an unexpected value of: ", fixed_);
      append_outside_text(out, owned_, whole);
      return;
    case Kind::ServerError:
      fmt::format_to(it, "Server responded with error: ");
      append_outside_text(out, owned_, whole);
      return;
    case Kind::UnsupportedVersion:
      fmt::format_to(it, "The server version {} is not supported", number_);
      return;
    case Kind::ResponseTooShort:
      fmt::format_to(
          it,
          "Tried to access the response for {} at [{}] , but the response is too short. The response is: ",
          fixed_, number_);
      append_outside_text(out, owned_, whole);
      return;
    case Kind::Multiple:
      fmt::format_to(it, "Multiple errors occurred:\n");
      {
        // With 11 parts the display takes min(11, 8) = 8 and leaves 3 for the closing count, while
        // the whole text takes all 11.
        const std::size_t shown = whole ? errors_.size() : std::min(errors_.size(), kShownParts);
        for (std::size_t i = 0; i < shown; ++i) {
          if (i > 0) out.push_back('\n');
          fmt::format_to(it, "  - ");
          // A nested Multiple counts its own parts against the limit afresh.
          errors_[i].render(out, whole);
        }
        if (shown < errors_.size()) fmt::format_to(it, "\n  - \u2026 and {} more", errors_.size() - shown);
      }
      return;
  }
}

std::string CoreError::to_string() const {
  fmt::memory_buffer buf;
  format_to(buf);
  return fmt::to_string(buf);
}

std::string CoreError::whole_text() const {
  fmt::memory_buffer buf;
  render(buf, true);
  return fmt::to_string(buf);
}

void PrintTo(const CoreError& e, std::ostream* os) {
  *os << e.to_string();
}

}  // namespace korva_sf_core
