/*
 * Logs accounts in and keeps the shared table that leads from them to their characters, sessions,
 * settings and bots. login_account gets sessions from the direct or the single sign-on path,
 * builds the new entry without holding the table's lock, stops the old bots, swaps the entry in
 * and then announces it. Later calls reach a session through lookup_character, which copies its
 * handle out under the table's lock, lets that lock go and only then tries the session's own.
 * find_character takes no lock, so its callers must hold the table's.
 */
#include "app/node/accounts.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "app/bot/engine/engine.h"
#include "app/bot/module/character_id.h"
#include "app/config/files.h"
#include "app/node/outgoing.h"
#include "app/node/owners.h"
#include "core/base/log_lines.h"
#include "core/base/log_secrets.h"
#include "core/command/command.h"
#include "core/command/command_args.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/session/http_client.h"
#include "core/session/sso.h"

namespace korva_sf_lib::node {
namespace {

namespace core = korva_sf_core;

// The highest game-server version the client was tried against; a newer one only warns.
constexpr std::uint32_t kTestedServerVersion = 2022;

// The client's time-outs; black-box tests shorten a request's with KORVA_NODE_TEST_REQUEST_TIMEOUT_MS, so
// that a server that never answers costs them seconds.
core::http_client::Timeouts request_timeouts() {
  // Filled once, on the first call, so a later change of the environment variable has no effect in
  // a running process.
  static const core::http_client::Timeouts timeouts = [] {
    core::http_client::Timeouts t;
    if (const char* v = std::getenv("KORVA_NODE_TEST_REQUEST_TIMEOUT_MS")) {
      char* end = nullptr;
      const long ms = std::strtol(v, &end, 10);
      // Text without leading digits, zero and negative numbers keep the default total; "1500"
      // gives 1.5 seconds, and so does "1500x", as parsing stops at the first non-digit.
      if (end != v && ms > 0) t.total = std::chrono::milliseconds(ms);
    }
    return t;
  }();
  return timeouts;
}

std::string connection_failed_text() {
  return core::CoreError::connection_failed().to_string();
}

// A logged-in or ready-to-log-in session and the character's name.
struct Obtained {
  std::string name;
  core::Session session;
};

Outcome<std::vector<Obtained>> direct_login(const AccountSpec& account,
                                            const core::ConnectionOptions& options) {
  if (!account.server) return tl::unexpected(std::string("direct login requires a `server`"));
  const std::string& server = *account.server;
  const std::string text = server.starts_with("http") ? server : "https://" + server;
  const std::string prefix = "direct login failed: ";
  auto url = core::protocol::Url::parse(text);
  if (!url) return tl::unexpected(prefix + connection_failed_text());
  auto client = core::http_client::build(options, request_timeouts());
  if (!client) return tl::unexpected(prefix + connection_failed_text());

  core::Session session(
      std::move(*url),
      core::RegularCredentials{account.username, core::command::password_hash(account.password)}, options,
      std::move(client));
  // The login answer hands out the session's secrets; nothing quoted from it may show them.
  const core::log::SecretScope hide = core::session::secret_scope(session);
  auto answer = session.login();
  if (!answer) return tl::unexpected(prefix + core::log::mask_secrets(answer.error()).to_string());
  // The login answer becomes the game state here, so lookup_character later finds this session
  // loaded and sends nothing.
  auto state = core::gamestate::GameState::create(std::move(*answer));
  if (!state) return tl::unexpected(prefix + core::log::mask_secrets(state.error()).to_string());
  session.gamestate = std::make_unique<core::gamestate::GameState>(std::move(*state));
  core::session::random_pause();

  std::vector<Obtained> out;
  out.push_back(Obtained{account.username, std::move(session)});
  return out;
}

Outcome<std::vector<Obtained>> sso_login(const AccountSpec& account, const core::ConnectionOptions& options) {
  const std::string prefix = "sso login failed: ";
  core::sso::SSOAccount sso;
  sso.username = account.username;
  sso.pw_hash = core::command::password_hash(account.password);
  sso.password = account.password;
  sso.options = options;
  sso.client = core::http_client::build(options, request_timeouts());
  if (!sso.client) return tl::unexpected(prefix + connection_failed_text());
  if (auto signed_on = core::sso::refresh_login(sso); !signed_on)
    return tl::unexpected(prefix + signed_on.error().to_string());

  // The sign-on must be done before this move: afterwards the account lives only behind the shared
  // pointer that the character listing takes.
  auto shared = std::make_shared<core::sso::SharedAccount>(std::move(sso));
  auto listed = core::sso::list_characters(shared);
  if (!listed) return tl::unexpected(prefix + listed.error().to_string());

  std::vector<Obtained> out;
  for (auto& s : *listed) {
    // Skipped characters are not reported one by one; if none is left, login_account turns the
    // empty list into a failure.
    if (!s) continue;  // no session could be made for this character
    // Copied out before the session is moved into the result on the next line.
    std::string name = std::get<core::SsoCredentials>(s->credentials).name;
    out.push_back(Obtained{std::move(name), std::move(*s)});
  }
  return out;
}

}  // namespace

korva_sf_core::ConnectionOptions connection_options(const AccountSpec& account) {
  core::ConnectionOptions options;
  options.user_agent =
      account.user_agent ? *account.user_agent : std::string(core::http_client::kDefaultUserAgent);
  options.proxy = account.proxy;
  options.expected_server_version = kTestedServerVersion;
  options.error_on_unsupported_version = false;
  return options;
}

// Each account's traffic goes through its own proxy only (its sessions' clients carry it), so nothing
// process-wide remembers the proxy of the last login.
Outcome<void> login_account(AccountSpec account, NodeShared& node) {
  // Logins run side by side: each of their lines names its account, by the name of its character where
  // one is known (a direct login's), else by the account's id.
  const core::log::CharacterScope named(account.mode == "direct" ? account.username : account.id);
  const core::ConnectionOptions options = connection_options(account);
  std::optional<std::string> shown_proxy;
  // Taken now because the account is moved into the table before the proxy is announced.
  if (account.proxy) shown_proxy = account.proxy->display_url();

  // Any mode other than "direct" takes the single sign-on path.
  auto obtained = account.mode == "direct" ? direct_login(account, options) : sso_login(account, options);
  if (!obtained) return tl::unexpected(std::move(obtained.error()));
  // Checked before the table is touched, so an empty listing leaves the previous entry and its
  // bots alone.
  if (obtained->empty()) return tl::unexpected(std::string("login succeeded but returned no characters"));

  std::vector<CharacterInfo> rows;
  std::map<std::string, CharacterEntry> characters;
  for (auto& o : *obtained) {
    const core::log::CharacterScope character(o.session.log_label());
    // The id, the row and the settings all read from the session, so they must come before it is
    // moved into the entry below.
    std::string id = character_id(o.name, o.session.server_url);
    rows.push_back(CharacterInfo{id, o.name, o.session.server_url.text()});
    CharacterEntry entry;
    // The settings files are the record of a new entry until the controller sends one.
    const std::string url = o.session.server_url.text();
    // A failed read does not fail the login: the entry keeps the default settings and records the
    // server, name and reason for a later retry.
    auto stored = config::load_settings_of(url, o.session.log_label());
    if (stored)
      entry.set_settings(std::move(*stored));
    else
      entry.settings_unread =
          CharacterEntry::UnreadSettings{url, std::string(o.session.log_label()), stored.error()};
    entry.session = std::make_shared<SharedSession>(std::move(o.session));
    characters.insert_or_assign(std::move(id), std::move(entry));
  }

  // A copy, since the account itself is moved into the table while the id is still needed for the
  // owners and the announcements.
  const std::string account_id = account.id;
  // The entry this login replaces goes with its sessions, after its bots have stopped. They are stopped
  // without the table's lock, which the status report takes meanwhile; the account's other lines wait
  // for this one.
  std::vector<std::shared_ptr<bot::engine::Engine>> old_engines;
  {
    // Only the engine pointers are moved out here. The old entry stays in the table, without
    // engines, until the new one is ready to replace it.
    std::unique_lock lock(node.accounts_lock);
    if (auto old = node.accounts.find(account_id); old != node.accounts.end())
      for (auto& [id, character] : old->second.characters)
        old_engines.push_back(std::move(character.engine));
  }
  bot::engine::stop_all(std::move(old_engines));
  {
    std::unique_lock lock(node.accounts_lock);
    // emplace would leave an existing key untouched, so the old entry goes first. Both steps share
    // one exclusive lock, so no reader finds the account missing in between.
    node.accounts.erase(account_id);
    node.accounts.emplace(account_id, AccountEntry{std::move(account), std::move(characters)});
  }

  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows)
    ids.push_back(r.char_id);
  // Forgetting goes by account id alone, so it comes before the new characters are registered.
  forget_account_owners(account_id);
  register_character_owners(account_id, ids);

