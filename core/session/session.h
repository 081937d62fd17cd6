// One character's connection to one game server: the keys handed out at login, the way the account
// logs in, the HTTP client, and the one door through which commands reach the server (login when
// needed, the request round trip over the protocols the host speaks, recovery from lost sessions, the
// mushroom guard). Also the process-wide request counter and the learned protocol per host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/log_secrets.h"
#include "core/base/response.h"
#include "core/protocol/protocol.h"
#include "core/protocol/url.h"
#include "core/session/http_client.h"

namespace korva_sf_core {

namespace sso {
class SharedAccount;
}
namespace command {
class Command;
}
namespace gamestate {
struct GameState;
}

struct RegularCredentials {
  std::string username;
  std::string pw_hash;  // the login hash, never the password
};

struct SsoCredentials {
  std::string name;  // the character's name, shown in log lines
  std::string character_id;
  std::string uuid;
  std::string bearer_token;
  std::shared_ptr<sso::SharedAccount> account;
};

using Credentials = std::variant<RegularCredentials, SsoCredentials>;

namespace session {

// What the session needs of a command: its request text and its log-safe names.
struct CommandInfo {
  Result<std::string> request_text = std::string();
  std::string variant_name;
  std::string diagnostic_text;
  std::string name;
  bool carries_credential = false;
  bool read_only = false;
};

inline constexpr std::string_view kZeroSessionId = "00000000000000000000000000000000";
inline constexpr std::string_view kZeroCryptoId = "0-00000000000000";

}  // namespace session

// Watches what the bot's session sends outside the controller's orders: `before` may hold a command back
// (its error is the command's, and nothing goes out), `after` sees the state an answered command left.
class CommandWatch {
 public:
  virtual ~CommandWatch() = default;
  virtual std::optional<CoreError> before(const command::Command& command,
                                          const gamestate::GameState* state) = 0;
  virtual void after(const command::Command& command, const gamestate::GameState& state) = 0;
};

struct Session {
  Session(protocol::Url server_url, Credentials credentials, ConnectionOptions options,
          std::shared_ptr<HttpClient> client);
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  std::string_view log_label() const;

  // Logs the character in from the logged-out keys and gives the login answer; the caller builds the
  // game state from it.
  Result<Response> login();
  Result<void> renew_sso();

  // Connection.
  protocol::Url server_url;
  std::string session_id{session::kZeroSessionId};
  std::string crypto_id{session::kZeroCryptoId};
  std::string crypto_key;
  Credentials credentials;
  ConnectionOptions options;
  std::shared_ptr<std::atomic<std::uint32_t>> request_counter;
  std::shared_ptr<protocol::AnswerHookState> answer_hook_state;
  std::shared_ptr<HttpClient> client;
  std::uint32_t player_id = 0;
  std::uint32_t login_count = 1;

  // None means that the next command logs in first.
  std::unique_ptr<gamestate::GameState> gamestate;

  // Bookkeeping of the command path.
  std::optional<std::pair<std::string, std::uint32_t>> lost_session;
  std::optional<std::string> raw_answer;
  bool keep_raw_answer = false;
  std::optional<std::uint32_t> sso_renewed_at;
  std::uint32_t logins = 0;
  std::uint32_t successes_since_login = 0;
  std::uint32_t consecutive_failures = 0;
  // Set by the first answer the game would give (a state, a refusal): a 404 after it is a fault of the
  // moment, not a wrong address.
  bool answered_as_game = false;
  // Set by the bot's mushroom gate for the next command it sends, which takes it: that a paying command
  // went through the gate (for up to this many mushrooms, 0 for one known to be free today).
  std::optional<std::uint32_t> spend_grant;
  // Set by the bot for its session; none for the controller's own.
  std::shared_ptr<CommandWatch> command_watch;
};

namespace session {

// One exchange with the game server for one command; changes only the connection fields.
Result<Response> request(Session& session, const CommandInfo& command);
Result<Response> request(Session& session, const command::Command& command);
CommandInfo info_of(const command::Command& command);

// The one door for game commands: logs in when there is no game state, sends the command, applies the
// answer and recovers from lost sessions. Gives the updated game state (never null on success).
// `granted_mushrooms`: what the bot's own mushroom gate granted this command to spend; a charge up to
// that is one it asked for, whatever the command's fields say.
Result<gamestate::GameState*> send_command(Session& session, const command::Command& command,
                                           std::uint32_t granted_mushrooms = 0);

// Whether the command was asked to spend mushrooms (`state` as it was before the answer; may be null).
bool may_spend_mushrooms(const gamestate::GameState* state, const command::Command& command,
                         const protocol::Url& server_url);

// A paying command (`may_spend_mushrooms`) goes out only with the gate's grant (`Session::spend_grant`),
// unless the controller ordered it: its orders run inside a `UserOrder` on their thread. Any other is
// passed to the hook that tests install to fail on it, and logged as an error in a debug build; it is
// still sent, as it always was.
class UserOrder {
 public:
  UserOrder();
  ~UserOrder();
  UserOrder(const UserOrder&) = delete;
  UserOrder& operator=(const UserOrder&) = delete;
};
// The hook gets the command's diagnostic text; none (the default) turns it off.
void set_ungranted_spend_hook(std::function<void(std::string_view command)> hook);

// The URL as logged: values of keys ending in "sid" (for credential-bearing commands also "params" and
// "req") withheld.
std::string safe_url(std::string_view url, bool carries_credential);
// The first 500 bytes of a body, cut at a character boundary, secrets redacted as in the journal.
std::string body_preview(std::string_view body);

// Whether a value is one a logged-out session holds as its id, crypto id or crypto key: public, so
// never masked.
bool is_logged_out_key(std::string_view value);
// Masks the session's secrets in every line its thread logs while the scope lives: its id, crypto id,
// crypto key and the hash or token it logs in with; for a password hash also the login hash, which goes
// out with the login and can be replayed (the one for a session's first login and the one for the count
// the server last gave).
log::SecretScope secret_scope(const Session& session);

// Every game request of the process, retries included.
std::uint64_t requests_sent();

// Renews the single-sign-on credentials (one request per renewal across the account's sessions).
Result<void> renew_sso(Session& session);

bool is_soft_refusal(const CoreError& error);
// Whether the error means the server dropped the session (a failed connection or the game's words for it);
// a request cancelled by the node's stop is not.
bool is_session_lost(const CoreError& error);

// Waits 1 s plus 0 to 999 ms. Tests replace the wait.
void random_pause();
void set_pause_for_testing(std::function<void(std::chrono::milliseconds)> pause);

// Commands that spent mushrooms without being asked, held back for a time that doubles per repeat.
class MushroomGuard {
 public:
  explicit MushroomGuard(const clock::Clock& clock) : clock_(&clock) {}
  std::optional<std::chrono::seconds> remaining(std::string_view label, std::string_view name) const;
  void record(std::string_view label, std::string_view name, bool read_only);
  void clear(std::string_view label, std::string_view name);
  void reset();
  void set_clock(const clock::Clock& clock) { clock_ = &clock; }

  static std::chrono::seconds hold_back(std::uint32_t repeats);

 private:
  struct Entry {
    clock::Instant at;
    std::uint32_t repeats = 0;
  };
  const clock::Clock* clock_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Entry, std::less<>> entries_;
};

MushroomGuard& mushroom_guard();

}  // namespace session
}  // namespace korva_sf_core
