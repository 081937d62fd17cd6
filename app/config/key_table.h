// The key table of the bot settings record as data: index, key, kind, width and choice names of every
// key, and the lookup of a key text. Readers, writers and the settings layout iterate over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/config/kinds.h"

namespace korva_sf_lib::config {

inline constexpr std::size_t kSettingCount = 500;
// The field number of a text that is no key.
inline constexpr std::uint16_t kUnknownField = 500;

struct SettingKey {
  std::uint16_t index;
  std::string_view name;
  SettingKind kind;
  // Integer width in bits for the integer kinds (the elements' for U32List and LevelMap), 64 for F64,
  // 0 otherwise.
  std::uint8_t bits;
  bool is_signed;
  // Enum: the enumeration's type name and its variant names; Modules and ModulePairs: "BotModule" and
  // the module names. Empty otherwise.
  std::string_view enum_type;
  std::span<const std::string_view> variants;
};

// "bool", "u8", ... "f64", "text", "text list", "enum", "schedule windows", ...: the kind's short name.
std::string_view kind_name(SettingKind kind);

// All 500 keys in declaration order (setting_keys()[i].index == i).
std::span<const SettingKey> setting_keys();

// The field number of a key text, compared byte for byte; kUnknownField for any other text.
// Allocates nothing: candidates are chosen by length, then compared whole.
std::uint16_t field_from_str(std::string_view key);

}  // namespace korva_sf_lib::config
