// BotConfig: the settings record of one character's bot, 500 keys in declaration order (keys.def).
// The record is a plain value; copying it copies every text, list and map.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/config/kinds.h"
#include "core/json/errors.h"

namespace korva_sf_lib::config {

inline constexpr std::uint32_t kCurrentConfigVersion = 10;

struct BotConfig {
#define KORVA_SETTING(index, key, kind, def) kinds::kind::type key{};
#include "app/config/keys.def"
#undef KORVA_SETTING

  // The record of every key's default (`config_version` 10).
  static BotConfig defaults();

  // The record as an in-memory JSON object: all 500 keys, members ordered by name (as are the members
  // of every object inside it).
  nlohmann::json to_value() const;
  // Appends the record as indented JSON text (two blanks per level, members in declaration order, no
  // final line break) to `out`. Writing cannot fail.
  void to_json_pretty(std::string& out) const;

  // Reads a record from a buffered value (the `config` of a node message): an object by key, an array
  // by position; keys not given take their defaults, except `config_version`, which reads 0. The error
  // carries no position.
  static korva_sf_core::json::Parsed<BotConfig> deserialize_content(korva_sf_core::json::BufferedValue value);

  // Brings a record read from a settings file up to version 10, logging each change. True when the
  // version was below 10 (it is 10 now); false, with nothing touched, otherwise.
  bool migrate();

  // Turns the simple active hours into the list of active windows: with active hours on and at most
  // one window, the list becomes the single window start..end (hours capped at 23, every weekday), or
  // empty when start equals end.
  void apply_active_hours();

  bool operator==(const BotConfig&) const = default;
};

// The default `pet_custom_order`: for k from 20 down to 1, the numbers k, k+20, k+40, k+60, k+80.
std::vector<std::uint32_t> default_pet_custom_order();

}  // namespace korva_sf_lib::config
