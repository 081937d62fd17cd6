// "query": the controller's read-only questions about a character, answered as one sorted JSON value or
// a failure text. One table of rows (name, group, handler) serves every name the node announces; a row
// without a handler yet answers as an unknown name does.
//
// Groups: 0 needs no character; 1 answers without the session's lock (from files, settings and caches,
// or takes the lock itself); 2 answers from the game state under the session's read lock. A session held
// by a bot or a command is waited for at most `kSessionWait`; then the query fails with the character
// busy. The first group's lookup does not wait for it; the scouting queries then wait for its write lock.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "app/node/accounts.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {

struct QueryContext {
  NodeShared& node;
  const std::string& account_id;
  const std::string& char_id;
  std::string_view name;
  const korva_sf_core::json::BufferedValue& args;
  // Past it, a session another thread holds makes the query fail as busy.
  SessionDeadline until;
  SharedSession* shared = nullptr;  // groups 1 and 2
  const config::BotConfig* settings = nullptr;
  std::string server_url;
  std::string username;  // as the session holds it
  std::string key;       // server URL, '|', user name
  // Group 2 only: the game state, read under the session's read lock.
  const korva_sf_core::gamestate::GameState* state = nullptr;
};

using QueryHandler = Outcome<nlohmann::json> (*)(const QueryContext&);

// An answer kept as text, written when what it shows changed.
using QueryTextHandler = Outcome<std::shared_ptr<const std::string>> (*)(const QueryContext&);
struct QueryRow {
  std::string_view name;
  int group;
  QueryHandler handler;  // null: not answered by this build yet, unless `text` is set
  QueryTextHandler text = nullptr;
};

// The row of a name (exact bytes), or null.
const QueryRow* find_query_row(std::string_view name);

// The answer's compact sorted text, or the failure text.
Outcome<std::string> handle_query(NodeShared& node, const std::string& account_id, const std::string& char_id,
                                  std::string_view name, const korva_sf_core::json::BufferedValue& args);

// The record's value, or "could not serialise the answer to {name}: {error}".
Outcome<nlohmann::json> answer_or_error(tl::expected<nlohmann::json, std::string> value,
                                        std::string_view name);

// The "query_result" line of a query or an action: the compact sorted value, or the failure text.
out::QueryResult query_result(std::string id, const Outcome<nlohmann::json>& answer);
out::QueryResult query_result(std::string id, Outcome<std::string> answer);

}  // namespace korva_sf_lib::node
