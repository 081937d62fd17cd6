/*
 * Answers questions about other players by first getting them into the session's lookup, with a
 * `ViewPlayer` command where they are absent, and then building JSON from what the lookup holds.
 * The functions ending in `_answer` take the write lock and hand the shared session to the
 * functions that do the work, which expect that lock to be held. Game state and player pointers
 * are read again after a command rather than kept across it. For a named player the character's
 * own fighter is also simulated against him, and the result becomes the win chance.
 */
#include "app/node/scouting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "app/bot/arena/scrapbook/progress.h"
#include "app/node/outgoing.h"
#include "app/records/battle_history.h"
#include "app/views/args.h"
#include "app/views/common.h"
#include "app/views/scouting.h"
#include "core/base/text.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"
#include "core/simulate/battle.h"
#include "core/simulate/fighter.h"
#include "core/simulate/squad.h"

namespace korva_sf_lib::node {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace sim = korva_sf_core::simulate;
using ItemKind = gs::ItemType::Kind;
using views::scouting::GearRow;
using views::scouting::PlayerScout;

Outcome<nlohmann::json> fail_json(std::string text) {
  return tl::unexpected(std::move(text));
}

// Sums are built in 64 bits and clamped here, so a total past 4294967295 shows that maximum
// instead of wrapping round to a small number.
std::uint32_t saturated(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// A double cut toward zero into an unsigned range; negative and undefined values are 0, values past the
// range its maximum.
template <class U>
U cut(double v) {
  // Written as a negated test so that NaN, which fails every ordering comparison, also gives 0.
  if (!(v > 0)) return 0;
  // Casting a double outside the target range is undefined, so the limit is tested before the
  // cast. The 64-bit maximum rounds up to 2^64 as a double, which is why the test is `>=`.
  if (v >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
  return static_cast<U>(v);
}

// Armour counts on every piece of equipment but the weapon and the shield.
bool carries_armour(const gs::ItemType& typ) {
  return typ.is_equipment() && typ.kind != ItemKind::Weapon && typ.kind != ItemKind::Shield;
}

// The arena's opponents in their places, empty places left out.
std::vector<std::uint32_t> arena_ids(const gs::GameState& state) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id : state.arena.enemy_ids)
    if (id != 0) ids.push_back(id);
  return ids;
}

// Under the write lock: asks the game about every opponent the lookup does not hold. A failed look-up
// only leaves that opponent out of the answer.
Outcome<std::vector<std::uint32_t>> look_up_arena(core::Session& s) {
  if (!s.gamestate) return fail_json("No game state available");
  // A copy, so the loop does not depend on the game state staying the same while commands are
  // sent.
  const std::vector<std::uint32_t> ids = arena_ids(*s.gamestate);
  for (std::uint32_t id : ids) {
    // The game state is tested on every round because a command may have left the session without
    // one; the player is then asked for anyway.
    if (s.gamestate && s.gamestate->lookup.player_by_id(id)) continue;
    (void)core::session::send_command(s, core::command::ViewPlayer{.ident = std::to_string(id)});
  }
  // Callers dereference the game state after a success, so it is checked once more after the last
  // command.
  if (!s.gamestate) return fail_json("no game state yet");
  // Holds every opponent's id, also those whose look-up failed; the code that builds the rows has
  // to cope with ids the lookup lacks.
  return ids;
}

// Builds the row of one item and also adds the item's attributes to the caller's running sums, so
// it must be called once per item.
GearRow gear_row(gs::EquipmentSlot slot, const gs::Item& item, std::array<std::uint64_t, 5>& attribute_sums) {
  GearRow r;
  r.slot = views::enum_name(slot);
  r.model_id = item.model_id;
  r.color = item.color;
  if (item.class_) r.class_ = views::enum_name(*item.class_);
  // The two flags overlap: model 60 is epic only, while model 95 is both epic and legendary.
  r.is_epic = item.model_id >= 50;
  r.is_legendary = item.model_id >= 90;
  if (carries_armour(item.typ)) r.armor = item.type_specific_val;
  if (item.typ.kind == ItemKind::Weapon) {
    r.min_damage = item.typ.min_dmg;
    r.max_damage = item.typ.max_dmg;
  }
  for (const auto& v : gs::variants_of<gs::AttributeType>()) {
    const auto attribute = static_cast<gs::AttributeType>(v.number);
    const std::uint32_t value = item.attributes[attribute];
    // Attributes of 0 are left out of the row; the sums lose nothing by it.
    if (value == 0) continue;
    r.attributes.emplace_back(views::enum_name(attribute), value);
    // Attribute numbers start at 1 and the sums at index 0, so number 5 goes into the last of the
    // five places.
    attribute_sums[static_cast<std::size_t>(v.number - 1)] += value;
  }
  if (item.rune) r.rune = std::pair{views::enum_name(item.rune->typ), std::uint32_t{item.rune->value}};
  if (item.enchantment) r.enchantment = views::enum_name(*item.enchantment);
  // A gem slot can exist and be empty, so both levels are tested before the gem is read.
  if (item.gem_slot && item.gem_slot->filled)
    r.gem = std::pair{views::enum_name(item.gem_slot->filled->typ), item.gem_slot->filled->value};
  r.upgrades = item.upgrade_count;
  return r;
}

}  // namespace

