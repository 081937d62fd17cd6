/*
 * Turns the fortress part of the game state and the bot settings into one snapshot, and that
 * snapshot into JSON. Resource, unit and building rows are filled first; the prices, the stores
 * and the planner's blocker decide the flags of a building row. Once the building rows are sorted,
 * a Custom order is walked for a reachable building, and the cheapest suitable row serves when
 * that yields nothing. The outcome fills at most one of the two fields for building and saving up,
 * and the reason text comes last because it reads both.
 */
#include "app/views/fortress.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/bot/guild/fortress/fortress_plan.h"
#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views::fortress {

namespace gs = korva_sf_core::gamestate;
using gs::FortressBuildingType;
using gs::FortressResourceType;
using gs::FortressUnitType;

namespace {

// The runs of blanks belong to the text as the users know it.
constexpr std::string_view kSaving =
    "it is saving up for the first building in your own order, and builds nothing else while          that one is first. Move it further down the order if you would rather it built what it          can pay for now";
// Pins the length so that an edit which collapses the runs of blanks stops the build.
static_assert(kSaving.size() == 208);

// Looks up without inserting, so the state can stay const. A missing key gives a shared,
// value-initialized object, so its row shows zeros instead of being left out. The result refers
// into the map or to that static object, hence the map must outlive it.
template <class Map>
const typename Map::mapped_type& entry(const Map& map, typename Map::key_type key) {
  static const typename Map::mapped_type kNone{};
  auto it = map.find(key);
  return it == map.end() ? kNone : it->second;
}

// Rounds down and cuts negatives to 0: 1.9 s gives 1, and -0.5 s floors to -1 and gives 0. Without
// the check the cast would turn -1 into a huge number.
std::uint64_t whole_seconds(korva_sf_core::clock::Nanos d) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(d).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Whether waiting can ever pay one resource's price: the store can hold it (or enough is held already),
// and what is held with what waits to be collected covers it, or more is being produced.
bool can_gather(const gs::FortressResource& r, std::uint64_t price) {
  // A limit of 0 means no limit. With a limit of 20000, a price of 30000 can't be saved up unless
  // 30000 is already held.
  if (r.limit != 0 && price > r.limit && r.current < price) return false;
  const std::uint64_t waiting = r.production.last_collectable;
  // Saturating addition: the sum stays at the largest value instead of wrapping round to a small
  // one, which would make a covered price look out of reach.
  const std::uint64_t held = r.current > std::numeric_limits<std::uint64_t>::max() - waiting
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : r.current + waiting;
  // The rate itself doesn't matter: a production of 1 per hour counts as reachable however long
  // the wait would be.
  return held >= price || r.production.per_hour != 0;
}

// Legal, affordable and not past the production cap; the smallest silver price, the first by name on
// equal prices (the rows are sorted by name).
const FortressBuildingRow* default_pick(const std::vector<FortressBuildingRow>& rows) {
  // Points into rows, or stays null when no row qualifies, so rows must not be changed while the
  // result is in use.
  const FortressBuildingRow* best = nullptr;
  for (const FortressBuildingRow& r : rows)
    if (r.legal() && r.affordable && !r.past_cap && (!best || r.silver < best->silver)) best = &r;
  return best;
}

// Compares with same_name, so a typed "quarry" finds "Quarry". The result points into rows, and is
// null for a name that matches no building.
const FortressBuildingRow* row_named(const std::vector<FortressBuildingRow>& rows, std::string_view typed) {
  for (const FortressBuildingRow& r : rows)
    if (same_name(typed, r.name)) return &r;
  return nullptr;
}

// The first test that holds wins, so the order matters: switches come before a running upgrade,
// and both before the pick. The page can therefore name a building and still say that the module
// is switched off. Expects saving_for and would_build to be filled in already.
std::string reason(const FortressView& v, const config::BotConfig& settings, const gs::Fortress& fortress) {
  auto any = [&](auto test) { return std::any_of(v.buildings.begin(), v.buildings.end(), test); };
  if (!settings.auto_fortress) return "the fortress module is switched off";
  if (!settings.auto_fortress_upgrade_buildings) return "upgrading buildings is switched off";
  // Goes by the finish time, not the target: an upgrade with a target but no known end doesn't
  // count as running.
  if (fortress.building_upgrade.finish) return "something is already being built, and only one thing can be";
  if (v.saving_for) return std::string(kSaving);
  if (v.would_build) return "it can pay for this one and the game allows it";
  // Reached only without a pick. The default pick takes any legal, affordable row below the cap,
  // so a legal, affordable row found here must be past it.
  if (any([](const FortressBuildingRow& r) { return r.legal() && r.affordable && r.past_cap; }))
    return "the only thing it could pay for is wood or stone production past level 10, which this bot leaves alone while anything else still needs building. Raise the Fortress and the rest will open up";
  if (any([](const FortressBuildingRow& r) { return r.legal() && !r.affordable; }))
    return "everything legal is out of reach for now \u2014 this one is a matter of waiting";
  // What remains is the case without a single legal row, since legal rows were caught above
  // whether affordable or not.
  return "nothing is both legal and unfinished: every building is at its ceiling or blocked by a rule, and a rule is not fixed by waiting";
}

}  // namespace

