/*
 * Turns a request and a game state into two lists of fighters and lets them fight in one of two
 * ways. Both entry points go through build_sides, so they choose the same opponents and report the
 * same errors. The logged battle takes just the first fighter of each side and a generator seeded
 * from the caller's random source, while the win ratio hands the full lists to the core simulator.
 * Failures to find an opponent come back as text; a duel that reaches no end is a normal result
 * marked as broken.
 */
#include "app/views/simulation.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <span>

#include "app/views/common.h"
#include "core/base/random.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/game_state.h"
#include "core/simulate/constants.h"

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace sim = korva_sf_core::simulate;
using sim::Fighter;
using Fighters = std::vector<Fighter>;
using Opponents = tl::expected<Fighters, std::string>;

constexpr std::string_view kPreEmptive = "Pre-emptive strike (Reaction enchantment)";
constexpr std::string_view kEvaded = "Attack evaded";

// JSON has no form for infinity or NaN, so such health and damage values are written as null.
nlohmann::json finite_or_null(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

std::string_view side_name(Side s) {
  return s == Side::Left ? "Left" : "Right";
}

Side other(Side s) {
  return s == Side::Left ? Side::Right : Side::Left;
}

// The fighter of the monster at `floor` of the list, when the list reaches that far.
std::optional<Fighter> monster_at(std::span<const sim::MonsterRecord> monsters, std::size_t floor) {
  // `floor` is a zero-based index, so the number of finished floors points at the next one to
  // fight: with 3 finished, index 3 is the fourth monster.
  if (floor >= monsters.size()) return std::nullopt;
  return Fighter::from_monster(monsters[floor]);
}

// The first open dungeon of one world whose floor is on its list; nothing when the first open one's is not.
template <class Map>
std::optional<Fighter> first_open(const Map& progress) {
  for (const auto& [dungeon, p] : progress) {
    if (p.kind != gs::DungeonProgress::Kind::Open) continue;
    return monster_at(sim::constants::dungeon_monsters(gs::Dungeon{dungeon}), p.finished);
  }
  return std::nullopt;
}

template <class E>
std::optional<E> dungeon_named(std::string_view key) {
  return gs::from_name<E>(key);
}

// With a dungeon key the game state is not consulted, so a dungeon the character has not opened
// can be tried too. Without a key the opponent comes from the character's own open dungeons.
Opponents dungeon_opponent(const gs::GameState& state, const node::SimulateRequest& request) {
  if (request.dungeon_key) {
    const std::string kind = request.dungeon_kind.value_or("light");
    const std::string& key = *request.dungeon_key;
    const auto unknown = [&] { return tl::unexpected(fmt::format("Unknown dungeon: {}/{}", kind, key)); };
    std::optional<gs::Dungeon> dungeon;
    if (kind == "light") {
      if (auto d = dungeon_named<gs::LightDungeon>(key)) dungeon = gs::Dungeon{*d};
    } else if (kind == "shadow") {
      if (auto d = dungeon_named<gs::ShadowDungeon>(key)) dungeon = gs::Dungeon{*d};
    } else {
      return unknown();
    }
    // Also reached when the key belongs to the other kind: each kind is looked up in its own enum
    // only.
    if (!dungeon) return unknown();
    const auto monsters = sim::constants::dungeon_monsters(*dungeon);
    const std::uint64_t stage = request.stage.value_or(0);
    // Stages count from 0, but the message counts from 1: stage 10 on a list of 10 monsters is
    // reported as floor 11.
    if (stage >= monsters.size())
      return tl::unexpected(fmt::format("Dungeon {} has no floor {}", key, stage + 1));
    return Fighters{Fighter::from_monster(monsters[stage])};
  }
  // Light dungeons go first. Shadow ones are tried when no light dungeon is open, and also when
  // the first open light one has no monster left on its list.
  if (auto f = first_open(state.dungeons.light)) return Fighters{std::move(*f)};
  if (auto f = first_open(state.dungeons.shadow)) return Fighters{std::move(*f)};
  return tl::unexpected(std::string("No open dungeon found to simulate against"));
}

Opponents tower_opponent(const gs::GameState& state) {
  auto tower = state.dungeons.light.find(gs::LightDungeon::Tower);
  // A tower missing from the map and one that is present but not open give the same error.
  if (tower == state.dungeons.light.end() || tower->second.kind != gs::DungeonProgress::Kind::Open)
    return tl::unexpected(std::string("Tower is not open"));
  const std::size_t floor = tower->second.finished;
  std::optional<Fighter> f;
  // Valid indexes end at 99. From 100 on, `f` stays empty and the error below is returned without
  // looking at the list.
  if (floor < 100)
    f = monster_at(sim::constants::dungeon_monsters(gs::Dungeon{gs::LightDungeon::Tower}), floor);
  if (!f) return tl::unexpected(std::string("No tower enemy found at current level"));
  return Fighters{std::move(*f)};
}

// Builds new fighters on each call, so when companions are on both sides each side has its own.
Fighters companion_fighters(const sim::Squad& squad) {
  Fighters out;
  for (const sim::SquadMember& m : squad.companions)
    out.push_back(Fighter::from_squad_member(m));
  return out;
}

// The two sides of a fight; `ours` always starts with the character, which the logged duel and the
// arena mirror rely on.
struct Sides {
  Fighters ours;
  Fighters theirs;
  bool arena = false;
};

tl::expected<Sides, std::string> build_sides(const gs::GameState& state,
                                             const node::SimulateRequest& request) {
  const sim::Squad squad = sim::squad_from_game_state(state);
  Sides sides;
  sides.ours.push_back(Fighter::from_squad_member(squad.character));
  if (request.with_companions)
    for (Fighter& f : companion_fighters(squad))
      sides.ours.push_back(std::move(f));
  // The character's fighter is passed along because the arena target uses a copy of it as the
  // opponent.
  auto theirs = simulation_opponents(state, request, sides.ours.front(), squad);
  if (!theirs) return tl::unexpected(std::move(theirs.error()));
  sides.theirs = std::move(*theirs);
  sides.arena = request.target == node::SimulateTarget::Arena;
  return sides;
}

nlohmann::json summary_value(const sim::FighterSummary& f) {
  nlohmann::json attributes = nlohmann::json::array();
  // Written as an array of name and value pairs, which keeps the order of the summary; a JSON
  // object would sort the names.
  for (const auto& [name, value] : f.attributes)
    attributes.push_back(nlohmann::json::array({name, value}));
  return {{"name", answer_text(f.name)},          {"class", f.class_}, {"level", f.level},
          {"max_health", finite_or_null(f.life)}, {"armor", f.armor},  {"attributes", std::move(attributes)}};
}

nlohmann::json summaries_value(const std::vector<sim::FighterSummary>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& f : list)
    out.push_back(summary_value(f));
  return out;
}