nlohmann::json arena_scouting_rows(const gs::GameState& state, const std::vector<std::uint32_t>& ids) {
  nlohmann::json rows = nlohmann::json::array();
  for (std::uint32_t id : ids) {
    const gs::OtherPlayer* p = state.lookup.player_by_id(id);
    // An id without a player gives no row, so there can be fewer rows than ids and a row's
    // position does not identify the opponent's place.
    if (!p) continue;
    std::uint32_t fire_res = 0, cold_res = 0, light_res = 0, fire_dmg = 0, cold_dmg = 0, light_dmg = 0;
    for (const std::optional<gs::Item>& item : p->equipment.slots) {
      if (!item || !item->rune) continue;
      const std::uint32_t v = item->rune->value;
      switch (item->rune->typ) {
        case gs::RuneType::FireResistance:
          fire_res += v;
          break;
        case gs::RuneType::ColdResistence:
          cold_res += v;
          break;
        case gs::RuneType::LightningResistance:
          light_res += v;
          break;
        // Counts toward all three elements: a fire resistance rune of 10 and a total resistance
        // rune of 5 give fire 15, cold 5 and lightning 5.
        case gs::RuneType::TotalResistence:
          fire_res += v;
          cold_res += v;
          light_res += v;
          break;
        case gs::RuneType::FireDamage:
          fire_dmg += v;
          break;
        case gs::RuneType::ColdDamage:
          cold_dmg += v;
          break;
        case gs::RuneType::LightningDamage:
          light_dmg += v;
          break;
        // Other rune types do not appear in this answer.
        default:
          break;
      }
    }
    rows.push_back({{"name", views::answer_text(p->name)},
                    {"level", p->level},
                    {"fire_res", fire_res},
                    {"cold_res", cold_res},
                    {"light_res", light_res},
                    {"fire_dmg", fire_dmg},
                    {"cold_dmg", cold_dmg},
                    {"light_dmg", light_dmg}});
  }
  return rows;
}

