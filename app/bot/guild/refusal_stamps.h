// The building refusal stamps the fortress and underworld planners share: a building the server refused
// stays out of a planner's choice for half an hour, per character and building. Each planner keeps its own
// table (keyed "{character key}|{building name}"), in memory for the process.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/records/keyed_table.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::guild {

inline constexpr std::chrono::seconds kBuildingRefusalHold{1800};

class RefusalStamps {
 public:
  // Stamps now for the building, replacing an earlier stamp.
  void stamp(std::string_view character_key, std::string_view building,
             const korva_sf_core::clock::Clock& clock);
  void clear(std::string_view character_key, std::string_view building);
  // The stamp is younger than the hold (a stamp ahead of the clock still holds); an older one is dropped.
  bool recent(std::string_view character_key, std::string_view building,
              const korva_sf_core::clock::Clock& clock);
  void clear_all() { stamps_.clear(); }

 private:
  KeyedTable<std::string, korva_sf_core::clock::Instant> stamps_;
};

}  // namespace korva_sf_lib::bot::guild
