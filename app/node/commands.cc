#include "app/node/commands.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "app/bot/engine/bot_loop.h"
#include "app/bot/engine/engine.h"
#include "app/node/actions.h"
#include "app/node/config_command.h"
#include "app/node/owners.h"
#include "app/node/queries.h"
#include "app/node/reports.h"
#include "core/base/log_lines.h"
#include "core/command/command.h"
#include "core/command/command_json.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {
namespace {

namespace core = korva_sf_core;
using Kind = Incoming::Kind;

void ack(NodeShared& node, Kind kind, const Outcome<void>& outcome) {
  std::string cmd(tag_of(kind));
  if (outcome)
    node.out.send(out::Ack{std::move(cmd), true, std::nullopt});
  else
    node.out.send(out::Ack{std::move(cmd), false, outcome.error()});
}

Outcome<void> failed(std::string text) {
  return tl::unexpected(std::move(text));
}

void add_account(NodeShared& node, Incoming& m) {
  const std::string id = m.account->id;
  auto done = login_account(std::move(*m.account), node);
  if (!done) node.out.send(out::Error{id, done.error()});
  ack(node, Kind::AddAccount, done);
}

void remove_account(NodeShared& node, const Incoming& m) {
  std::optional<AccountEntry> removed;
  {
    std::unique_lock lock(node.accounts_lock);
    auto it = node.accounts.find(m.account_id);
    if (it != node.accounts.end()) {
      removed = std::move(it->second);
      node.accounts.erase(it);
    }
  }
  if (!removed) return ack(node, Kind::RemoveAccount, failed(unknown_account(m.account_id)));
  forget_account_owners(m.account_id);
  stop_engines(*removed);
  removed.reset();  // its sessions live on while a report or a lookup still holds them
  ack(node, Kind::RemoveAccount, {});
}

void login(NodeShared& node, const Incoming& m) {
  std::optional<AccountSpec> known;
  {
    std::shared_lock lock(node.accounts_lock);
    auto it = node.accounts.find(m.account_id);
    if (it != node.accounts.end()) known = it->second.account;
  }
  if (!known) return ack(node, Kind::Login, failed(unknown_account(m.account_id)));
  ack(node, Kind::Login, login_account(std::move(*known), node));
}

void stop(NodeShared& node, const Incoming& m) {
  std::shared_ptr<bot::engine::Engine> engine;
  {
    std::unique_lock lock(node.accounts_lock);
    auto entry = find_character(node, m.account_id, m.char_id);
    if (!entry) return ack(node, Kind::Stop, failed(entry.error()));
    engine = std::move((*entry)->engine);
  }
  if (engine) engine->stop();
  ack(node, Kind::Stop, {});
}

void start(NodeShared& node, Incoming& m) {
  auto carried = bot::engine::carry_active_hours(std::move(m.config));
  SessionHandle session;
  config::BotConfig settings;
  std::shared_ptr<bot::engine::Engine> old;
  {
    std::unique_lock lock(node.accounts_lock);
    auto entry = find_character(node, m.account_id, m.char_id);
    if (!entry) return ack(node, Kind::Start, failed(entry.error()));
    if (carried) {
      (*entry)->set_settings(*carried);
      (*entry)->config_from_app = true;
    }
    session = (*entry)->session;
    settings = (*entry)->settings();
    old = std::move((*entry)->engine);
  }
  if (old) old->stop();
  old.reset();
  auto engine = bot::engine::Engine::start(session, settings, bot::engine::BotEnv::system(node.notifier));
  {
    std::unique_lock lock(node.accounts_lock);
    if (auto entry = find_character(node, m.account_id, m.char_id)) {
      (*entry)->engine = std::move(engine);
      return ack(node, Kind::Start, {});
    }
  }
  engine->stop();
  ack(node, Kind::Start, failed("character " + m.char_id + " disappeared while starting"));
}

void game_command(NodeShared& node, const Incoming& m) {
  const SessionDeadline until = session_deadline();
  auto handle = lookup_character(node, m.account_id, m.char_id, until);
  if (!handle) return ack(node, Kind::GameCommand, failed(handle.error()));
  std::unique_lock write((*handle)->lock, until);
  if (!write.owns_lock()) return ack(node, Kind::GameCommand, failed(busy_character(m.char_id)));
  const core::session::UserOrder ordered;  // the controller's own order may pay: no gate
  const core::log::CharacterScope named((*handle)->name);
  auto sent = core::session::send_command((*handle)->session, *m.game_command);
  write.unlock();
  handle->reset();
  if (!sent) return ack(node, Kind::GameCommand, failed(echoed(sent.error())));
  ack(node, Kind::GameCommand, {});
}

void snapshot(NodeShared& node, const Incoming& m) {
  const SessionDeadline until = session_deadline();
  // A held session is answered from its latest view below, so the lookup does not wait for it.
  auto handle = lookup_character(node, m.account_id, m.char_id, until, WhenHeld::Pass);
  if (!handle) return ack(node, Kind::Snapshot, failed(handle.error()));
  SharedSession& shared = **handle;
  std::shared_lock read(shared.lock, std::try_to_lock);
  if (!read.owns_lock()) {
    // A writer holds the session: answer from the latest view rather than wait for it.
    std::optional<korva_sf_core::gamestate_json::GameStateView> stored;
    {
      std::lock_guard lock(node.views_lock);
      auto it = node.latest_views.find({m.account_id, m.char_id});
      if (it != node.latest_views.end()) stored = it->second;
    }
    if (stored) {
      node.out.send(out::GameState{m.account_id, m.char_id, stored->state_text()});
      return ack(node, Kind::Snapshot, {});
    }
    if (!read.try_lock_until(until)) return ack(node, Kind::Snapshot, failed(busy_character(m.char_id)));
  }
  if (!shared.session.gamestate) return ack(node, Kind::Snapshot, failed("no game state yet"));
  publish_view(node, m.account_id, m.char_id, *shared.session.gamestate, m.with_lookup);
  read.unlock();
  ack(node, Kind::Snapshot, {});
}

}  // namespace

bool handle_command(NodeShared& node, Incoming message) {
  switch (message.kind) {
    case Kind::Shutdown:
      return false;
    case Kind::AddAccount:
      add_account(node, message);
      return true;
    case Kind::RemoveAccount:
      remove_account(node, message);
      return true;
    case Kind::Login:
      login(node, message);
      return true;
    case Kind::Stop:
      stop(node, message);
      return true;
    case Kind::Start:
      start(node, message);
      return true;
    case Kind::GameCommand:
      game_command(node, message);
      return true;
    case Kind::Snapshot:
      snapshot(node, message);
      return true;
    case Kind::Query:
      node.out.send(query_result(
          message.id, handle_query(node, message.account_id, message.char_id, message.name, message.args)));
      return true;
    case Kind::Perform: {
      const core::session::UserOrder ordered;  // an action the controller asked for may pay: no gate
      node.out.send(query_result(
          message.id, handle_perform(node, message.account_id, message.char_id, message.name, message.args)));
      return true;
    }
    case Kind::Config:
      ack(node, Kind::Config, replace_settings(node, message));
      return true;
  }
  return true;
}

}  // namespace korva_sf_lib::node
