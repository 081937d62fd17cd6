// The Underworld module's planning pieces, kept apart from its run: building names as the user types
// them, the two preset building orders and their pick, the refusal stamps that keep a refused building
// out of the Even order for half an hour, the test for an attack refused because none are left today,
// the started-upgrade notice, the store estimates and the throttled status report.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/guild/underworld/names.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct Underworld;
}
namespace korva_sf_lib::config {
struct BotConfig;
enum class BuildingOrder : std::uint8_t;
}  // namespace korva_sf_lib::config

namespace korva_sf_lib::bot::underworld {

using korva_sf_core::gamestate::UnderworldBuildingType;
using korva_sf_core::gamestate::UnderworldResourceType;
using korva_sf_core::gamestate::UnderworldUnitType;

// "HeartOfDarkness" ... "Keeper".
std::string_view building_name(UnderworldBuildingType building);
// "Souls", "Silver", "ThirstForAdventure".
std::string_view resource_name(UnderworldResourceType resource);
// "Goblin", "Troll", "Keeper".
std::string_view unit_name(UnderworldUnitType unit);

// The building a typed name means ("Gold Pit", "GOLD_PIT", "goldpit"); none for any other name.
std::optional<UnderworldBuildingType> parse_building(std::string_view text);
// The buildings of a settings list in list order; names that mean no building are dropped, duplicates
// kept.
std::vector<UnderworldBuildingType> building_indices(const std::vector<std::string>& names);

// One step of a preset order: raise the building to this level.
struct PresetStep {
  UnderworldBuildingType building;
  std::uint8_t level;
};
std::span<const PresetStep> harvomint_steps();
std::span<const PresetStep> quillbay_steps();
// The preset's steps for Harvomint and Quillbay; empty for the other orders.
std::span<const PresetStep> preset_steps(config::BuildingOrder order);
// "Even", "Custom", "Harvomint", "Quillbay".
std::string_view order_name(config::BuildingOrder order);

// The first step whose building is below the step's level, not excluded, not `passed_over` (when given),
// and either the Heart of Darkness or below the Heart of Darkness's level.
std::optional<UnderworldBuildingType> preset_pick(
    const korva_sf_core::gamestate::Underworld& underworld, std::span<const PresetStep> steps,
    const std::vector<std::string>& exclude,
    const std::function<bool(UnderworldBuildingType)>& passed_over = nullptr);

// The building step's choice under the configured order, shared by the module and the controller's
// view. The custom order's first usable entry that the soul store can hold, or the preset's next step,
// decides alone: when it cannot be paid for, nothing else is raised ahead of it. Otherwise (and under
// Even) the first affordable of the Even candidates is raised.
struct BuildingPick {
  enum class Rule : std::uint8_t { Custom, Preset, Even };
  UnderworldBuildingType building;
  Rule rule;
  bool affordable = false;  // false: saving for it, nothing is raised this run
};
// `spendable` is the silver Save Money leaves; `refused` names the buildings every order passes over for
// now (the server refused them lately).
std::optional<BuildingPick> pick_building(const korva_sf_core::gamestate::Underworld& underworld,
                                          const config::BotConfig& settings, std::uint64_t spendable,
                                          const std::function<bool(UnderworldBuildingType)>& refused);
// The Even rule's candidates, lowest level first and then the lower silver price: every building but
// the refused and excluded ones, those at the Heart of Darkness's level, and the unit buildings when
// the settings leave them out.
std::vector<UnderworldBuildingType> even_candidates(
    const korva_sf_core::gamestate::Underworld& underworld, const config::BotConfig& settings,
    const std::function<bool(UnderworldBuildingType)>& refused);
// Pit, chamber, trainer, block and keeper: the buildings that raise units.
bool is_unit_building(UnderworldBuildingType building);

// The Heart of Darkness may always be raised; every other building only while below it.
bool below_heart(const korva_sf_core::gamestate::Underworld& underworld, UnderworldBuildingType building);
// Both prices of the building's next upgrade are zero (nothing left to raise).
bool price_is_zero(const korva_sf_core::gamestate::Underworld& underworld, UnderworldBuildingType building);

// Records "Upgrading {building} to level {level} (Underworld)" for the character.
void record_upgrade_notice(const std::string& character_key, UnderworldBuildingType building,
                           std::uint32_t level, const korva_sf_core::clock::Clock& clock);

// Refusal stamps (memory only, 30 minutes per building and character).
void stamp_refusal(std::string_view character_key, UnderworldBuildingType building,
                   const korva_sf_core::clock::Clock& clock);
void clear_refusal(std::string_view character_key, UnderworldBuildingType building);
// True for a stamp younger than 1800 s (also one ahead of the clock); an older stamp is removed.
bool recently_refused(std::string_view character_key, UnderworldBuildingType building,
                      const korva_sf_core::clock::Clock& clock);

// The error's text, lower-cased, holds both "no more" and "today".
bool attacks_exhausted(const korva_sf_core::CoreError& error);

// The building whose production the resource is.
UnderworldBuildingType producing_building(UnderworldResourceType resource);
// What is ready now: the last reading plus what the hourly (for Thirst for Adventure, daily) rate added
// since it, saturating and capped at the store's limit; the last reading itself without a rate or a
// reading time.
std::uint64_t estimate(const korva_sf_core::gamestate::Underworld& underworld,
                       UnderworldResourceType resource, korva_sf_core::clock::LocalTime now);
// Why the game would not hand the resource out now; none when it would.
std::optional<std::string_view> blocked_reason(const korva_sf_core::gamestate::Underworld& underworld,
                                               UnderworldResourceType resource);

// a × b, saturating at the 64-bit maximum.
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}
// a − b, 0 when b is larger (a gain that is no increase is no gain).
constexpr std::uint64_t gain(std::uint64_t before, std::uint64_t after) {
  return after > before ? after - before : 0;
}

// Logs what the underworld is doing and what comes next, at most once per 5 minutes per character.
void status_report(const korva_sf_core::gamestate::Underworld& underworld, const config::BotConfig& settings,
                   std::uint64_t spendable_silver, std::uint64_t silver, const std::string& character_key,
                   const korva_sf_core::clock::Clock& clock, korva_sf_core::clock::LocalTime now);

}  // namespace korva_sf_lib::bot::underworld
