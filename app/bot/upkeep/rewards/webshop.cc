/*
 * Reports success on every run whatever the setting says; the one visible effect is a debug line
 * per run while free mushroom collection is switched on.
 */
#include "app/bot/upkeep/rewards/webshop.h"

#include "app/bot/module/context.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"

namespace korva_sf_lib::bot::webshop {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::webshop");

}  // namespace

korva_sf_core::Result<void> run(const module::ModuleContext& ctx) {
  if (ctx.settings.collect_free_mushroom)
    kLog.debug("WebShop: free mushroom collection is configured but requires HTTP client implementation");
  return {};
}

}  // namespace korva_sf_lib::bot::webshop
