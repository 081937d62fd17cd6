/*
 * Judges the enemy fortress that is currently booked by the settings, then attacks it, rerolls for
 * another one or leaves it alone. attack_step() builds one AttackStep per call, whose loop reads
 * the booked enemy from the session's state, has look_up() describe it as an Enemy, and chooses
 * between attack() and a reroll. After a reroll the loop starts again from the state as it then
 * stands. With no enemy booked, no_enemy() may ask for one with the free reroll and leaves the
 * attack to a later run. Refusal marks, cooldowns and the count of such requests are kept per
 * character outside the step, so they hold back later runs too.
 */
#include "app/bot/guild/fortress/fortress_attack.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/bot/guild/fortress/fortress_memory.h"
#include "app/bot/guild/fortress/fortress_plan.h"
#include "app/bot/module/context.h"
#include "app/bot/services/debug_form.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/unmoved.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/command/command_variants.h"
#include "core/gamestate/fortress.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::fortress {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;

constexpr core::log::Target kAttackLog("korva_sf_lib::bot::fortress");
// Caps the requests made while no enemy is booked, counted across runs until attack() resets them.
// The rerolls within one run have their own limit, fortress_partner_max_rerolls.
constexpr std::uint32_t kMaxRerollRequests = 10;

using korva_sf_core::misc::lower_ascii;

// What the attack step learned of the booked enemy.
struct Enemy {
  std::uint32_t id = 0;
  // Empty when no setting called for a look-up or the look-up found no player; such an enemy
  // matches neither the protected names nor the partner.
  std::optional<std::string> name;
  // Soldiers the game advises against this fortress. A reported 0 is stored as no advice, so it
  // can't make a fight look winnable with nobody.
  std::optional<std::uint16_t> advice;
  bool is_protected = false;
  // Starts as true and only counts when a partner is set, so the early return in look_up() may
  // leave it untouched.
  bool not_partner = true;
  // Set when the loot or level rules speak against this enemy. It asks for a reroll first, and if
  // the enemy is fought after all, attack() may send only a token force.
  bool skip = false;
};

class AttackStep {
 public:
  AttackStep(core::Session& session, const module::ModuleContext& ctx)
      : s_(session),
        cfg_(ctx.settings),
        clock_(*ctx.env.clock),
        key_(ctx.character_key),
        memory_(ctx.memory) {}

  core::Result<void> go() {
    std::uint32_t rerolls = 0;
    // A pass either returns or sends a reroll and raises the count, so the reroll limit also ends
    // the loop.
    for (;;) {
      if (!s_.gamestate) return tl::make_unexpected(core::CoreError::empty_response());
      if (!s_.gamestate->fortress) return {};
      // Without an army there is nothing to attack with: no look-up and no reroll is spent on an enemy.
      // Nor while the last attack's refusal holds it at home.
      if (!army_ready() ||
          marked_within({memory_, Mark::FortressAttackRefused}, std::chrono::hours(1), clock_))
        return {};
      // Copied rather than referenced, because the id from before the reroll is compared with the
      // state after it.
      const auto target = s_.gamestate->fortress->attack_target;
      if (!target || *target == 0) return no_enemy();
      auto enemy = look_up(*target);
      if (!enemy) return tl::make_unexpected(enemy.error());
      const bool partner_set = !cfg_.fortress_attack_partner.empty();
      // True when a different enemy is wanted, not this one: it fails the loot or level rules, is
      // protected, or is not the partner that was set.
      const bool wanted = enemy->skip || enemy->is_protected || (partner_set && enemy->not_partner);
      if (!wanted) return attack(*enemy);
      // Once the limit is reached, an unwanted enemy is fought anyway, but a protected one is left
      // alone. A limit of 0 leads here on the first pass, so nothing is rerolled.
      if (rerolls >= cfg_.fortress_partner_max_rerolls) {
        if (!enemy->is_protected) return attack(*enemy);
        kAttackLog.debug("Fortress: protected enemy remains after rerolls: skipping attack");
        return {};
      }
      bool use_mushroom = false;
      // The free reroll is used first; the mushroom setting and budget are only asked when it is
      // not due.
      if (!free_reroll_due()) {
        if (!cfg_.fortress_partner_use_mushroom_reroll) {
          if (!enemy->is_protected) return attack(*enemy);
          kAttackLog.debug("Fortress: enemy is protected but no free reroll available. Not attacking");
          return {};
        }
        use_mushroom = s_.gamestate && mushroom_budget::may_spend(*s_.gamestate, cfg_, key_, 1, clock_);
        // A reroll that is neither free nor paid for would only be refused.
        if (!use_mushroom) {
          if (!enemy->is_protected) return attack(*enemy);
          kAttackLog.debug(
              "Fortress: enemy is protected and the mushroom gate holds the paid reroll. Not attacking");
          return {};
        }
      }
      kAttackLog.info("Fortress: rerolling enemy {} (protected={}, partner={}, reroll {}/{})",
                      debug_form::option_text(enemy->name), enemy->is_protected,
                      debug_form::text(cfg_.fortress_attack_partner), rerolls + 1,
                      cfg_.fortress_partner_max_rerolls);
      if (auto sent = mushroom_budget::send_granted(s_, cmd::FortressNewEnemy{use_mushroom}, key_,
                                                    use_mushroom ? 1 : 0, cfg_, clock_);
          !sent)
        return tl::make_unexpected(sent.error());
      ++rerolls;
      // An answer that still shows the same enemy is not rerolled again now (another reroll would fare
      // no better, and one past the free one costs a mushroom): the enemy is taken as after the last
      // reroll.
      if (s_.gamestate && s_.gamestate->fortress && s_.gamestate->fortress->attack_target == target) {
        kAttackLog.info("Fortress: the reroll's answer still shows the same enemy; not rerolling again now");
        // Lifts the count to the limit so that the next pass takes the branch for spent rerolls.
        // With a limit of 5, a first reroll that changes nothing moves the count from 1 to 5.
        rerolls = std::max(rerolls, cfg_.fortress_partner_max_rerolls);
      }
    }
  }

