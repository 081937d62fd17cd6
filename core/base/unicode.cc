/*
 * Lower-cases UTF-8 text by way of ICU's UTF-16 strings. One function maps the whole text at once,
 * so context such as a final sigma counts; the other maps each code point alone and drops those
 * that are neither alphabetic nor numeric.
 */
#include "core/base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace korva_sf_core::unicode {

std::string lower_unicode(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string lower_alphanumeric(std::string_view text) {
  const icu::UnicodeString whole =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const icu::Locale& root = icu::Locale::getRoot();
  std::string out;
  for (std::int32_t i = 0; i < whole.length();) {
    const UChar32 c = whole.char32At(i);
    // A code point beyond U+FFFF fills two UTF-16 units, so the step is 1 or 2.
    i += U16_LENGTH(c);
    const std::int8_t type = u_charType(c);
    const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!u_isUAlphabetic(c) && !numeric) continue;
    icu::UnicodeString(c).toLower(root).toUTF8String(out);
  }
  return out;
}

}  // namespace korva_sf_core::unicode
