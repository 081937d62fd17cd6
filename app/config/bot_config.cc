/*
 * Builds the default settings record by expanding the key list into one assignment per key.
 */
#include "app/config/bot_config.h"

namespace korva_sf_lib::config {

std::vector<std::uint32_t> default_pet_custom_order() {
  std::vector<std::uint32_t> order;
  order.reserve(100);
  // k is unsigned, so a loop down to 0 would never end.
  for (std::uint32_t k = 20; k >= 1; --k) {
    for (std::uint32_t row = 0; row < 5; ++row)
      order.push_back(k + 20 * row);
  }
  return order;
}

BotConfig BotConfig::defaults() {
  BotConfig c;
#define KORVA_SETTING(index, key, kind, def) c.key = def;
#include "app/config/keys.def"
#undef KORVA_SETTING
  return c;
}

}  // namespace korva_sf_lib::config
