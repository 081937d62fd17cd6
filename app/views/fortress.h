// What the fortress view tells about each building: whether something keeps it from being upgraded now,
// and why. The Fortress module's build planner asks the same question with the same texts.
#pragma once

#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct Fortress;
}

namespace korva_sf_lib::views::fortress {

inline constexpr std::string_view kAtFortressLevel =
    "it already stands at the Fortress's own level, and nothing may exceed it";
inline constexpr std::string_view kFortressTooLow = "the Fortress is not high enough for it yet";
inline constexpr std::string_view kBusy = "it is busy: units are training in it, or a gem search is running";
inline constexpr std::string_view kSmithyNeedsOthers =
    "the Smithy needs the Barracks, Archery Guild, Mages' Tower and Wall to exist first";

// Why `building` cannot be upgraded now (the first rule that applies), none when nothing blocks it.
// `allow_during_search` lets the Gem Mine through while a gem search runs; `now` is the local reading
// the training finish times are compared with.
std::optional<std::string_view> building_blocker(const korva_sf_core::gamestate::Fortress& fortress,
                                                 korva_sf_core::gamestate::FortressBuildingType building,
                                                 bool allow_during_search,
                                                 korva_sf_core::clock::LocalTime now);

}  // namespace korva_sf_lib::views::fortress