std::optional<FortressView> fortress_view(const gs::GameState& state, const config::BotConfig& settings,
                                          const korva_sf_core::clock::Clock& clock) {
  if (!state.fortress) return std::nullopt;
  const gs::Fortress& fo = *state.fortress;
  // Read once, so that the blockers of all buildings are judged against the same moment.
  const korva_sf_core::clock::LocalTime now = clock.local();
  FortressView v;
  v.level = bot::fortress::level_of(fo, FortressBuildingType::Fortress);
  v.max_building_level = fo.building_max_lvl;
  v.honor = fo.honor;
  v.rank = fo.rank;
  v.upgrades = fo.upgrades;
  v.wall_combat_level = fo.wall_combat_lvl;

  for (const gs::EnumVariant& variant : gs::variants_of<FortressResourceType>()) {
    const auto type = static_cast<FortressResourceType>(variant.number);
    const gs::FortressResource& r = entry(fo.resources, type);
    // The last value is the full flag. A resource without a limit is never full, however much is
    // held.
    v.resources.push_back({enum_name(type), r.current, r.limit, r.production.per_hour,
                           r.production.last_collectable, r.limit != 0 && r.current >= r.limit});
  }
  for (const gs::EnumVariant& variant : gs::variants_of<FortressUnitType>()) {
    const auto type = static_cast<FortressUnitType>(variant.number);
    const gs::FortressUnit& u = entry(fo.units, type);
    // Added in 32 bits and then capped to the range of the 16-bit limit: 65535 present plus 65535
    // in training gives 131070, cut to 65535. A 16-bit sum would wrap and could make a full unit
    // look open.
    const std::uint32_t manned = std::min<std::uint32_t>(std::uint32_t{u.count} + u.in_training, 65535);
    v.units.push_back({enum_name(type), u.level, u.count, u.in_training, u.limit,
                       u.limit != 0 && manned >= u.limit, time_text(u.training.finish, clock)});
  }

  const gs::FortressResource& wood = entry(fo.resources, FortressResourceType::Wood);
  const gs::FortressResource& stone = entry(fo.resources, FortressResourceType::Stone);
  for (const gs::EnumVariant& variant : gs::variants_of<FortressBuildingType>()) {
    const auto type = static_cast<FortressBuildingType>(variant.number);
    const gs::FortressBuilding& b = entry(fo.buildings, type);
    FortressBuildingRow row;
    row.name = enum_name(type);
    row.level = b.level;
    row.wood = b.upgrade_cost.wood;
    row.stone = b.upgrade_cost.stone;
    row.silver = b.upgrade_cost.silver;
    row.seconds = whole_seconds(b.upgrade_cost.time);
    // Counts what is in the store now; uncollected wood and stone matter for can_gather but not
    // here. A price equal to the amount held is affordable.
    row.affordable =
        wood.current >= row.wood && stone.current >= row.stone && state.character.silver >= row.silver;
    // The blocker gives no value when no rule stands in the way, and row.blocked then stays empty,
    // which legal() relies on.
    if (auto why = bot::fortress::building_blocker(fo, type, /*allow_during_search=*/false, now))
      row.blocked = std::string(*why);
    // A cap of 0 is taken as not known, so nothing is maxed then; otherwise even a level 0
    // building would be.
    row.maxed = fo.building_max_lvl != 0 && b.level >= fo.building_max_lvl;
    row.past_cap = (type == FortressBuildingType::WoodcuttersHut || type == FortressBuildingType::Quarry) &&
                   b.level >= 10;
    v.buildings.push_back(std::move(row));
  }
  // Must come before the pick: equal prices are settled by row order, and chosen points into this
  // vector, so sorting or growing it later would leave the pointer on the wrong row or dangling.
  std::stable_sort(v.buildings.begin(), v.buildings.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });

  // Target and finish are reported independently, so the page can show a building without an end
  // time.
  if (fo.building_upgrade.target) v.building_now = enum_name(*fo.building_upgrade.target);
  v.building_finishes = time_text(fo.building_upgrade.finish, clock);
  if (fo.gem_search.target) v.gem_search = enum_name(*fo.gem_search.target);
  v.gem_search_finishes = time_text(fo.gem_search.finish, clock);

  const FortressBuildingRow* chosen = nullptr;
  // Other orders aren't walked here and go straight to the default pick, even if a custom list is
  // still stored.
  if (settings.fortress_building_order == config::BuildingOrder::Custom) {
    for (const std::string& typed : settings.fortress_custom_order) {
      const FortressBuildingRow* r = row_named(v.buildings, typed);
      // Skips unknown names, blocked or maxed buildings, and prices that waiting can't meet, so
      // one such entry doesn't hold up the rest. past_cap isn't tested: a Quarry at level 12 can
      // be chosen by name, though the default pick would leave it out.
      if (!r || !r->legal() || !can_gather(wood, r->wood) || !can_gather(stone, r->stone)) continue;
      chosen = r;
      break;
    }
  }
  // A chosen building that is too dear ends the matter: no cheaper one is named in its place, as
  // that would spend what is being saved. The default pick is asked only when the walk chose
  // nothing.
  if (chosen && !chosen->affordable)
    v.saving_for = chosen->name;
  else if (const FortressBuildingRow* pick = chosen ? chosen : default_pick(v.buildings))
    v.would_build = pick->name;
  v.would_build_reason = reason(v, settings, fo);

  FortressSettingsRow& s = v.settings;
  s.auto_fortress = settings.auto_fortress;
  s.upgrade_buildings = settings.auto_fortress_upgrade_buildings;
  s.search_gems = settings.auto_fortress_search_gems;
  s.attacks = settings.fortress_attacks;
  s.attack_only_if_worth = settings.fortress_attack_only_if_worth;
  s.build_soldier = settings.auto_fortress_build_soldier;
  s.build_archer = settings.auto_fortress_build_archer;
  s.build_mage = settings.auto_fortress_build_mage;
  s.gather_wood = settings.auto_fortress_gather_wood;
  s.gather_stone = settings.auto_fortress_gather_stone;
  s.gather_exp = settings.auto_fortress_gather_exp;
  return v;
}

