/*
 * Takes the reserve switch and amount from the settings and leaves the arithmetic to the constexpr
 * overload.
 */
#include "app/bot/services/silver.h"

#include "app/config/bot_config.h"

namespace korva_sf_lib::bot {

std::uint64_t spendable_silver(std::uint64_t silver, const config::BotConfig& settings) {
  return spendable_silver(silver, settings.save_money, settings.min_gold);
}

}  // namespace korva_sf_lib::bot
