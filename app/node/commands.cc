/*
 * Carries out the controller's lines as jobs. Commands::take() gives each line except a shutdown a
 * key of account, character and lane and posts it to work_ with two endings, one that runs it and
 * one that refuses it. A line with an id answers straight to node.out; one without draws a ticket
 * from order_ when it is taken, so that answers follow the order of the lines and not the order in
 * which jobs finish. The handlers share the account table under accounts_lock and stop engines
 * only after releasing it.
 */
#include "app/node/commands.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "app/bot/engine/bot_loop.h"
#include "app/bot/engine/engine.h"
#include "app/config/files.h"
#include "app/node/actions.h"
#include "app/node/config_command.h"
#include "app/node/owners.h"
#include "app/node/queries.h"
#include "app/node/reports.h"
#include "app/records/store.h"
#include "core/base/log_lines.h"
#include "core/command/command.h"
#include "core/command/command_json.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {
namespace {

namespace core = korva_sf_core;
using Kind = Incoming::Kind;

// The lines a line without an id answers with, in the order they are written.
using Answers = std::vector<Outgoing>;

// Added last by each handler, so a line's details, such as an error or a game state, come before
// its acknowledgement.
void ack(Answers& said, Kind kind, const Outcome<void>& outcome) {
  std::string cmd(tag_of(kind));
  if (outcome)
    said.push_back(out::Ack{std::move(cmd), true, std::nullopt});
  else
    said.push_back(out::Ack{std::move(cmd), false, outcome.error()});
}

std::string not_carried_out() {
  return "not carried out: the node is shutting down";
}

Outcome<void> failed(std::string text) {
  return tl::unexpected(std::move(text));
}

// Needs `m.account` to be set. The id is copied first because the account is moved into the login.
// A failure gives two lines with the same text, an Error naming the account and then a negative
// Ack.
void add_account(NodeShared& node, Incoming& m, Answers& said) {
  const std::string id = m.account->id;
  auto done = login_account(std::move(*m.account), node);
  if (!done) said.push_back(out::Error{id, done.error()});
  ack(said, Kind::AddAccount, done);
}

// The entry leaves the table under the exclusive lock, so no later lookup finds it, and its
// engines are stopped after the unlock, so other lines need not wait for them. Removing the same
// account twice fails the second time as unknown.
void remove_account(NodeShared& node, const Incoming& m, Answers& said) {
  std::optional<AccountEntry> removed;
  {
    std::unique_lock lock(node.accounts_lock);
    auto it = node.accounts.find(m.account_id);
    if (it != node.accounts.end()) {
      removed = std::move(it->second);
      node.accounts.erase(it);
    }
  }
  if (!removed) return ack(said, Kind::RemoveAccount, failed(unknown_account(m.account_id)));
  forget_account_owners(m.account_id);
  forget_views(node, m.account_id);
  stop_engines(*removed);
  removed.reset();  // its sessions live on while a report or a lookup still holds them
  ack(said, Kind::RemoveAccount, {});
}

// Copies the account's data out under the shared lock, because the login replaces the entry it
// comes from.
void login(NodeShared& node, const Incoming& m, Answers& said) {
  std::optional<AccountSpec> known;
  {
    std::shared_lock lock(node.accounts_lock);
    auto it = node.accounts.find(m.account_id);
    if (it != node.accounts.end()) known = it->second.account;
  }
  if (!known) return ack(said, Kind::Login, failed(unknown_account(m.account_id)));
  ack(said, Kind::Login, login_account(std::move(*known), node));
}

void stop(NodeShared& node, const Incoming& m, Answers& said) {
  std::shared_ptr<bot::engine::Engine> engine;
  {
    std::unique_lock lock(node.accounts_lock);
    auto entry = find_character(node, m.account_id, m.char_id);
    if (!entry) return ack(said, Kind::Stop, failed(entry.error()));
    // Moving the pointer out leaves the entry without an engine, so a second stop finds none and
    // still succeeds.
    engine = std::move((*entry)->engine);
  }
  if (engine) engine->stop();
  ack(said, Kind::Stop, {});
}

// Works in three steps: find the settings, take the old engine out of the table, start the new
// one. The table is unlocked in between for reading the file and for stopping the old bot, so each
// step looks the character up again.
void start(NodeShared& node, Incoming& m, Answers& said) {
  auto carried = bot::engine::carry_active_hours(std::move(m.config));
  // Settings whose file could not be read at the login are read again, without the table's lock.
  std::optional<tl::expected<config::BotConfig, std::string>> read_again;
  if (!carried) {
    std::optional<CharacterEntry::UnreadSettings> unread;
    {
      std::shared_lock lock(node.accounts_lock);
      // A character that is not found is passed over here; the lookup under the next lock reports
      // it.
      if (auto entry = find_character(node, m.account_id, m.char_id)) unread = (*entry)->settings_unread;
    }
    if (unread) read_again = config::load_settings_of(unread->server_url, unread->name);
  }
  SessionHandle session;
  config::BotConfig settings;
  std::shared_ptr<bot::engine::Engine> old;
  {
    std::unique_lock lock(node.accounts_lock);
    if (node.stopping) return ack(said, Kind::Start, failed(not_carried_out()));
    auto entry = find_character(node, m.account_id, m.char_id);
    if (!entry) return ack(said, Kind::Start, failed(entry.error()));
    // Settings sent with the line win and are marked as coming from the app. Otherwise settings
    // that were unread must have been read by now, or the start fails with the new error, or with
    // the recorded reason if they were marked unread only after the first look. If neither
    // applies, the entry's own settings are used.
    if (carried) {
      (*entry)->set_settings(*carried);
      (*entry)->config_from_app = true;
    } else if ((*entry)->settings_unread) {
      if (!read_again || !*read_again)
        return ack(said, Kind::Start,
                   failed(read_again ? read_again->error() : (*entry)->settings_unread->reason));
      (*entry)->set_settings(std::move(**read_again));
    }
    session = (*entry)->session;
    settings = (*entry)->settings();
    // The failures above return before this point, so a bot that is already running keeps running
    // when its restart is refused.
    old = std::move((*entry)->engine);
  }
  // The old bot must have stopped before the new one starts, or two would play the same session.
  if (old) old->stop();
  old.reset();
  {
    // Looked at under the table's lock, which the stop takes to stop the bots: a bot is either started
    // before and stopped by it, or not started at all.
    std::unique_lock lock(node.accounts_lock);
    if (node.stopping) return ack(said, Kind::Start, failed(not_carried_out()));
    if (auto entry = find_character(node, m.account_id, m.char_id)) {
      (*entry)->engine =
          bot::engine::Engine::start(session, settings, bot::module::BotEnv::system(node.notifier));
      return ack(said, Kind::Start, {});
    }
  }
  ack(said, Kind::Start, failed("character " + m.char_id + " disappeared while starting"));
}

// One deadline covers both the lookup and the wait for the session's lock, so the two together
// cannot take twice the time.
void game_command(NodeShared& node, const Incoming& m, Answers& said) {
  const SessionDeadline until = session_deadline();
  auto handle = lookup_character(node, m.account_id, m.char_id, until);
  if (!handle) return ack(said, Kind::GameCommand, failed(handle.error()));
  // Declared before the lock so that it is destroyed after it: on an early return, too, the lock
  // is gone first.
  store::WriteBehind behind;  // what the answer stores is written after the unlock below
  std::unique_lock write((*handle)->lock, until);
  if (!write.owns_lock()) return ack(said, Kind::GameCommand, failed(busy_character(m.char_id)));
  const core::session::UserOrder ordered;  // the controller's own order may pay: no gate
  const core::log::CharacterScope named((*handle)->name);
  auto sent = core::session::send_command((*handle)->session, *m.game_command);
  write.unlock();
  behind.flush();
  handle->reset();
  // Checked only after the unlock and the flush, so whatever a failed command had stored until
  // then is still written.
  if (!sent) return ack(said, Kind::GameCommand, failed(sent.error().to_string()));
  ack(said, Kind::GameCommand, {});
}

void snapshot(NodeShared& node, const Incoming& m, Answers& said) {
  const SessionDeadline until = session_deadline();
  // A held session is answered from its latest view below, so the lookup does not wait for it.
  auto handle = lookup_character(node, m.account_id, m.char_id, until, WhenHeld::Pass);
  if (!handle) return ack(said, Kind::Snapshot, failed(handle.error()));
  SharedSession& shared = **handle;
  // The first try does not wait. Only when the session is held and no view of it has been kept
  // does the code below wait for the writer, up to the deadline.
  std::shared_lock read(shared.lock, std::try_to_lock);
  if (!read.owns_lock()) {
    // A writer holds the session: answer from the latest view rather than wait for it.
    std::optional<std::string> stored;
    {
      std::lock_guard lock(node.views_lock);
      auto it = node.latest_views.find({m.account_id, m.char_id});
      if (it != node.latest_views.end()) stored = it->second;
    }
    if (stored) {
      said.push_back(out::GameState{m.account_id, m.char_id, std::move(*stored)});
      return ack(said, Kind::Snapshot, {});
    }
    if (!read.try_lock_until(until)) return ack(said, Kind::Snapshot, failed(busy_character(m.char_id)));
  }
  if (!shared.session.gamestate) return ack(said, Kind::Snapshot, failed("no game state yet"));
  // Still under the read lock, since the view is made from the live game state.
  said.push_back(
      out::GameState{m.account_id, m.char_id,
                     keep_view(node, m.account_id, m.char_id, *shared.session.gamestate, m.with_lookup)});
  read.unlock();
  ack(said, Kind::Snapshot, {});
}

// Carries out a line without an id and gives its answers.
Answers carry_out(NodeShared& node, Incoming& message) {
  Answers said;
  switch (message.kind) {
    case Kind::AddAccount:
      add_account(node, message, said);
      break;
    case Kind::RemoveAccount:
      remove_account(node, message, said);
      break;
    case Kind::Login:
      login(node, message, said);
      break;
    case Kind::Stop:
      stop(node, message, said);
      break;
    case Kind::Start:
      start(node, message, said);
      break;
    case Kind::GameCommand:
      game_command(node, message, said);
      break;
    case Kind::Snapshot:
      snapshot(node, message, said);
      break;
    case Kind::Config:
      ack(said, Kind::Config, replace_settings(node, message));
      break;
    // Queries and actions go through carry_out_asked() and a shutdown ends in take(), so these
    // give no answers here.
    case Kind::Query:
    case Kind::Perform:
    case Kind::Shutdown:
      break;
  }
  return said;
}

// The answer of a line that asked with an id.
out::QueryResult carry_out_asked(NodeShared& node, const Incoming& m) {
  if (m.kind == Kind::Query)
    return query_result(m.id, handle_query(node, m.account_id, m.char_id, m.name, m.args));
  const core::session::UserOrder ordered;  // an action the controller asked for may pay: no gate
  return query_result(m.id, handle_perform(node, m.account_id, m.char_id, m.name, m.args));
}

// A new login of the account replaces its whole entry, so these wait for its characters' lines and
// theirs for it.
bool account_wide(const Incoming& m) {
  // For these kinds take() leaves the character out of the key. "reconnect_character" is one of
  // them although it names a single character.
  switch (m.kind) {
    case Kind::AddAccount:
    case Kind::RemoveAccount:
    case Kind::Login:
      return true;
    case Kind::Perform:
      return m.name == "reconnect_character";
    default:
      return false;
  }
}

// The name the character's lines are logged under on a worker, as its bot's are.
std::optional<std::string> character_name(NodeShared& node, const Incoming& m) {
  // Gives none for an unknown character; the line then runs without a name and its handler reports
  // the error.
  std::shared_lock table(node.accounts_lock);
  auto entry = find_character(node, m.account_id, m.char_id);
  if (!entry) return std::nullopt;
  return (*entry)->session->name;
}

// The lane of the account's record in the table; none for an account not in it (yet).
std::optional<std::string> known_lane(NodeShared& node, const std::string& account_id) {
  std::shared_lock table(node.accounts_lock);
  auto it = node.accounts.find(account_id);
  if (it == node.accounts.end()) return std::nullopt;
  return lane_of(it->second.account);
}

}  // namespace

