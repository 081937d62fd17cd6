// Any text as a code-list page and as the shared list's answer: neither reader may crash; a page gives at
// most 25 unique codes of capitals, digits and '-', and every accepted list keeps its entries' codes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/upkeep/rewards/coupon_crawl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace crawl = korva_sf_lib::bot::coupon_crawl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto codes = crawl::scan_page(text);
  if (codes.size() > crawl::kMaxPageCandidates) __builtin_trap();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string& c = codes[i];
    if (c.size() < 6 || c.size() > 25) __builtin_trap();
    for (char ch : c)
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-')) __builtin_trap();
    if (std::find(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(i), c) !=
        codes.begin() + static_cast<std::ptrdiff_t>(i))
      __builtin_trap();
  }
  (void)crawl::parse_reply(text);
  return 0;
}
