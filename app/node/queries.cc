/*
 * Answers the controller's named queries about a character. handle_query finds the row for the
 * name; a row with a text function returns ready JSON text, and the others go through
 * handle_value_query, whose value is then written as text. A row's group says what must be in
 * place before its handler runs: 0 needs no character, 1 a character and its settings, 2 also the
 * game state under the session's read lock. Failures travel back as error strings, and
 * query_result packs either outcome into a message.
 */
#include "app/node/queries.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <utility>

#include "app/bot/arena/combat/decision.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/engine/engine.h"
#include "app/config/settings_layout.h"
#include "app/node/outgoing.h"
#include "app/node/scouting.h"
#include "app/records/analytics.h"
#include "app/records/battle_history.h"
#include "app/views/account_overview.h"
#include "app/views/achievements.h"
#include "app/views/calibration.h"
#include "app/views/dungeon_run_ledger.h"
#include "app/views/dungeons.h"
#include "app/views/fortress.h"
#include "app/views/gear.h"
#include "app/views/guild.h"
#include "app/views/hellevator.h"
#include "app/views/legendary_dungeon.h"
#include "app/views/live_events.h"
#include "app/views/mail.h"
#include "app/views/pets.h"
#include "app/views/scouting.h"
#include "app/views/scrapbook_targets.h"
#include "app/views/server_start.h"
#include "app/views/simulation.h"
#include "app/views/tavern.h"
#include "app/views/underworld.h"
#include "app/views/world_boss_shop.h"
#include "core/base/random.h"
#include "core/gamestate/game_state.h"
#include "core/json/writer.h"

