#include "app/bot/guild/refusal_stamps.h"

#include <fmt/format.h>

namespace korva_sf_lib::bot::guild {
namespace {

std::string refusal_stamp_key(std::string_view character_key, std::string_view building) {
  return fmt::format("{}|{}", character_key, building);
}

}  // namespace

void RefusalStamps::stamp(std::string_view character_key, std::string_view building,
                          const korva_sf_core::clock::Clock& clock) {
  stamps_.put(refusal_stamp_key(character_key, building), clock.monotonic());
}

void RefusalStamps::clear(std::string_view character_key, std::string_view building) {
  stamps_.erase(refusal_stamp_key(character_key, building));
}

bool RefusalStamps::recent(std::string_view character_key, std::string_view building,
                           const korva_sf_core::clock::Clock& clock) {
  const auto now = clock.monotonic();
  const std::string key = refusal_stamp_key(character_key, building);
  return stamps_.access_all([&](auto& stamps) {
    auto it = stamps.find(key);
    if (it == stamps.end()) return false;
    if (now < it->second || now - it->second < kBuildingRefusalHold) return true;
    stamps.erase(it);
    return false;
  });
}

}  // namespace korva_sf_lib::bot::guild
