/*
 * Runs one combat cycle for a character: decides whether a fight is possible, picks a target,
 * sends the fight and records what came of it. Run::go leaves early when the character is away,
 * nothing may be fought or a recent search found nobody; otherwise it refreshes the arena, tops up
 * the pool when the album is active and asks for a target. A chosen target goes to Run::fight,
 * which ends by planning the next one. The session lock is held throughout. Requests can change
 * the game state, so its pointer is fetched again after them.
 */
#include "app/bot/arena/combat/module.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/arena/combat/decision.h"
#include "app/bot/arena/combat/features.h"
#include "app/bot/arena/combat/plan.h"
#include "app/bot/arena/combat/planning.h"
#include "app/bot/arena/combat/pool_upkeep.h"
#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/arena/scrapbook/choose.h"
#include "app/bot/arena/scrapbook/crawl.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/refusals.h"
#include "app/bot/upkeep/server_start.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::combat {
namespace {

namespace core = korva_sf_core;
namespace clk = korva_sf_core::clock;
namespace cmd = korva_sf_core::command;
namespace gs = korva_sf_core::gamestate;
using core::CoreError;
using core::Result;
using scrapbook::source_text;

constexpr core::log::Target kLog("korva_sf_lib::bot::combat");
constexpr std::string_view kDiag = "combat";
// Given to crawl_step on the two paths where no fight can follow.
constexpr std::uint64_t kNoFightCrawlInterval = 25;
constexpr std::uint32_t kPreviewMinutes = 2;

// The same sentence that nobody_worth_mushroom_reason appends. This one goes to the log and that
// one to the app, so change both together.
constexpr std::string_view kCalibrationSuffix =
    " The minimum is measured against the corrected win chance, which the fight calibration makes more cautious than the simulator's own figure; lower the minimum or switch the calibration off to compare.";

std::int64_t utc_secs(const clk::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.utc().time_since_epoch()).count();
}

// Clamps instead of cutting off bits, so an honour change beyond 32 bits keeps its sign and
// becomes the nearest limit.
std::int32_t saturated_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The character's ten attribute values (base and bonus), summed in 64 bits and saturated to 32.
std::uint32_t own_attribute_total(const gs::GameState& state) {
  return scrapbook::attribute_total_of(state.character.attribute_basis, state.character.attribute_additions);
}

// Seconds until the next free fight, known only when present and above 0.
std::optional<std::int64_t> known_wait(std::optional<std::int64_t> secs) {
  // Zero and negative waits become "unknown", so a fight that is already due is not stored as a
  // cooldown.
  if (secs && *secs > 0) return secs;
  return std::nullopt;
}

// The state of a single cycle. go() fills the album, level, rank and attribute fields first, and
// the helpers read them afterwards, so plan_input and crawl_step are of use only after that. The
// reference members need the context and the index to outlive the object.
class Run {
 public:
  // The clock and the session are dereferenced without a check, so the context must carry both.
  Run(const module::ModuleContext& ctx, const scrapbook_index::IndexEnv& index)
      : s_(ctx.settings),
        key_(ctx.character_key),
        clock_(*ctx.env.clock),
        index_(index),
        session_(ctx.session->session),
        memory_(ctx.memory) {}

  Result<void> go();

 private:
  void simple(std::string_view outcome, std::string_view reason,
              std::optional<std::int64_t> cooldown_until = std::nullopt) {
    record_simple_decision(key_, outcome, reason, cooldown_until, clock_);
  }
  // Reports success without doing anything when no album is active or the crawler is switched off,
  // so callers need to look only at real errors.
  Result<void> crawl_step(std::uint64_t min_interval) {
    if (!album_active_ || !s_.scrapbook_crawler_enabled) return {};
    return scrapbook::crawl_and_share(key_, session_, s_, min_interval, owned_, clock_, index_);
  }
  // Gathers what the preview and the plan after a fight have in common. The caller adds the next
  // free fight and, after a fight, the last target, its result and the Hall of Fame rows.
  PlanInput plan_input(std::uint32_t xp_fights_done) const {
    PlanInput in;
    in.character_key = key_;
    in.settings = &s_;
    in.owned = owned_;
    in.album_known = album_known_;
    in.rank = rank_;
    in.attribute_total = attribute_total_;
    in.level = level_;
    in.album_active = album_active_;
    in.auto_arena = s_.auto_arena;
    in.xp_fights_done = xp_fights_done;
    return in;
  }
  std::string_view calibration_suffix() const {
    return s_.combat_calibration_enabled ? kCalibrationSuffix : std::string_view();
  }

