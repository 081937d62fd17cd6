/*
 * Turns arena state, the latest combat decision, gear rows, fighter figures and opponent lists
 * into JSON values. For the arena page and the opponent list the work has two steps: arena_view
 * and arena_opponents copy what they need out of the game state into plain structs, and the static
 * serializers later write those structs without touching the state again. The decision is the
 * exception, since arena_view stores it already serialized. An absent optional or a non-finite
 * score becomes null under its usual key, so a reader finds the same keys in each object of a
 * kind.
 */
#include "app/views/scouting.h"

#include <algorithm>
#include <cmath>

#include "app/bot/arena/combat/decision.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "app/views/common.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/character.h"
#include "core/gamestate_json/out.h"

namespace korva_sf_lib::views::scouting {
namespace {

namespace gsj = korva_sf_core::gamestate_json;
using bot::combat::CombatCandidate;
using bot::combat::CombatDecision;

// The replacement happens here although the library prints NaN and infinity as null when dumping:
// inside the tree they would remain floats, so is_null would be false and a NaN would make two
// equal decisions compare unequal.
nlohmann::json number_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// Null stands for absence alone. A present false, zero or empty string is written as itself.
template <class T>
nlohmann::json optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  return nlohmann::json(*v);
}

// The core's own writer fills the object, so its keys, model_id among them, are chosen there and
// not in this namespace.
nlohmann::json ident_value(const korva_sf_core::gamestate::EquipmentIdent& ident) {
  gsj::ValueOut out;
  gsj::write(out, ident);
  return out.take();
}

// One row of the decision's candidates array. The item list is built first so that it can be moved
// into the result; a candidate with nothing missing gets an empty array, not null.
nlohmann::json candidate_value(const CombatCandidate& c) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& ident : c.missing_items)
    items.push_back(ident_value(ident));
  // The library reads a braced list as an object when each entry is a pair that starts with a
  // string. An entry of another shape would turn the whole row into an array.
  return {{"name", answer_text(c.name)},
          {"level", c.level},
          {"source", c.source},
          {"band", c.band},
          {"missing", c.missing},
          {"rank_gain", c.rank_gain},
          {"favourite", c.favourite},
          {"win_chance", number_or_null(c.win_chance)},
          {"sim_chance", number_or_null(c.sim_chance)},
          {"expected_honour", number_or_null(c.expected_honour)},
          {"class", optional_value(c.class_)},
          {"record_fights", c.record_fights},
          {"record_wins", c.record_wins},
          {"item_score", number_or_null(c.item_score)},
          {"xp_score", number_or_null(c.xp_score)},
          {"rank_score", number_or_null(c.rank_score)},
          {"base", number_or_null(c.base)},
          {"value", number_or_null(c.value)},
          {"chosen", c.chosen},
          {"rejected", optional_value(c.rejected)},
          {"missing_items", std::move(items)}};
}

}  // namespace

// Null tells the reader that no decision is recorded, which differs from a decision whose
// candidates array is empty. Candidates and order keep the sequence the decision holds them in.
nlohmann::json serialize_decision(const std::optional<CombatDecision>& decision) {
  if (!decision) return nullptr;
  const CombatDecision& d = *decision;
  nlohmann::json candidates = nlohmann::json::array();
  for (const CombatCandidate& c : d.candidates)
    candidates.push_back(candidate_value(c));
  nlohmann::json order = nlohmann::json::array();
  for (const std::string& o : d.order)
    order.push_back(answer_text(o));
  // The name needs answer_text, which is applied to a string, so it is converted only when present
  // and the optional wrapper is kept. An absent target then reaches optional_value and becomes
  // null.
  std::optional<std::string> last_target;
  if (d.last_target) last_target = answer_text(*d.last_target);
  return {{"at", d.at},
          {"outcome", d.outcome},
          {"reason", answer_text(d.reason)},
          {"candidates", std::move(candidates)},
          {"considered", d.considered},
          {"paying_mushroom", d.paying_mushroom},
          {"floor_pct", d.floor_pct},
          {"soft_floor_pct", d.soft_floor_pct},
          {"weight_item", number_or_null(d.weight_item)},
          {"weight_xp", number_or_null(d.weight_xp)},
          {"weight_rank", number_or_null(d.weight_rank)},
          {"xp_fights_left", d.xp_fights_left},
          {"order", std::move(order)},
          {"pool_size", d.pool_size},
          {"revived", d.revived},
          {"cooldown_until", optional_value(d.cooldown_until)},
          {"last_target", optional_value(last_target)},
          {"last_won", optional_value(d.last_won)}};
}

ArenaView arena_view(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                     std::string_view character_key, const korva_sf_core::clock::Clock& clock) {
  ArenaView v;
  const auto& arena = state.arena;
  v.enemy_ids = arena.enemy_ids;
  v.next_free_fight = time_text(arena.next_free_fight, clock);
  // No stored time counts as ready. A stored time is ready from that very second on: with now at
  // 13:00:00, a time of 13:00:00 is ready and 13:00:01 is not.
  v.free_fight_ready = !arena.next_free_fight || reached(*arena.next_free_fight, clock);
  v.fights_for_xp = arena.fights_for_xp;
  // The comparison guards an unsigned field. With 3 fights done 7 are left, but with 12 done the
  // bare subtraction gives -2, which would be stored as 254 in eight bits.
  v.xp_fights_left = arena.fights_for_xp <= kDailyXpFights ? kDailyXpFights - arena.fights_for_xp : 0;
  v.decision = serialize_decision(bot::combat::decision_for_view(character_key, clock));
  // Filled by position, so this order must follow the fields of ArenaSettingsRow. Exchanging the
  // two booleans at the ends would still compile.
  v.settings = {settings.auto_arena, settings_name(settings.arena_target), settings.min_fight_win_chance,
                settings.auto_arena_stop_on_cityguard};
  return v;
}

