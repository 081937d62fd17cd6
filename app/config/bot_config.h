// BotConfig: the settings record of one character's bot, 500 keys in declaration order (keys.def).
// The record is a plain value; copying it copies every text, list and map.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/config/kinds.h"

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

  bool operator==(const BotConfig&) const = default;
};

// The default `pet_custom_order`: for k from 20 down to 1, the numbers k, k+20, k+40, k+60, k+80.
std::vector<std::uint32_t> default_pet_custom_order();

}  // namespace korva_sf_lib::config
