/*
 * Reads the flat number lists of the game's answers into the fortress, another player's fortress
 * and the underworld. Each reader takes its values from fixed positions and uses nth to turn a
 * running index into a building, unit or resource, so the declaration order in the enumeration
 * tables has to match the order in the lists. Fields are assigned as they are read, so an error
 * partway leaves the earlier ones already updated. Unit limits are not in these lists;
 * derive_unit_limits computes them from building levels, so it belongs after Fortress::update. The
 * maps of a section come from a per-thread store of spares and go back there through drop_section.
 */
#include "core/gamestate/fortress.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/gamestate/items.h"
#include "core/gamestate/section_defaults.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kFortressLog("korva_sf_core::gamestate::fortress");

// Maps every negative price to the same value, so -1 and -5 both become the largest 64-bit number
// and neither can pass for a cheap price.
std::uint64_t price_or_max(std::int64_t v) {
  return v < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
}

// A duration in seconds, held to what a nanosecond duration can represent.
clock::Nanos seconds_capped(std::uint64_t seconds) {
  // With a 64-bit nanosecond count this comes to 9223372036 seconds, roughly 292 years.
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock::Nanos::max()).count());
  // The minimum is taken before the cast, so the signed value cannot turn negative and the
  // conversion to nanoseconds cannot overflow.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kMaxSeconds)));
}

// A default value for every variant, built once.
template <GameEnum E, class V>
const std::map<E, V>& defaults_of_type() {
  // A function-local static is initialised once even when several threads arrive together. There
  // is one such map for each pair of key and value type, and it is const, so it can be shared for
  // reading.
  static const std::map<E, V> all = [] {
    std::map<E, V> out;
    // try_emplace with a key alone value-initialises the entry. The map sorts by the variants'
    // numbers, which need not be the declaration order that nth uses.
    for (const EnumVariant& v : variants_of<E>())
      out.try_emplace(static_cast<E>(v.number));
    return out;
  }();
  return all;
}

// A new section's map: this thread's spare of a dropped section, or a copy of the defaults (which
// allocates the nodes but repeats neither the variant lookups nor the balancing of the tree).
template <GameEnum E, class V>
std::map<E, V> all_of_type() {
  return section_defaults::Spares<E, V>::take(defaults_of_type<E, V>());
}

// Counterpart of all_of_type, with the same key and value types because spares are kept per pair.
// The map is handed over for reuse, so its content should not be relied on afterwards.
template <GameEnum E, class V>
void give_back(std::map<E, V>& map) {
  section_defaults::Spares<E, V>::give_back(map, defaults_of_type<E, V>());
}

}  // namespace

// ---- Fortress ----

Result<FortressCost> FortressCost::parse(std::span<const std::int64_t> n, std::size_t at) {
  // The list has silver before wood and stone, unlike the member order of the struct. For example
  // 600, -1, 50, 20 gives ten minutes, the largest silver value, 50 wood and 20 stone.
  FortressCost c;
  KORVA_TRY(const std::uint64_t secs, misc::get_u64_at(n, at, "fortress time", 0));
  c.time = seconds_capped(secs);
  // Prices are read as signed numbers so that a negative one reaches price_or_max.
  KORVA_TRY(const std::int64_t silver, misc::get_at(n, at + 1, "silver cost"));
  KORVA_TRY(const std::int64_t wood, misc::get_at(n, at + 2, "wood cost"));
  KORVA_TRY(const std::int64_t stone, misc::get_at(n, at + 3, "stone cost"));
  c.silver = price_or_max(silver);
  c.wood = price_or_max(wood);
  c.stone = price_or_max(stone);
  return c;
}

// These three serve as member initialisers, so a new Fortress starts with an entry for each
// variant.
std::map<FortressBuildingType, FortressBuilding> Fortress::default_buildings() {
  return all_of_type<FortressBuildingType, FortressBuilding>();
}
std::map<FortressUnitType, FortressUnit> Fortress::default_units() {
  return all_of_type<FortressUnitType, FortressUnit>();
}
std::map<FortressResourceType, FortressResource> Fortress::default_resources() {
  return all_of_type<FortressResourceType, FortressResource>();
}

