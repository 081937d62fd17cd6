// The building refusal stamps the fortress and underworld planners share: a building the server refused
// stays out of a planner's choice for half an hour. Each planner keeps one character's stamps, by building
// name, in its own memory (in memory for the process).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::guild {

inline constexpr std::chrono::seconds kBuildingRefusalHold{1800};

// One character's stamps (monotonic), by building name.
using RefusalStamps = module::Slot<std::map<std::string, korva_sf_core::clock::Instant, std::less<>>>;

// Stamps now for the building, replacing an earlier stamp.
void stamp_building(RefusalStamps& stamps, std::string_view building,
                    const korva_sf_core::clock::Clock& clock);
void clear_building(RefusalStamps& stamps, std::string_view building);
// The stamp is younger than the hold (a stamp ahead of the clock still holds); an older one is dropped.
bool building_refused_recently(RefusalStamps& stamps, std::string_view building,
                               const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::guild
