#include "app/bot/upkeep/rewards/rewards.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "app/bot/module/context.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/guarded_spend.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/bot/upkeep/rewards/coupon_crawl.h"
#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::rewards {
namespace {

namespace core = korva_sf_core;
namespace gs = korva_sf_core::gamestate;
namespace cmd = korva_sf_core::command;

constexpr core::log::Target kLog("korva_sf_lib::bot::rewards");

// Sends the first pending unlock between two balance samples; an unlock that cost mushrooms switches the
// step off for the character, and what it took counts against the spending limit.
core::Result<void> unlock_feature(core::Session& session, const std::string& key, const config::BotConfig& s,
                                  const core::clock::Clock& clock) {
  const cmd::Unlockable first = session.gamestate->pending_unlocks.front();
  auto spent = diag::guarded_spend(session, cmd::UnlockFeature{.unlockable = first}, "unlock_feature");
  if (!spent) return core::fail(spent.error());
  if (spent->outcome == diag::GuardedSpend::Outcome::Charged && spent->charged > 0) {
    mushroom_budget::note_spent(key, spent->charged, s, clock);
    disable_feature_unlock(key);
    kLog.error(
        "Feature unlocking charged MUSHROOM(S) and has been disabled for this \n                 account. Unlock remaining features manually in-game.");
  }
  return {};
}

// True when a claim succeeded; failed claims are marked for an hour and the next one is tried.
bool claim_one(core::Session& session, const std::string& key, const core::clock::Clock& clock) {
  std::vector<std::int64_t> ids;
  for (const gs::Claimable& c : session.gamestate->mail.claimables)
    if (c.status == gs::ClaimableStatus::Unread || c.status == gs::ClaimableStatus::Read)
      ids.push_back(c.msg_id);
  for (std::int64_t id : ids) {
    if (message_tried(key, id, clock)) continue;
    kLog.info("Rewards: Claiming mail item (msg_id: {})", id);
    auto sent = core::session::send_command(session, cmd::ClaimableClaim{.msg_id = id});
    if (sent) return true;
    // A stop's cancel: the claim waits for the next start, not the hour.
    if (sent.error().was_cancelled()) return false;
    kLog.info("Rewards: claimable {} not ready ({}); skipping ~1h", id, sent.error().to_string());
    mark_message_tried(key, id, clock);
  }
  return false;
}

void try_mail_code(core::Session& session, const std::string& key) {
  const gs::GameState& state = *session.gamestate;
  std::vector<std::string> codes;
  for (const gs::InboxEntry& m : state.mail.inbox)
    for (std::string& c : coupon::codes_in_text(m.title))
      if (std::find(codes.begin(), codes.end(), c) == codes.end()) codes.push_back(std::move(c));
  const std::optional<std::set<std::string>> tried = coupon::redeemed_codes(key);
  if (!tried) return;
  auto next =
      std::find_if(codes.begin(), codes.end(), [&](const std::string& c) { return !tried->contains(c); });
  if (next == codes.end()) return;
  const std::string code = *next;
  // Stored first: whatever the answer, the code is not tried again for this character.
  coupon::remember_redeemed(key, code);
  kLog.info("Rewards: attempting coupon code from mail subject: {}", code);
  (void)coupon::redeem_code(code, static_cast<std::int64_t>(state.payment_id),
                            static_cast<std::int64_t>(state.webshop_id), state.character.player_id,
                            session.options.proxy);
}

}  // namespace

core::Result<void> run(const module::ModuleContext& ctx) {
  // The crawl takes its own read lock; its outcome is no concern of this module.
  (void)coupon_crawl::run(ctx);

  const config::BotConfig& s = ctx.settings;
  const core::clock::Clock& clock = *ctx.env.clock;
  const std::string& key = ctx.character_key;
  std::unique_lock lock(ctx.session->lock);
  core::Session& session = ctx.session->session;
  if (!session.gamestate) return core::fail(core::CoreError::empty_response());

  if (s.auto_unlock_features && !feature_unlock_disabled(key) && !session.gamestate->pending_unlocks.empty())
    return unlock_feature(session, key, s, clock);

  if (s.auto_claim_rewards && claim_one(session, key, clock)) return {};
  // A claim's answer may have replaced the state.
  if (!session.gamestate) return {};

  if (s.open_reward_mail) try_mail_code(session, key);
  return {};
}

}  // namespace korva_sf_lib::bot::rewards
