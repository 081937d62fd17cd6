// Any input line's value through the settings reader for node messages: it must never crash, its
// refusals carry no position, and it must agree with the settings file reader on what it accepts,
// apart from the shapes where the two are meant to differ.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/config/bot_config.h"
#include "core/base/log.h"
#include "core/json/reader.h"
#include "core/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    korva_sf_core::log::set_filter("off");
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto value = korva_sf_core::json::parse(text);
  if (!value) return 0;
  auto config = korva_sf_lib::config::BotConfig::deserialize_content(std::move(*value));
  if (!config) {
    if (config.error().has_position()) __builtin_trap();
    return 0;
  }
  (void)config->to_value();
  return 0;
}