  // Sent after the swap, so a controller that answers at once with one of these ids finds it in
  // the table.
  node.out.send(out::Chars{account_id, std::move(rows)});
  node.out.send(out::Proxy{account_id, std::move(shown_proxy)});
  return {};
}

void login_task(AccountSpec account, NodeShared& node) {
  // Kept for the error line, as the account is moved into the login.
  const std::string id = account.id;
  if (auto done = login_account(std::move(account), node); !done)
    node.out.send(out::Error{id, std::move(done.error())});
}

Outcome<SessionHandle> lookup_character(NodeShared& node, std::string_view account_id,
                                        std::string_view char_id, SessionDeadline until, WhenHeld held) {
  SessionHandle handle;
  {
    std::shared_lock lock(node.accounts_lock);
    auto entry = find_character(node, account_id, char_id);
    if (!entry) return tl::unexpected(std::move(entry.error()));
    // The copied handle shares ownership, so the session outlives a new login that replaces the
    // entry after this lock is released.
    handle = (*entry)->session;
  }
  // Pass tries the lock once; Wait keeps trying until the deadline. The same deadline covers both
  // attempts below, so the second gets only the time the first left over.
  auto take = [&](auto& lock) {
    return held == WhenHeld::Pass ? lock.try_lock() : lock.try_lock_until(until);
  };
  auto when_held = [&]() -> Outcome<SessionHandle> {
    if (held == WhenHeld::Pass) return handle;
    return tl::unexpected(busy_character(char_id));
  };
  {
    // A shared lock is enough for the usual case of a loaded character. It cannot be upgraded, so
    // its scope ends before the exclusive lock is tried; holding both would block this thread on
    // itself.
    std::shared_lock read(handle->lock, std::defer_lock);
    if (!take(read)) return when_held();
    if (handle->session.gamestate) return handle;
  }
  std::unique_lock write(handle->lock, std::defer_lock);
  if (!take(write)) return when_held();
  if (handle->session.gamestate) return handle;  // another task logged it in meanwhile
  // With no game state, sending logs the character in first.
  auto sent = core::session::send_command(handle->session, core::command::Update{});
  if (!sent) return tl::unexpected("could not log this character in: " + sent.error().to_string());
  return handle;
}

