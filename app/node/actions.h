// "perform": the controller's named actions for one character, each answered with one sorted JSON value
// or a failure text. One table of rows (name, handler) serves every name the node announces; a row
// without a handler yet answers as an unknown name does.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "app/node/accounts.h"
#include "core/json/value.h"

namespace korva_sf_lib::node {

struct ActionContext {
  NodeShared& node;
  const std::string& account_id;
  const std::string& char_id;
  std::string_view name;
  const korva_sf_core::json::BufferedValue& args;
  SessionHandle session;
  std::string server_url;
  std::string username;  // as the session holds it
  std::string key;       // server URL, '|', user name
  // Past it, a session another thread holds makes the action fail as busy.
  SessionDeadline until{};
};

using ActionHandler = Outcome<nlohmann::json> (*)(const ActionContext&);

struct ActionRow {
  std::string_view name;
  ActionHandler handler;  // null: not done by this build yet
};

const ActionRow* find_action_row(std::string_view name);

Outcome<nlohmann::json> handle_perform(NodeShared& node, const std::string& account_id,
                                       const std::string& char_id, std::string_view name,
                                       const korva_sf_core::json::BufferedValue& args);

}  // namespace korva_sf_lib::node
