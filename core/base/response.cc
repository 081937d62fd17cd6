/*
 * Splits a server answer into views over one heap-held text. Response::parse() stores the text,
 * trims it, sorts out refusals and answers without pairs, then cuts the rest at '&' and ':' and
 * hands each pair that has a key to ResponseMap. The map keeps its entries in a vector and finds
 * them through a table of slots: insert() either appends or returns the kept value, which parse()
 * then overwrites.
 */
#include "core/base/response.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

#include "core/base/escape.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/wire.h"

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

// Keys are short; their length and first and last eight bytes tell them apart well enough. The full
// 128-bit product spreads every input bit over the low bits that pick the slot.
std::uint64_t key_hash(std::string_view key) {
  std::uint64_t head = 0, tail = 0;
  const std::size_t n = key.size();
  const auto* b = reinterpret_cast<const unsigned char*>(key.data());
  if (n >= 8) {
    std::memcpy(&head, b, 8);
    std::memcpy(&tail, b + n - 8, 8);
  } else if (n >= 4) {  // two loads that overlap cover every byte
    std::uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, b, 4);
    std::memcpy(&hi, b + n - 4, 4);
    head = static_cast<std::uint64_t>(hi) << 32 | lo;
  } else if (n > 0) {
    // A key of one byte reads it three times and a key of two reads its second twice; the length
    // mixed in below keeps such keys apart.
    head = static_cast<std::uint64_t>(b[0]) | static_cast<std::uint64_t>(b[n / 2]) << 8 |
           static_cast<std::uint64_t>(b[n - 1]) << 16;
  }
  const unsigned __int128 m =
      static_cast<unsigned __int128>(head ^ (n * 0x9E3779B97F4A7C15ULL)) * (tail ^ 0xe7037ed1a0b428dbULL);
  return static_cast<std::uint64_t>(m >> 64) ^ static_cast<std::uint64_t>(m);
}

}  // namespace

// Probes from the key's hashed slot until the key or a free slot turns up. The loop ends because
// insert() keeps at least half the slots free, and whole keys are compared since different keys
// can share a hash.
const ResponseVal* ResponseMap::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = key_hash(key) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) return nullptr;
    if (entries_[slot - 1].first == key) return &entries_[slot - 1].second;
  }
}

ResponseVal* ResponseMap::insert(std::string_view key, const ResponseVal& value) {
  // Growing comes before probing, since an empty table has no slot to probe. The 33rd entry meets
  // 2 * 33 > 64 and doubles the slots to 128.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = key_hash(key) & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) {
      entries_.emplace_back(key, value);
      slots_[i] = static_cast<std::uint32_t>(entries_.size());
      return nullptr;
    }
    if (entries_[slot - 1].first == key) return &entries_[slot - 1].second;
  }
}

void ResponseMap::grow() {
  slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
  // Half as many entries as slots is all insert() will hold before the next growth, so appending
  // does not move entries in between.
  entries_.reserve(slots_.size() / 2);
  const std::size_t mask = slots_.size() - 1;
  // Slot positions depend on the mask, so every entry is placed anew; the keys are unique and need
  // no comparison.
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    std::size_t i = key_hash(entries_[e].first) & mask;
    while (slots_[i] != 0)
      i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(e + 1);
  }
}

namespace response {

std::string_view trim_answer(std::string_view text) {
  while (!text.empty() && text.back() == '|')
    text.remove_suffix(1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    // U8_NEXT moves past the character it reads, so its start is kept to cut before the first
    // letter. Malformed bytes give a negative value and are skipped; with no letter at all the
    // result is empty.
    std::int32_t start = i;
    UChar32 c;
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
    if (!(body.size() > 6 && starts_with_either(body, "success", "Success"))) {
      return fail(CoreError::parse_failed("unexpected server response", std::string(body)));
    }
  } else if (body.size() > 4 && starts_with_either(body, "error", "Error")) {
    // The message runs from the first ':' to the next '&': "error:need more gold&sessionid:abc"
    // gives "need more gold".
    std::string_view msg = body.substr(body.find(':') + 1);
    msg = trim_space(msg.substr(0, msg.find('&')));
    if (msg == "adventure index must be 1-3") msg = "quest index must be 0-2";
    return fail(CoreError::server_error(std::string(msg)));
  }

  std::string_view rest = body;
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      auto colon = piece.find(':');
      if (colon == std::string_view::npos) {
        std::string shown;
        escape::controls_to(shown, misc::echoed(piece));  // answer bytes: cut, and on one line
        kLog.warn("weird k/v in resp: {}", shown);
      } else {
        std::string_view key = piece.substr(0, colon);
        std::string_view value = piece.substr(colon + 1);
        std::string_view sub_key;
        // The sub key is split off before the lookup, so "fight.3" and "fight.4" share the key
        // "fight" and the later pair replaces the earlier, sub key included.
        if (auto dot = key.find('.'); dot != std::string_view::npos) {
          sub_key = key.substr(dot + 1);
          key = key.substr(0, dot);
        } else if (auto paren = key.find('('); paren != std::string_view::npos) {
          sub_key = key.substr(paren + 1);
          while (!sub_key.empty() && sub_key.back() == ')')
            sub_key.remove_suffix(1);
          key = key.substr(0, paren);
        }
        // A piece such as ":x" or ".s:y" has no key left and is dropped without a log line.
        if (!key.empty()) {
          if (ResponseVal* old = r.values_.insert(key, ResponseVal{value, sub_key})) {
            if (kLog.enabled(log::Level::Debug)) {
              if (wire::is_secret_key(key)) {
                kLog.debug("Overwrote [{}]: {} => {}", key, "<withheld>", "<withheld>");
              } else {
                kLog.debug("Overwrote [{}]: {} => {}", key, misc::echoed(old->value), misc::echoed(value));
              }
            }
            *old = ResponseVal{value, sub_key};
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