void drop_section(std::optional<Fortress>& fortress) {
  if (!fortress) return;
  // The maps have to go back before the reset, which destroys the section and would free their
  // nodes.
  give_back(fortress->buildings);
  give_back(fortress->units);
  give_back(fortress->resources);
  fortress.reset();
}

Result<std::optional<std::uint32_t>> Fortress::attack_target_from_list(std::span<const std::int64_t> n) {
  // Position 19 of the same list that update reads.
  KORVA_TRY(const std::int64_t v, misc::get_at(n, 19, "fortress enemy"));
  // The target must fit 32 bits. A number outside that range, such as -1, is logged and gives no
  // target instead of an error, so update can go on with the remaining fields. Zero is in range
  // and is returned as a target.
  if (v < 0 || v > 0xFFFFFFFFLL) {
    misc::warn_invalid("fortress enemy", std::to_string(v));
    return std::optional<std::uint32_t>();
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v));
}

Result<void> Fortress::update(std::span<const std::int64_t> n, std::int64_t offset) {
  // Positions 0 to 11 hold the levels of the twelve buildings in declaration order.
  for (std::size_t i = 0; i < 12; ++i) {
    KORVA_TRY(buildings[nth<FortressBuildingType>(i)].level, misc::get_u16_at(n, i, "building lvl", 0));
  }
  KORVA_TRY(const std::int64_t upgrading, misc::get_at(n, 12, "fortress building upgrade"));
  // The building is counted from 1: 1 means position 0 and 12 means position 11. Zero is the
  // ordinary case of no upgrade; other numbers are noted as new and treated as no upgrade too.
  if (upgrading >= 1 && upgrading <= 12) {
    building_upgrade.target = nth<FortressBuildingType>(static_cast<std::size_t>(upgrading - 1));
  } else {
    if (upgrading != 0) misc::note_new("fortress building upgrade", upgrading);
    // The section is updated in place, so the target of an earlier answer must be cleared
    // explicitly.
    building_upgrade.target.reset();
  }
  // The end comes before the beginning in this list; update_units has them the other way round.
  KORVA_TRY(building_upgrade.finish, misc::get_time_at(n, 13, "fortress upgrade end", offset));
  KORVA_TRY(building_upgrade.start, misc::get_time_at(n, 14, "fortress upgrade begin", offset));
  KORVA_TRY(upgrades, misc::get_u16_at(n, 15, "fortress lvl", 0));
  KORVA_TRY(honor, misc::get_u32_at(n, 16, "fortress honor", 0));
  KORVA_TRY(const std::uint32_t r, misc::get_u32_at(n, 17, "fortress rank", 0));
  // Zero stands for no rank.
  rank = r > 0 ? std::optional<std::uint32_t>(r) : std::nullopt;
  KORVA_TRY(attack_free_reroll, misc::get_time_at(n, 18, "fortress attack reroll", offset));
  KORVA_TRY(attack_target, attack_target_from_list(n));
  // The number is stored as received before it is converted, so it stays available whatever the
  // conversion makes of it.
  KORVA_TRY(gem_search_target_raw, misc::get_at(n, 22, "gem target"));
  gem_search.target = Item::gem_type_from_number(gem_search_target_raw, 0);
  KORVA_TRY(gem_search.finish, misc::get_time_at(n, 23, "gem search end", offset));
  KORVA_TRY(gem_search.start, misc::get_time_at(n, 24, "gem search start", offset));
  KORVA_TRY(hall_of_knights_level, misc::get_u16_at(n, 25, "hall of knights level", 0));
  // Extra numbers are only reported. The positions used above end at 25, so a longer list does not
  // make the update fail.
  if (n.size() >= 28) kFortressLog.warn("fortress update has new values: {}", misc::list_text(n));
  return {};
}

Result<void> Fortress::update_units(std::span<const std::int64_t> n, std::int64_t offset) {
  // The list holds four blocks of three: counts, numbers in training, training starts and training
  // ends. Unit 1 therefore reads positions 1, 4, 7 and 10.
  for (std::size_t k = 0; k < 3; ++k) {
    FortressUnit& u = units[nth<FortressUnitType>(k)];
    KORVA_TRY(u.count, misc::get_u16_at(n, k, "ft unit count", 0));
    KORVA_TRY(u.in_training, misc::get_u16_at(n, 3 + k, "ft unit in que", 0));
    KORVA_TRY(u.training.start, misc::get_time_at(n, 6 + k, "ft training start", offset));
    KORVA_TRY(u.training.finish, misc::get_time_at(n, 9 + k, "ft training end", offset));
  }
  return {};
}

