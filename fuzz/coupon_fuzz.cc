// Any text as a mail subject and as a redeemed-codes file: neither reader may crash; every code found is
// a proper candidate, found again in the list of the codes alone, and every stored code is one trimmed,
// non-empty line.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/bot/upkeep/rewards/coupon.h"

namespace {

bool code_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace coupon = korva_sf_lib::bot::coupon;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto codes = coupon::codes_in_text(text);
  std::string joined;
  for (const std::string& c : codes) {
    if (c.size() < 6 || c.size() > 25) __builtin_trap();
    for (char ch : c)
      if (!code_char(ch)) __builtin_trap();
    joined += c + " ";
  }
  if (coupon::codes_in_text(joined) != codes) __builtin_trap();

  for (const std::string& code : coupon::parse_redeemed(text)) {
    if (code.empty() || code.find('\n') != std::string::npos) __builtin_trap();
    if (coupon::parse_redeemed(code + "\n") != std::set<std::string>{code}) __builtin_trap();
  }
  return 0;
}