 private:
  // Soldiers at home, and at least the share of the barracks the settings ask for before an attack.
  bool army_ready() const {
    const auto& units = s_.gamestate->fortress->units;
    const auto soldier = units.find(gs::FortressUnitType::Soldier);
    if (soldier == units.end() || soldier->second.count == 0) return false;
    const std::uint32_t soldiers = soldier->second.count;
    // A setting of 0 turns the share check off. The division rounds down: 2 soldiers of 3 places
    // give 66, which fails a setting of 67. A limit of 0 is taken as 1 to avoid dividing by zero.
    return cfg_.fortress_attack_min_start_soldiers_pct == 0 ||
           soldiers * 100 / std::max<std::uint32_t>(soldier->second.limit, 1) >=
               cfg_.fortress_attack_min_start_soldiers_pct;
  }

  bool free_reroll_due() const {
    return s_.gamestate && s_.gamestate->fortress &&
           time_passed(s_.gamestate->fortress->attack_free_reroll, clock_.local());
  }

  core::Result<Enemy> look_up(std::uint32_t id) {
    Enemy e;
    e.id = id;
    const bool check_loot = cfg_.fortress_attack_only_if_worth || cfg_.fortress_attack_not_under_own_level ||
                            cfg_.fortress_attack_min_res_enabled;
    const bool need_advice = cfg_.fortress_attack_use_advice || cfg_.fortress_attack_token_when_hopeless;
    // No setting needs to know who the enemy is, so no request is spent and the defaults let the
    // attack go ahead.
    if (cfg_.fortress_attack_partner.empty() && !check_loot && cfg_.fortress_protect_chars.empty() &&
        !need_advice)
      return e;

    const gs::OtherPlayer* player = s_.gamestate->lookup.player_by_id(id);
    // The request's own result is ignored; what counts is whether the player is in the look-up
    // table afterwards. The pointer is fetched anew because the answer may have changed the state.
    if (player == nullptr) {
      (void)core::session::send_command(s_, cmd::ViewPlayer{std::to_string(id)});
      if (!s_.gamestate) return tl::make_unexpected(core::CoreError::empty_response());
      player = s_.gamestate->lookup.player_by_id(id);
    }
    if (player != nullptr) e.name = player->name;
    if (need_advice && player != nullptr && player->fortress && player->fortress->soldier_advice != 0)
      e.advice = player->fortress->soldier_advice;
    const auto& protect = cfg_.fortress_protect_chars;
    e.is_protected = e.name && std::find(protect.begin(), protect.end(), *e.name) != protect.end();
    e.not_partner = !e.name || *e.name != cfg_.fortress_attack_partner;
    if (check_loot && player != nullptr) e.skip = loot_says_skip(*player, id);
    return e;
  }

