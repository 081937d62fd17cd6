/*
 * Picks a dungeon target by simulating a fight against the next enemy of each eligible dungeon.
 * choose_target first settles whether a fight is possible without or with a mushroom, and returns
 * early if not, before the costly simulations. It then passes open dungeons to consider and the
 * Tower to consider_tower, which filter, simulate and hand the result to offer. offer keeps the
 * running best, and apply_priority may replace it once the candidate list is complete. The order
 * of evaluation matters, because it decides ties and sets the first target.
 */
#include "app/bot/dungeons/dungeon/choice.h"

#include <fmt/format.h>

#include <string>

#include "app/bot/arena/combat/features.h"
#include "app/bot/dungeons/dungeon/holds.h"
#include "app/bot/dungeons/dungeon/module.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"
#include "core/simulate/constants.h"
#include "core/simulate/squad.h"

namespace korva_sf_lib::bot::dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace simulate = korva_sf_core::simulate;
using simulate::Fighter;

constexpr korva_sf_core::log::Target kChoiceLog("korva_sf_lib::bot::dungeon");
constexpr std::uint16_t kTowerFloors = 100;

// Keeps the earlier candidate on equal ratios.
void offer(TargetChoice& choice, DungeonCandidate candidate) {
  // The copy into best has to come before the move in the next line. The first candidate is taken
  // whatever its ratio, even 0.
  if (!choice.best || candidate.win_ratio > choice.best->win_ratio) choice.best = candidate;
  choice.candidates.push_back(std::move(candidate));
}

// Differs from consider in two ways: the companions fight alongside the character, and the
// level-difference limits do not apply.
void consider_tower(const ConsiderContext& ctx, const simulate::Squad& squad, const gs::GameState& state,
                    TargetChoice& choice) {
  const gs::Dungeon tower{gs::LightDungeon::Tower};
  if (is_parked(ctx.character_key, dungeon_label(tower), ctx.clock)) return;
  const auto it = state.dungeons.light.find(gs::LightDungeon::Tower);
  if (it == state.dungeons.light.end() || it->second.kind != gs::DungeonProgress::Kind::Open) return;
  const std::uint16_t finished = it->second.finished;
  // Two bounds guard the index below: the fixed floor count and the length of the monster table.
  // With 99 floors finished the last one, index 99, is still offered.
  if (finished >= kTowerFloors) return;
  const auto floors = simulate::constants::dungeon_monsters(tower);
  if (finished >= floors.size()) return;

  std::vector<Fighter> own_side{ctx.own};
  for (const simulate::SquadMember& companion : squad.companions)
    own_side.push_back(Fighter::from_squad_member(companion));
  const Fighter enemy = Fighter::from_monster(floors[finished]);
  const double ratio =
      ctx.simulate(own_side, std::span<const Fighter>(&enemy, 1), kBattlesPerCandidate, false).win_ratio;
  if (!choice.first) choice.first = tower;
  // The ratio comes from the whole squad, but the features describe the character alone against
  // the enemy.
  offer(choice, {ratio, tower, combat::fight_features(ctx.own, enemy)});
}

// Walks the user's list in order and takes the first entry that equals a candidate's text exactly.
// If no entry qualifies, the best ratio found by offer stands.
void apply_priority(const config::BotConfig& settings, TargetChoice& choice) {
  if (!settings.dungeon_priority_enabled) return;
  for (const std::string& entry : settings.dungeon_priority) {
    // Points into choice.candidates, which stays valid because nothing is added to the vector
    // here.
    const DungeonCandidate* match = nullptr;
    for (const DungeonCandidate& c : choice.candidates)
      if (gs::to_string(c.target) == entry) {
        match = &c;
        break;
      }
    if (match == nullptr) continue;
    const std::string text = gs::to_string(match->target);
    // A ratio of exactly 0.5 passes the floor. A free fight skips this test, so a listed target is
    // taken even at 0%.
    if (choice.mushroom_needed && match->win_ratio < kPaidFightFloor) {
      kChoiceLog.debug(
          "Dungeon priority: skipping {}: {:.0f}% is below the floor and this fight would cost a mushroom",
          text, match->win_ratio * 100);
      continue;
    }
    kChoiceLog.info("Dungeon: {} chosen by priority ({:.0f}% win chance)", text, match->win_ratio * 100);
    choice.best = *match;
    return;
  }
}

}  // namespace