// The decision goes in as it is, being JSON or null already. The settings are nested under a key
// of their own, where the win chance limit is called min_win_chance.
nlohmann::json ArenaView::serialize_to_value(const ArenaView& v) {
  return {{"enemy_ids", v.enemy_ids},
          {"next_free_fight", text_or_null(v.next_free_fight)},
          {"free_fight_ready", v.free_fight_ready},
          {"fights_for_xp", v.fights_for_xp},
          {"xp_fights_left", v.xp_fights_left},
          {"decision", v.decision},
          {"settings",
           {{"auto_arena", v.settings.auto_arena},
            {"arena_target", v.settings.arena_target},
            {"min_win_chance", v.settings.min_win_chance},
            {"stop_on_cityguard", v.settings.stop_on_cityguard}}}};
}

// The comparison looks at the slot alone, so two Belt rows are equal to it. A plain std::sort
// would be free to swap them.
void sort_gear_rows(std::vector<GearRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const GearRow& a, const GearRow& b) { return a.slot < b.slot; });
}

// Writes a two-element array, name first, such as ["Strength",7] for a gem; readers depend on the
// positions because there are no keys.
nlohmann::json PlayerScout::write_optional_pair(
    const std::optional<std::pair<std::string, std::uint32_t>>& pair) {
  if (!pair) return nullptr;
  return nlohmann::json::array({pair->first, pair->second});
}

// Rows come out in the order given. This writer does not sort, so a caller that wants slot order
// runs sort_gear_rows first.
nlohmann::json PlayerScout::write_gear(const std::vector<GearRow>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const GearRow& r : rows) {
    // An item without attributes gets an empty array, whereas a missing rune or gem gets null.
    nlohmann::json attributes = nlohmann::json::array();
    for (const auto& [name, value] : r.attributes)
      attributes.push_back(nlohmann::json::array({name, value}));
    out.push_back({{"slot", r.slot},
                   {"model_id", r.model_id},
                   {"color", r.color},
                   {"class", optional_value(r.class_)},
                   {"is_epic", r.is_epic},
                   {"is_legendary", r.is_legendary},
                   {"armor", r.armor},
                   {"min_damage", r.min_damage},
                   {"max_damage", r.max_damage},
                   {"attributes", std::move(attributes)},
                   {"rune", write_optional_pair(r.rune)},
                   {"enchantment", optional_value(r.enchantment)},
                   {"gem", write_optional_pair(r.gem)},
                   {"upgrades", r.upgrades}});
  }
  return out;
}

nlohmann::json PlayerScout::write_attributes(
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 5>& values) {
  // These names are matched to the values by index, so the caller's array must use this same
  // order. Both arrays have five entries, which keeps values[i] in range.
  static constexpr std::array<std::string_view, 5> kNames = {"Strength", "Dexterity", "Intelligence",
                                                             "Constitution", "Luck"};
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < kNames.size(); ++i)
    out.push_back(nlohmann::json::array({kNames[i], values[i].first, values[i].second}));
  return out;
}

nlohmann::json PlayerScout::write_fighter(korva_sf_core::gamestate::Class class_, std::uint16_t level,
                                          std::uint32_t attributes, std::uint32_t armor, std::uint64_t health,
                                          std::uint32_t min_damage, std::uint32_t max_damage) {
  return {
      {"class", enum_name(class_)}, {"level", level},           {"attributes", attributes}, {"armor", armor},
      {"health", health},           {"min_damage", min_damage}, {"max_damage", max_damage}};
}

}  // namespace korva_sf_lib::views::scouting

namespace korva_sf_lib::views {

// The result can be shorter than ids, so match rows by their id and not by position. An id given
// twice yields two rows.
std::vector<PlayerSummary> arena_opponents(const korva_sf_core::gamestate::GameState& state,
                                           const std::vector<std::uint32_t>& ids) {
  std::vector<PlayerSummary> rows;
  for (std::uint32_t id : ids) {
    const auto* p = state.lookup.player_by_id(id);
    if (!p) continue;
    // Also filled by position, in the field order of PlayerSummary. The values are copied into the
    // row and the portrait becomes JSON here, so serializing later needs no game state.
    rows.push_back({id, p->name, p->level, enum_name(p->class_), enum_name(p->race), p->honor, p->rank,
                    p->guild, battle_history::to_value(p->portrait)});
  }
  return rows;
}

nlohmann::json PlayerSummary::serialize_list_to_value(const std::vector<PlayerSummary>& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const PlayerSummary& r : rows) {
    // Like the last target of a decision, the guild is converted only when there is one, so a
    // player without a guild is written with null.
    std::optional<std::string> guild;
    if (r.guild) guild = answer_text(*r.guild);
    out.push_back({{"id", r.id},
                   {"name", answer_text(r.name)},
                   {"level", r.level},
                   {"class", r.class_},
                   {"race", r.race},
                   {"honor", r.honor},
                   {"rank", r.rank},
                   {"guild", text_or_null(guild)},
                   {"portrait", r.portrait}});
  }
  return out;
}

}  // namespace korva_sf_lib::views
