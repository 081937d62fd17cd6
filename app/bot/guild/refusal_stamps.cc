/*
 * Keeps the time at which each building was last refused and answers whether that refusal still
 * holds, dropping a lapsed stamp when it is queried.
 */
#include "app/bot/guild/refusal_stamps.h"

namespace korva_sf_lib::bot::guild {

void stamp_building(RefusalStamps& stamps, std::string_view building,
                    const korva_sf_core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  stamps.access([&](auto& by_building) { by_building.insert_or_assign(std::string(building), now); });
}

void clear_building(RefusalStamps& stamps, std::string_view building) {
  stamps.access([&](auto& by_building) {
    // Clearing a building that has no stamp changes nothing.
    if (auto it = by_building.find(building); it != by_building.end()) by_building.erase(it);
  });
}

bool building_refused_recently(RefusalStamps& stamps, std::string_view building,
                               const korva_sf_core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  return stamps.access([&](auto& by_building) {
    auto it = by_building.find(building);
    if (it == by_building.end()) return false;
    // At an age of 1799 s the stamp still holds; at 1800 s it falls through and is erased.
    if (now < it->second || now - it->second < kBuildingRefusalHold) return true;
    by_building.erase(it);
    return false;
  });
}

}  // namespace korva_sf_lib::bot::guild
