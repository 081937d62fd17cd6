// Incoming: the messages the controller sends on standard input, one JSON value per line, tagged by
// "cmd" (object form) or by their first element (array form). parse_incoming reads one line exactly:
// faults found while scanning the text carry " at line 1 column C", faults in the fields carry none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/node/boot_config.h"
#include "core/json/errors.h"
#include "core/json/value.h"

namespace korva_sf_core::command {
class Command;
}

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::node {

struct Incoming {
  enum class Kind {
    AddAccount,
    RemoveAccount,
    Login,
    Start,
    Stop,
    Config,
    GameCommand,
    Query,
    Perform,
    Snapshot,
    Shutdown,
  };
  Kind kind = Kind::Shutdown;
  std::optional<AccountSpec> account;         // AddAccount
  std::string account_id;                     // every kind but AddAccount and Shutdown
  std::string char_id;                        // Start, Stop, Config, GameCommand, Query, Perform, Snapshot
  std::shared_ptr<config::BotConfig> config;  // Start (optional), Config
  std::shared_ptr<const korva_sf_core::command::Command> game_command;  // GameCommand
  std::string id;                                                       // Query, Perform
  std::string name;                                                     // Query, Perform
  korva_sf_core::json::BufferedValue args;                              // Query, Perform; null when absent
  bool with_lookup = false;                                             // Snapshot
};

// The tag of a kind ("add_account" ...).
std::string_view tag_of(Incoming::Kind kind);

korva_sf_core::json::Parsed<Incoming> parse_incoming(std::string_view line);

// The `id` a line holds, whatever else is wrong with it, as its JSON text stands in the line: an object's
// member "id", or the second element of a "query" or "perform" line in the array form, when it is a JSON
// scalar. None when the line does not read as far as a whole id.
std::optional<std::string> id_of_line(std::string_view line);

}  // namespace korva_sf_lib::node
