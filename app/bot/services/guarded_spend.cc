/*
 * Sends an Update, the command and a second Update in that order, and takes the fall in the
 * session's mushroom count between the two Updates as the charge.
 */
#include "app/bot/services/guarded_spend.h"

#include "app/bot/services/diag.h"
#include "core/base/log.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::diag {
namespace {

namespace core = korva_sf_core;
constexpr core::log::Target kGuardedSpendLog("korva_sf_lib::bot::diag");

std::uint32_t balance_or(const core::Session& session, std::uint32_t fallback) {
  return session.gamestate ? session.gamestate->character.mushrooms : fallback;
}

}  // namespace

core::Result<GuardedSpend> guarded_spend(core::Session& session, const core::command::Command& command,
                                         std::string_view label) {
  if (!core::session::send_command(session, core::command::Update{})) {
    kGuardedSpendLog.debug("{}: could not sample the mushroom balance beforehand. Skipping", label);
    return GuardedSpend{GuardedSpend::Outcome::Skipped, 0};
  }
  // With no game state this is 0, so the unsigned comparison below can't find a drop and no charge
  // is reported.
  const std::uint32_t before = balance_or(session, 0);
  if (auto sent = core::session::send_command(session, command); !sent) return tl::unexpected(sent.error());
  if (!core::session::send_command(session, core::command::Update{})) {
    kGuardedSpendLog.warn("{}: could not confirm the mushroom balance afterwards", label);
    return GuardedSpend{GuardedSpend::Outcome::Unconfirmed, 0};
  }
  // Falling back to the earlier balance makes a missing game state count as no change, not as a
  // drop to 0.
  const std::uint32_t after = balance_or(session, before);
  // Returning here also keeps the unsigned subtraction from wrapping: 50 then 60 gives 0, while 50
  // then 40 goes on to report 10.
  if (after >= before) return GuardedSpend{GuardedSpend::Outcome::Charged, 0};
  spend_done(label, before - after, before, after, 0, "unexpected_charge");
  return GuardedSpend{GuardedSpend::Outcome::Charged, before - after};
}

}  // namespace korva_sf_lib::bot::diag