Result<void> Fortress::update_resources(std::span<const std::int64_t> n, std::int64_t offset) {
  for (std::size_t k = 0; k < 3; ++k) {
    FortressResource& r = resources[nth<FortressResourceType>(k)];
    KORVA_TRY(r.production.last_collectable, misc::get_u64_at(n, k, "ft resource last collectable", 0));
    KORVA_TRY(r.production.limit, misc::get_u64_at(n, 3 + k, "ft resource production limit", 0));
    KORVA_TRY(r.production.per_hour, misc::get_u64_at(n, 8 + k, "ft resource per hour", 0));
    // Only the first two resources have storage limits in the list. For the third, 6 + k would be
    // 8, the hourly production of the first resource, and 12 + k would be 14, the first secret
    // storage limit.
    if (k < 2) {
      KORVA_TRY(r.limit, misc::get_u64_at(n, 6 + k, "ft resource limit", 0));
      KORVA_TRY(r.limit_next_level, misc::get_u64_at(n, 12 + k, "ft resource per hour", 0));
      KORVA_TRY(r.secret_storage.limit, misc::get_u64_at(n, 14 + k, "ft secret storage limit", 0));
    }
  }
  // One time applies to all three resources; it sits between the hourly rates and the limits of
  // the next level.
  KORVA_TRY(last_collectable_updated, misc::get_time_at(n, 11, "ft resource update", offset));
  return {};
}

Result<void> Fortress::update_upgrade_prices(std::span<const std::int64_t> n) {
  // Each building takes four numbers, so the twelve fill positions 0 to 47 and the gem search
  // price follows at 48 to 51.
  for (std::size_t i = 0; i < 12; ++i) {
    // Checking the group's last position first lets the error name where the group starts. With 30
    // numbers, building 7 needs position 31, so the error reports 28 and buildings 0 to 6 keep
    // their new prices.
    if (4 * i + 3 >= n.size())
      return fail(CoreError::response_too_short("fortress unit prices", 4 * i, misc::list_text(n)));
    KORVA_TRY(buildings[nth<FortressBuildingType>(i)].upgrade_cost, FortressCost::parse(n, 4 * i));
  }
  if (51 >= n.size()) return fail(CoreError::response_too_short("gem_search_cost", 48, misc::list_text(n)));
  KORVA_TRY(gem_search.cost, FortressCost::parse(n, 48));
  return {};
}

Result<void> Fortress::update_unit_prices(std::span<const std::int64_t> n) {
  for (std::size_t k = 0; k < 3; ++k) {
    // This is the price of training a unit; the price of raising its level arrives in another
    // list.
    KORVA_TRY(units[nth<FortressUnitType>(k)].training.cost, FortressCost::parse(n, 4 * k));
  }
  return {};
}

Result<void> Fortress::update_unit_levels(std::span<const std::int64_t> n) {
  // These are labels for the reads below, so they must stay in the units' declaration order.
  constexpr std::string_view kNames[] = {"soldier level", "magician level", "archer level"};
  for (std::size_t k = 0; k < 3; ++k) {
    // The levels start at position 1; position 0 is not used here.
    KORVA_TRY(units[nth<FortressUnitType>(k)].level, misc::get_u16_at(n, k + 1, kNames[k], 0));
  }
  return {};
}

Result<void> Fortress::update_unit_upgrade_prices(std::span<const std::int64_t> n) {
  for (std::size_t k = 0; k < 3; ++k) {
    FortressUnit& u = units[nth<FortressUnitType>(k)];
    // Three numbers per unit, so the last unit uses positions 6 to 8. Only wood and stone are set;
    // silver and time in the cost keep their values.
    KORVA_TRY(u.upgrade_next_lvl, misc::get_u64_at(n, 3 * k, "unit next lvl", 0));
    KORVA_TRY(u.upgrade_cost.wood, misc::get_u64_at(n, 3 * k + 1, "wood price next unit lvl", 0));
    KORVA_TRY(u.upgrade_cost.stone, misc::get_u64_at(n, 3 * k + 2, "stone price next unit lvl", 0));
  }
  return {};
}

