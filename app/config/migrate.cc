// Settings migrations: each step changes values that an older settings version held differently.
#include <algorithm>
#include <array>
#include <optional>

#include "app/config/bot_config.h"
#include "core/base/log.h"

namespace korva_sf_lib::config {
namespace {

// The tests compare this target string with each captured line, so a rename has to be made there
// too.
constexpr korva_sf_core::log::Target kLog("korva_sf_lib::config");

// The pet order written before version 8: the default order with three entries out of place.
constexpr std::array<std::uint32_t, 99> kOldPetOrder = {
    20, 60, 80, 100, 19, 39, 59, 99, 79, 18, 38, 58, 78, 98, 17, 37, 57, 77, 97, 16, 36, 56, 76, 96, 15,
    35, 55, 75, 95,  14, 34, 54, 74, 94, 13, 33, 53, 73, 93, 12, 32, 52, 72, 92, 11, 31, 40, 71, 91, 10,
    30, 50, 70, 90,  9,  29, 49, 69, 89, 8,  28, 48, 68, 88, 7,  27, 47, 67, 87, 6,  26, 46, 66, 86, 5,
    25, 45, 65, 85,  4,  24, 44, 64, 84, 3,  23, 43, 63, 83, 2,  22, 42, 62, 82, 1,  21, 41, 61, 81};

// One window for the whole day range start..end, hours capped at 23; none when they are equal.
std::optional<ActiveWindow> window_of_hours(std::uint8_t start, std::uint8_t end) {
  // The template argument is spelled out because a uint8_t hour and the int 23 would not deduce
  // one common type. Hour 30 becomes 23.
  const std::uint16_t s = std::min<std::uint16_t>(start, 23);
  const std::uint16_t e = std::min<std::uint16_t>(end, 23);
  // Compared after the cap, so 23 to 30 counts as equal and gives no window.
  if (s == e) return std::nullopt;
  // Hours 8 and 22 become minutes 480 and 1320, and 127 sets bits 0 to 6, Monday to Sunday. A
  // start later than the end is passed on as it is.
  return ActiveWindow{static_cast<std::uint16_t>(s * 60), static_cast<std::uint16_t>(e * 60), 127};
}

}  // namespace

bool BotConfig::migrate() {
  // The steps test this entry version, because config_version itself changes only at the end.
  const std::uint32_t v = config_version;
  // Version 10 and up return without a change or a log line, so a newer record is not stamped
  // down.
  if (v > 9) return false;

  if (v == 0 && min_mushrooms == 0) {
    min_mushrooms = 25;
    kLog.info(
        "Config migration v1: raised the mushroom reserve from 0 to 25. Set it back in Settings if you want no reserve.");
  }
  // Has no version test of its own: whatever passed the gate above, versions 0 to 9, gets this
  // step, and its line comes before those of v2 to v9.
  if (ss_use_mushrooms && ss_speed == ServerStartSpeed::Free) {
    ss_speed = ServerStartSpeed::Capped;
    kLog.info(
        "Config migration v10: the opening had mushrooms switched on, so its speed is set to capped, which is exactly what it was doing. Server Start now also offers free and unlimited.");
  }
  // Windows already in the record win over the old pair of hours.
  if (v < 2 && active_windows.empty() && active_hours_enabled) {
    if (auto window = window_of_hours(active_hours_start, active_hours_end)) {
      active_windows.push_back(*window);
      kLog.info(
          "Config migration v2: carried active hours {}:00-{}:00 over to the new                      multi-window schedule",
          active_hours_start, active_hours_end);
    }
  }
  if (v <= 2 && beer_auto_detect_free) {
    beer_auto_detect_free = false;
    kLog.info(
        "Config migration v3: turned off automatic free-beer detection. It probed by                  spending a mushroom, which should never happen without opting in. Re-enable                  it in Settings if you want it.");
  }
  // Has to stay ahead of the next step: a version 3 record with the switch on goes off here and on
  // again below, logging both. In the other order it would end up off.
  if (v <= 3 && world_boss_auto_upgrade) {
    world_boss_auto_upgrade = false;
    kLog.warn(
        "Config migration v4: turned OFF World Boss catapult upgrade buying. It has                  charged mushrooms repeatedly and the pricing rule is not yet established.                  Chests, targeting and ammunition are unaffected.");
  }
  if (v <= 4 && !world_boss_auto_upgrade) {
    world_boss_auto_upgrade = true;
    kLog.info(
        "Config migration v5: re-enabled World Boss catapult upgrades. v4 turned them                  off because they charged mushrooms; that was the buy command asking for the                  mushroom button, and it is fixed. Purchases are paid in resources and the                  balance latch still guards every one.");
  }
  // Changes the record without a log line.
  if (v <= 5) tavern_prefer_expedition = true;
  if (v <= 6 && !equip_gems_replace) {
    equip_gems_replace = true;
    kLog.info(
        "Config migration v7: the bot may now replace a socketed gem when a clearly                  better one is available. Wrong-attribute gems could never be corrected before.");
  }
  // Length and entries must both match, so a list that differs in one place is kept.
  if (v <= 7 && std::ranges::equal(pet_custom_order, kOldPetOrder)) {
    pet_custom_order = default_pet_custom_order();
    kLog.info(
        "Config migration v8: fixed the pet priority order. The strongest Light pet                  was ranked 46th, so Light pets were barely fed.");
  }
  if (v <= 8 && achievement_engine_enabled) {
    achievement_engine_enabled = false;
    kLog.info(
        "Config migration v9: the achievement engine (beta) has been switched off. It strips gear and takes detours to chase achievements, which reads as the bot refusing to equip items. Settings > Achievements turns it back on.");
  }
  // Stamped last, which makes a second call stop at the gate.
  config_version = kCurrentConfigVersion;
  kLog.debug("Config migrated from v{} to v{}", v, kCurrentConfigVersion);
  return true;
}

void BotConfig::apply_active_hours() {
  if (!active_hours_enabled || active_windows.size() >= 2) return;
  // Cleared before the hours are looked at, so equal hours leave no window instead of the old one.
  active_windows.clear();
  if (auto window = window_of_hours(active_hours_start, active_hours_end)) active_windows.push_back(*window);
}

}  // namespace korva_sf_lib::config