Outcome<CharacterEntry*> find_character(NodeShared& node, std::string_view account_id,
                                        std::string_view char_id) {
  // The map's default ordering compares only std::string keys, hence the conversion. The pointer
  // returned below stays valid while the caller holds the table's lock; after that, a new login
  // may erase the entry.
  auto account = node.accounts.find(std::string(account_id));
  if (account == node.accounts.end()) return tl::unexpected(unknown_account(account_id));
  auto character = account->second.characters.find(std::string(char_id));
  if (character == account->second.characters.end()) return tl::unexpected(unknown_character(char_id));
  return &character->second;
}

void stop_engines(AccountEntry& entry) {
  std::vector<std::shared_ptr<bot::engine::Engine>> engines;
  // Moving leaves each entry's engine pointer null, so a second call has no bot left to stop.
  for (auto& [id, character] : entry.characters)
    engines.push_back(std::move(character.engine));
  bot::engine::stop_all(std::move(engines), korva_sf_core::http_client::CancelCause::AccountRemoval);
}

void forget_views(NodeShared& node, std::string_view account_id) {
  std::lock_guard lock(node.views_lock);
  auto& views = node.latest_views;
  // An empty character id sorts before all others, so this lands on the account's first view. With
  // keys (a,1), (a,2), (b,1) and account "a", the loop erases the first two and stops at (b,1).
  auto it = views.lower_bound({std::string(account_id), std::string()});
  while (it != views.end() && it->first.first == account_id)
    it = views.erase(it);
}

std::string unknown_account(std::string_view account_id) {
  return "unknown account " + echoed(account_id);
}

namespace {

// The text is immutable and shared, so a reader that kept the pointer still has the old text after
// the settings change.
std::shared_ptr<const std::string> settings_text_of(const config::BotConfig& settings) {
  return std::make_shared<const std::string>(korva_sf_core::json::to_text(settings.to_value()));
}

}  // namespace

CharacterEntry::CharacterEntry() {
  // Built from the first entry's settings_, which its member initializer has already set to the
  // defaults. Later entries share this one text instead of serialising the defaults again.
  static const std::shared_ptr<const std::string> defaults_text = settings_text_of(settings_);
  settings_text_ = defaults_text;
}

void CharacterEntry::set_settings(config::BotConfig settings) {
  settings_unread.reset();
  settings_ = std::move(settings);
  // Built from the member, because the parameter has been moved from. Settings and text must
  // change together, or settings_text() would answer with outdated settings.
  settings_text_ = settings_text_of(settings_);
}

std::string unknown_character(std::string_view char_id) {
  return "unknown character " + echoed(char_id);
}

std::string busy_character(std::string_view char_id) {
  return "character " + echoed(char_id) + " is busy; ask again";
}

config::BotConfig character_settings(NodeShared& node, std::string_view account_id,
                                     std::string_view char_id) {
  std::shared_lock lock(node.accounts_lock);
  auto entry = find_character(node, account_id, char_id);
  // The copy is made while the lock is still held, so the caller can use it after the entry has
  // changed or gone.
  return entry ? (*entry)->settings() : config::BotConfig::defaults();
}

}  // namespace korva_sf_lib::node
