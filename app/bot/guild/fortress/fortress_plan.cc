/*
 * Picks the building the fortress upgrades next. choose_building hands over to one of three
 * pickers, for the even, Quillbay or Custom order, and they judge a building through the same
 * candidate and price tests, so a new rule in is_candidate reaches every order at once. The even
 * and Quillbay pickers return only what can be paid for now, while the Custom one may return
 * nothing in order to save up. gem_search_should_yield runs the same choice ahead of the build
 * step, and explain_idle puts an empty result into words. State kept between calls is per
 * character: the refusal stamps and the cooldowns that throttle the log lines.
 */
#include "app/bot/guild/fortress/fortress_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/bot/guild/fortress/fortress_memory.h"
#include "app/bot/guild/refusal_stamps.h"
#include "app/bot/guild/underworld/names.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/gamestate/fortress.h"

namespace korva_sf_lib::bot::fortress {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using gs::FortressResourceType;

constexpr core::log::Target kPlanLog("korva_sf_lib::bot::fortress");

// An unlisted building gets a shared empty price instead of an error. Otherwise the reference
// points into the fortress state, so it must not outlive a change to that map.
const gs::FortressCost& price_of(const gs::Fortress& fortress, Building b) {
  static const gs::FortressCost kNone{};
  auto it = fortress.buildings.find(b);
  return it == fortress.buildings.end() ? kNone : it->second.upgrade_cost;
}

const gs::FortressResource& resource_of(const gs::Fortress& fortress, FortressResourceType r) {
  static const gs::FortressResource kNone{};
  auto it = fortress.resources.find(r);
  return it == fortress.resources.end() ? kNone : it->second;
}

// A maximum of 0 means no server cap applies. With a maximum of 20, level 19 may still rise and
// level 20 may not.
bool server_allows(const gs::Fortress& fortress, Building b) {
  return fortress.building_max_lvl == 0 || level_of(fortress, b) < fortress.building_max_lvl;
}

bool excluded(const std::vector<Building>& list, Building b) {
  return std::find(list.begin(), list.end(), b) != list.end();
}

bool covers(std::uint64_t wood, std::uint64_t stone, std::uint64_t silver, const gs::FortressCost& cost) {
  return wood >= cost.wood && stone >= cost.stone && silver >= cost.silver;
}

// The order is the priority. The Fortress and the Laborers' Quarters are absent because
// quillbay_pass and laborers_first try them before this list.
constexpr std::array<Building, 10> kQuillbaySequence = {
    Building::WoodcuttersHut, Building::Quarry,     Building::GemMine, Building::Barracks,
    Building::ArcheryGuild,   Building::MagesTower, Building::Academy, Building::Smithy,
    Building::Wall,           Building::Treasury};

std::optional<Building> laborers_first(const FortressPlanInput& in) {
  const Building lq = Building::LaborersQuarters;
  // The quarters go first only when they can be paid for at once. If they cannot, the caller moves
  // on to its own order and nothing is saved for them.
  if (level_of(in.fortress, lq) < level_of(in.fortress, Building::Fortress) && can_build_now(in, lq))
    return lq;
  return std::nullopt;
}

// The warehouse can never hold the price of one of the two resources.
bool never_fits(const gs::FortressResource& res, std::uint64_t held, std::uint64_t price) {
  // A limit of 0 counts as unknown and rules nothing out. Stock already above the limit still
  // pays: with a limit of 1000 and a price of 1500, holding 200 is hopeless but holding 1600 is
  // not.
  return res.limit != 0 && res.limit < price && held < price;
}
// Nothing produces what is still missing of one resource.
bool never_produced(const gs::FortressResource& res, std::uint64_t held, std::uint64_t price) {
  // What waits to be collected counts as held. With a price of 500, 300 in stock and 100 waiting,
  // the sum of 400 falls short, so the result is true at 0 per hour and false at any positive
  // rate.
  return sat_add(held, res.production.last_collectable) < price && res.production.per_hour == 0;
}

// The first entry that is neither blocked nor unreachable decides the result: it is built if
// payable, otherwise the order waits for it.
std::optional<Building> pick_custom(const FortressPlanInput& in) {
  const std::vector<Building> list = buildings_from_names(in.settings.fortress_custom_order);
  // flags[i] belongs to list[i]; the loops below rely on the two having the same length and order.
  const std::vector<CustomFlags> flags = custom_order_flags(in, list);
  const auto& wood = resource_of(in.fortress, FortressResourceType::Wood);
  const auto& stone = resource_of(in.fortress, FortressResourceType::Stone);

  // Blocked entries are left out, since their price is not what stops them.
  const bool any_unreachable = std::any_of(flags.begin(), flags.end(),
                                           [](const CustomFlags& f) { return !f.blocked && !f.reachable; });
  // The cooldown is asked only when there is something to report, and one cooldown covers the
  // whole list, so all skipped entries are logged together.
  if (any_unreachable &&
      cooldown_elapsed(module::memory_of(in.character_key), Cooldown::FtUnreachable, 30, in.clock)) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (flags[i].blocked || flags[i].reachable) continue;
      const auto& cost = price_of(in.fortress, list[i]);
      // The storage limit is checked first, so a building that fails on both storage and
      // production gets the storage explanation.
      if (never_fits(wood, in.wood, cost.wood) || never_fits(stone, in.stone, cost.stone))
        kPlanLog.warn(
            "Fortress: {} needs {} wood / {} stone, but the warehouse only holds {} / {}: it can never be paid for at this storage level. Skipping it and building further down your order; upgrade the Fortress itself to raise the limit.",
            gs::variant_name(list[i]), cost.wood, cost.stone, wood.limit, stone.limit);
      else
        kPlanLog.warn(
            "Fortress: {} needs {} wood / {} stone, we hold {} / {}, and nothing produces the rest (Woodcutter's Hut {} per hour, Quarry {} per hour). Waiting would never end, so it is skipped and the next building in your order comes first.",
            gs::variant_name(list[i]), cost.wood, cost.stone, in.wood, in.stone, wood.production.per_hour,
            stone.production.per_hour);
    }
  }

  for (std::size_t i = 0; i < list.size(); ++i) {
    if (flags[i].blocked || !flags[i].reachable) continue;
    if (flags[i].affordable) return list[i];
    if (cooldown_elapsed(module::memory_of(in.character_key), Cooldown::FtSaving, 30, in.clock)) {
      const auto& cost = price_of(in.fortress, list[i]);
      kPlanLog.info(
          "Fortress: saving up for {} (next in your build order): needs {} wood / {} stone / {} silver, have {} / {} / {}. Nothing else is built while it is first in the list.",
          gs::variant_name(list[i]), cost.wood, cost.stone, cost.silver, in.wood, in.stone, in.silver);
    }
    // Stopping here is what makes the order strict. With Wall before Quarry, a reachable but
    // unpaid Wall keeps a payable Quarry from being built, because building it would eat the
    // savings.
    return std::nullopt;
  }
  // Reached when every entry is blocked or unreachable, or when no configured name could be read.
  if (in.settings.fortress_custom_building_fallback) return pick_even(in);
  return std::nullopt;
}

}  // namespace