// Accounts with the same text share a lane. With mode "direct", server S and proxy P with user U
// it is "S via P as U"; any other mode without a proxy gives "sso". A missing user name leaves
// nothing after "as".
std::string lane_of(const AccountSpec& account) {
  std::string lane = account.mode == "direct" ? account.server.value_or("") : "sso";
  if (account.proxy) lane += " via " + account.proxy->url + " as " + account.proxy->username.value_or("");
  return lane;
}

Commands::Commands(NodeShared& node) : node_(node), order_(node.out) {}

// The posted jobs hold `this`, so they have to be dealt with before the members they use are
// destroyed.
Commands::~Commands() {
  stop();
}

// Returns false only for a shutdown, which is left to the caller; any other line is posted.
bool Commands::take(Incoming message) {
  if (message.kind == Kind::Shutdown) return false;
  const bool wide = account_wide(message);
  const bool adding = message.kind == Kind::AddAccount;
  LineWork::Key key;
  // The key is filled before the message is moved away below. A new account is not in the table
  // yet, so its lane comes from the line itself.
  key.account_id = adding ? message.account->id : message.account_id;
  key.lane = adding ? lane_of(*message.account) : known_lane(node_, key.account_id);
  key.new_record = adding;
  if (!wide) key.char_id = message.char_id;
  // Shared because both endings of the job hold the message.
  auto m = std::make_shared<Incoming>(std::move(message));
  // The name is looked up when the job runs, not when it is posted, so a login that ran in between
  // counts.
  auto named = [this, m, wide](auto&& fn) {
    std::optional<std::string> name;
    if (!wide) name = character_name(node_, *m);
    std::optional<core::log::CharacterScope> scope;
    if (name) scope.emplace(*name);
    fn();
  };
  LineWork::Job job;
  if (m->kind == Kind::Query || m->kind == Kind::Perform) {
    job.run = [this, m, named] { named([&] { node_.out.send(carry_out_asked(node_, *m)); }); };
    job.refuse = [this, m] {
      node_.out.send(query_result(m->id, Outcome<std::string>(tl::unexpected(not_carried_out()))));
    };
  } else {
    // Drawn here, before posting, which fixes the line's place among the answers. Both endings
    // deliver this ticket; one left undelivered would leave a gap in that order.
    const std::uint64_t ticket = order_.take();
    job.run = [this, m, named, ticket] { named([&] { order_.deliver(ticket, carry_out(node_, *m)); }); };
    job.refuse = [this, m, ticket] {
      Answers said;
      ack(said, m->kind, failed(not_carried_out()));
      order_.deliver(ticket, std::move(said));
    };
  }
  work_.post(std::move(key), std::move(job));
  return true;
}

// The error takes a ticket like any line without an id, so it does not overtake the answers to
// earlier lines.
void Commands::refuse(std::string text, std::optional<std::string> id) {
  Answers said;
  said.push_back(out::Error{{}, std::move(text), std::move(id)});
  order_.deliver(order_.take(), std::move(said));
}

bool Commands::finish(std::chrono::steady_clock::time_point deadline) {
  return work_.finish(deadline);
}

std::size_t Commands::stop(std::chrono::steady_clock::time_point deadline) {
  return work_.stop(deadline);
}

}  // namespace korva_sf_lib::node
