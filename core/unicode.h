// Unicode text helpers shared by the game library and the node: full case mapping as ICU's root locale
// does it, so every store that keys by a lower-cased name folds names the same way.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_core::unicode {

// Full lower-casing of UTF-8 text ("ß" stays, "İ" becomes "i̇"); invalid sequences become U+FFFD.
std::string lower_unicode(std::string_view text);

}  // namespace korva_sf_core::unicode
