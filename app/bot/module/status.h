// BotStatus: the state of one character's bot, as the node reports it.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_lib::bot {

struct BotStatus {
  enum class Kind { Stopped, Running, Error };
  Kind kind = Kind::Stopped;
  std::string error;  // Error only

  static BotStatus stopped() { return {}; }
  static BotStatus running() { return {Kind::Running, {}}; }
  // From a view: g++ 12 at -O2 warns falsely on moving a literal's temporary string along (in a unity batch).
  static BotStatus failed(std::string_view text) { return {Kind::Error, std::string(text)}; }
  bool is_running() const { return kind == Kind::Running; }
  friend bool operator==(const BotStatus&, const BotStatus&) = default;
};

}  // namespace korva_sf_lib::bot
