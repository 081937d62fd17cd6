#include "core/unicode.h"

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

}  // namespace
}  // namespace korva_sf_core::unicode
