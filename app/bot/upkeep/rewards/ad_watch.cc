#include "app/bot/upkeep/rewards/ad_watch.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app/bot/module/context.h"
#include "app/bot/services/debug_form.h"
#include "app/bot/services/gates.h"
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

struct AdWatchState {
  std::chrono::year_month_day day;
  std::uint32_t offers_today = 0;
  bool offered = false;
  std::optional<std::int64_t> trust_counter;
  std::optional<Instant> offered_at;
  std::optional<Instant> last_offer_at;
};

struct States {
  std::mutex mu;
  std::map<std::string, AdWatchState, std::less<>> map;
};

States& ad_watch_states() {
  static States states;
  return states;
}

std::string limit_text(std::uint32_t limit) {
  return limit == 0 ? std::string("unlimited") : std::to_string(limit);
}

}  // namespace

bool idle(const gs::GameState* state, LocalTime now) {
  if (state == nullptr) return false;
  const gs::CurrentAction& action = state->tavern.current_action;
  if (action.kind == gs::CurrentAction::Kind::Expedition) return false;
  if (action.busy_until && *action.busy_until <= now) return false;
  const auto& arena_free = state->arena.next_free_fight;
  if (state->arena.fights_for_xp <= 9 && (!arena_free || *arena_free <= now)) return false;
  const auto& dungeon_free = state->dungeons.next_free_fight;
  if (!dungeon_free || *dungeon_free <= now) return false;

  std::optional<LocalTime> nearest;
  for (const auto& at : {arena_free, dungeon_free, action.busy_until})
    if (at && *at > now && (!nearest || *at < *nearest)) nearest = at;
  return !nearest || *nearest - now >= kNearlyDue;
}

core::Result<void> run(const engine::ModuleContext& ctx) {
  const config::BotConfig& s = ctx.settings;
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

  const auto today = local_today(clock);
  const Instant now = clock.monotonic();
  bool offered = false;
  std::optional<std::int64_t> offered_trust;
  {
    States& states = ad_watch_states();
    std::lock_guard lock(states.mu);
    auto it = states.map.find(key);
    if (it == states.map.end()) it = states.map.emplace(key, AdWatchState{.day = today}).first;
    AdWatchState& w = it->second;
    if (w.day != today) {
      w.day = today;
      w.offers_today = 0;
      // A day-old "none left" says nothing about today.
      if (w.trust_counter == 0) w.trust_counter.reset();
    }
    if (trust) w.trust_counter = trust;

    if (w.offered) {
      if (w.offered_at && now - *w.offered_at > kOfferOpen) {
        w.offered = false;
        w.offered_at.reset();
      }
      return {};
    }

    const std::uint32_t limit = s.ad_watch_max_offers_per_day;
    const auto interval = std::chrono::seconds(
        std::int64_t{std::max<std::uint32_t>(s.ad_watch_offer_interval_minutes, 1)} * 60);
    if (w.trust_counter == 0) return {};
    if (limit > 0 && w.offers_today >= limit) return {};
    if (w.last_offer_at && std::chrono::floor<std::chrono::seconds>(now - *w.last_offer_at) < interval)
      return {};

    if (!is_idle) {
      kLog.debug("Ad watch: {} not offering yet: the bot has something to do or something is nearly due",
                 key);
      return {};
    }
    w.offered = true;
    w.offered_at = now;
    w.last_offer_at = now;
    if (w.offers_today != std::numeric_limits<std::uint32_t>::max()) ++w.offers_today;
    kLog.info("Ad watch: {} offering a watch (trust_counter={}, offer {} of {})", key,
              debug_form::option(w.trust_counter, [](std::int64_t n) { return std::to_string(n); }),
              w.offers_today, limit_text(limit));
    offered = true;
    offered_trust = w.trust_counter;
  }

  if (offered) {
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

void reset_for_tests() {
  States& states = ad_watch_states();
  std::lock_guard lock(states.mu);
  states.map.clear();
}

}  // namespace korva_sf_lib::bot::ad_watch
