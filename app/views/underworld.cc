/*
 * Builds the underworld page from the game state and the settings and turns it into JSON. A state
 * without an underworld gives no view, and that ends up as null in the answer. Resources, units
 * and buildings are listed from their enums, with default values for what the state does not hold.
 * The building to raise next comes from the bot's own planner through plan(), which adds the
 * reason, so the page does not work out a choice of its own.
 */
#include "app/views/underworld.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "app/bot/guild/underworld/underworld_plan.h"
#include "app/bot/services/silver.h"
#include "app/config/bot_config.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {

namespace gs = korva_sf_core::gamestate;

namespace {

// Positions count from 0, and a name listed twice gives its first place. Names are compared with
// same_name and not with ==, so the order list and the exclude list follow the same rule.
std::optional<std::uint64_t> first_position(const std::vector<std::string>& list, std::string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (same_name(list[i], name)) return i;
  return std::nullopt;
}

bool listed(const std::vector<std::string>& list, std::string_view name) {
  return first_position(list, name).has_value();
}

// The module's own choice and why; the building is named in the first three cases too, though nothing
// will be built then.
std::pair<std::optional<std::string>, std::string> plan(const gs::GameState& state,
                                                        const config::BotConfig& settings,
                                                        std::string_view character_key,
                                                        const korva_sf_core::clock::Clock& clock) {
  namespace uw_plan = bot::underworld;
  // Needs an underworld in the state; underworld_view returns before the call when there is none.
  const gs::Underworld& uw = *state.underworld;
  // Handed to both planner calls below, so the pick and the list of candidates leave out the same
  // recently refused buildings.
  const auto refused = [&](gs::UnderworldBuildingType b) {
    return uw_plan::recently_refused(character_key, b, clock);
  };
  // The planner gets the silver that spendable_silver allows under the settings, not the plain
  // amount that row.affordable uses. A building can thus be affordable in its row while the reason
  // says the bot is saving for it.
  const auto pick =
      uw_plan::pick_building(uw, settings, bot::spendable_silver(state.character.silver, settings), refused);
  std::optional<std::string> name;
  if (pick) name = enum_name(pick->building);
  // The first reason that holds is returned, so the order matters: a module that is switched off
  // is reported even when an upgrade is running.
  if (!settings.auto_underworld) return {name, "the underworld module is switched off"};
  if (!settings.upgrade_underworld_building) return {name, "upgrading buildings is switched off"};
  // A finish time alone marks an upgrade as running; upgrade_building is not looked at here.
  if (uw.upgrade_finish) return {name, "something is already being raised, and only one thing can be"};
  if (pick && pick->affordable) return {name, "it is next in the order and can be paid for"};
  // Picked but not affordable: the name is still returned, so the page can show what is being
  // saved for.
  if (pick)
    return {
        name,
        "it is next in the order and the bot is saving for it: silver or souls are short, and nothing else is raised ahead of it"};
  // There is no pick from here on, so the name is empty in both returns. Remaining candidates mean
  // that the means are short, not the choice.
  if (!uw_plan::even_candidates(uw, settings, refused).empty())
    return {name, "nothing in the order can be paid for yet \u2014 silver or souls are short"};
  return {name, "every building is excluded by the settings"};
}

// Position 0 is a real place in the order, so a missing one has to become null and not 0.
nlohmann::json position_value(const std::optional<std::uint64_t>& p) {
  if (!p) return nullptr;
  return *p;
}

}  // namespace