  // A paid fight waits while free XP fights are left, unless mushrooms are for those fights only.
  bool holds_for_xp_first(std::uint32_t fights_done) const {
    return pay_mushroom_ && s_.auto_arena_xp_first && !s_.use_mushrooms_arena_xp_only &&
           fights_done < kDailyXpFights;
  }
  Result<void> wait_for_xp_fight(std::uint32_t fights_done) {
    kLog.debug("Combat: waiting for the next free XP fight before spending mushrooms");
    simple("waiting", xp_first_reason(xp_fights_left(fights_done)));
    return {};
  }
  Result<void> preview(const gs::GameState& st);
  Result<void> fight(const scrapbook::ChosenTarget& chosen, scrapbook::HallOfFameRows hall_of_fame);

  const config::BotConfig& s_;
  const std::string& key_;
  const clk::Clock& clock_;
  const scrapbook_index::IndexEnv& index_;
  core::Session& session_;
  module::CharacterMemory& memory_;

  scrapbook_cache::AlbumSet owned_;
  bool album_known_ = false;
  bool album_active_ = false;
  std::uint16_t level_ = 0;
  std::uint32_t rank_ = 0;
  std::uint32_t attribute_total_ = 0;
  bool pay_mushroom_ = false;
  bool album_push_ = false;
};

// The no-fight preview, only while the app watches and at most every 2 minutes.
Result<void> Run::preview(const gs::GameState& st) {
  // Checked before the cooldown, so a cycle with nobody looking leaves the cooldown alone and the
  // first watched cycle is not held up by it.
  if (!preview_watched(key_, clock_)) {
    diag::tally(kDiag, "preview_skipped_nobody_looking");
    return {};
  }
  if (!cooldown_elapsed(memory_, Cooldown::CombatPreview, kPreviewMinutes, clock_)) return {};
  diag::tally(kDiag, "preview_computed");
  PlanInput in = plan_input(st.arena.fights_for_xp);
  // A free fight whose time has already passed is handed on as no wait at all.
  in.next_free_fight = local_epoch_secs(ahead_only(st.arena.next_free_fight, clock_));
  return plan_fight(session_, in, clock_);
}