void Fortress::derive_unit_limits() {
  // Widened to 32 bits before multiplying. The result is cut to 16 bits when it is stored, so the
  // tripled Barracks level has to stay within 65535.
  auto level = [&](FortressBuildingType t) { return static_cast<std::uint32_t>(buildings[t].level); };
  units[FortressUnitType::Soldier].limit =
      static_cast<std::uint16_t>(3 * level(FortressBuildingType::Barracks));
  units[FortressUnitType::Magician].limit =
      static_cast<std::uint16_t>(level(FortressBuildingType::MagesTower));
  units[FortressUnitType::Archer].limit =
      static_cast<std::uint16_t>(2 * level(FortressBuildingType::ArcheryGuild));
}

// The list's order differs from the member order. The archer count and the rank are not read from
// it and stay as they were.
Result<void> OtherFortress::update(std::span<const std::int64_t> n) {
  KORVA_TRY(upgrade_count, misc::get_u32_at(n, 0, "other ft upgrades", 0));
  KORVA_TRY(fortifications_level, misc::get_u16_at(n, 1, "other soldier fortifications", 0));
  KORVA_TRY(mage_count, misc::get_u16_at(n, 2, "other mage count", 0));
  KORVA_TRY(soldier_advice, misc::get_u16_at(n, 3, "other soldier advice", 0));
  KORVA_TRY(lootable_wood, misc::get_u64_at(n, 4, "other lootable wood", 0));
  KORVA_TRY(lootable_stone, misc::get_u64_at(n, 5, "other lootable stone", 0));
  return {};
}

// ---- Underworld ----

std::map<UnderworldBuildingType, UnderworldBuilding> Underworld::default_buildings() {
  return all_of_type<UnderworldBuildingType, UnderworldBuilding>();
}
std::map<UnderworldUnitType, UnderworldUnit> Underworld::default_units() {
  return all_of_type<UnderworldUnitType, UnderworldUnit>();
}
std::map<UnderworldResourceType, UnderworldProduction> Underworld::default_production() {
  return all_of_type<UnderworldResourceType, UnderworldProduction>();
}

void drop_section(std::optional<Underworld>& underworld) {
  if (!underworld) return;
  // As with the fortress, the maps are returned before the reset destroys them.
  give_back(underworld->buildings);
  give_back(underworld->units);
  give_back(underworld->production);
  underworld.reset();
}

Result<std::optional<UnderworldBuildingType>> Underworld::upgrade_building_from_list(
    std::span<const std::int64_t> n) {
  KORVA_TRY(const std::int64_t v, misc::get_at(n, 468, "u building upgrade"));
  // Counted from 1 like the fortress upgrade, here with ten buildings: 10 gives the variant at
  // position 9.
  if (v >= 1 && v <= 10) return std::optional(nth<UnderworldBuildingType>(static_cast<std::size_t>(v - 1)));
  if (v != 0) misc::note_new("u building upgrade", v);
  return std::optional<UnderworldBuildingType>();
}