// Collects the entries of one duel, keeping the first ones only.
struct Log {
  DuelLog& out;
  void add(SimulatedRound r) {
    // Later entries are dropped silently. The round count is kept apart from the log, so
    // total_rounds stays right after the log is full.
    if (out.rounds.size() < kMaxLoggedRounds) out.rounds.push_back(std::move(r));
  }
};

}  // namespace

Opponents simulation_opponents(const gs::GameState& state, const node::SimulateRequest& request,
                               const Fighter& character, const sim::Squad& squad) {
  switch (request.target) {
    case node::SimulateTarget::Dungeon:
      return dungeon_opponent(state, request);
    case node::SimulateTarget::Tower:
      return tower_opponent(state);
    case node::SimulateTarget::Arena:
      return Fighters{character};
    case node::SimulateTarget::Companions:
      // Without this check the battle would start with an empty opponent side; here the caller
      // gets a readable error instead.
      if (squad.companions.empty()) return tl::unexpected(std::string("No companions available"));
      return companion_fighters(squad);
  }
  // Reached only when the target holds a value outside the enum.
  return tl::unexpected(std::string("No open dungeon found to simulate against"));
}

SimulatedRound blow_entry(std::uint32_t round, Side attacker, double defender_before, double defender_after,
                          double attacker_after, bool ended) {
  SimulatedRound r;
  r.round = round;
  r.attacker = attacker;
  // Never below 0, even if the defender ends the blow with more health than before.
  r.damage = std::max(defender_before - defender_after, 0.0);
  r.critical = defender_before > 0 && defender_before - defender_after > 1.0;
  // A blow without damage counts as dodged unless it ended the duel: 50 health before and after
  // with `ended` false is a dodge.
  r.dodged = r.damage == 0 && !ended;
  r.attacker_hp = attacker_after;
  r.defender_hp = defender_after;
  return r;
}

