// BotStatus: the state of one character's bot, as the node reports it.
#pragma once

#include <string>

namespace korva_sf_lib::bot {

struct BotStatus {
  enum class Kind { Stopped, Running, Error };
  Kind kind = Kind::Stopped;
  std::string error;  // Error only

  static BotStatus stopped() { return {}; }
  static BotStatus running() { return {Kind::Running, {}}; }
  static BotStatus failed(std::string text) { return {Kind::Error, std::move(text)}; }
  bool is_running() const { return kind == Kind::Running; }
  friend bool operator==(const BotStatus&, const BotStatus&) = default;
};

}  // namespace korva_sf_lib::bot
