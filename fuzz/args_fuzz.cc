// Any text as the arguments of a query or an action: every reader either gives a value or a text that
// names its key, and never crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/views/args.h"
#include "core/base/log.h"
#include "core/command/command.h"
#include "core/json/reader.h"
#include "core/json/value.h"

namespace {

template <class T>
void check(const korva_sf_lib::node::ArgResult<T>& r, std::string_view key) {
  if (!r && r.error().find("\"" + std::string(key) + "\"") == std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  namespace node = korva_sf_lib::node;
  auto args = korva_sf_core::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!args) return 0;
  for (std::string_view key : {"name", "slot", "action", "code"})
    check(node::arg_string(*args, key), key);
  check(node::arg_hours(*args), "hours");
  check(node::arg_iterations(*args), "iterations");
  check(node::arg_guild_button(*args), "button");
  check(node::arg_simulate_request(*args), "request");
  if (const auto* command = args->find("command"))
    (void)node::unknown_command_error(node::command_from_value(*command));
  return 0;
}
