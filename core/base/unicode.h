// Unicode text helpers shared by the game library and the node: full case mapping as ICU's root locale
// does it, so every store that keys by a lower-cased name folds names the same way.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_core::unicode {

// Full lower-casing of UTF-8 text ("ß" stays, "İ" becomes "i̇"); invalid sequences become U+FFFD.
std::string lower_unicode(std::string_view text);

// A name as typed, reduced for comparison: every character that is not a letter or a number (Unicode's
// Alphabetic property, or a numeric category) is dropped and every other one is replaced by its full
// lower-case form on its own (so a capital sigma is always "σ"). "Heart of Darkness" and
// "heart-of-darkness" both become "heartofdarkness".
std::string lower_alphanumeric(std::string_view text);

}  // namespace korva_sf_core::unicode