std::optional<std::uint32_t> win_chance(const gs::OtherPlayer& player, const sim::SimulationResult& fights) {
  if (player.armor == 0 && player.min_damage == 0 && player.max_damage == 0) return std::nullopt;
  if (fights.fights == 0) return std::nullopt;
  // A ratio of 0.125 gives 12.5 and so 13 percent; 0.004 gives 0, so an answer of 0 does not mean
  // that no fight was won.
  const double percent = std::round(fights.win_ratio * 100.0);
  // Also catches NaN, which must not reach the cast below.
  if (!(percent > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(percent, 100.0));
}

nlohmann::json fighter_summary(const sim::Fighter& f) {
  std::uint64_t attributes = 0;
  for (std::uint32_t a : f.attributes)
    attributes += a;
  // The element tells whether there is a weapon at all; without one its damage fields are not
  // read.
  const bool armed = f.first_weapon.element != sim::kNoWeapon;
  return PlayerScout::write_fighter(f.class_, f.level, saturated(attributes), f.armor,
                                    cut<std::uint64_t>(f.life),
                                    armed ? cut<std::uint32_t>(f.first_weapon.min_damage) : 0,
                                    armed ? cut<std::uint32_t>(f.first_weapon.max_damage) : 0);
}

std::uint32_t missing_album_items(const gs::GameState& state, const gs::OtherPlayer& player) {
  // A result of 0 therefore means either that nothing is missing or that there is no album to
  // compare with.
  if (!state.character.scrapbook) return 0;
  const auto& album = state.character.scrapbook->items;
  std::uint32_t missing = 0;
  for (const gs::EquipmentIdent& ident : bot::scrapbook::equipment_ident_of(player.equipment))
    if (ident.model_id < 90 && !album.contains(ident)) ++missing;
  return missing;
}

// `fights` is used for the win chance alone. The summaries of both fighters are built again from
// `state` and `p`, so the caller should pass the same state that the fights were run on.
nlohmann::json scouted_player(const gs::GameState& state, const gs::OtherPlayer& p,
                              const sim::SimulationResult& fights) {
  std::array<std::pair<std::uint32_t, std::uint32_t>, 5> attributes{};
  for (std::size_t i = 0; i < attributes.size(); ++i)
    attributes[i] = {p.attribute_basis.values[i], p.attribute_additions.values[i]};

  std::vector<GearRow> items;
  // Filled by `gear_row`, one place per attribute, as the slots are walked below.
  std::array<std::uint64_t, 5> item_sums{};
  std::uint64_t armor = 0, min_damage = 0, max_damage = 0;
  for (const auto& v : gs::variants_of<gs::EquipmentSlot>()) {
    const auto slot = static_cast<gs::EquipmentSlot>(v.number);
    const std::optional<gs::Item>& item = p.equipment[slot];
    if (!item) continue;
    items.push_back(gear_row(slot, *item, item_sums));
    // Reads the row just added, so it has to stay directly after the `push_back`.
    armor += items.back().armor;
    // Every equipped weapon adds its range: weapons of 10 to 20 and 30 to 40 are reported as 40 to
    // 60.
    min_damage += items.back().min_damage;
    max_damage += items.back().max_damage;
  }
  // The totals do not depend on the order, but the rows have to be sorted before they are written
  // out.
  views::scouting::sort_gear_rows(items);

  // One pair of name and sum per attribute, zeros included, unlike the rows of single items.
  nlohmann::json item_attributes = nlohmann::json::array();
  for (const auto& v : gs::variants_of<gs::AttributeType>())
    item_attributes.push_back(nlohmann::json::array(
        {views::enum_name(static_cast<gs::AttributeType>(v.number)), saturated(item_sums[v.number - 1])}));

  const sim::Squad squad = sim::squad_from_game_state(state);
  // Without a value the answer holds null, which a reader can tell apart from a chance of 0
  // percent.
  const std::optional<std::uint32_t> chance = win_chance(p, fights);
  std::optional<std::string> guild;
  if (p.guild) guild = views::answer_text(*p.guild);
  return {{"id", p.player_id},
          {"name", views::answer_text(p.name)},
          {"level", p.level},
          {"class", views::enum_name(p.class_)},
          {"race", views::enum_name(p.race)},
          {"honor", p.honor},
          {"rank", p.rank},
          {"guild", views::text_or_null(guild)},
          {"portrait", battle_history::to_value(p.portrait)},
          {"attributes", PlayerScout::write_attributes(attributes)},
          {"total_attributes", bot::scrapbook::attribute_total_of(p)},
          {"items", PlayerScout::write_gear(items)},
          {"item_attributes", std::move(item_attributes)},
          {"total_armor", saturated(armor)},
          {"min_damage", saturated(min_damage)},
          {"max_damage", saturated(max_damage)},
          {"win_chance", chance ? nlohmann::json(*chance) : nlohmann::json(nullptr)},
          {"you", fighter_summary(sim::Fighter::from_squad_member(squad.character))},
          {"them", fighter_summary(sim::Fighter::from_other_player(p))},
          {"missing_scrapbook_items", missing_album_items(state, p)}};
}

Outcome<nlohmann::json> scout_arena(SharedSession& shared) {
  auto ids = look_up_arena(shared.session);
  if (!ids) return fail_json(std::move(ids.error()));
  // A successful look-up guarantees that there is a game state here, as long as the caller keeps
  // the write lock.
  return arena_scouting_rows(*shared.session.gamestate, *ids);
}

// Looks up the same opponents as `scout_arena` and differs only in what it reports about them.
Outcome<nlohmann::json> arena_opponents(SharedSession& shared) {
  auto ids = look_up_arena(shared.session);
  if (!ids) return fail_json(std::move(ids.error()));
  return views::PlayerSummary::serialize_list_to_value(
      views::arena_opponents(*shared.session.gamestate, *ids));
}

Outcome<nlohmann::json> scout_player(SharedSession& shared, const korva_sf_core::json::BufferedValue& args) {
  auto arg = arg_string(args, "name");
  if (!arg) return fail_json(std::move(arg.error()));
  // Trimmed before both the look-up and the command, so " abc " finds "abc" and a name of blanks
  // alone is refused before anything is sent.
  const std::string name(core::misc::trim_ws(*arg));
  if (name.empty()) return fail_json("No player name given");

  core::Session& s = shared.session;
  // A player the lookup already holds is not asked for again, so the report shows him as he was
  // last looked up.
  if (!s.gamestate || !s.gamestate->lookup.player_by_name(name)) {
    auto sent = core::session::send_command(s, core::command::ViewPlayer{.ident = name});
    // Unlike in the arena look-up, a failed command ends the query, since there is no other player
    // to report on.
    if (!sent) return fail_json(sent.error().to_string());
  }
  if (!s.gamestate) return fail_json("no game state yet");
  // Points into the lookup, so no further command may be sent while `player` is in use.
  const gs::OtherPlayer* player = s.gamestate->lookup.player_by_name(name);
  // The command can succeed without the name turning up in the lookup, so this is a separate
  // failure.
  if (!player) return fail_json("The server does not know a player called '" + name + "'");

  // Only the squad's own character is put up to fight; its other members are left out.
  const sim::Squad squad = sim::squad_from_game_state(*s.gamestate);
  const sim::Fighter ours = sim::Fighter::from_squad_member(squad.character);
  const sim::Fighter theirs = sim::Fighter::from_other_player(*player);
  // Each side is a span of one over a local fighter, so both fighters have to outlive the call.
  const sim::SimulationResult fights =
      sim::simulate_battles(std::span(&ours, 1), std::span(&theirs, 1), kScoutingFights, true);
  return scouted_player(*s.gamestate, *player, fights);
}

namespace {

// Runs `scout` under the session's write lock, or fails when another holder keeps it past the deadline.
template <class Scout>
Outcome<nlohmann::json> with_write_lock(const QueryContext& q, Scout scout) {
  // The lock is kept until `scout` returns, commands included. The calling thread must not hold
  // this session's read lock already, or it would be waiting for itself.
  std::unique_lock write(q.shared->lock, q.until);
  if (!write.owns_lock()) return fail_json(busy_character(q.char_id));
  return scout(*q.shared);
}

}  // namespace

Outcome<nlohmann::json> scout_arena_answer(const QueryContext& q) {
  return with_write_lock(q, [](SharedSession& shared) { return scout_arena(shared); });
}

Outcome<nlohmann::json> arena_opponents_answer(const QueryContext& q) {
  return with_write_lock(q, [](SharedSession& shared) { return arena_opponents(shared); });
}

Outcome<nlohmann::json> scout_player_answer(const QueryContext& q) {
  // Capturing `q` by reference is enough because the lambda runs before `with_write_lock` returns.
  return with_write_lock(q, [&q](SharedSession& shared) { return scout_player(shared, q.args); });
}

}  // namespace korva_sf_lib::node
