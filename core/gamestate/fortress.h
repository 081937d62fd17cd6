// The fortress (buildings, units, resources, upgrades, gem search, hall of knights, attack) and the
// underworld (buildings, units, production, luring), with the readers of their answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {

// ---- Fortress --------------------------------------------------------------------------------------

struct FortressCost {
  // Capped by the parser, so even an absurdly large number of seconds gives a valid duration.
  clock::Nanos time{};
  std::uint64_t wood = 0;
  std::uint64_t stone = 0;
  std::uint64_t silver = 0;

  // Four numbers from `at`: seconds, silver, wood, stone (a negative price is the largest value).
  static Result<FortressCost> parse(std::span<const std::int64_t> numbers, std::size_t at = 0);
};

// Something that runs from a start to a finish for a price, used for building upgrades, gem
// searches and unit training. Times, price and target are filled separately, so the presence of
// one says nothing about the others.
template <class Target>
struct FortressAction {
  std::optional<clock::LocalTime> start;
  std::optional<clock::LocalTime> finish;
  FortressCost cost;
  std::optional<Target> target;
};

struct FortressBuilding {
  std::uint16_t level = 0;
  // Comes from a different list than the level, so the two may briefly belong to different states.
  FortressCost upgrade_cost;
};

struct FortressUnit {
  std::uint16_t level = 0;
  std::uint16_t count = 0;
  std::uint16_t in_training = 0;
  // Derived from a building level by derive_unit_limits, not read from a list; it stays 0 until
  // that has run.
  std::uint16_t limit = 0;
  FortressAction<FortressUnitType> training;
  // update_unit_upgrade_prices sets only wood and stone here.
  FortressCost upgrade_cost;
  std::uint64_t upgrade_next_lvl = 0;
};

struct FortressProduction {
  // The amount as of Fortress::last_collectable_updated, so it has to be read together with that
  // time.
  std::uint64_t last_collectable = 0;
  std::uint64_t limit = 0;
  std::uint64_t per_hour = 0;
  // Not touched by update_resources.
  std::uint64_t per_hour_next_lvl = 0;
};

struct FortressSecretStorage {
  std::uint64_t amount = 0;
  // Read for the first two resources only, like the two storage limits in FortressResource.
  std::uint64_t limit = 0;
};

struct FortressResource {
  // update_resources fills the limits and the production but leaves this amount alone.
  std::uint64_t current = 0;
  std::uint64_t limit = 0;
  std::uint64_t limit_next_level = 0;
  FortressProduction production;
  FortressSecretStorage secret_storage;
};

// The maps start complete, with a default entry for each variant, and the updates overwrite
// entries in place. The lists cover different fields, so each update leaves the rest as the
// previous answers set it.
struct Fortress {
  std::map<FortressBuildingType, FortressBuilding> buildings = default_buildings();
  std::map<FortressUnitType, FortressUnit> units = default_units();
  std::map<FortressResourceType, FortressResource> resources = default_resources();
  std::optional<clock::LocalTime> last_collectable_updated;
  std::uint8_t building_max_lvl = 0;
  std::uint16_t wall_combat_lvl = 0;
  FortressAction<FortressBuildingType> building_upgrade;
  std::uint16_t upgrades = 0;
  std::uint32_t honor = 0;
  // Empty when the list holds 0.
  std::optional<std::uint32_t> rank;
  FortressAction<GemType> gem_search;
  // The number behind gem_search.target, before conversion.
  std::int64_t gem_search_target_raw = 0;
  std::uint16_t hall_of_knights_level = 0;
  FortressCost hall_of_knights_upgrade_price;
  // Empty when the number does not fit 32 bits; 0 is kept as a value.
  std::optional<std::uint32_t> attack_target;
  std::optional<clock::LocalTime> attack_free_reroll;
  std::uint64_t opponent_reroll_price = 0;

  // "fortress", "fortressunits", "fortressstorage"
  Result<void> update(std::span<const std::int64_t> numbers, std::int64_t offset);
  // Covers counts and training; levels, prices and limits come from the other methods.
  Result<void> update_units(std::span<const std::int64_t> numbers, std::int64_t offset);
  Result<void> update_resources(std::span<const std::int64_t> numbers, std::int64_t offset);
  // "fortressprice", "unitprice", "unitlevel", "upgradeprice"
  Result<void> update_upgrade_prices(std::span<const std::int64_t> numbers);
  // Fills training.cost, whereas update_unit_upgrade_prices fills upgrade_cost.
  Result<void> update_unit_prices(std::span<const std::int64_t> numbers);
  Result<void> update_unit_levels(std::span<const std::int64_t> numbers);
  Result<void> update_unit_upgrade_prices(std::span<const std::int64_t> numbers);

