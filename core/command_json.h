// A game command as JSON: the bare variant name for a command without fields, else an object with the
// one member <variant name> holding an object of the fields by name. One writer and the reader from an
// in-memory JSON value, both generated from the command catalogue.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/command.h"
#include "core/json/errors.h"

namespace korva_sf_core::command {

// Writes every field, credentials included (the value must read back as the same command); whoever
// stores or logs the value withholds what carries_credential() names.
nlohmann::json serialize_to_value(const Command& command);
std::string serialize_to_text(const Command& command);

// Reads a command from an in-memory JSON value; the error has no position.
json::Parsed<Command> command_from_value(const nlohmann::json& value);

}  // namespace korva_sf_core::command
