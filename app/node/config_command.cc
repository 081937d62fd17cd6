#include "app/node/config_command.h"

#include <mutex>
#include <shared_mutex>

#include "app/bot/engine/engine.h"

namespace korva_sf_lib::node {
namespace {

CharacterEntry* find_entry(NodeShared& node, const std::string& account_id, const std::string& char_id) {
  auto account = node.accounts.find(account_id);
  if (account == node.accounts.end()) return nullptr;
  auto character = account->second.characters.find(char_id);
  return character == account->second.characters.end() ? nullptr : &character->second;
}

}  // namespace

Outcome<void> replace_settings(NodeShared& node, const Incoming& m) {
  config::BotConfig record = m.config ? *m.config : config::BotConfig::defaults();
  record.apply_active_hours();
  bool running = false;
  {
    std::unique_lock table(node.accounts_lock);
    if (!node.accounts.contains(m.account_id)) return tl::unexpected(unknown_account(m.account_id));
    CharacterEntry* entry = find_entry(node, m.account_id, m.char_id);
    if (!entry) return tl::unexpected(unknown_character(m.char_id));
    entry->settings = record;
    entry->config_from_app = true;
    running = entry->engine != nullptr;
  }
  if (!running) return {};
  // The table's read lock is held while the engine's settings lock is taken (table first, never the
  // other way round); the bot never waits for the table while it holds its settings.
  std::shared_lock table(node.accounts_lock);
  CharacterEntry* entry = find_entry(node, m.account_id, m.char_id);
  if (entry && entry->engine) entry->engine->replace_config(record);
  return {};
}

}  // namespace korva_sf_lib::node
