// Notices to the user: the leveled log, the file "notifications.log" in the data directory, and delivery to
// the chat channels (a webhook and a chat bot API) that each character's settings name. Activities queue
// notices with push_history; the character's bot loop drains them once a cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::notifications {

// One character's chat channels, trimmed.
struct NotifySettings {
  std::string notify_discord_webhook;
  std::string notify_telegram_token;
  std::string notify_telegram_chat;

  // From the settings texts, with surrounding white space removed.
  static NotifySettings from_config(std::string_view webhook, std::string_view token, std::string_view chat);
  static NotifySettings from_config(const config::BotConfig& config);
  bool configured() const;
  bool operator==(const NotifySettings&) const = default;
};

struct NotifyFlags {
  bool auto_notify = false;
  bool notify_level_up = true;
  bool notify_event_start = true;
  bool notify_errors = true;
  bool notify_ad_offer = true;
  bool notify_scrapbook_target = true;
  bool notify_trust_fell = true;

  static NotifyFlags all_on();
  static NotifyFlags from_config(const config::BotConfig& config);
};

enum class NotificationKind : std::uint8_t {
  LevelUp = 0,
  EventStart = 1,
  BotError = 2,
  AdOffer = 3,
  ScrapbookTarget = 4,
  TrustFell = 5,
};
bool kind_enabled(const NotifyFlags& flags, NotificationKind kind);

struct NotificationRecord {
  std::string character_key;  // server URL, '|', character name
  NotificationKind kind = NotificationKind::LevelUp;
  std::string title;
  std::string text;
  bool operator==(const NotificationRecord&) const = default;
};

// How deliveries reach the network; tests point it at a loopback fake and replace the sleep.
struct DeliveryEnv {
  std::string chat_api_base;  // scheme and host of the chat bot API, no trailing '/'
  bool allow_loopback_http = false;
  std::chrono::milliseconds timeout{8000};
  std::function<void(std::chrono::duration<double>)> sleep;  // real sleep when empty

  static DeliveryEnv from_build();
};

// The process-wide notification handle; copies share the tables.
class Notifier {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  struct Options {
    DeliveryEnv delivery = DeliveryEnv::from_build();
    const korva_sf_core::clock::Clock* clock = nullptr;  // system clock when null
    // Runs a delivery task without waiting for it; none: notices are never sent.
    Spawn spawn = process_pool();
  };

  Notifier();
  explicit Notifier(Options options);

  // Hands the task to the process's few send threads (notifications_sends.h).
  static Spawn process_pool();

  // The channels of one character (character key), refreshed by its bot loop every cycle.
  void set_settings(const std::string& key, NotifySettings settings) const;
  NotifySettings settings(const std::string& key) const;

  const DeliveryEnv& delivery() const;
  const korva_sf_core::clock::Clock& clock() const;
  const Spawn& spawn() const;

  struct Tables;
  Tables& tables() const { return *tables_; }

 private:
  std::shared_ptr<Tables> tables_;
};

struct Notifier::Tables {
  Options options;
  mutable std::shared_mutex level_mu;
  std::map<std::string, std::uint16_t> levels;
  mutable std::shared_mutex error_mu;
  std::map<std::string, korva_sf_core::clock::Instant> last_error;
  mutable std::shared_mutex events_mu;
  std::set<std::string> announced;
  mutable std::shared_mutex settings_mu;
  std::map<std::string, NotifySettings> settings;
};

// Logs the notice, appends it to "notifications.log" and, when `send` is set and `channels` has one, starts
// its delivery without waiting for it. Never fails.
void notify(const Notifier& notifier, const NotifySettings& channels, std::string_view title,
            std::string_view text, bool send);

// Queues a notice for the character's bot loop; the list keeps the newest 200.
void push_history(std::string character_key, NotificationKind kind, std::string title, std::string text);
// Takes the character's queued notices out of the list, in order, leaving the others waiting.
std::vector<NotificationRecord> take_pending(const std::string& character_key);
// The bot loop's drain: takes the character's notices and passes each switched-on one to notify.
void drain(const Notifier& notifier, const std::string& character_key, const NotifyFlags& flags);
void clear_pending_for_tests();

// The bot loop's "Bot Error" notice after a failed session update, at most one per 30 s per character key.
void notify_bot_error(const Notifier& notifier, const std::string& character_key, const std::string& name,
                      std::string_view error_text, const NotifyFlags& flags);

// The line written to the log file for one notice (with its line feed).
std::string log_line(korva_sf_core::clock::LocalTime at, std::string_view title, std::string_view text);
// Path of "notifications.log"; none without a configuration directory.
std::optional<std::string> log_path();

// ---- delivery ----

struct Delivery {
  std::string name;  // "Discord" or "Telegram"
  std::string url;
  std::string secret;  // hidden in every log text
  std::string body;    // JSON
};

std::string webhook_body(std::string_view title, std::string_view text);
std::string chat_body(std::string_view chat_id, std::string_view title, std::string_view text);
// A chat bot token: digits, ':', then letters, digits, '_' or '-'.
bool is_bot_token(std::string_view token);
std::string redact(std::string_view message, std::string_view secret);

// The delivery task body: webhook first, then the chat bot API.
void deliver(const DeliveryEnv& env, const NotifySettings& settings, std::string_view title,
             std::string_view text);
void post_with_retries(const DeliveryEnv& env, const Delivery& delivery);

// ---- level-up and event-start notices ----

// What notify_state_changes reads of a character's game state.
struct RunningEvent {
  std::string once_name;  // e.g. "LegendaryDungeon(WinterSpectacle)"
  std::string text_name;  // e.g. "Legendary Dungeon"
  std::string end_text;   // the end time as text; a fixed text when unset
};
struct StateFacts {
  std::uint16_t level = 0;
  std::optional<RunningEvent> event;
};

// The level of a game state and its special event when that runs at `now` (begun and not ended): an event
// the state still shows after its end, or one announced ahead, is not told as running.
StateFacts state_facts(const korva_sf_core::gamestate::GameState& state, korva_sf_core::clock::LocalTime now);

std::string account_label(std::string_view key, std::string_view name);
void notify_state_changes(const Notifier& notifier, const StateFacts& facts, const std::string& key,
                          const std::string& name, const NotifyFlags& flags);
void notify_state_changes(const Notifier& notifier, const korva_sf_core::gamestate::GameState& state,
                          const std::string& key, const std::string& name, const NotifyFlags& flags);

}  // namespace korva_sf_lib::notifications