  bool loot_says_skip(const gs::OtherPlayer& player, std::uint32_t id) const {
    const std::uint64_t wood = player.fortress ? player.fortress->lootable_wood : 0;
    const std::uint64_t stone = player.fortress ? player.fortress->lootable_stone : 0;
    const std::uint16_t soldiers = s_.gamestate->fortress->units.at(gs::FortressUnitType::Soldier).count;
    const std::uint16_t own_level = s_.gamestate->character.level;
    bool skip = false;
    // Stops at the largest value instead of wrapping round, which would make a huge loot look
    // tiny.
    const std::uint64_t loot = wood > UINT64_MAX - stone ? UINT64_MAX : wood + stone;
    // Loot per soldier is rounded down: 5000 wood and 3000 stone across 40 soldiers are 200 each,
    // which passes a minimum of 200 and fails 201. The checks below still run after a failure, so
    // the debug log names every reason.
    if (soldiers != 0 && cfg_.fortress_attack_min_loot_per_soldier != 0 &&
        loot / soldiers < cfg_.fortress_attack_min_loot_per_soldier) {
      kAttackLog.debug(
          "Fortress: skipping {}: {} wood + {} stone across {} soldiers is {} each, under the {} it has to be worth",
          id, wood, stone, soldiers, loot / soldiers, cfg_.fortress_attack_min_loot_per_soldier);
      skip = true;
    }
    if (wood == 0 && stone == 0 && cfg_.fortress_attack_only_if_worth) {
      kAttackLog.debug("Fortress: skipping {}: nothing to loot", id);
      skip = true;
    }
    if (cfg_.fortress_attack_not_under_own_level && player.level < own_level) {
      kAttackLog.debug("Fortress: skipping {}: level {} is below our {}", id, player.level, own_level);
      skip = true;
    }
    // Either resource under its own minimum is enough to skip; a surplus of one does not make up
    // for the other.
    if (cfg_.fortress_attack_min_res_enabled &&
        (wood < cfg_.fortress_attack_min_res_wood || stone < cfg_.fortress_attack_min_res_stone)) {
      kAttackLog.debug(
          "Fortress: skipping {}: {} wood / {} stone is                                  below the {} / {} minimum",
          id, wood, stone, cfg_.fortress_attack_min_res_wood, cfg_.fortress_attack_min_res_stone);
      skip = true;
    }
    return skip;
  }

