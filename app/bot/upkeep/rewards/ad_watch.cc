/*
 * Decides on each run whether to offer the user an advertisement, in three stages. It first copies
 * the trust counter and the idle verdict out of the session under a shared lock. It then passes
 * the character's remembered state through a chain of gates: day change, open offer, counter,
 * daily cap, interval and, last, idleness. The outcome leaves that step as a small value, and only
 * then are the log line and the notification written, so neither lock is held meanwhile.
 */
#include "app/bot/upkeep/rewards/ad_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/bot/module/context.h"
#include "app/bot/services/debug_form.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/rewards/ad_watch_memory.h"
#include "app/config/bot_config.h"
#include "app/platform/notifications.h"
#include "core/base/log.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::ad_watch {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
using core::clock::Instant;
using core::clock::LocalTime;

constexpr core::log::Target kLog("korva_sf_lib::bot::ad_watch");

// Something due sooner than this keeps the bot busy.
constexpr auto kNearlyDue = std::chrono::seconds(300);
// An open offer is given this long before the next one may be made.
constexpr auto kOfferOpen = std::chrono::seconds(1800);

// What one look at the account's entry came to; logged once the table is let go.
struct AdWatchStep {
  bool offered = false;
  bool busy = false;  // an offer was due but the bot has something to do
  std::optional<std::int64_t> trust_counter;
  std::uint32_t offers_today = 0;
};

std::string limit_text(std::uint32_t limit) {
  return limit == 0 ? std::string("unlimited") : std::to_string(limit);
}

}  // namespace

// Rules out what is already waiting, then measures the nearest future time. With 299 s to go the
// bot counts as busy, with 300 s as idle.
bool idle(const gs::GameState* state, LocalTime now) {
  if (state == nullptr) return false;
  const gs::CurrentAction& action = state->tavern.current_action;
  if (action.kind == gs::CurrentAction::Kind::Expedition) return false;
  if (action.busy_until && *action.busy_until <= now) return false;
  const auto& arena_free = state->arena.next_free_fight;
  // An unknown arena time counts as a fight that is free now. From the tenth fight on a free one
  // no longer matters.
  if (state->arena.fights_for_xp <= 9 && (!arena_free || *arena_free <= now)) return false;
  const auto& dungeon_free = state->dungeons.next_free_fight;
  if (!dungeon_free || *dungeon_free <= now) return false;

  std::optional<LocalTime> nearest;
  for (const auto& at : {arena_free, dungeon_free, action.busy_until})
    if (at && *at > now && (!nearest || *at < *nearest)) nearest = at;
  return !nearest || *nearest - now >= kNearlyDue;
}

core::Result<void> run(const module::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
  // Returns before the memory is touched, so time spent switched off leaves no count behind.
  if (s.ad_reward_mode == config::AdRewardMode::Off) return {};
  const core::clock::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;

  std::optional<std::int64_t> trust;
  bool is_idle = false;
  {
    std::shared_lock lock(ctx.session->lock);
    const gs::GameState* state = ctx.session->session.gamestate.get();
    if (state != nullptr) trust = state->trust_counter;
    is_idle = idle(state, clock.local());
  }

  // The cap follows the local calendar day, while offer ages use the monotonic clock, which a
  // changed wall clock doesn't disturb.
  const auto today = local_today(clock);
  const Instant now = clock.monotonic();
  const AdWatchStep step = ctx.memory.of<AdWatchMemory>().state.access([&](AdWatchState& w) -> AdWatchStep {
    // Only the count and a zero counter are reset. An open offer and the time of the last one
    // carry over midnight.
    if (w.day != today) {
      w.day = today;
      w.offers_today = 0;
      // A day-old "none left" says nothing about today.
      if (w.trust_counter == 0) w.trust_counter.reset();
    }
    // A missing report keeps the last known value, so a 0 holds for the rest of the day.
    if (trust) w.trust_counter = trust;

    // Returns in either case: the run that closes an offer makes no new one. An offer from minute
    // 0 is still open at minute 30 and closes at 31.
    if (w.offered) {
      if (w.offered_at && now - *w.offered_at > kOfferOpen) {
        w.offered = false;
        w.offered_at.reset();
      }
      return {};
    }

    const std::uint32_t limit = s.ad_watch_max_offers_per_day;
    // An interval of 0 counts as one minute. Widening before the multiplication keeps large
    // settings from overflowing.
    const auto interval = std::chrono::seconds(
        std::int64_t{std::max<std::uint32_t>(s.ad_watch_offer_interval_minutes, 1)} * 60);
    if (w.trust_counter == 0) return {};
    if (limit > 0 && w.offers_today >= limit) return {};
    if (w.last_offer_at && std::chrono::floor<std::chrono::seconds>(now - *w.last_offer_at) < interval)
      return {};

    // Checked last, so the debug line appears only when an offer is really due. Nothing is
    // recorded, and the next run tries again.
    if (!is_idle) return {.busy = true};
    w.offered = true;
    w.offered_at = now;
    w.last_offer_at = now;
    // Stops at the maximum, as wrapping to 0 would restart the day's count.
    if (w.offers_today != std::numeric_limits<std::uint32_t>::max()) ++w.offers_today;
    return {.offered = true, .trust_counter = w.trust_counter, .offers_today = w.offers_today};
  });

  if (step.busy)
    kLog.debug("Ad watch: {} not offering yet: the bot has something to do or something is nearly due", key);
  if (step.offered) {
    const std::uint32_t limit = s.ad_watch_max_offers_per_day;
    kLog.info("Ad watch: {} offering a watch (trust_counter={}, offer {} of {})", key,
              debug_form::option(step.trust_counter, [](std::int64_t n) { return std::to_string(n); }),
              step.offers_today, limit_text(limit));
    const std::optional<std::int64_t>& offered_trust = step.trust_counter;
    // Takes the part after the last '|', or the whole key if there is none.
    const std::string name = key.substr(key.rfind('|') == std::string::npos ? 0 : key.rfind('|') + 1);
    std::string text =
        offered_trust
            ? fmt::format("{}: {} left. Open the game and watch one to collect them.", name, *offered_trust)
            : fmt::format("{}: open the game and see whether one is offered.", name);
    notifications::push_history(key, notifications::NotificationKind::AdOffer,
                                "An advertisement is ready to watch", std::move(text));
  }
  return {};
}

}  // namespace korva_sf_lib::bot::ad_watch