Result<void> Underworld::update(std::span<const std::int64_t> n, std::int64_t offset) {
  // The underworld's values sit deep in a longer list; the ten building levels are at 448 to 457.
  for (std::size_t i = 0; i < 10; ++i) {
    KORVA_TRY(buildings[nth<UnderworldBuildingType>(i)].level,
              misc::get_u8_at(n, 448 + i, "building level", 0));
  }
  for (std::size_t k = 0; k < 3; ++k) {
    UnderworldUnit& u = units[nth<UnderworldUnitType>(k)];
    // Each unit's block is 148 numbers after the previous one, giving bases 146, 294 and 442. Four
    // numbers are read from each, so the last block ends at 445, ahead of the building levels.
    const std::size_t base = 146 + 148 * k;
    KORVA_TRY(u.upgraded_amount, misc::get_u16_at(n, base, "uunit upgrade level", 0));
    KORVA_TRY(u.count, misc::get_u16_at(n, base + 1, "uunit count", 0));
    KORVA_TRY(u.total_attributes, misc::get_u32_at(n, base + 2, "uunit atr bonus", 0));
    KORVA_TRY(u.level, misc::get_u16_at(n, base + 3, "uunit level", 0));
  }
  // Holding references is fine here because std::map never moves its entries, even when another
  // key is inserted.
  UnderworldProduction& souls = production[UnderworldResourceType::Souls];
  UnderworldProduction& silver = production[UnderworldResourceType::Silver];
  UnderworldProduction& alu = production[UnderworldResourceType::ThirstForAdventure];
  KORVA_TRY(souls.last_collectable, misc::get_u64_at(n, 459, "uu souls in building", 0));
  KORVA_TRY(souls.limit, misc::get_u64_at(n, 460, "uu sould max in building", 0));
  // This limit belongs to the underworld as a whole, while the one at 460 belongs to the building
  // producing souls. Position 462 is not read.
  KORVA_TRY(souls_limit, misc::get_u64_at(n, 461, "uu souls max saved", 0));
  KORVA_TRY(souls.per_hour, misc::get_u64_at(n, 463, "uu souls per hour", 0));
  KORVA_TRY(silver.last_collectable, misc::get_u64_at(n, 464, "uu gold in building", 0));
  KORVA_TRY(silver.limit, misc::get_u64_at(n, 465, "uu max gold in building", 0));
  KORVA_TRY(silver.per_hour, misc::get_u64_at(n, 466, "uu gold ", 0));
  // The third resource is not next to the other two: its values come after the upgrade and lure
  // numbers.
  KORVA_TRY(alu.last_collectable, misc::get_u64_at(n, 473, "uu alu in building", 0));
  KORVA_TRY(alu.limit, misc::get_u64_at(n, 474, "uu max stored alu", 0));
  KORVA_TRY(alu.per_hour, misc::get_u64_at(n, 475, "uu alu per day", 0));
  KORVA_TRY(last_collectable_update, misc::get_time_at(n, 467, "uw resource time", offset));
  KORVA_TRY(upgrade_building, upgrade_building_from_list(n));
  KORVA_TRY(upgrade_finish, misc::get_time_at(n, 469, "u expand end", offset));
  KORVA_TRY(upgrade_begin, misc::get_time_at(n, 470, "u upgrade begin", offset));
  KORVA_TRY(lure_level, misc::get_u16_at(n, 471, "uu lure lvl", 0));
  KORVA_TRY(lured_today, misc::get_u16_at(n, 472, "u battles today", 0));
  return {};
}

Result<void> Underworld::update_building_prices(std::span<const std::int64_t> n) {
  for (std::size_t i = 0; i < 10; ++i) {
    const std::size_t at = 3 * i;
    if (at >= n.size())
      return fail(CoreError::response_too_short("underworld building prices", at, misc::list_text(n)));
    // The count is clipped because subspan must not reach past the end. With 29 numbers the last
    // group starts at 27 and holds two, so it is the read of its third number that meets the gap.
    const misc::Numbers group = n.subspan(at, std::min<std::size_t>(3, n.size() - at));
    // The cost is collected aside and assigned once the whole group has been read, so a building
    // never keeps a mix of old and new prices.
    UnderworldCost cost;
    KORVA_TRY(const std::uint64_t secs, misc::get_u64_at(group, 0, "u time cost", 0));
    cost.time = seconds_capped(secs);
    KORVA_TRY(const std::int64_t silver, misc::get_at(group, 1, "u silver cost"));
    KORVA_TRY(const std::int64_t souls, misc::get_at(group, 2, "u sould cost"));
    cost.silver = price_or_max(silver);
    cost.souls = price_or_max(souls);
    buildings[nth<UnderworldBuildingType>(i)].upgrade_cost = cost;
  }
  return {};
}

Result<void> Underworld::update_unit_prices(std::span<const std::int64_t> n) {
  for (std::size_t k = 0; k < 3; ++k) {
    UnderworldUnit& u = units[nth<UnderworldUnitType>(k)];
    // Level, silver and souls for each unit; the time in the cost is not part of this list and is
    // left alone.
    KORVA_TRY(u.upgrade_next_lvl, misc::get_u16_at(n, 3 * k, "uunit next lvl", 0));
    KORVA_TRY(u.upgrade_cost.silver, misc::get_u64_at(n, 3 * k + 1, "uunit upgrade gold", 0));
    KORVA_TRY(u.upgrade_cost.souls, misc::get_u64_at(n, 3 * k + 2, "uunit upgrade gold", 0));
  }
  return {};
}

}  // namespace korva_sf_core::gamestate