std::optional<UnderworldView> underworld_view(const gs::GameState& state, const config::BotConfig& settings,
                                              std::string_view character_key,
                                              const korva_sf_core::clock::Clock& clock) {
  // The dereferences below and in plan() rest on this check.
  if (!state.underworld) return std::nullopt;
  const gs::Underworld& uw = *state.underworld;
  UnderworldView v;
  v.souls = uw.souls_current;
  v.souls_limit = uw.souls_limit;
  // A limit of 0 must not count as full, though 0 >= 0 holds. The resources below follow the same
  // rule.
  v.souls_full = uw.souls_limit != 0 && uw.souls_current >= uw.souls_limit;

  // Walks the enum and not the map, so a type missing from the state still gets a row and the rows
  // keep the order of the enum.
  for (const gs::EnumVariant& variant : gs::variants_of<gs::UnderworldResourceType>()) {
    const auto type = static_cast<gs::UnderworldResourceType>(variant.number);
    // find() is needed because the state is const, and operator[] would insert missing entries.
    auto it = uw.production.find(type);
    const gs::UnderworldProduction p = it == uw.production.end() ? gs::UnderworldProduction{} : it->second;
    v.resources.push_back(
        {enum_name(type), p.last_collectable, p.limit, p.limit != 0 && p.last_collectable >= p.limit});
  }
  for (const gs::EnumVariant& variant : gs::variants_of<gs::UnderworldUnitType>()) {
    const auto type = static_cast<gs::UnderworldUnitType>(variant.number);
    auto it = uw.units.find(type);
    const gs::UnderworldUnit u = it == uw.units.end() ? gs::UnderworldUnit{} : it->second;
    v.units.push_back({enum_name(type), u.level, u.count, u.total_attributes});
  }

  // Outside the Custom mode the order is empty: no building has a position, and priority_order in
  // the settings part is empty too, even if the configuration holds a custom list.
  const bool custom = settings.underworld_building_order == config::BuildingOrder::Custom;
  const std::vector<std::string> order =
      custom ? settings.underworld_custom_order : std::vector<std::string>{};
  for (const gs::EnumVariant& variant : gs::variants_of<gs::UnderworldBuildingType>()) {
    const auto type = static_cast<gs::UnderworldBuildingType>(variant.number);
    auto it = uw.buildings.find(type);
    const gs::UnderworldBuilding b = it == uw.buildings.end() ? gs::UnderworldBuilding{} : it->second;
    UnderworldBuildingRow row;
    row.name = enum_name(type);
    row.level = b.level;
    row.silver = b.upgrade_cost.silver;
    row.souls = b.upgrade_cost.souls;
    // floor rounds towards the smaller number: 1.5 seconds give 1, and -0.5 gives -1.
    const auto secs = std::chrono::floor<std::chrono::seconds>(b.upgrade_cost.time).count();
    // A negative time has to become 0 before the cast, since as an unsigned number -1 would turn
    // into a huge count of seconds.
    row.seconds = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
    // Both prices must be covered, and having exactly the price is enough.
    row.affordable = state.character.silver >= row.silver && uw.souls_current >= row.souls;
    // Needs row.name, set above. in_order is taken from the same lookup, so the two fields cannot
    // disagree.
    row.order_position = first_position(order, row.name);
    row.in_order = row.order_position.has_value();
    // Looked up apart from the order, so a building can have a position and be excluded at once.
    row.excluded = listed(settings.underworld_exclude, row.name);
    v.buildings.push_back(std::move(row));
  }
  // The rows end up sorted by name. order_position is not affected, because it points into the
  // settings' list and not into this vector.
  std::stable_sort(v.buildings.begin(), v.buildings.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });

  // The building and its finish time are separate optionals in the state, so either can be missing
  // without the other.
  if (uw.upgrade_building) v.building_now = enum_name(*uw.upgrade_building);
  v.building_finishes = time_text(uw.upgrade_finish, clock);
  // std::tie spreads the returned pair over the two fields, which keeps the name and its reason
  // from the same call.
  std::tie(v.would_build, v.would_build_reason) = plan(state, settings, character_key, clock);

  v.settings.auto_underworld = settings.auto_underworld;
  v.settings.upgrade_buildings = settings.upgrade_underworld_building;
  v.settings.ignore_unit_buildings = settings.ignore_underworld_unit_buildings;
  v.settings.gather_souls = settings.auto_underworld_gather_souls;
  v.settings.gather_silver = settings.auto_underworld_gather_silver;
  v.settings.gather_tfa = settings.auto_underworld_gather_tfa;
  v.settings.fights = settings.auto_underworld_enable_fights;
  v.settings.order_mode = settings_name(settings.underworld_building_order);
  v.settings.priority_order = order;
  v.settings.excluded = settings.underworld_exclude;
  return v;
}

nlohmann::json UnderworldView::serialize_to_value(const std::optional<UnderworldView>& view) {
  // The page gets a plain null and not an object with empty fields, so it can tell a missing
  // underworld from one without buildings.
  if (!view) return nullptr;
  const UnderworldView& v = *view;
  // Each list is created as an array, since a json value that nothing is pushed into would
  // otherwise stay null.
  nlohmann::json resources = nlohmann::json::array();
  for (const auto& r : v.resources)
    resources.push_back(nlohmann::json{
        {"name", r.name}, {"uncollected", r.uncollected}, {"limit", r.limit}, {"full", r.full}});
  nlohmann::json units = nlohmann::json::array();
  for (const auto& u : v.units)
    units.push_back(nlohmann::json{
        {"name", u.name}, {"level", u.level}, {"count", u.count}, {"total_attributes", u.total_attributes}});
  nlohmann::json buildings = nlohmann::json::array();
  for (const auto& b : v.buildings)
    buildings.push_back(nlohmann::json{{"name", b.name},
                                       {"level", b.level},
                                       {"silver", b.silver},
                                       {"souls", b.souls},
                                       {"seconds", b.seconds},
                                       {"affordable", b.affordable},
                                       {"in_order", b.in_order},
                                       {"order_position", position_value(b.order_position)},
                                       {"excluded", b.excluded}});
  const UnderworldSettingsRow& s = v.settings;
  nlohmann::json settings = {{"auto_underworld", s.auto_underworld},
                             {"upgrade_buildings", s.upgrade_buildings},
                             {"ignore_unit_buildings", s.ignore_unit_buildings},
                             {"gather_souls", s.gather_souls},
                             {"gather_silver", s.gather_silver},
                             {"gather_tfa", s.gather_tfa},
                             {"fights", s.fights},
                             {"order_mode", s.order_mode},
                             {"priority_order", s.priority_order},
                             {"excluded", s.excluded}};
  // The finished parts are moved in, as the locals are not used again. The optional texts become
  // null when they are empty, so every key is present in each answer that has a view.
  return {{"souls", v.souls},
          {"souls_limit", v.souls_limit},
          {"souls_full", v.souls_full},
          {"resources", std::move(resources)},
          {"units", std::move(units)},
          {"buildings", std::move(buildings)},
          {"building_now", text_or_null(v.building_now)},
          {"building_finishes", text_or_null(v.building_finishes)},
          {"would_build", text_or_null(v.would_build)},
          {"would_build_reason", v.would_build_reason},
          {"settings", std::move(settings)}};
}

}  // namespace korva_sf_lib::views