nlohmann::json FortressView::serialize_to_value(const std::optional<FortressView>& view) {
  // A missing fortress becomes JSON null, not an empty object, so the two can be told apart.
  if (!view) return nullptr;
  const FortressView& v = *view;
  nlohmann::json resources = nlohmann::json::array();
  for (const auto& r : v.resources)
    resources.push_back(nlohmann::json{{"name", r.name},
                                       {"current", r.current},
                                       {"limit", r.limit},
                                       {"per_hour", r.per_hour},
                                       {"uncollected", r.uncollected},
                                       {"full", r.full}});
  nlohmann::json units = nlohmann::json::array();
  for (const auto& u : v.units)
    units.push_back(nlohmann::json{{"name", u.name},
                                   {"level", u.level},
                                   {"count", u.count},
                                   {"in_training", u.in_training},
                                   {"limit", u.limit},
                                   {"full", u.full},
                                   {"training_finishes", text_or_null(u.training_finishes)}});
  nlohmann::json buildings = nlohmann::json::array();
  for (const auto& b : v.buildings)
    buildings.push_back(nlohmann::json{{"name", b.name},
                                       {"level", b.level},
                                       {"wood", b.wood},
                                       {"stone", b.stone},
                                       {"silver", b.silver},
                                       {"seconds", b.seconds},
                                       {"affordable", b.affordable},
                                       {"blocked", text_or_null(b.blocked)},
                                       {"maxed", b.maxed},
                                       {"past_cap", b.past_cap}});
  const FortressSettingsRow& s = v.settings;
  nlohmann::json settings = {{"auto_fortress", s.auto_fortress},
                             {"upgrade_buildings", s.upgrade_buildings},
                             {"search_gems", s.search_gems},
                             {"attacks", s.attacks},
                             {"attack_only_if_worth", s.attack_only_if_worth},
                             {"build_soldier", s.build_soldier},
                             {"build_archer", s.build_archer},
                             {"build_mage", s.build_mage},
                             {"gather_wood", s.gather_wood},
                             {"gather_stone", s.gather_stone},
                             {"gather_exp", s.gather_exp}};
  // Starts as null and is replaced when a rank is known, so an absent rank isn't shown as 0.
  nlohmann::json rank = nullptr;
  if (v.rank) rank = *v.rank;
  // The arrays are moved into the result and are not to be used afterwards; v itself is left
  // untouched.
  return {{"level", v.level},
          {"max_building_level", v.max_building_level},
          {"honor", v.honor},
          {"rank", std::move(rank)},
          {"upgrades", v.upgrades},
          {"wall_combat_level", v.wall_combat_level},
          {"resources", std::move(resources)},
          {"units", std::move(units)},
          {"buildings", std::move(buildings)},
          {"building_now", text_or_null(v.building_now)},
          {"building_finishes", text_or_null(v.building_finishes)},
          {"gem_search", text_or_null(v.gem_search)},
          {"gem_search_finishes", text_or_null(v.gem_search_finishes)},
          {"would_build", text_or_null(v.would_build)},
          {"saving_for", text_or_null(v.saving_for)},
          {"would_build_reason", v.would_build_reason},
          {"settings", std::move(settings)}};
}

}  // namespace korva_sf_lib::views::fortress
