// Any text as an in-memory JSON value through the command reader for values: it must never crash, its
// refusals carry no position, and an accepted command must write and read back as itself.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/command/command_json.h"

using namespace korva_sf_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  auto command = command::command_from_value(value);
  if (!command) {
    if (command.error().has_position() || command.error().message.empty()) __builtin_trap();
    return 0;
  }
  auto back = command::command_from_value(command::serialize_to_value(*command));
  if (!back || !(*back == *command)) __builtin_trap();
  return 0;
}
