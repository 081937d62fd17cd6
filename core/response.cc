/*
 * Turns the raw text of an answer into a map of keys to values, or into an error when the server
 * refused or sent no pairs. The text is trimmed first, then checked for a refusal, and only then
 * split at '&' and ':'. Keys, values and sub keys are views into the text the Response owns, so
 * nothing may change that text afterwards.
 */
#include "core/response.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/log.h"
#include "core/wire.h"

namespace korva_sf_core {
namespace {

constexpr log::Target kLog("korva_sf_core::response");

bool starts_with_either(std::string_view s, std::string_view lower, std::string_view upper) {
  return s.starts_with(lower) || s.starts_with(upper);
}

std::string_view trim_space(std::string_view s) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_space(s.back()))
    s.remove_suffix(1);
  return s;
}

}  // namespace

namespace response {

std::string_view trim_answer(std::string_view text) {
  while (!text.empty() && text.back() == '|')
    text.remove_suffix(1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    std::int32_t start = i;
    UChar32 c;
    // Moves i past the character and yields a negative c for malformed UTF-8, which is skipped
    // like any other non-letter. Hence the saved start, to step back onto the letter found.
    // Without a letter, i ends at len and the result is empty.
    U8_NEXT(bytes, i, len, c);
    if (c >= 0 && u_isUAlphabetic(c)) {
      i = start;
      break;
    }
  }
  return text.substr(static_cast<std::size_t>(i));
}

}  // namespace response

Result<Response> Response::parse(std::string text, clock::LocalTime received) {
  Response r;
  r.text_ = std::make_unique<std::string>(std::move(text));
  r.received_ = received;
  const std::string_view body = response::trim_answer(*r.text_);

  if (kLog.enabled(log::Level::Trace)) kLog.trace("Received raw response: {}", wire::redact(body));

  if (body.find(':') == std::string_view::npos) {
    // A bare "success" passes without any pair and ends as a Response with an empty map.
    if (!(body.size() > 6 && starts_with_either(body, "success", "Success"))) {
      return fail(CoreError::parse_failed("unexpected server response", std::string(body)));
    }
  } else if (body.size() > 4 && starts_with_either(body, "error", "Error")) {
    // Only the first pair's value is the message: "error: too late &a:1" gives "too late".
    std::string_view msg = body.substr(body.find(':') + 1);
    msg = trim_space(msg.substr(0, msg.find('&')));
    // Restated with the index counted from 0 instead of 1.
    if (msg == "adventure index must be 1-3") msg = "quest index must be 0-2";
    // Copied, because msg views the text of r, which ends with this return.
    return fail(CoreError::server_error(std::string(msg)));
  }

  std::string_view rest = body;
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      // The first colon splits, so a value may hold more of them: "c(2):x:y" gives key "c", sub
      // key "2" and value "x:y".
      auto colon = piece.find(':');
      if (colon == std::string_view::npos) {
        kLog.warn("weird k/v in resp: {}", piece);
      } else {
        std::string_view key = piece.substr(0, colon);
        std::string_view value = piece.substr(colon + 1);
        std::string_view sub_key;
        // The dot is looked for first; parentheses count only in a key without one.
        if (auto dot = key.find('.'); dot != std::string_view::npos) {
          sub_key = key.substr(dot + 1);
          key = key.substr(0, dot);
        } else if (auto paren = key.find('('); paren != std::string_view::npos) {
          sub_key = key.substr(paren + 1);
          while (!sub_key.empty() && sub_key.back() == ')')
            sub_key.remove_suffix(1);
          key = key.substr(0, paren);
        }
        // A piece such as ":5" or "(3):5" has no key left and is dropped without a log line.
        if (!key.empty()) {
          // The sub key is no part of the map's key: after "a(1):x&a(2):y" only "y" remains under
          // "a", with sub key "2". The first insert is tried separately so that the old value can
          // still be logged.
          auto [it, inserted] = r.values_.try_emplace(key, ResponseVal{value, sub_key});
          if (!inserted) {
            if (kLog.enabled(log::Level::Debug)) {
              if (wire::is_secret_key(key)) {
                kLog.debug("Overwrote [{}]: {} => {}", key, "<withheld>", "<withheld>");
              } else {
                kLog.debug("Overwrote [{}]: {} => {}", key, it->second.value, value);
              }
            }
            it->second = ResponseVal{value, sub_key};
          }
        }
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return r;
}

}  // namespace korva_sf_core