// The generator is taken by value, so the caller's copy does not advance and the same generator
// state gives the same duel.
DuelLog log_duel(const Fighter& left, const Fighter& right, bool arena, sim::Wyrand rng,
                 std::uint32_t max_exchanges) {
  DuelLog out;
  Log log{out};
  // The state is built once from each point of view, since it depends on the opponent and on the
  // arena flag as well as on the fighter.
  sim::DuelState l = sim::class_state(left, right, arena);
  sim::DuelState r = sim::class_state(right, left, arena);

  const bool left_first = (left.has_reaction && !right.has_reaction) || rng.bit() == 0;
  // From here on `a` strikes first and `b` second for the whole duel. They are references, so
  // health lost in one turn is still lost in the next.
  sim::DuelState& a = left_first ? l : r;
  sim::DuelState& b = left_first ? r : l;
  const Side a_side = left_first ? Side::Left : Side::Right;
  const Side b_side = other(a_side);
  // Another name for the result's counter, so each return below reports the current count without
  // copying it.
  std::uint32_t& round = out.total_rounds;

  // Opening fireballs: only a killing one is logged.
  const auto opening = [&](sim::DuelState& x, sim::DuelState& y, Side x_side) {
    const double before = y.health;
    // A survived fireball leaves no entry, so the first logged health of a fighter can already be
    // below its full value.
    if (!sim::take_damage(y, round, rng, x.class_state.fireball)) return false;
    SimulatedRound entry = blow_entry(round, x_side, before, y.health, x.health, true);
    // blow_entry works out both flags from the change in health; an opening strike is logged with
    // neither and carries a note instead.
    entry.critical = false;
    entry.dodged = false;
    entry.note = std::string(kPreEmptive);
    log.add(std::move(entry));
    out.winner = x_side;
    return true;
  };
  // The openings come before the first exchange and in striking order, so a fighter killed here
  // does not get an opening of its own.
  if (a.class_state.kind == sim::ClassKind::BattleMage) {
    round = 1;
    if (opening(a, b, a_side)) return out;
  }
  // The count starts at 0 and is raised, not set, so this opening is number 1 when only `b` is a
  // BattleMage.
  if (b.class_state.kind == sim::ClassKind::BattleMage) {
    ++round;
    if (opening(b, a, b_side)) return out;
  }

  // One turn of x against y; true when y died.
  const auto turn = [&](sim::DuelState& x, sim::DuelState& y, Side x_side) {
    // Asked of the defender before the blow: when it holds, x loses its turn, no damage is dealt
    // and the entry is logged as dodged with both healths unchanged.
    if (sim::berserker_frenzy(y, rng)) {
      SimulatedRound lost;
      lost.round = round;
      lost.attacker = x_side;
      lost.dodged = true;
      lost.attacker_hp = x.health;
      lost.defender_hp = y.health;
      lost.note = std::string(kEvaded);
      log.add(std::move(lost));
      return false;
    }
    // Must be read before the attack, because blow_entry gets the damage from the difference.
    const double before = y.health;
    const bool died = sim::attack(x, y, round, rng);
    log.add(blow_entry(round, x_side, before, y.health, x.health, died));
    return died;
  };
  // An exchange is one turn of each side. If `a` kills, `b` has no turn, and the return skips the
  // increment, so the total stays at the round of the killing blow.
  for (std::uint32_t exchange = 0; exchange < max_exchanges; ++exchange) {
    if (turn(a, b, a_side)) {
      out.winner = a_side;
      return out;
    }
    if (turn(b, a, b_side)) {
      out.winner = b_side;
      return out;
    }
    ++round;
  }
  // The limit was reached with both alive. Right is only a filler here, so check `broken` before
  // trusting the winner; a limit of 0 ends here at once.
  out.winner = Side::Right;
  out.broken = true;
  return out;
}