void consider(const ConsiderContext& ctx, const gs::Dungeon& dungeon, std::uint16_t finished,
              TargetChoice& choice) {
  if (is_parked(ctx.character_key, dungeon_label(dungeon), ctx.clock)) return;
  const auto enemies = simulate::constants::dungeon_monsters(dungeon);
  if (finished >= enemies.size()) return;
  const simulate::MonsterRecord& monster = enemies[finished];
  // Signed, so that an enemy below the own level counts as negative: level 10 against an own level
  // of 12 gives -2.
  const std::int64_t diff = std::int64_t{monster.level} - std::int64_t{ctx.own_level};
  if (ctx.settings.dungeon_min_level_diff_enabled && diff < ctx.settings.dungeon_min_level_diff) return;
  if (ctx.settings.dungeon_max_level_diff_enabled && diff > ctx.settings.dungeon_max_level_diff) return;
  // Set after the filters but before the simulation, so it does not depend on the ratio.
  if (!choice.first) choice.first = dungeon;
  const Fighter enemy = Fighter::from_monster(monster);
  const double ratio = ctx.simulate(std::span<const Fighter>(&ctx.own, 1),
                                    std::span<const Fighter>(&enemy, 1), kBattlesPerCandidate, false)
                           .win_ratio;
  offer(choice, {ratio, dungeon, combat::fight_features(ctx.own, enemy)});
}

TargetChoice choose_target(const gs::GameState& state, const config::BotConfig& settings,
                           std::string_view character_key, const korva_sf_core::clock::Clock& clock,
                           const BatchSimulation& simulate) {
  TargetChoice choice;
  if (!free_fight_ready(state.dungeons.next_free_fight, clock)) {
    // A refusal leaves mushroom_needed false, whereas the return two lines down reports it as
    // true; callers can tell the two cases apart.
    if (!mushroom_budget::may_spend(state, settings, character_key, 1, clock)) return choice;
    choice.mushroom_needed = true;
    // Either toggle is enough to go on, and then dungeons and Tower are all simulated, whichever
    // toggle it was.
    if (!settings.use_mushrooms_dungeon && !settings.use_mushrooms_tower) return choice;
  }
  choice.simulated = true;

  const simulate::Squad squad = simulate::squad_from_game_state(state);
  const Fighter own = Fighter::from_squad_member(squad.character);
  // The context holds references to own, settings, simulate and clock, so it must not outlive this
  // call.
  const ConsiderContext ctx{character_key, own.level, settings, own, simulate, clock};
  choice.candidates.reserve(state.dungeons.light.size() + state.dungeons.shadow.size() + 4);

  // Light, shadow, class and then Tower is also the tie order, since offer replaces the best only
  // on a strictly higher ratio. Class dungeons need auto_dungeon as well as their own switch.
  if (settings.auto_dungeon) {
    for (const auto& [d, progress] : state.dungeons.light)
      if (d != gs::LightDungeon::Tower && progress.kind == gs::DungeonProgress::Kind::Open)
        consider(ctx, gs::Dungeon{d}, progress.finished, choice);
    for (const auto& [d, progress] : state.dungeons.shadow)
      if (progress.kind == gs::DungeonProgress::Kind::Open)
        consider(ctx, gs::Dungeon{d}, progress.finished, choice);
    if (settings.auto_class_dungeon)
      for (const OpenClassDungeon& c : open_class_dungeons(state))
        consider(ctx, gs::Dungeon{c.dungeon}, c.finished, choice);
  }
  if (settings.auto_tower) consider_tower(ctx, squad, state, choice);
  apply_priority(settings, choice);
  return choice;
}

}  // namespace korva_sf_lib::bot::dungeon
