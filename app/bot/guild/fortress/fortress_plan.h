// The fortress build planner: which building the Fortress module upgrades next under the user's build
// order, the candidate and price tests behind it, the half-hour refusal stamps of buildings the server
// would not start, the reading of typed building names, the rule that lets a Gem Mine upgrade go before
// a new gem search, and the explanation of why nothing is being built. Everything is computed afresh
// from the game state, except the refusal stamps (a process-wide map) and the throttles of the lines.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct Fortress;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::fortress {

using Building = korva_sf_core::gamestate::FortressBuildingType;

inline constexpr std::size_t kBuildingCount = 12;

// The least Fortress level at which each building may be upgraded, by building number (the Fortress's
// own entry is never read).
inline constexpr std::array<std::uint16_t, kBuildingCount> kLowestFortressLevel = {
    0,  // Fortress
    1,  // LaborersQuarters
    1,  // WoodcuttersHut
    1,  // Quarry
    3,  // GemMine
    6,  // Academy
    5,  // ArcheryGuild
    4,  // Barracks
    7,  // MagesTower
    2,  // Treasury
    1,  // Smithy
    4,  // Wall
};

constexpr std::uint16_t lowest_fortress_level(Building b) {
  return kLowestFortressLevel[static_cast<std::size_t>(b)];
}

// a + b, saturating at the 64-bit maximum (costs and stocks the plan adds up).
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// A building's level (0 when the state does not list it); F is level_of(Fortress).
std::uint16_t level_of(const korva_sf_core::gamestate::Fortress& fortress, Building b);

// True when the time is unknown or lies before `now`.
bool time_passed(const std::optional<korva_sf_core::clock::LocalTime>& t,
                 korva_sf_core::clock::LocalTime now);

// The reasons a building cannot be upgraded now, as the planner's lines and the fortress page give them.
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
                                                 Building building, bool allow_during_search,
                                                 korva_sf_core::clock::LocalTime now);

// A typed name ("Archery Guild", "archery_guild", "ArcheryGuild") read as a building.
std::optional<Building> building_from_name(std::string_view text);
// Each name read as above; unreadable ones dropped, order and repeats kept.
std::vector<Building> buildings_from_names(const std::vector<std::string>& names);

// True when an entry of `fortress_max_levels` naming the building has a cap of 1 or more that the
// building has reached.
bool capped_by_max_levels(const korva_sf_core::gamestate::Fortress& fortress,
                          const config::BotConfig& settings, Building b);

// Refusal stamps: a building the server refused stays out of the choice for half an hour.
void stamp_refusal(std::string_view character_key, Building b, const korva_sf_core::clock::Clock& clock);
void clear_refusal(std::string_view character_key, Building b);
bool recently_refused(std::string_view character_key, Building b, const korva_sf_core::clock::Clock& clock);

// What one planning looks at. Wood and stone are the warehouse's current amounts, silver is spendable.
struct FortressPlanInput {
  const korva_sf_core::gamestate::Fortress& fortress;
  const config::BotConfig& settings;
  std::string_view character_key;
  std::uint64_t wood = 0;
  std::uint64_t stone = 0;
  std::uint64_t silver = 0;
  std::vector<Building> exclude;
  const korva_sf_core::clock::Clock& clock;
};

// Server cap, refusal stamp, blocker, exclusion list and level cap all let the building through.
bool is_candidate(const FortressPlanInput& in, Building b);
// Wood, stone and silver cover the building's next level.
bool affordable(const FortressPlanInput& in, Building b);
// Candidate and affordable.
bool can_build_now(const FortressPlanInput& in, Building b);

std::optional<Building> pick_even(const FortressPlanInput& in);
std::optional<Building> quillbay_pass(const FortressPlanInput& in, bool second);
std::optional<Building> pick_quillbay(const FortressPlanInput& in);

struct CustomFlags {
  bool blocked = false;
  bool affordable = false;
  bool reachable = false;
  friend bool operator==(const CustomFlags&, const CustomFlags&) = default;
};
std::vector<CustomFlags> custom_order_flags(const FortressPlanInput& in,
                                            const std::vector<Building>& buildings);

// The building the configured order upgrades next; the Custom order may log why it waits.
std::optional<Building> choose_building(const FortressPlanInput& in);

// True when a new gem search should wait so that the Gem Mine, which it would block, is upgraded first.
bool gem_search_should_yield(const korva_sf_core::gamestate::Fortress& fortress,
                             const config::BotConfig& settings, std::string_view character_key,
                             std::uint64_t spendable_silver, const korva_sf_core::clock::Clock& clock);

// Logs, at most once per 5 minutes per character, why nothing was chosen.
void explain_idle(const korva_sf_core::gamestate::Fortress& fortress, const config::BotConfig& settings,
                  std::uint16_t fortress_level, std::uint64_t wood, std::uint64_t stone,
                  std::uint64_t spendable_silver, std::uint64_t silver, std::string_view character_key,
                  const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::fortress
