#include "app/node/config_command.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/bot/engine/engine.h"

namespace korva_sf_lib::node {

Outcome<void> replace_settings(NodeShared& node, const Incoming& m) {
  config::BotConfig record = m.config ? *m.config : config::BotConfig::defaults();
  record.apply_active_hours();
  bool running = false;
  {
    std::unique_lock table(node.accounts_lock);
    auto entry = find_character(node, m.account_id, m.char_id);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    (*entry)->set_settings(record);
    (*entry)->config_from_app = true;
    running = (*entry)->engine != nullptr;
  }
  if (!running) return {};
  // The table's read lock is held while the engine's settings lock is taken (table first, never the
  // other way round); the bot never waits for the table while it holds its settings.
  std::shared_lock table(node.accounts_lock);
  auto entry = find_character(node, m.account_id, m.char_id);
  if (entry && (*entry)->engine) (*entry)->engine->replace_config(record);
  return {};
}

}  // namespace korva_sf_lib::node
