// Any bytes as the raw server answers around a guild ready-up: the two join reports never crash and
// always say something.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/bot/guild/guild.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace guild = korva_sf_lib::bot::guild;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t half = text.find('\n');
  const std::string_view before = text.substr(0, half);
  const std::string_view after = half == std::string_view::npos ? text : text.substr(half + 1);
  if (guild::own_row_report(after, "Hero").empty()) __builtin_trap();
  if (guild::group_save_comparison(before, after).empty()) __builtin_trap();
  return 0;
}
