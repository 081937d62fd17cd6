/*
 * Trims, lower-cases and splits text, and prepares outside text for showing. Shown masks secrets
 * in its constructors, so cut() and cut_chars() work on masked text; echoed() does both steps in
 * one call. split() collects what Pieces yields. Pieces and trimmed text are views of the caller's
 * text, which must outlive them.
 */
#include "core/base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <utility>

#include "core/base/log_secrets.h"

namespace korva_sf_core::misc {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view trim_ws(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    if (bytes[begin] < 0x80) {
      if (!is_ascii_space(static_cast<char>(bytes[begin]))) break;
      ++begin;
      continue;
    }
    std::int32_t i = begin;
    UChar32 c;
    U8_NEXT(bytes, i, end, c);
    // A malformed sequence decodes to a negative value and ends the trimming, so its bytes stay.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  while (end > begin) {
    if (bytes[end - 1] < 0x80) {
      const auto b = bytes[end - 1];
      if (!is_ascii_space(static_cast<char>(b))) break;
      --end;
      continue;
    }
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(bytes, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string_view> Pieces::next() {
  if (done_) return std::nullopt;
  auto pos = rest_.find(sep_);
  if (pos == std::string_view::npos) {
    // The last piece is what follows the last separator, so "a," split at ',' gives "a" and an
    // empty piece, and an empty text gives one empty piece.
    done_ = true;
    return rest_;
  }
  auto piece = rest_.substr(0, pos);
  rest_.remove_prefix(pos + 1);
  return piece;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  Pieces pieces(text, separator);
  while (auto p = pieces.next())
    out.push_back(*p);
  return out;
}

Shown::Shown(std::string_view outside) : text_(outside) {
  if (std::optional<std::string> masked = log::mask_secrets(outside)) {
    masked_ = std::move(*masked);
    text_ = masked_;
  }
}

Shown::Shown(std::string&& outside) : masked_(std::move(outside)) {
  if (std::optional<std::string> masked = log::mask_secrets(masked_)) masked_ = std::move(*masked);
  // Set last: replacing masked_ may change its buffer and would leave an earlier view dangling.
  text_ = masked_;
}

std::string Shown::cut(std::size_t limit, std::string_view mark) const {
  if (text_.size() <= limit) return std::string(text_);
  std::size_t end = limit;
  // Byte `limit` is the first one left out. If it continues a character, the cut moves back to
  // that character's start: in "abcdefg" plus a two-byte letter, limit 8 becomes 7. The mark is
  // added beyond the limit.
  while (end > 0 && (static_cast<unsigned char>(text_[end]) & 0xc0) == 0x80)
    --end;
  std::string out(text_.substr(0, end));
  out.append(mark);
  return out;
}

std::string Shown::cut_chars(std::size_t count, std::string_view mark) const {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text_.size() && chars < count; ++chars) {
    // Takes one byte whatever it is, so a stray byte counts as a character and the loop always
    // advances.
    ++end;
    while (end < text_.size() && (static_cast<unsigned char>(text_[end]) & 0xc0) == 0x80)
      ++end;
  }
  if (end == text_.size()) return std::string(text_);
  std::string out(text_.substr(0, end));
  out.append(mark);
  return out;
}

std::string echoed(std::string_view text) {
  return Shown(text).cut(kEchoedBytes);
}

}  // namespace korva_sf_core::misc
