// A game command as JSON: the bare variant name for a command without fields, else an object with the
// one member <variant name> holding an object of the fields by name. One writer, and one reader that
// takes a command from an in-memory JSON value or from buffered content, all generated from the
// command catalogue.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/command/command.h"
#include "core/json/errors.h"

namespace korva_sf_core::command {

// Writes every field, credentials included (the value must read back as the same command); whoever
// stores or logs the value withholds what carries_credential() names.
nlohmann::json serialize_to_value(const Command& command);
std::string serialize_to_text(const Command& command);

// Reads a command from an in-memory JSON value (members in key order, each key once); the error has no
// position.
json::Parsed<Command> command_from_value(const nlohmann::json& value);

// Reads a command from buffered content, as an input line holds it: members are met in text order and
// a field given twice is refused; a struct variant may also be an array of its fields in declaration
// order, and a variant without fields (the command's or an argument enum's) may hold an empty object.
// The error has no position.
json::Parsed<Command> deserialize_from_content(const json::BufferedValue& content);

// The position of the variant's field named `key` in declaration order, or the field count for a key
// that names no field (exact bytes). Both readers match keys through it.
std::size_t field_from_str(Kind kind, std::string_view key);
inline std::size_t register_field_from_str(std::string_view key) {
  return field_from_str(Kind::Register, key);
}

}  // namespace korva_sf_core::command
