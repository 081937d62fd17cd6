// Any input line through the command reader for buffered content: it must never crash, its refusals
// carry no position, an accepted command must write and read back as itself, and where the reader of
// in-memory values accepts the same text as well, both must give the same command.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/command/command_json.h"
#include "core/json/reader.h"
#include "core/json/value.h"

using namespace korva_sf_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto content = json::parse(text);
  if (!content) return 0;
  auto command = command::deserialize_from_content(*content);
  auto by_value = command::command_from_value(json::to_nlohmann(*content));
  if (!command) {
    if (command.error().has_position() || command.error().message.empty()) __builtin_trap();
    return 0;
  }
  if (by_value && !(*by_value == *command)) __builtin_trap();
  auto again = json::parse(command::serialize_to_text(*command));
  if (!again) __builtin_trap();
  auto back = command::deserialize_from_content(*again);
  if (!back || !(*back == *command)) __builtin_trap();
  return 0;
}