// Goes through its checks in a fixed order, with those that need no request first. The early exits
// count as success, because having nothing to fight is a normal end; errors are for failed
// requests or a missing game state. Most exits store a decision, so the app can show why nothing
// happened.
Result<void> Run::go() {
  // 3-4.
  if (!session_.gamestate) return core::fail(CoreError::empty_response());
  const gs::GameState* st = session_.gamestate.get();
  level_ = st->character.level;
  rank_ = st->character.rank;
  attribute_total_ = own_attribute_total(*st);
  // Without a loaded album nothing is known to be missing; a loaded empty one misses everything.
  album_known_ = s_.auto_scrapbook && st->character.scrapbook;
  if (album_known_) owned_ = st->character.scrapbook->items;
  if (s_.auto_scrapbook) {
    album_active_ = !owned_.empty();
    if (album_active_) scrapbook::track_album_progress(key_, owned_.size(), s_.scrapbook_notify_at, clock_);
  }

  // 5-8: the character is away or busy, nobody can be fought, or today's XP fights are done.
  if (auto away = blocking_tavern_action(session_.server_url.text(), *st, clock_)) {
    kLog.debug("Combat: skipping: the character is away ({})", *away);
    simple("waiting", away_reason(*away));
    return {};
  }
  if (s_.auto_arena_stop_on_cityguard &&
      st->tavern.current_action.kind == gs::CurrentAction::Kind::CityGuard) {
    kLog.debug("Combat: skipping: currently working city guard");
    simple("blocked", kReasonCityGuard);
    return {};
  }
  // An active album is a source of targets of its own, so arena mode "none" stops the run only
  // when there is no such album.
  if (s_.arena_mode == config::ArenaMode::None && !album_active_) {
    diag::tally(kDiag, "no_target_source");
    simple("blocked", kReasonNoTargets);
    return {};
  }
  if (st->arena.fights_for_xp >= kDailyXpFights && s_.arena_stop_after_10_fights) {
    kLog.debug("Combat: 10 XP fights done for today. Stopping as configured");
    simple("blocked", kReasonTenDone);
    return {};
  }

  // 9-11: a free fight, or a mushroom.
  const bool free_ready = !ahead_only(st->arena.next_free_fight, clock_);
  bool mushroom_allowed = s_.use_mushrooms_arena || (s_.use_mushrooms_scrapbook && album_active_);
  // The server start allowance is asked only when neither mushroom setting already permits
  // spending.
  if (!mushroom_allowed) mushroom_allowed = server_start::album_push_allowed(*st, s_, key_, clock_);
  album_push_ = !s_.use_mushrooms_arena;
  // Takes the state as an argument because it is asked twice: on the state at hand, and again
  // after the arena check, when the XP count or the mushrooms may differ.
  const auto may_pay = [&](const gs::GameState& g) {
    if (!mushroom_allowed) return false;
    if (g.arena.fights_for_xp >= kDailyXpFights && s_.use_mushrooms_arena_xp_only) return false;
    return mushroom_budget::may_spend(g, s_, key_, 1, clock_);
  };
  // Does not yet look at whether a free fight is ready, so it can be true beside one. The checks
  // before the arena request therefore test free_ready as well; the value is settled after that
  // request.
  pay_mushroom_ = may_pay(*st);

  // 12: no fight possible.
  if (!free_ready && !pay_mushroom_) {
    if (auto crawled = crawl_step(kNoFightCrawlInterval); !crawled) return crawled;
    kLog.trace("Combat: free fight still on cooldown");
    if (!session_.gamestate) return core::fail(CoreError::empty_response());
    return preview(*session_.gamestate);
  }

  // A paid fight that "XP fights first" holds back would only follow the look at the arena: no look.
  if (!free_ready && holds_for_xp_first(st->arena.fights_for_xp))
    return wait_for_xp_fight(st->arena.fights_for_xp);

  // 13.
  if (search_blocked(key_, rank_, level_, clock_)) {
    diag::tally(kDiag, "search_skipped_nobody_last_time");
    return {};
  }

  // 14-15.
  if (auto checked = core::session::send_command(session_, cmd::CheckArena{}); !checked)
    return core::fail(checked.error());
  if (!session_.gamestate) return core::fail(CoreError::empty_response());
  const gs::GameState* arena_st = session_.gamestate.get();
  // Count and time are copied out, so the later steps, which send requests of their own, do not
  // depend on this pointer staying valid.
  const std::uint32_t fights_done = arena_st->arena.fights_for_xp;
  const auto next_free = arena_st->arena.next_free_fight;
  const bool ready = !next_free || *next_free < clock_.local();
  // A free fight always goes first: a mushroom is considered only when none is ready, so from here
  // on this flag means that the coming fight is paid for.
  pay_mushroom_ = !ready && may_pay(*arena_st);
  const std::optional<std::int64_t> wait = known_wait(seconds_until(next_free, clock_));

  // 16.
  if (!ready && !pay_mushroom_) {
    if (auto crawled = crawl_step(kNoFightCrawlInterval); !crawled) return crawled;
    kLog.debug("Combat: no free fight and no mushroom to spend");
    simple("waiting", mushroom_allowed ? kReasonReserveReached : kReasonFreeSpent, wait);
    return {};
  }

  // 17.
  if (holds_for_xp_first(fights_done)) return wait_for_xp_fight(fights_done);

  // 18.
  std::uint64_t revived = 0;
  // Done before the choice so that targets it revives can still be picked in this cycle. A failure
  // ends the run before any target is chosen.
  if (album_active_) {
    UpkeepInput up{key_, &s_, level_, owned_, attribute_total_};
    auto n = pool_upkeep(session_, up, clock_, index_);
    if (!n) return core::fail(n.error());
    revived = *n;
  }

  // 19-20.
  const bool remain = xp_fights_remain(s_, s_.auto_arena, fights_done);
  // Only a paid fight has a minimum chance: a setting of 60 becomes 0.6, while a free fight passes
  // 0.0.
  const scrapbook::ChoiceRequest request =
      choice_request(plan_input(fights_done), remain, pay_mushroom_ ? s_.min_fight_win_chance / 100.0 : 0.0);
  auto chosen_or = scrapbook::choose_target(session_, request, clock_);
  if (!chosen_or) return core::fail(chosen_or.error());
  scrapbook::TargetChoice& choice = *chosen_or;

  // Holds what the outcomes with candidates share; each branch adds its own part and stores it.
  // When nobody was found it is dropped in favour of a simple decision.
  CombatDecision d;
  d.at = utc_secs(clock_);
  d.considered = choice.considered;
  d.soft_floor_pct = s_.arena_min_win_free_pct;
  d.weight_item = request.weights.item;
  d.weight_xp = request.weights.xp;
  d.weight_rank = request.weights.rank;
  d.xp_fights_left = xp_fights_left(fights_done);
  d.order = priority_order(goal_flags(s_, remain));
  d.pool_size = choice.pool_size;

  // 21.
  if (choice.chosen) {
    const scrapbook::ChosenTarget& chosen = *choice.chosen;
    const scrapbook::TargetCandidate& c = chosen.candidate;
    diag::decide(
        s_.diagnostic_logging, kDiag,
        fmt::format(
            "action=fight target={} source={} items={} rank_gain={} win={:.0f}% value={:.1f} mushroom={} considered={}",
            c.name, source_text(c.source), c.missing, c.rank_gain, chosen.p * 100, chosen.e, pay_mushroom_,
            choice.considered));
    d.outcome = "fight";
    d.reason = reason_text(c, remain, chosen.p);
    d.candidates = std::move(choice.candidates);
    d.paying_mushroom = pay_mushroom_;
    d.floor_pct = pay_mushroom_ ? s_.min_fight_win_chance : 0;
    d.revived = revived;
    store_decision(key_, std::move(d));
    return fight(chosen, std::move(choice.hall_of_fame));
  }

  // 22-24.
  if (!choice.candidates.empty() && pay_mushroom_) {
    diag::tally(kDiag, "waiting_for_free_fight");
    remember_waiting_for_free_fight(key_, rank_, level_, wait, clock_);
    kLog.info(
        "Combat: none of the {} candidate(s) is worth a mushroom at the {}% minimum: waiting for the free fight.{}",
        choice.considered, s_.min_fight_win_chance, calibration_suffix());
    d.outcome = "waiting";
    d.reason = nobody_worth_mushroom_reason(choice.considered, s_.min_fight_win_chance,
                                            s_.combat_calibration_enabled);
    d.candidates = std::move(choice.candidates);
    d.paying_mushroom = true;
    d.floor_pct = s_.min_fight_win_chance;
    d.revived = 0;
    d.cooldown_until = wait;
    store_decision(key_, std::move(d));
    return {};
  }
  // Here the fight would have been free, so the minimum chance played no part and the floor is
  // recorded as 0. The memo keeps the next cycles from repeating the same search.
  if (!choice.candidates.empty()) {
    diag::tally(kDiag, "nothing_worth_it");
    remember_nothing_worth_it(key_, rank_, level_, clock_);
    kLog.info("Combat: none of the {} candidate(s) is expected to gain honour: not fighting",
              choice.considered);
    d.outcome = "waiting";
    d.reason = std::string(kReasonNothingWorthIt);
    d.candidates = std::move(choice.candidates);
    d.floor_pct = 0;
    d.revived = revived;
    store_decision(key_, std::move(d));
    return {};
  }
  diag::tally(kDiag, "found_nobody_at_all");
  remember_found_nobody(key_, rank_, level_, clock_);
  kLog.info(
      "Combat: nothing to fight this cycle: no arena opponent, no cached target and nobody on our Hall of Fame page");
  simple("empty", kReasonRunFoundNobody);
  return {};
}