  // Unit limits from the building levels (soldiers 3x Barracks, magicians the Mages' Tower,
  // archers 2x the Archery Guild).
  void derive_unit_limits();

  // Static, so the target can be read from a list without a Fortress to change.
  static Result<std::optional<std::uint32_t>> attack_target_from_list(std::span<const std::int64_t> numbers);

  // Complete maps for the member initialisers above, taken from the calling thread's spares or
  // copied from the shared defaults.
  static std::map<FortressBuildingType, FortressBuilding> default_buildings();
  static std::map<FortressUnitType, FortressUnit> default_units();
  static std::map<FortressResourceType, FortressResource> default_resources();
};

// The fortress of a looked-up player.
struct OtherFortress {
  std::uint32_t upgrade_count = 0;
  std::uint16_t soldier_advice = 0;
  std::uint16_t fortifications_level = 0;
  std::uint64_t lootable_wood = 0;
  std::uint64_t lootable_stone = 0;
  // Not set by update, and neither is rank.
  std::uint16_t archer_count = 0;
  std::uint16_t mage_count = 0;
  std::uint32_t rank = 0;

  // "otherplayerfortressinfo"
  Result<void> update(std::span<const std::int64_t> numbers);
};

// ---- Underworld ------------------------------------------------------------------------------------

struct UnderworldCost {
  // Set for buildings only; the unit price list has no time.
  clock::Nanos time{};
  std::uint64_t silver = 0;
  std::uint64_t souls = 0;
};

struct UnderworldBuilding {
  // Eight bits here, where a fortress building's level has sixteen.
  std::uint8_t level = 0;
  UnderworldCost upgrade_cost;
};

struct UnderworldUnit {
  std::uint16_t level = 0;
  std::uint16_t count = 0;
  std::uint32_t total_attributes = 0;
  // First number of the unit's block in the list, followed by count, attributes and level.
  std::uint16_t upgraded_amount = 0;
  UnderworldCost upgrade_cost;
  std::uint16_t upgrade_next_lvl = 0;
};

struct UnderworldProduction {
  std::uint64_t last_collectable = 0;
  std::uint64_t limit = 0;
  std::uint64_t per_hour = 0;
};

// Works like Fortress: complete maps from the start, filled in place by separate lists. The three
// kinds of production share one update time.
struct Underworld {
  std::map<UnderworldBuildingType, UnderworldBuilding> buildings = default_buildings();
  std::map<UnderworldUnitType, UnderworldUnit> units = default_units();
  std::map<UnderworldResourceType, UnderworldProduction> production = default_production();
  std::optional<clock::LocalTime> last_collectable_update;
  std::uint64_t souls_current = 0;
  // Separate from the limit in the production entry for souls, which is read from its own
  // position.
  std::uint64_t souls_limit = 0;
  // Empty when the list holds 0 or a number outside 1 to 10.
  std::optional<UnderworldBuildingType> upgrade_building;
  std::optional<clock::LocalTime> upgrade_finish;
  std::optional<clock::LocalTime> upgrade_begin;
  std::uint16_t lure_level = 0;
  std::uint16_t lured_today = 0;
  std::optional<command::LureSuggestion> lure_suggestion;
  // "Arenarank"
  std::optional<std::uint32_t> rank;

  // The underworld part of "owntower".
  Result<void> update(std::span<const std::int64_t> numbers, std::int64_t offset);
  // "underworldprice", "underworldupgradeprice"
  Result<void> update_building_prices(std::span<const std::int64_t> numbers);
  Result<void> update_unit_prices(std::span<const std::int64_t> numbers);

  // Needs the full list, because it reads position 468 counted from the list's beginning.
  static Result<std::optional<UnderworldBuildingType>> upgrade_building_from_list(
      std::span<const std::int64_t> numbers);

  static std::map<UnderworldBuildingType, UnderworldBuilding> default_buildings();
  static std::map<UnderworldUnitType, UnderworldUnit> default_units();
  static std::map<UnderworldResourceType, UnderworldProduction> default_production();
};

}  // namespace korva_sf_core::gamestate