tl::expected<SimulatedBattle, std::string> simulate_battle(const gs::GameState& state,
                                                           const node::SimulateRequest& request,
                                                           korva_sf_core::random::RandomSource& random) {
  auto sides = build_sides(state, request);
  if (!sides) return tl::unexpected(std::move(sides.error()));
  SimulatedBattle battle;
  // All fighters of both sides are described, although only the first of each takes part in the
  // duel.
  battle.left_fighters = sim::describe_fighters(sides->ours);
  battle.right_fighters = sim::describe_fighters(sides->theirs);
  // front() on an empty list is undefined, so this must come before the duel. `ours` needs no such
  // check, as it always holds the character.
  if (sides->theirs.empty()) {
    battle.winner = Side::Right;
    battle.simulation_broken = true;
    return battle;
  }
  // One number is drawn from the source as the seed and the duel runs on its own generator, so the
  // same number replays the same duel.
  DuelLog duel =
      log_duel(sides->ours.front(), sides->theirs.front(), sides->arena, sim::Wyrand(random.next_u64()));
  battle.winner = duel.winner;
  battle.rounds = std::move(duel.rounds);
  battle.total_rounds = duel.total_rounds;
  battle.simulation_broken = duel.broken;
  return battle;
}

// Unlike simulate_battle it takes no random source, and companions really fight, because the whole
// lists are passed on. `iterations` is used as given; the cap is applied in simulation_iterations.
tl::expected<double, std::string> simulate_win_ratio(const gs::GameState& state, std::uint32_t iterations,
                                                     const node::SimulateRequest& request) {
  auto sides = build_sides(state, request);
  if (!sides) return tl::unexpected(std::move(sides.error()));
  return sim::simulate_battles(sides->ours, sides->theirs, iterations, sides->arena).win_ratio;
}

node::ArgResult<std::uint32_t> simulation_iterations(const node::Args& args) {
  // Only a parsed number is capped, so 500000 becomes 100000; an argument error passes through
  // unchanged.
  return node::arg_iterations(args).map(
      [](std::uint32_t n) { return std::min(n, kMaxSimulationIterations); });
}

// `rounds` can hold fewer entries than total_rounds suggests, because the log is cut off and
// survived openings are left out.
nlohmann::json SimulatedBattle::serialize_to_value(const SimulatedBattle& battle) {
  nlohmann::json rounds = nlohmann::json::array();
  for (const SimulatedRound& r : battle.rounds)
    rounds.push_back({{"round", r.round},
                      {"attacker", side_name(r.attacker)},
                      {"damage", finite_or_null(r.damage)},
                      {"critical", r.critical},
                      {"dodged", r.dodged},
                      {"attacker_hp", finite_or_null(r.attacker_hp)},
                      {"defender_hp", finite_or_null(r.defender_hp)},
                      {"note", r.note ? nlohmann::json(*r.note) : nlohmann::json(nullptr)}});
  return {{"winner", side_name(battle.winner)},
          {"left_fighters", summaries_value(battle.left_fighters)},
          {"right_fighters", summaries_value(battle.right_fighters)},
          {"rounds", std::move(rounds)},
          {"total_rounds", battle.total_rounds},
          {"simulation_broken", battle.simulation_broken}};
}

}  // namespace korva_sf_lib::views
