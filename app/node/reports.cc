/*
 * Walks the accounts table once per call and sends a line for the characters it can report through
 * `node.out`: bot status, game state view, statistics or overview card. The locks nest in one
 * order, `accounts_lock`, then the session's lock, then `views_lock`, and new code here has to
 * keep it or risk a deadlock. `ReportBuilder` runs passes one at a time on its own thread, taking
 * function pointers from a queue that `mu_` guards.
 */
#include "app/node/reports.h"

#include <mutex>
#include <shared_mutex>

#include "app/bot/engine/engine.h"
#include "app/records/analytics.h"
#include "app/views/account_overview.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate_json/view.h"

namespace korva_sf_lib::node {
namespace {

struct BotReport {
  bot::BotStatus status;
  std::string activity;
};
// A character without an engine counts as stopped and "Idle". Only the engine is asked, so a
// caller needs no session lock for it.
BotReport bot_report(const CharacterEntry& character) {
  if (!character.engine) return {bot::BotStatus::stopped(), "Idle"};
  bot::BotStatus status = character.engine->status();
  return {std::move(status), character.engine->activity()};
}

}  // namespace

void status_tick(NodeShared& node) {
  // Held for the whole pass, because the ids and `character` are references into the table.
  std::shared_lock table(node.accounts_lock);
  for (const auto& [account_id, account] : node.accounts)
    for (const auto& [char_id, character] : account.characters) {
      // Every character is reported, busy or not.
      BotReport r = bot_report(character);
      node.out.send(out::Status{account_id, char_id, std::move(r.status), std::move(r.activity)});
    }
}

std::string keep_view(NodeShared& node, const std::string& account_id, const std::string& char_id,
                      const korva_sf_core::gamestate::GameState& state, bool with_lookup) {
  std::string text = korva_sf_core::gamestate_json::GameStateView::state_text_of(state, with_lookup);
  std::string kept = text;
  {
    std::lock_guard lock(node.views_lock);
    // The swap adds the entry if there is none and moves the previous view into `kept`, which is
    // freed on return, after `views_lock` is released.
    std::swap(node.latest_views[{account_id, char_id}], kept);
  }
  return text;
}

void game_state_tick(NodeShared& node) {
  std::shared_lock table(node.accounts_lock);
  for (const auto& [account_id, account] : node.accounts)
    for (const auto& [char_id, character] : account.characters) {
      SharedSession& shared = *character.session;
      // Fails at once if a writer holds the session. `owns_lock` has to be tested first, as the
      // game state may only be read with the lock held.
      std::shared_lock session(shared.lock, std::try_to_lock);
      if (!session.owns_lock() || !shared.session.gamestate) continue;
      node.out.send(out::GameState{account_id, char_id,
                                   keep_view(node, account_id, char_id, *shared.session.gamestate, false)});
    }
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

void overview_tick(NodeShared& node) {
  std::shared_lock table(node.accounts_lock);
  for (const auto& [account_id, account] : node.accounts)
    for (const auto& [char_id, character] : account.characters) {
      SharedSession& shared = *character.session;
      std::shared_lock session(shared.lock, std::try_to_lock);
      if (!session.owns_lock()) continue;
      const korva_sf_core::Session& s = shared.session;
      const BotReport r = bot_report(character);
      // The game state pointer may be null here; the other session reports skip such a character.
      const auto card =
          views::account_overview(s.gamestate.get(), s.log_label(), s.server_url.text(),
                                  r.status.is_running(), std::nullopt, r.activity, character.settings());
      node.out.send(out::Overview{account_id, char_id, card.to_json()});
    }
}

// `thread_` is declared last, so the mutex, the condition and the queue exist before `run` uses
// them.
ReportBuilder::ReportBuilder(NodeShared& node) : node_(node), thread_([this] { run(); }) {}

ReportBuilder::~ReportBuilder() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// Duplicates are kept: a report asked for twice is built twice.
void ReportBuilder::ask(Report report) {
  {
    std::lock_guard lock(mu_);
    asked_.push_back(report);
  }
  cv_.notify_all();
}

void ReportBuilder::run() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return ending_ || !asked_.empty(); });
    // Waking with an empty queue means `ending_` is set. With two reports left at the end, both
    // are built before this returns.
    if (asked_.empty()) return;
    const Report report = asked_.front();
    asked_.pop_front();
    // Released while the report is built, so that `ask` does not wait for it.
    lock.unlock();
    report(node_);
    lock.lock();
  }
}

}  // namespace korva_sf_lib::node
