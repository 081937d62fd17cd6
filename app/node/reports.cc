#include "app/node/reports.h"

#include <mutex>
#include <shared_mutex>

#include "app/analytics.h"
#include "core/gamestate/mod.h"

namespace korva_sf_lib::node {

void status_tick(NodeShared& node) {
  std::shared_lock table(node.accounts_lock);
  for (const auto& [account_id, account] : node.accounts)
    for (const auto& [char_id, character] : account.characters)
      // Every character is reported, busy or not; none has a bot before it is started.
      node.out.send(out::Status{account_id, char_id, bot::BotStatus::stopped(), "Idle"});
}

void observation_tick(NodeShared& node) {
  namespace gs = korva_sf_core::gamestate;
  std::shared_lock table(node.accounts_lock);
  for (const auto& [account_id, account] : node.accounts)
    for (const auto& [char_id, character] : account.characters) {
      SharedSession& shared = *character.session;
      std::shared_lock session(shared.lock, std::try_to_lock);
      if (!session.owns_lock() || !shared.session.gamestate) continue;
      const gs::GameState& state = *shared.session.gamestate;
      const auto& url = shared.session.server_url;
      node.out.send(
          out::Observation{account_id, char_id, url.has_host() ? url.host() : std::string("unknown"),
                           std::string(gs::variant_name(state.character.class_)),
                           std::string(gs::variant_name(state.character.race)),
                           analytics::snapshot_to_json(analytics::StatSnapshot::from_game_state(state))});
    }
}

}  // namespace korva_sf_lib::node
