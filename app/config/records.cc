/*
 * Completes a partly read settings record by expanding the key table into one guarded move per
 * key.
 */
#include "app/config/records.h"

#include <utility>

namespace korva_sf_lib::config::detail {

void complete_from_defaults(BotConfig& config, const Seen& seen) {
  BotConfig defaults = BotConfig::defaults();
#define KORVA_SETTING(index, key, kind, def) \
  if (!seen[index]) config.key = std::move(defaults.key);
#include "app/config/keys.def"
#undef KORVA_SETTING
  // Comes last, so the table's own move cannot overwrite the 0.
  if (!seen[0]) config.config_version = 0;
}

}  // namespace korva_sf_lib::config::detail