  core::Result<void> attack(const Enemy& enemy) {
    // True for an enemy that was unwanted but could not be rerolled away.
    const bool throw_fight = enemy.skip || (!cfg_.fortress_attack_partner.empty() && enemy.not_partner);
    // An enemy is booked again, so the count of requests made without one starts over.
    reset_reroll_requests(key_);
    // Asked again because look_up() may have sent a request since the check in go(). It also
    // guarantees the Soldier entry that at() needs below.
    if (!army_ready()) return {};
    const std::uint32_t soldiers = s_.gamestate->fortress->units.at(gs::FortressUnitType::Soldier).count;
    const bool hopeless =
        cfg_.fortress_attack_token_when_hopeless && enemy.advice && soldiers < *enemy.advice;
    if (hopeless)
      kAttackLog.info(
          "Fortress: this enemy takes about {} soldiers and we have {},                      so a token force goes instead of the army",
          *enemy.advice, soldiers);
    std::uint32_t count = soldiers;
    // The token force ignores the advice and the maximum and minimum below. With its setting at 0
    // there is no token force, and even a hopeless fight takes the normal path.
    if ((hopeless || throw_fight) && cfg_.fortress_attack_loose_1_soldier_min != 0) {
      count = std::min(soldiers, cfg_.fortress_attack_loose_1_soldier_min);
      kAttackLog.info("Fortress: throwing the fight with {} soldier(s) to draw a new enemy", count);
    } else {
      if (cfg_.fortress_attack_use_advice && enemy.advice) {
        // Advice 80 with a margin of 25 gives 80 * 125 / 100 = 100 soldiers; with 70 at home, 70
        // go. The 64-bit arithmetic and the caps keep large settings from wrapping.
        const std::uint64_t factor =
            std::min<std::uint64_t>(std::uint64_t{cfg_.fortress_attack_advice_margin_pct} + 100, UINT32_MAX);
        const std::uint64_t want = std::max<std::uint64_t>(
            1, std::min<std::uint64_t>(std::uint64_t{*enemy.advice} * factor, UINT32_MAX) / 100);
        count = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, soldiers));
      }
      // The maximum is applied before the minimum, so a maximum of 50 with a minimum of 60 means
      // no normal attack goes out.
      if (cfg_.fortress_attack_max_soldier != 0) count = std::min(count, cfg_.fortress_attack_max_soldier);
      if (count < cfg_.fortress_attack_min_soldier) return {};
    }

    // Read before sending, since the answer to the attack may change the state it is read from.
    const bool free_due = free_reroll_due();
    auto sent = core::session::send_command(s_, cmd::FortressAttack{count});
    if (sent) {
      record_notice(key_, "Attacking the fortress with {soldiers} soldiers", "info",
                    {{"soldiers", std::to_string(count)}}, clock_);
      battle_history::record_fight(s_.gamestate.get(), key_, battle_history::BattleKind::Fortress, "Fortress",
                                   std::string_view("Enemy Fortress"), clock_);
      return {};
    }
    // A cancelled request says nothing about the attack, so it goes up to the caller without the
    // hour's hold that a refusal gets.
    if (sent.error().was_cancelled()) return tl::make_unexpected(sent.error());
    const std::string text = sent.error().to_string();
    // This refusal is told apart by its wording, in lower case. It only means that no enemy is
    // booked, so it does not set the mark that keeps the army at home.
    if (lower_ascii(sent.error().whole_text()).find("select an enemy") != std::string::npos) {
      // may_request_reroll() must come last: it counts the request as it allows it, and the
      // earlier conditions keep a request that won't go out from being counted.
      if (free_due && !rerolls_unmoved() && may_request_reroll(key_, clock_)) {
        kAttackLog.info(
            "Fortress: no enemy was booked, so the attack was refused. Asking for one with the free reroll; the attack follows next cycle.");
        (void)core::session::send_command(s_, cmd::FortressNewEnemy{false});
      } else if (free_due && rerolls_unmoved()) {
        tell_rerolls_unmoved();
      } else if (cooldown_elapsed(memory_, Cooldown::FortressNoEnemy, 60, clock_)) {
        kAttackLog.info(
            "Fortress: no enemy is booked and the free reroll is spent, so there is nothing to attack. Waiting for it to come back rather than paying for one.");
      }
      return {};
    }
    // The army stays at home for the hour, rather than marching at the same refusal every cycle.
    stamp_mark({memory_, Mark::FortressAttackRefused}, clock_);
    if (cooldown_elapsed(memory_, Cooldown::FortressAttackErr, 60, clock_))
      kAttackLog.info("Fortress: the attack was refused ({}).", text);
    return {};
  }

  // Ends in success whether or not a request went out, and ignores that request's result; a later
  // run sees whether an enemy is booked.
  core::Result<void> no_enemy() {
    if (free_reroll_due() && !rerolls_unmoved() && may_request_reroll(key_, clock_)) {
      kAttackLog.info(
          "Fortress: no opponent is booked, so there is nothing to attack. Asking for one with the free reroll; the attack follows next cycle.");
      (void)core::session::send_command(s_, cmd::FortressNewEnemy{false});
    } else if (free_reroll_due() && rerolls_unmoved()) {
      tell_rerolls_unmoved();
    } else if (cooldown_elapsed(memory_, Cooldown::FortressNoEnemy, 60, clock_)) {
      kAttackLog.info(
          "Fortress: no opponent is booked and the free reroll is spent. Waiting for it to come back rather than paying for one.");
    }
    return {};
  }

  // The free rerolls asked for brought no enemy the last three times: the engine holds the request for the
  // hour, and the step does not count or announce one that would not go out.
  bool rerolls_unmoved() const { return unmoved::waits(memory_, cmd::FortressNewEnemy{false}, clock_); }
  // Shares its cooldown with the messages about a spent free reroll, so the two kinds of notice
  // are throttled together.
  void tell_rerolls_unmoved() {
    if (cooldown_elapsed(memory_, Cooldown::FortressNoEnemy, 60, clock_))
      kAttackLog.info(
          "Fortress: no opponent is booked, and the last {} free rerolls asked for brought none. Asking again once an hour.",
          unmoved::kCyclesBeforeWait);
  }

  // References only: the session and the context must outlive the step, which attack_step()
  // ensures by using it within a single expression.
  core::Session& s_;
  const config::BotConfig& cfg_;
  const core::clock::Clock& clock_;
  const std::string& key_;
  module::CharacterMemory& memory_;
};

}  // namespace

// Success does not mean that an attack went out; a held, skipped or refused attack returns it too.
// Errors come from a missing game state, a reroll that failed to send, or a cancelled attack.
core::Result<void> attack_step(core::Session& session, const module::ModuleContext& ctx) {
  return AttackStep(session, ctx).go();
}

// Not a mere query: a true result has already used up one request, so call it only when the reroll
// is about to be sent. The cooldown is checked first, so a call that comes too early costs no
// count.
bool may_request_reroll(std::string_view character_key, const core::clock::Clock& clock) {
  if (!cooldown_elapsed(module::memory_of(character_key), Cooldown::FortressReroll, 1, clock)) return false;
  return fortress_memory(character_key).reroll_requests.access([](std::uint32_t& asked) {
    // With 9 counted, one more is allowed and makes it 10; after that requests are refused until
    // reset_reroll_requests() runs.
    if (asked >= kMaxRerollRequests) return false;
    ++asked;
    return true;
  });
}

void reset_reroll_requests(std::string_view character_key) {
  fortress_memory(character_key).reroll_requests.reset();
}

}  // namespace korva_sf_lib::bot::fortress