// Sends the fight and records what it brought; then the preview of the next one.
Result<void> Run::fight(const scrapbook::ChosenTarget& chosen, scrapbook::HallOfFameRows hall_of_fame) {
  const scrapbook::TargetCandidate& c = chosen.candidate;
  // Decides the tally, the record kind and the wording of the notice: one missing item is enough
  // to make it a Scrapbook fight, wherever the target came from.
  const bool album_fight = c.missing > 0;
  const std::string_view source = source_text(c.source);
  kLog.info("Combat: attacking {} ({}, {} item(s), +{} ranks){}", c.name, source, c.missing, c.rank_gain,
            pay_mushroom_ ? "paying a mushroom" : "");

  // The cost handed to the budget has to match the command's use_mushroom flag: 1 for a paid
  // fight, 0 for a free one.
  auto sent =
      mushroom_budget::send_granted(session_, cmd::Fight{.name = c.name, .use_mushroom = pay_mushroom_}, key_,
                                    pay_mushroom_ ? 1 : 0, s_, clock_);
  if (!sent) {
    // The error is recognised by its text. A name that no longer exists is marked and the cycle
    // ends as a success, so a stale pool entry does not count as a failed run.
    if (sent.error().whole_text().find("player not found") != std::string::npos) {
      scrapbook::mark_gone(key_, c.name);
      kLog.info("Combat: '{}' no longer exists: skipping it from now on", c.name);
      return {};
    }
    return core::fail(sent.error());
  }
  // The mushroom was spent only once the fight was answered.
  if (pay_mushroom_ && album_push_) server_start::record_album_push_spend(key_, clock_);

  const gs::GameState* st = session_.gamestate.get();
  const auto outcome = battle_history::last_fight_of(st);
  bool won = false;
  if (outcome && outcome->has_result) {
    won = outcome->has_player_won;
    arena_odds::record_fight(key_, c.name, c.rank_gain != 0, won, outcome->honor_change);
    scrapbook_cache::access(
        key_,
        [&](scrapbook_cache::ScrapbookCache& cache) {
          if (won) {
            scrapbook_cache::record_win(cache, c.name);
            return;
          }
          // The loss is noted first and the row looked up afterwards; find() adds no row when
          // there is none. Our attribute total is stored as at least 1, so a total of 0 is kept as
          // 1.
          scrapbook_cache::record_loss(cache, c.name);
          if (auto row = cache.rows.find(c.name); row != cache.rows.end())
            row->second.our_total_at_loss = std::max<std::uint32_t>(attribute_total_, 1);
        },
        clock_);
    session_tally::push(key_, album_fight
                                  ? (won ? SessionTallyKind::ScrapbookWon : SessionTallyKind::ScrapbookLost)
                                  : (won ? SessionTallyKind::ArenaWon : SessionTallyKind::ArenaLost));

    battle_history::BattleRecord r;
    r.id = battle_history::next_record_id(clock_);
    r.timestamp = clock_.utc();
    r.kind = album_fight ? battle_history::BattleKind::Scrapbook : battle_history::BattleKind::Arena;
    r.source = std::string(source);
    r.is_player = true;
    r.enemy_name = c.name;
    r.won = won;
    // The gain is limited before the cast, since an unsigned value above the signed 64-bit maximum
    // would otherwise turn negative.
    r.xp = static_cast<std::int64_t>(
        std::min<std::uint64_t>(outcome->xp_change, std::numeric_limits<std::int64_t>::max()));
    // Whole gold only, and never below zero: 1234 silver gives 12 and -500 gives 0, while the
    // silver field keeps the signed amount.
    r.gold = std::max<std::int64_t>(0, outcome->silver_change / 100);
    r.silver = outcome->silver_change;
    r.honor = saturated_i32(outcome->honor_change);
    r.mushrooms = outcome->mushroom_change;
    if (outcome->item_won_type) r.items.push_back(battle_history::variant_name(*outcome->item_won_type));
    // The opponent's details come from the lookup. If the name is not there, the record is still
    // written, with level 0 and the other details left at their defaults.
    if (const gs::OtherPlayer* found = st->lookup.player_by_name(c.name)) {
      const gs::OtherPlayer enemy = *found;
      r.enemy_level = enemy.level;
      r.enemy_class = std::string(gs::variant_name(enemy.class_));
      r.enemy_race = std::string(gs::variant_name(enemy.race));
      r.enemy_portrait = enemy.portrait;
    } else {
      r.enemy_level = 0;
    }
    battle_history::push_pending(key_, std::move(r));

    if (won) {
      // The keys must match the placeholders in the notice texts below. Honour always carries its
      // sign, so 12 becomes "+12" and -5 stays "-5".
      std::vector<std::pair<std::string, std::string>> params = {
          {"opponent", c.name},
          {"xp", std::to_string(outcome->xp_change)},
          {"gold", std::to_string(std::max<std::int64_t>(0, outcome->silver_change / 100))},
          {"honor", fmt::format("{:+}", outcome->honor_change)}};
      if (album_fight) {
        params.emplace_back("items", std::to_string(c.missing));
        record_notice(
            key_,
            "Won a Scrapbook fight against {opponent}: took {items} new item(s) (+{xp} XP, +{gold} gold, {honor} honor)",
            "success", std::move(params), clock_);
      } else {
        record_notice(key_, "Won an Arena fight against {opponent} (+{xp} XP, +{gold} gold, {honor} honor)",
                      "success", std::move(params), clock_);
      }
    } else {
      record_notice(key_,
                    album_fight ? "Lost a Scrapbook fight against {opponent}"
                                : "Lost an Arena fight against {opponent}",
                    "error", {{"opponent", c.name}}, clock_);
    }

    // A fight without a result leaves no sample: it would teach the fit a loss that may not have happened.
    const auto features = calibration_features(st, c.name);
    arena_odds::record_calibration_sample(
        key_, won, features ? std::optional(features->second) : std::nullopt, chosen.sim);
  }

  // An answered fight lifts any hold on searching, even when the reply held no result.
  forget_search_memo(key_);
  if (!session_.gamestate) return core::fail(CoreError::empty_response());
  const gs::GameState* after = session_.gamestate.get();
  (void)cooldown_elapsed(memory_, Cooldown::CombatPreview, kPreviewMinutes, clock_);
  // Plans the next fight with the XP count from after this one, and passes on the Hall of Fame
  // rows that came with the choice.
  PlanInput in = plan_input(after->arena.fights_for_xp);
  in.next_free_fight = local_epoch_secs(after->arena.next_free_fight);
  in.last_target = c.name;
  in.last_won = won;
  in.hall_of_fame = std::move(hall_of_fame);
  return plan_fight(session_, in, clock_);
}

}  // namespace

// Returns before taking the lock when both features are off, so an idle module never waits for the
// session. Otherwise the lock covers the whole cycle, requests included, and no other holder can
// change the state between its steps.
Result<void> run_with_index(const module::ModuleContext& ctx, const scrapbook_index::IndexEnv& index) {
  if (!ctx.settings.auto_arena && !ctx.settings.auto_scrapbook) return {};
  std::unique_lock lock(ctx.session->lock);
  return Run(ctx, index).go();
}

// The temporary index environment lives until the call returns, which is long enough for the
// reference that Run keeps.
Result<void> run(const module::ModuleContext& ctx) {
  return run_with_index(ctx, scrapbook_index::IndexEnv::from_build());
}

}  // namespace korva_sf_lib::bot::combat
