// Reading UTF-8 one character at a time, for every reader that must tell text from other bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace korva_sf_core::unicode {

// Decodes the UTF-8 sequence at s[k] into `cp`; returns its length, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and code points beyond U+10FFFF included).
inline std::size_t utf8_sequence(std::string_view s, std::size_t k, char32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(k);
  std::size_t n;
  char32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (k + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(k + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace korva_sf_core::unicode
