/*
 * Each run, under the session lock, either sacrifices for runes or, once its timer allows, sends a
 * series of building upgrades. For each upgrade a building is chosen from the build order or by
 * lowest price, the levels wanted and the money in hand set the package size, and the state before
 * and after the command shows whether the level rose. That comparison decides whether the series
 * goes on, the building is held back or the run just ends. Holds and the next action time are kept
 * per character and outlast the run.
 */
#include "app/bot/dungeons/idle_game/module.h"

#include <gmpxx.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include "app/bot/dungeons/idle_game/plan.h"
#include "app/bot/services/gates.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::idle_game {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;
using gs::IdleBuildingType;
using gs::IdleUpgradeAmount;

constexpr core::log::Target kLog("korva_sf_lib::bot::idle_game");
constexpr std::uint16_t kUnlockLevel = 105;
// Above every package threshold, so for a cheapest pick the money alone decides the size.
constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// 10 to the power of 151, far beyond the built-in integers, hence GMP. It is built once, on the
// first call.
const mpz_class& rune_cap() {
  static const mpz_class cap = [] {
    mpz_class c;
    mpz_ui_pow_ui(c.get_mpz_t(), 10, 151);
    return c;
  }();
  return cap;
}

struct Choice {
  IdleBuildingType building;
  std::uint64_t wanted = 0;  // levels still wanted; kUnlimited for a cheapest pick
};

// The cast checks nothing, so the code must belong to a real building. Plans, exclusions and holds
// use codes, the game state the enum.
IdleBuildingType type_of(std::uint8_t code) {
  return static_cast<IdleBuildingType>(code);
}
std::uint8_t code_of(IdleBuildingType t) {
  return static_cast<std::uint8_t>(gs::number(t));
}

std::optional<Choice> choose(const gs::IdleGame& idle, const std::vector<IdleBuildStep>& plan,
                             const std::set<std::uint8_t>& excluded, const module::ModuleContext& ctx) {
  const auto& clock = *ctx.env.clock;
  // Exclusions come from the settings and last; a hold follows an upgrade that did not take and
  // runs out by itself.
  auto usable = [&](std::uint8_t code) {
    return !excluded.contains(code) && !building_is_held(ctx.character_key, code, clock);
  };
  // The first unmet step wins, so the plan's order is its priority. A step whose building is
  // excluded or held is passed over, not waited for. A step to level 50 with the building at 30
  // asks for 20 levels.
  for (const IdleBuildStep& step : plan) {
    const std::uint32_t level = idle.buildings.at(type_of(step.building)).level;
    if (level < step.level && usable(step.building))
      return Choice{type_of(step.building), step.level - level};
  }
  // The fallback setting matters only when there is a plan. With an empty one the cheapest
  // building is taken either way.
  if (!plan.empty() && !ctx.settings.idle_game_custom_fallback) return std::nullopt;
  std::optional<Choice> cheapest;
  // Points into idle.buildings to spare copies of big numbers; nothing changes the state during
  // the search.
  const mpz_class* lowest = nullptr;
  for (const auto& [type, b] : idle.buildings) {
    // A cost of zero or less is not a price; let through, it would beat every real one.
    if (b.upgrade_cost <= 0 || !usable(code_of(type))) continue;
    if (lowest == nullptr || b.upgrade_cost < *lowest) {
      lowest = &b.upgrade_cost;
      cheapest = Choice{type, kUnlimited};
    }
  }
  return cheapest;
}

// Tries the largest package first and never goes past the levels wanted. With 30 wanted and enough
// money, 25 go in one command and the other 5 one by one in later rounds. None means that not even
// one level can be paid for.
std::optional<IdleUpgradeAmount> amount_for(const gs::IdleBuilding& b, std::uint64_t wanted,
                                            const mpz_class& money) {
  if (wanted > 99 && b.upgrade_cost_100x <= money) return IdleUpgradeAmount::Hundred;
  if (wanted >= 25 && b.upgrade_cost_25x <= money) return IdleUpgradeAmount::TwentyFive;
  if (wanted >= 10 && b.upgrade_cost_10x <= money) return IdleUpgradeAmount::Ten;
  if (wanted >= 1 && b.upgrade_cost <= money) return IdleUpgradeAmount::One;
  return std::nullopt;
}

