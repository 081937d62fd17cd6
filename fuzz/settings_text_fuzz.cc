// Any settings file text through the settings reader: it must never crash, a refusal must carry its
// position, and a record read must come back equal from its own written text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/config/files.h"
#include "core/base/log.h"

namespace {

bool floats_finite(const korva_sf_lib::config::BotConfig& c) {
  return std::isfinite(c.min_item_boost_percent) && std::isfinite(c.min_item_bought_boost_percent) &&
         std::isfinite(c.equip_gems_replace_min_diff);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto config = korva_sf_lib::config::parse_config(text);
  if (!config) {
    if (!config.error().has_position()) __builtin_trap();
    return 0;
  }
  std::string written;
  config->to_json_pretty(written);
  auto again = korva_sf_lib::config::parse_config(written);
  if (!again) __builtin_trap();
  if (floats_finite(*config) && !(*again == *config)) __builtin_trap();
  return 0;
}
