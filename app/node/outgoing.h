// Outgoing: every message the node writes to standard output, one compact JSON object per line with
// "type" first and the fields in a fixed order. Large payloads (game-state view, overview, statistics
// sample, battle records) are written to JSON text by their own modules when the message is built, so a
// queued message owns plain text and the writer thread only places it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/bot/module/status.h"
#include "app/node/channel.h"
#include "app/platform/version.h"

namespace korva_sf_lib::node {

// A value the controller sent, as a refusal quotes it back: whole when short, else its first bytes and
// a mark, so that no huge value comes back whole.
std::string echoed(std::string_view value);

struct CharacterInfo {
  std::string char_id;
  std::string username;
  std::string server_url;
};

namespace out {
struct Hello {
  std::string shard;
};
struct Chars {
  std::string account_id;
  std::vector<CharacterInfo> chars;
};
struct Status {
  std::string account_id, char_id;
  bot::BotStatus status;
  std::string task;
};
struct QueryResult {
  std::string id;
  bool ok = false;
  std::optional<std::string> data_json;  // one compact JSON value, sorted objects
  std::optional<std::string> error;
};
struct GameState {
  std::string account_id, char_id;
  std::string state_json;
};
struct Proxy {
  std::string account_id;
  std::optional<std::string> configured;  // shown without user name and password
};
struct Overview {
  std::string account_id, char_id;
  std::string overview_json;
};
struct Observation {
  std::string account_id, char_id, server, class_name, race;
  std::string snapshot_json;
};
struct Battles {
  std::string account_id, char_id;
  std::string battles_json;  // a JSON array
};
struct Ack {
  std::string cmd;
  bool ok = false;
  std::optional<std::string> error;
};
struct Error {
  std::optional<std::string> account_id;
  std::string message;
  // The JSON text of the `id` of the line refused, as it came (any JSON scalar), so that the controller
  // can tell which of its requests failed; none when the line holds none.
  std::optional<std::string> id;
};
}  // namespace out

using Outgoing =
    std::variant<out::Hello, out::Chars, out::Status, out::QueryResult, out::GameState, out::Proxy,
                 out::Overview, out::Observation, out::Battles, out::Ack, out::Error>;

using OutgoingChannel = Channel<Outgoing>;

// The protocol version and the names the node announces in "hello" (its version is `kVersion`).
inline constexpr unsigned kProtocol = 1;
extern const std::vector<std::string_view> kQueryNames;
extern const std::vector<std::string_view> kPerformNames;

// The line of a message, without the line end.
std::string to_line(const Outgoing& message);

}  // namespace korva_sf_lib::node