namespace korva_sf_lib::node {
namespace {

Outcome<nlohmann::json> settings_layout(const QueryContext& q) {
  // find is called only when the arguments are an object. A missing "lang", or one that is not a
  // string, falls back to "en" and is no error: {"lang":5} gives the English layout.
  const auto* lang = q.args.is_object() ? q.args.find("lang") : nullptr;
  return config::settings_layout(lang && lang->is_string() ? std::string_view(lang->as_string()) : "en");
}

Outcome<nlohmann::json> analytics_answer(const QueryContext& q) {
  // The file's own form, members sorted; a running bot's record as it stands, not as last saved.
  auto stored = analytics::load_for_view(q.server_url, q.username);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  // Encoded to text and parsed back because handlers return a value, which handle_query writes out
  // at the end.
  return nlohmann::json::parse(analytics::encode(*stored));
}

Outcome<nlohmann::json> battle_history_answer(const QueryContext& q) {
  auto records = battle_history::records_for_view(q.server_url, q.username);
  if (!records) return tl::unexpected(std::move(records.error()));
  nlohmann::json list = nlohmann::json::array();
  // Walks the records backwards, so the last one stored comes first: r1, r2, r3 are answered as
  // r3, r2, r1.
  std::for_each(records->rbegin(), records->rend(),
                [&](const battle_history::BattleRecord& r) { list.push_back(battle_history::to_value(r)); });
  return list;
}

// The record the character's entry holds: the one its bot and the views use as well.
Outcome<std::shared_ptr<const std::string>> bot_config_answer(const QueryContext& q) {
  // The table lock covers both the search and the reading of the entry. The text comes back as a
  // shared pointer and so stays valid after the lock is gone.
  std::shared_lock table(q.node.accounts_lock);
  auto character = find_character(q.node, q.account_id, q.char_id);
  if (!character) return tl::unexpected(std::move(character.error()));
  // Not the defaults: the character's settings are in a file that could not be read.
  if ((*character)->settings_unread) return tl::unexpected((*character)->settings_unread->reason);
  return (*character)->settings_text();
}

// Runs under the session's read lock and takes the table's read lock inside it, against the usual order:
// safe because no holder of the table's write lock waits for a session or a bot (logins and removals stop
// their bots after letting the table go; the orderly stop comes after every line has ended), and the
// engine never waits for a session while it holds its status or activity.
Outcome<nlohmann::json> account_overview_answer(const QueryContext& q) {
  // These values stand when the character has no entry or no engine: the overview then shows a bot
  // that is not running, and the query does not fail.
  bool running = false;
  std::string activity;
  {
    std::shared_lock table(q.node.accounts_lock);
    // Status and activity are copied out here so that the table is free again before the longer
    // work of building the overview.
    if (auto character = find_character(q.node, q.account_id, q.char_id); character && (*character)->engine) {
      running = (*character)->engine->status().is_running();
      activity = (*character)->engine->activity();
    }
  }
  return views::account_overview(q.state, q.username, q.server_url, running, std::nullopt, activity,
                                 *q.settings)
      .to_value();
}

// The game-state views: built and written while the session's read lock is held.
Outcome<nlohmann::json> underworld_answer(const QueryContext& q) {
  return views::UnderworldView::serialize_to_value(
      views::underworld_view(*q.state, *q.settings, q.key, korva_sf_core::clock::system_clock()));
}

Outcome<nlohmann::json> dungeons_answer(const QueryContext& q) {
  return views::serialize_to_value(views::list_dungeons(*q.state));
}

Outcome<nlohmann::json> pets_answer(const QueryContext& q) {
  return views::PetsView::serialize_to_value(
      views::pets_view(*q.state, *q.settings, korva_sf_core::clock::system_clock()));
}

Outcome<nlohmann::json> mail_answer(const QueryContext& q) {
  return views::MailView::serialize_to_value(
      views::mail_view(*q.state, korva_sf_core::clock::system_clock()));
}

Outcome<nlohmann::json> tavern_answer(const QueryContext& q) {
  return views::TavernView::serialize_to_value(
      views::tavern_view(*q.state, *q.settings, korva_sf_core::clock::system_clock()));
}

Outcome<nlohmann::json> fortress_answer(const QueryContext& q) {
  namespace fortress = views::fortress;
  return fortress::FortressView::serialize_to_value(
      fortress::fortress_view(*q.state, *q.settings, korva_sf_core::clock::system_clock()));
}

Outcome<nlohmann::json> guild_answer(const QueryContext& q) {
  return views::GuildView::serialize_to_value(
      views::guild_view(*q.state, *q.settings, korva_sf_core::clock::system_clock()));
}

Outcome<nlohmann::json> server_start_answer(const QueryContext& q) {
  // This view can fail, so its error is handed on before anything is serialised; several views
  // below follow the same pattern.
  auto view = views::server_start_view(*q.state, *q.settings, q.key, korva_sf_core::clock::system_clock());
  if (!view) return tl::unexpected(std::move(view.error()));
  return view->serialize_to_value();
}

Outcome<nlohmann::json> achievements_answer(const QueryContext& q) {
  return views::AchievementsView::serialize_to_value(
      views::achievements_view(q.state->achievements, q.settings->achievement_engine_enabled));
}

Outcome<nlohmann::json> blacksmith_info_answer(const QueryContext& q) {
  return views::BlacksmithInfo::serialize_to_value(views::blacksmith_info(*q.state));
}

Outcome<nlohmann::json> analyze_gear_answer(const QueryContext& q) {
  return views::GearSlotAnalysis::serialize_list_to_value(views::analyze_gear(*q.state));
}

Outcome<nlohmann::json> dungeon_run_ledger_answer(const QueryContext& q) {
  // Needs only the account key and the requested limit, no game state, which is why its row is in
  // the first group.
  auto ledger = views::dungeon_run_ledger(q.key, views::ledger_limit(q.args));
  if (!ledger) return tl::unexpected(std::move(ledger.error()));
  return std::move(*ledger);
}

Outcome<nlohmann::json> legendary_dungeon_answer(const QueryContext& q) {
  namespace ld = views::legendary_dungeon;
  auto view = ld::legendary_dungeon_view(*q.state, *q.settings, q.key, korva_sf_core::clock::system_clock());
  if (!view) return tl::unexpected(std::move(view.error()));
  return ld::LegendaryDungeonView::serialize_to_value(*view);
}

Outcome<nlohmann::json> world_boss_shop_answer(const QueryContext& q) {
  auto view = views::world_boss_shop_view(*q.state, *q.settings, q.key);
  if (!view) return tl::unexpected(std::move(view.error()));
  return view->serialize_to_value();
}

Outcome<nlohmann::json> hellevator_answer(const QueryContext& q) {
  auto view = views::hellevator_view(*q.state, *q.settings, q.key, q.server_url, q.username);
  if (!view) return tl::unexpected(std::move(view.error()));
  return view->serialize_to_value();
}

Outcome<nlohmann::json> live_events_answer(const QueryContext& q) {
  return bot::world_boss::event_window_for_view(*q.state, q.key).serialize_to_value();
}

Outcome<nlohmann::json> simulate_battle_answer(const QueryContext& q) {
  // The request is checked first, so bad arguments are refused with their own error before any
  // fight is simulated.
  auto request = arg_simulate_request(q.args);
  if (!request) return tl::unexpected(std::move(request.error()));
  auto battle = views::simulate_battle(*q.state, *request, korva_sf_core::random::system_random());
  if (!battle) return tl::unexpected(std::move(battle.error()));
  return views::SimulatedBattle::serialize_to_value(*battle);
}

Outcome<nlohmann::json> simulate_win_ratio_answer(const QueryContext& q) {
  // Iterations are checked before the request: when both are wrong, the controller hears about the
  // iterations.
  auto iterations = views::simulation_iterations(q.args);
  if (!iterations) return tl::unexpected(std::move(iterations.error()));
  auto request = arg_simulate_request(q.args);
  if (!request) return tl::unexpected(std::move(request.error()));
  auto ratio = views::simulate_win_ratio(*q.state, *iterations, *request);
  if (!ratio) return tl::unexpected(std::move(ratio.error()));
  // JSON has no form for infinity or NaN. Such a ratio is answered as null, and the query still
  // counts as successful.
  if (!std::isfinite(*ratio)) return nlohmann::json(nullptr);
  return nlohmann::json(*ratio);
}

Outcome<nlohmann::json> fight_calibration_answer(const QueryContext& q) {
  auto view = views::fight_calibration_view(q.key);
  if (!view) return tl::unexpected(std::move(view.error()));
  return views::FightCalibrationView::serialize_to_value(*view);
}

// Loads the account's pool from its file when nobody has used it yet.
Outcome<nlohmann::json> scrapbook_cache_count_answer(const QueryContext& q) {
  return bot::scrapbook_cache::pool_size(q.key, korva_sf_core::clock::system_clock());
}

Outcome<nlohmann::json> scrapbook_targets_answer(const QueryContext& q) {
  // Stays without a value when the state holds no scrapbook, which the view can tell apart from a
  // scrapbook with no items.
  std::optional<views::Album> album;
  if (q.state->character.scrapbook) album = q.state->character.scrapbook->items;
  auto view =
      views::scrapbook_targets_view(album, q.state->character.level, q.settings->scrapbook_max_level_diff,
                                    q.settings->scrapbook_min_level_diff, q.key);
  if (!view) return tl::unexpected(std::move(view.error()));
  return views::ScrapbookTargetsView::serialize_to_value(*view);
}

// Both stamp the account's arena preview as watched, so a polling controller keeps it current.
Outcome<nlohmann::json> combat_decision_answer(const QueryContext& q) {
  return views::scouting::serialize_decision(
      bot::combat::decision_for_view(q.key, korva_sf_core::clock::system_clock()));
}

Outcome<nlohmann::json> arena_answer(const QueryContext& q) {
  return views::scouting::ArenaView::serialize_to_value(
      views::scouting::arena_view(*q.state, *q.settings, q.key));
}

// One row per announced name, in the announced (byte) order.
constexpr QueryRow kQueryRows[] = {
    {"analyze_gear", 2, analyze_gear_answer},
    {"get_account_overview", 2, account_overview_answer},
    {"get_achievements", 2, achievements_answer},
    {"get_analytics", 1, analytics_answer},
    {"get_arena", 2, arena_answer},
    {"get_arena_opponents", 1, arena_opponents_answer},
    {"get_battle_history", 1, battle_history_answer},
    {"get_blacksmith_info", 2, blacksmith_info_answer},
    {"get_bot_config", 1, nullptr, bot_config_answer},
    {"get_combat_decision", 1, combat_decision_answer},
    {"get_dungeon_run_ledger", 1, dungeon_run_ledger_answer},
    {"get_fight_calibration", 1, fight_calibration_answer},
    {"get_fortress", 2, fortress_answer},
    {"get_guild", 2, guild_answer},
    {"get_hellevator", 2, hellevator_answer},
    {"get_legendary_dungeon_view", 2, legendary_dungeon_answer},
    {"get_live_events", 2, live_events_answer},
    {"get_mail", 2, mail_answer},
    {"get_pets", 2, pets_answer},
    {"get_scrapbook_cache_count", 1, scrapbook_cache_count_answer},
    {"get_scrapbook_targets", 2, scrapbook_targets_answer},
    {"get_server_start", 2, server_start_answer},
    {"get_settings_layout", 0, settings_layout},
    {"get_tavern", 2, tavern_answer},
    {"get_underworld", 2, underworld_answer},
    {"get_world_boss_shop", 2, world_boss_shop_answer},
    {"list_dungeons", 2, dungeons_answer},
    {"scout_arena", 1, scout_arena_answer},
    {"scout_player", 1, scout_player_answer},
    {"simulate_battle", 2, simulate_battle_answer},
    {"simulate_win_ratio", 2, simulate_win_ratio_answer},
};

}  // namespace

// Compares names exactly, byte for byte, and gives null for an unknown one. The pointer leads into
// a constant table, so it stays valid for the whole run and callers need not copy the row.
const QueryRow* find_query_row(std::string_view name) {
  for (const auto& row : kQueryRows)
    if (row.name == name) return &row;
  return nullptr;
}

// Passes a value through and puts the query's name before an error, as in "could not serialise the
// answer to get_mail: ..." followed by the reason.
Outcome<nlohmann::json> answer_or_error(tl::expected<nlohmann::json, std::string> value,
                                        std::string_view name) {
  if (!value)
    return tl::unexpected("could not serialise the answer to " + std::string(name) + ": " + value.error());
  return std::move(*value);
}

namespace {

// Fills the context step by step and calls the handler as soon as its group has what it needs. A
// handler may therefore use only the fields set before its call: group 0 sees the arguments but no
// settings, and group 1 has no game state.
Outcome<nlohmann::json> handle_value_query(NodeShared& node, const std::string& account_id,
                                           const std::string& char_id, std::string_view name,
                                           const korva_sf_core::json::BufferedValue& args) {
  const QueryRow* row = find_query_row(name);
  // The deadline is fixed once, here. The character lookup and the later wait for the lock both
  // run against it, so time spent in the first is no longer there for the second.
  QueryContext q{node, account_id, char_id, name, args, session_deadline()};
  if (row && row->group == 0) return row->handler(q);

  // The first group reads no game state: a session its bot holds is no reason to wait.
  const bool first_group = row && row->group == 1 && row->handler;
  auto handle =
      lookup_character(node, account_id, char_id, q.until, first_group ? WhenHeld::Pass : WhenHeld::Wait);
  if (!handle) return tl::unexpected(std::move(handle.error()));
  // One copy of the settings serves the whole query, so a change made meanwhile cannot give the
  // handler a mix of old and new values.
  const config::BotConfig settings = character_settings(node, account_id, char_id);
  // Plain pointers to locals of this function and what they hold: handle and settings must outlive
  // the handler call, and a handler must not keep either pointer.
  q.shared = handle->get();
  q.settings = &settings;
  q.server_url = q.shared->server_url.text();
  q.username = q.shared->name;
  q.key = q.server_url + "|" + q.username;

  if (first_group) return row->handler(q);

  // Waits for a bot that holds the session, but no longer than the deadline. The lock is held
  // until this function returns, so a handler builds and serialises its view from a state that
  // does not change under it.
  std::shared_lock read(q.shared->lock, q.until);
  // Running out of time leaves the lock object without the lock; reading the state then would race
  // with the holder.
  if (!read.owns_lock()) return tl::unexpected(busy_character(char_id));
  // May be read only now that the lock is held. It is null when the session has no state, and the
  // second group's handlers dereference it unchecked, so the test below must come before them.
  q.state = q.shared->session.gamestate.get();
  if (!q.state) return tl::unexpected(std::string("no game state yet"));
  // An unknown name is refused only here, after the other checks: for a character that cannot be
  // found, the controller gets that error first. The name is quoted through echoed, so a huge one
  // does not come back whole.
  if (!row || !row->handler)
    return tl::unexpected("the fleet worker does not answer \"" + echoed(name) + "\" yet");
  return row->handler(q);
}

}  // namespace

// Gives the answer as JSON text, or the reason for a refusal.
Outcome<std::string> handle_query(NodeShared& node, const std::string& account_id, const std::string& char_id,
                                  std::string_view name, const korva_sf_core::json::BufferedValue& args) {
  const QueryRow* row = find_query_row(name);
  // Text rows have to branch off here. get_bot_config has no value handler, so in
  // handle_value_query it would end as a query the worker does not answer.
  if (row && row->text) {
    QueryContext q{node, account_id, char_id, name, args, session_deadline()};
    // Only the outcome of the lookup counts here: it refuses a character that cannot be found.
    // Reading the settings text needs no session, so one held by its bot is passed over without
    // waiting.
    auto handle = lookup_character(node, account_id, char_id, q.until, WhenHeld::Pass);
    if (!handle) return tl::unexpected(std::move(handle.error()));
    auto text = row->text(q);
    if (!text) return tl::unexpected(std::move(text.error()));
    // The first star opens the outcome, the second follows the shared pointer; the text is copied,
    // so the stored record stays untouched.
    return **text;
  }
  auto value = handle_value_query(node, account_id, char_id, name, args);
  if (!value) return tl::unexpected(std::move(value.error()));
  return korva_sf_core::json::to_text(*value);
}

// Sets either the data or the error, never both, and `ok` tells which. An answer of JSON null
// still counts as data and goes out as "data":null.
out::QueryResult query_result(std::string id, const Outcome<nlohmann::json>& answer) {
  if (!answer) return out::QueryResult{std::move(id), false, std::nullopt, answer.error()};
  return out::QueryResult{std::move(id), true, korva_sf_core::json::to_text(*answer), std::nullopt};
}

// The same packing for an answer that is already text: it is moved in as it stands, so it must be
// valid compact JSON.
out::QueryResult query_result(std::string id, Outcome<std::string> answer) {
  if (!answer) return out::QueryResult{std::move(id), false, std::nullopt, std::move(answer.error())};
  return out::QueryResult{std::move(id), true, std::move(*answer), std::nullopt};
}

}  // namespace korva_sf_lib::node
