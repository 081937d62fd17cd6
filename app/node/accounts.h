// The node's shared state: the accounts table (account id -> its characters, each with its settings and
// its game session), the latest game-state views and the sending end of the outgoing queue; and the
// operations that fill and read the table: the account login, the character lookup (which logs a
// character in on first use) and the settings copy.
//
// Lock order: the table's lock before a session's lock. A holder of a session's lock never waits for the
// table's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bot/module/shared_session.h"
#include "app/config/bot_config.h"
#include "app/node/boot_config.h"
#include "app/node/outgoing.h"
#include "app/platform/notifications.h"
#include "core/base/error.h"
#include "core/session/session.h"

namespace korva_sf_lib::bot::engine {
class Engine;
}

namespace korva_sf_lib::node {

// A result whose failure is the text the controller is shown.
template <class T>
using Outcome = tl::expected<T, std::string>;

class CharacterEntry {
 public:
  CharacterEntry();
  const config::BotConfig& settings() const { return settings_; }
  // Also builds the "get_bot_config" answer, so that a controller polling it costs no rebuild.
  void set_settings(config::BotConfig settings);
  // The compact text of `settings().to_value()`.
  const std::shared_ptr<const std::string>& settings_text() const { return settings_text_; }

  SessionHandle session;
  bool config_from_app = false;
  // The character's settings file could not be read at the login: no settings of another file stand in for
  // it. A `start` without settings reads it again and answers `reason` while it still cannot be read;
  // settings the controller sends end it.
  struct UnreadSettings {
    std::string server_url;
    std::string name;
    std::string reason;
  };
  std::optional<UnreadSettings> settings_unread;
  // The character's running bot, if one was started.
  std::shared_ptr<bot::engine::Engine> engine;

 private:
  config::BotConfig settings_ = config::BotConfig::defaults();
  std::shared_ptr<const std::string> settings_text_;
};

struct AccountEntry {
  AccountSpec account;  // as the last successful login received it
  std::map<std::string, CharacterEntry> characters;
};

struct NodeShared {
  std::string shard;
  OutgoingChannel::Sender out;
  // The notification tables every bot of the node shares.
  notifications::Notifier notifier;

  std::shared_mutex accounts_lock;
  std::map<std::string, AccountEntry> accounts;

  // The text of each character's latest game-state view, keyed by (account id, character id).
  std::mutex views_lock;
  std::map<std::pair<std::string, std::string>, std::string> latest_views;

  // Set when the node's stop begins: no bot is started from then on.
  std::atomic<bool> stopping{false};
};

// Drops the latest views of the account's characters, so that none outlives the account's removal.
void forget_views(NodeShared& node, std::string_view account_id);

// Logs the account in (directly on its server, or through the single sign-on for all its characters),
// replaces its entry in the table and announces "chars" and "proxy". Nothing in the table changes when
// it fails; the error text is for the caller to report. Its log lines name the account (its character's
// name for a direct login, else the account's id).
Outcome<void> login_account(AccountSpec account, NodeShared& node);

// A boot login: on failure, an "error" line naming the account.
void login_task(AccountSpec account, NodeShared& node);

// What a lookup does with a session that another thread (a bot, a command) holds.
enum class WhenHeld : std::uint8_t {
  Wait,  // waits for it until the deadline, then fails with `busy_character`
  Pass,  // gives it at once, logged in or not: its holder logs it in itself if need be
};

// The character's session, logged in (one Update) when it has no game state yet.
Outcome<SessionHandle> lookup_character(NodeShared& node, std::string_view account_id,
                                        std::string_view char_id, SessionDeadline until,
                                        WhenHeld held = WhenHeld::Wait);

// With the table's lock held (shared or exclusive): the character's entry, or the failure naming what is
// missing, the account first (`unknown_account`, `unknown_character`). The entry stays the table's.
Outcome<CharacterEntry*> find_character(NodeShared& node, std::string_view account_id,
                                        std::string_view char_id);

// Stops the running bots of a removed entry side by side, each waited for up to the one stop limit.
void stop_engines(AccountEntry& entry);

// "unknown account {id}" and "unknown character {id}", the id echoed.
std::string unknown_account(std::string_view account_id);
std::string unknown_character(std::string_view char_id);
// "character {id} is busy; ask again": its session stayed held past the main loop's wait.
std::string busy_character(std::string_view char_id);

// A copy of the character's settings; the defaults for an unknown account or character.
config::BotConfig character_settings(NodeShared& node, std::string_view account_id, std::string_view char_id);

// The connection options a login gives every session and client of the account.
korva_sf_core::ConnectionOptions connection_options(const AccountSpec& account);

}  // namespace korva_sf_lib::node
