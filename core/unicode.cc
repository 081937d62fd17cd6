/*
 * Lower-cases UTF-8 by way of ICU's UTF-16 string; naming the root locale keeps the system's
 * locale out of the result.
 */
#include "core/unicode.h"

#include <unicode/locid.h>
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

}  // namespace korva_sf_core::unicode
