#include "core/base/unicode.h"

#include <gtest/gtest.h>

namespace korva_sf_core::unicode {
namespace {

TEST(Unicode, LowerCasesFullyInTheRootLocale) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"Alice", "alice"},
      {"ÄÖÜ", "äöü"},
      {"ΣΑΣ", "σας"},            // final sigma by context
      {"İstanbul", "i̇stanbul"},  // full mapping: one letter becomes two code points
      {"straße", "straße"},
      {"", ""},
      {"Bob\xff", "bob\xef\xbf\xbd"},  // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases)
    EXPECT_EQ(lower_unicode(c.in), c.out) << c.in;
}

TEST(Unicode, LowerAlphanumericDropsEverythingButLettersAndNumbers) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"Heart of Darkness", "heartofdarkness"},
      {"heart-of-darkness", "heartofdarkness"},
      {"archery_guild", "archeryguild"},
      {"Gold Pit 2!", "goldpit2"},
      {"ΣΑΣ", "σασ"},  // each letter lowered alone: no final-sigma context
      {"İ", "i̇"},      // full mapping kept
      {"Ⅻ½", "ⅻ½"},    // letter and other numbers count as numbers
      {" \t.,;", ""},
      {"Bob\xff", "bob"},  // the replacement for an invalid byte is no letter
  };
  for (const auto& c : cases)
    EXPECT_EQ(lower_alphanumeric(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korva_sf_core::unicode