// Upgrades up to the run's budget; a failed command is the run's error.
core::Result<void> upgrade_buildings(core::Session& session, const module::ModuleContext& ctx) {
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  const std::vector<IdleBuildStep> plan = build_order(s);
  std::set<std::uint8_t> excluded;
  // Names that give code 0 are ignored, so an unknown entry excludes nothing.
  for (const std::string& name : s.idle_game_exclude)
    if (const std::uint8_t code = building_from_name(name); code != 0) excluded.insert(code);
  // A setting of 0 still allows one command.
  const std::uint32_t budget = std::max<std::uint32_t>(s.idle_game_building_max_commands, 1);
  // Once something went up, running out of choices or money is a normal end of the series and no
  // reason is reported.
  bool went_up = false;
  for (std::uint32_t sent = 0; sent < budget; ++sent) {
    // Fetched anew each round, because levels, costs and money come from the last answer.
    const gs::GameState* state = session.gamestate.get();
    if (state == nullptr || !state->idle_game) return {};
    const gs::IdleGame& idle = *state->idle_game;
    const auto choice = choose(idle, plan, excluded, ctx);
    if (!choice) {
      if (!went_up)
        why(ctx.character_key, "nothing",
            "nothing to upgrade: the build order is met and the fallback is off, or every building is excluded or was just refused",
            true, clock);
      return {};
    }
    const gs::IdleBuilding& b = idle.buildings.at(choice->building);
    const std::string_view name = gs::variant_name(choice->building);
    const auto amount = amount_for(b, choice->wanted, idle.current_money);
    if (!amount) {
      if (!went_up)
        why(ctx.character_key, "saving",
            fmt::format("saving up: {} costs {}, there is {}", name, b.upgrade_cost.get_str(),
                        idle.current_money.get_str()),
            false, clock);
      return {};
    }
    // Level and money are copied before the send: b and idle refer to the state that the answer
    // updates, so they cannot supply the old values afterwards.
    const std::uint32_t level_before = b.level;
    const mpz_class money_before = idle.current_money;
    auto answer =
        core::session::send_command(session, cmd::IdleUpgrade{.typ = choice->building, .amount = *amount});
    if (!answer) return core::fail(answer.error());
    const gs::GameState* after = *answer;
    const std::uint8_t code = code_of(choice->building);
    // Only a higher level counts as success. It also lifts an earlier hold on the building.
    if (after->idle_game && after->idle_game->buildings.at(choice->building).level > level_before) {
      release_building(ctx.character_key, code);
      went_up = true;
      continue;
    }
    // The money moved but the level did not, so the answer did carry news and the upgrade did not
    // take. The hold makes the next run choose another building.
    if (after->idle_game && after->idle_game->current_money != money_before) {
      kLog.info(
          "Idle game: {} did not go up, so it is passed over for now and the next upgrade goes somewhere else",
          name);
      hold_building(ctx.character_key, code, clock);
      return {};
    }
    // Neither level nor money moved, or the idle data is gone. No hold is set, so the same
    // building may be chosen again next run.
    why(ctx.character_key, "unclear",
        fmt::format("{} was asked for and the answer said nothing either way", name), true, clock);
    return {};
  }
  return {};
}

// Both ends are included: 30 and 60 draw from 31 values and give 30 to 60. A maximum not above the
// minimum gives the minimum, which also keeps the subtraction from wrapping, and the 64-bit width
// keeps the +1 from overflowing.
std::uint64_t delay_secs(const config::BotConfig& s, core::random::RandomSource& random) {
  const std::uint32_t min = s.idle_game_building_delay_min, max = s.idle_game_building_delay_max;
  if (max <= min) return min;
  return random.below(std::uint64_t{max} - min + 1) + min;
}

}  // namespace

core::Result<void> run(const module::ModuleContext& ctx) {
  const auto& s = ctx.settings;
  const auto& clock = *ctx.env.clock;
  if (!s.auto_idle_game) {
    std::shared_lock lock(ctx.session->lock);
    why(ctx.character_key, "off", "switched off for this character", false, clock);
    return {};
  }
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());
  const gs::GameState& state = *session.gamestate;
  const std::uint16_t level = state.character.level;
  if (level < kUnlockLevel) {
    // The cooldown limits only the log line; the run ends here either way.
    if (cooldown_elapsed(ctx.memory, Cooldown::IdleLocked, 60, clock))
      kLog.info("Idle game: not unlocked yet: the Arena Manager needs level 105, this character is {}",
                level);
    return {};
  }
  if (!state.idle_game) {
    if (cooldown_elapsed(ctx.memory, Cooldown::IdleNoState, 30, clock))
      kLog.info(
          "Idle game: unlocked (level {}) but no Arena Manager data has arrived in the game state yet. Waiting for a response that carries it",
          level);
    return {};
  }
  const gs::IdleGame& idle = *state.idle_game;
  // Tested before the sacrifice and the upgrades, so at the cap neither is sent.
  if (idle.current_runes >= rune_cap()) {
    why(ctx.character_key, "cap", "the rune cap is reached, nothing is left to do", true, clock);
    return {};
  }
  // Comes before the timer test, so a pending upgrade delay does not put off a sacrifice. A
  // sacrifice ends the run and leaves that timer as it was.
  if (s.idle_game_sacrifice_active && idle.sacrifice_runes > 0 &&
      should_sacrifice(idle, s, ctx.character_key, clock)) {
    kLog.info("Idle game: sacrificing for runes");
    if (auto sent = core::session::send_command(session, cmd::IdleSacrifice{}); !sent)
      return core::fail(sent.error());
    return {};
  }
  if (!s.idle_game_do_building_upgrades || !may_act_now(ctx.character_key, clock)) return {};

  auto upgraded = upgrade_buildings(session, ctx);
  core::random::RandomSource& random = ctx.env.random ? *ctx.env.random : core::random::system_random();
  // Set before the result is returned, so a run that failed or bought nothing waits out the delay
  // as well.
  set_next_action(ctx.character_key, clock.local() + std::chrono::seconds(delay_secs(s, random)));
  return upgraded;
}

}  // namespace korva_sf_lib::bot::idle_game