std::uint16_t level_of(const gs::Fortress& fortress, Building b) {
  auto it = fortress.buildings.find(b);
  return it == fortress.buildings.end() ? 0 : it->second.level;
}

// A time exactly equal to now has not passed yet.
bool time_passed(const std::optional<core::clock::LocalTime>& t, core::clock::LocalTime now) {
  return !t || *t < now;
}

std::optional<std::string_view> building_blocker(const gs::Fortress& fortress, Building building,
                                                 bool allow_during_search, core::clock::LocalTime now) {
  using gs::FortressUnitType;
  // The Fortress has to leave before the level test, which compares against its own level and
  // would block it every time.
  if (building == Building::Fortress) return std::nullopt;
  const std::uint16_t f = level_of(fortress, Building::Fortress);
  if (level_of(fortress, building) >= f) return kAtFortressLevel;
  if (f < lowest_fortress_level(building)) return kFortressTooLow;
  // A finish time at or before now no longer blocks, and neither does a unit the state does not
  // list.
  auto training_busy = [&](FortressUnitType unit) {
    auto it = fortress.units.find(unit);
    if (it == fortress.units.end()) return false;
    const auto& finish = it->second.training.finish;
    return finish && *finish > now;
  };
  switch (building) {
    case Building::GemMine:
      // Here the mere presence of a finish time counts as a running search; unlike training, it is
      // not compared with now.
      if (fortress.gem_search.finish && !allow_during_search) return kBusy;
      return std::nullopt;
    case Building::Barracks:
      return training_busy(FortressUnitType::Soldier) ? std::optional(kBusy) : std::nullopt;
    case Building::MagesTower:
      return training_busy(FortressUnitType::Magician) ? std::optional(kBusy) : std::nullopt;
    case Building::ArcheryGuild:
      return training_busy(FortressUnitType::Archer) ? std::optional(kBusy) : std::nullopt;
    // The level table lets the Smithy through from Fortress level 1, so this is its real gate. One
    // of the four is the Mages' Tower, which the table itself holds back until Fortress level 7.
    case Building::Smithy:
      for (auto b : {Building::ArcheryGuild, Building::Barracks, Building::MagesTower, Building::Wall})
        if (level_of(fortress, b) == 0) return kSmithyNeedsOthers;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Building> building_from_name(std::string_view text) {
  // Both sides go through the same normalisation, which is what lets different spellings of one
  // name match.
  const std::string name = underworld::normalize_name(text);
  for (const auto& v : gs::variants_of<Building>())
    if (underworld::normalize_name(v.name) == name) return static_cast<Building>(v.number);
  return std::nullopt;
}

std::vector<Building> buildings_from_names(const std::vector<std::string>& names) {
  std::vector<Building> out;
  for (const auto& n : names)
    if (auto b = building_from_name(n)) out.push_back(*b);
  return out;
}

bool capped_by_max_levels(const gs::Fortress& fortress, const config::BotConfig& settings, Building b) {
  const std::uint16_t level = level_of(fortress, b);
  // A cap below 1 means no cap. At level 10 a cap of 10 holds the building and a cap of 11 does
  // not; if several entries name the same building, the lowest cap takes effect first.
  for (const auto& [name, cap] : settings.fortress_max_levels)
    if (cap >= 1 && level >= cap && building_from_name(name) == b) return true;
  return false;
}

// Stamping, clearing and checking all key on the variant name, so the three must change together
// or a stamp would no longer be found.
void stamp_refusal(std::string_view character_key, Building b, const core::clock::Clock& clock) {
  guild::stamp_building(fortress_memory(character_key).refused_buildings, gs::variant_name(b), clock);
}

void clear_refusal(std::string_view character_key, Building b) {
  guild::clear_building(fortress_memory(character_key).refused_buildings, gs::variant_name(b));
}

bool recently_refused(std::string_view character_key, Building b, const core::clock::Clock& clock) {
  return guild::building_refused_recently(fortress_memory(character_key).refused_buildings,
                                          gs::variant_name(b), clock);
}

// Price is left out on purpose of the test's meaning: the Custom order needs to tell a building it
// can save for from one that is barred.
bool is_candidate(const FortressPlanInput& in, Building b) {
  return server_allows(in.fortress, b) && !recently_refused(in.character_key, b, in.clock) &&
         !building_blocker(in.fortress, b, in.settings.fortress_mine_upgrade_during_search,
                           in.clock.local()) &&
         !excluded(in.exclude, b) && !capped_by_max_levels(in.fortress, in.settings, b);
}

bool affordable(const FortressPlanInput& in, Building b) {
  return covers(in.wood, in.stone, in.silver, price_of(in.fortress, b));
}

bool can_build_now(const FortressPlanInput& in, Building b) {
  return is_candidate(in, b) && affordable(in, b);
}

std::optional<Building> pick_even(const FortressPlanInput& in) {
  if (auto lq = laborers_first(in)) return lq;
  struct Entry {
    Building b;
    std::uint16_t level;
    std::uint64_t silver;
  };
  std::vector<Entry> list;
  for (const auto& v : gs::variants_of<Building>()) {
    const auto b = static_cast<Building>(v.number);
    if (can_build_now(in, b)) list.push_back({b, level_of(in.fortress, b), price_of(in.fortress, b).silver});
  }
  if (list.empty()) return std::nullopt;
  // Lowest level wins, then least silver, and the stable sort leaves full ties in enum order.
  // Given Quarry at level 3 for 500 silver, Woodcutter's Hut at level 3 for 400 and Wall at level
  // 4 for 100, the Woodcutter's Hut is chosen.
  std::stable_sort(list.begin(), list.end(), [](const Entry& x, const Entry& y) {
    return x.level != y.level ? x.level < y.level : x.silver < y.silver;
  });
  return list.front().b;
}

std::optional<Building> quillbay_pass(const FortressPlanInput& in, bool second) {
  if (can_build_now(in, Building::Fortress)) return Building::Fortress;
  for (Building b : kQuillbaySequence) {
    const bool production = b == Building::WoodcuttersHut || b == Building::Quarry;
    // The first pass holds the two production buildings at level 10. With the Woodcutter's Hut at
    // 10 and the Quarry at 9, only the Quarry can be picked here; the hut has to wait for the
    // second pass, when nothing else in the sequence was payable.
    if (!second && production && level_of(in.fortress, b) >= 10) continue;
    if (can_build_now(in, b)) return b;
  }
  return std::nullopt;
}

// Each step runs only when the one before found nothing payable, so the second pass cannot
// overtake a building the first would take.
std::optional<Building> pick_quillbay(const FortressPlanInput& in) {
  if (auto lq = laborers_first(in)) return lq;
  if (auto b = quillbay_pass(in, false)) return b;
  if (auto b = quillbay_pass(in, true)) return b;
  return pick_even(in);
}

// Returns one entry per given building, repeats included, in the given order.
std::vector<CustomFlags> custom_order_flags(const FortressPlanInput& in,
                                            const std::vector<Building>& buildings) {
  const auto& wood = resource_of(in.fortress, FortressResourceType::Wood);
  const auto& stone = resource_of(in.fortress, FortressResourceType::Stone);
  std::vector<CustomFlags> out;
  for (Building b : buildings) {
    const auto& cost = price_of(in.fortress, b);
    CustomFlags f;
    f.blocked = !is_candidate(in, b);
    f.affordable = !f.blocked && affordable(in, b);
    // Silver plays no part in reachability. A building short of silver alone stays reachable, so
    // the Custom order saves for it instead of skipping it.
    f.reachable = !(never_fits(wood, in.wood, cost.wood) || never_fits(stone, in.stone, cost.stone) ||
                    never_produced(wood, in.wood, cost.wood) || never_produced(stone, in.stone, cost.stone));
    out.push_back(f);
  }
  return out;
}

std::optional<Building> choose_building(const FortressPlanInput& in) {
  switch (in.settings.fortress_building_order) {
    case config::BuildingOrder::Quillbay:
      return pick_quillbay(in);
    case config::BuildingOrder::Custom:
      // Only a list with no entries falls back to the even order here. A list whose names are all
      // unreadable still goes to pick_custom, where the fallback setting decides.
      if (!in.settings.fortress_custom_order.empty()) return pick_custom(in);
      return pick_even(in);
    default:
      return pick_even(in);
  }
}

bool gem_search_should_yield(const gs::Fortress& fortress, const config::BotConfig& settings,
                             std::string_view character_key, std::uint64_t spendable_silver,
                             const core::clock::Clock& clock) {
  // If the mine may be upgraded during a search, the search blocks nothing; if upgrades are off,
  // waiting would gain nothing.
  if (settings.fortress_mine_upgrade_during_search || !settings.auto_fortress_upgrade_buildings) return false;
  const auto now = clock.local();
  const auto& upgrade = fortress.building_upgrade;
  // A finish time, when present, decides alone, so a past one means no upgrade is running even
  // with a target set. Without one, a target is enough to count as running.
  const bool upgrading = upgrade.finish ? *upgrade.finish > now : upgrade.target.has_value();
  if (upgrading) return false;
  const Building mine = Building::GemMine;
  if (!server_allows(fortress, mine)) return false;
  const std::uint16_t f = level_of(fortress, Building::Fortress);
  // The bound of 2 mirrors the Gem Mine's entry of 3 in kLowestFortressLevel; keep the two in
  // step.
  if (f <= 2 || level_of(fortress, mine) >= f || fortress.gem_search.finish) return false;
  if (excluded(buildings_from_names(settings.fortress_exclude), mine) ||
      capped_by_max_levels(fortress, settings, mine) || recently_refused(character_key, mine, clock))
    return false;
  const std::uint64_t wood = resource_of(fortress, FortressResourceType::Wood).current;
  const std::uint64_t stone = resource_of(fortress, FortressResourceType::Stone).current;
  // The search yields only to an upgrade payable right now, so it is not held up while resources
  // are still being saved.
  if (!covers(wood, stone, spendable_silver, price_of(fortress, mine))) return false;
  // Held back for nothing unless the mine is what the build step goes on to upgrade.
  const FortressPlanInput in{fortress,
                             settings,
                             character_key,
                             wood,
                             stone,
                             spendable_silver,
                             buildings_from_names(settings.fortress_exclude),
                             clock};
  // Under the Custom order this call can write the saving and skipping lines too, using up the
  // same cooldowns as the build step.
  return choose_building(in) == mine;
}

void explain_idle(const gs::Fortress& fortress, const config::BotConfig& settings, std::uint16_t f,
                  std::uint64_t wood, std::uint64_t stone, std::uint64_t spendable, std::uint64_t silver,
                  std::string_view character_key, const core::clock::Clock& clock) {
  if (!cooldown_elapsed(module::memory_of(character_key), Cooldown::FortressIdle, 5, clock)) return;
  const std::vector<Building> exclude = buildings_from_names(settings.fortress_exclude);
  struct Candidate {
    Building b;
    gs::FortressCost cost;
    bool reached;
  };
  // These candidates are not tested for refusal stamps, training or a running search, so a payable
  // building can still end up among them.
  std::vector<Candidate> candidates;
  std::size_t held = 0, at_level = 0;
  for (const auto& v : gs::variants_of<Building>()) {
    const auto b = static_cast<Building>(v.number);
    const std::uint16_t level = level_of(fortress, b);
    // Buildings at the server's maximum are counted nowhere, which is how the last message below
    // is reached.
    if (fortress.building_max_lvl != 0 && level >= fortress.building_max_lvl) continue;
    // Exclusion and caps are tested before the level, so a building that is both excluded and at
    // the Fortress's level counts as held.
    if (excluded(exclude, b) || capped_by_max_levels(fortress, settings, b)) {
      ++held;
    } else if (b != Building::Fortress && level >= f) {
      ++at_level;
    } else {
      candidates.push_back(
          {b, price_of(fortress, b), b == Building::Fortress || f >= lowest_fortress_level(b)});
    }
  }

  if (!candidates.empty()) {
    const Candidate* best = nullptr;
    // The three amounts are added as if worth the same, a rough measure of which upgrade is
    // nearest. A price of 100 / 50 / 1000 totals 1150 and loses to 300 / 300 / 200 at 800.
    auto total = [](const gs::FortressCost& c) { return sat_add(sat_add(c.wood, c.stone), c.silver); };
    for (const auto& c : candidates)
      if (c.reached && (best == nullptr || total(c.cost) < total(best->cost))) best = &c;
    // The Fortress is always marked as reached, so this case means it is not among the candidates
    // itself.
    if (best == nullptr) {
      kPlanLog.info(
          "Fortress: nothing can be upgraded yet: every remaining building needs a higher fortress level than {}. Upgrade the Fortress itself first.",
          f);
      return;
    }
    // Each subtraction sits behind its own comparison, which keeps the unsigned difference from
    // wrapping. Needing 500 wood with 320 in stock reports 180.
    std::vector<std::string> shortfalls;
    if (wood < best->cost.wood)
      shortfalls.push_back(fmt::format("{} wood (have {})", best->cost.wood - wood, wood));
    if (stone < best->cost.stone)
      shortfalls.push_back(fmt::format("{} stone (have {})", best->cost.stone - stone, stone));
    if (spendable < best->cost.silver)
      shortfalls.push_back(fmt::format("{} silver (spendable {})", best->cost.silver - spendable, spendable));
    if (shortfalls.empty()) {
      kPlanLog.info(
          "Fortress: {} looks affordable but was not started. A gem search or the build order is holding it back. See the lines above.",
          gs::variant_name(best->b));
      return;
    }
    // The note appears only when saving really withholds something: 5000 silver with 3000
    // spendable reports 2000 held back.
    const std::string note =
        settings.save_money && spendable < silver
            ? fmt::format(" (Save Money is holding back {} silver of your {})", silver - spendable, silver)
            : std::string();
    kPlanLog.info("Fortress: waiting to upgrade {}: still needs {}{}.", gs::variant_name(best->b),
                  fmt::join(shortfalls, ", "), note);
    return;
  }
  if (at_level != 0) {
    const auto& cost = price_of(fortress, Building::Fortress);
    kPlanLog.info(
        "Fortress: {} building(s) already stand at the Fortress's own level ({}) and nothing may exceed it, so the Fortress itself has to go up first. That costs {} wood / {} stone / {} silver, and we hold {} / {} / {} spendable.",
        at_level, f, cost.wood, cost.stone, cost.silver, wood, stone, spendable);
  } else if (held != 0) {
    kPlanLog.info(
        "Fortress: nothing is being built because every building that could be is on                  the \"never upgrade\" list or held at its chosen level ({} of them). Change                  that in Settings to let the fortress move again.",
        held);
  } else {
    kPlanLog.info("Fortress: every building is at its maximum level. Nothing left to upgrade.");
  }
}

}  // namespace korva_sf_lib::bot::fortress
