// The settings files: the global "bot_config.json" and one file per character in "characters", both in
// the data directory; reading a settings text, loading (with migration and write-back) and the paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/config/bot_config.h"
#include "core/json/errors.h"

namespace korva_sf_lib::config {

// The record a settings text holds (object or array form, JSON whitespace around it, nothing else), or
// the first error with its line and column.
korva_sf_core::json::Parsed<BotConfig> parse_config(std::string_view text);

// "characters/{server URL with '/', ':' and '.' as '_'}_{name}.json" in the data directory. None without
// a configuration directory, or when the name could leave the directory ('/' or NUL, "." or "..").
std::optional<std::filesystem::path> character_config_path(std::string_view server_url,
                                                           std::string_view name);
// "bot_config.json" in the data directory; none without a configuration directory.
std::optional<std::filesystem::path> global_config_path();

// A character's settings, migrated; none when the file is missing, unreadable, not UTF-8 or not one
// settings record. A migrated record is written back over its file.
std::optional<BotConfig> load_character_config(std::string_view server_url, std::string_view name);
// The global settings, migrated; the default record wherever the character loader gives none.
BotConfig load_global_config();
// The settings a character starts with: its own file's, else the global file's, else the defaults. While
// the file that decides cannot be read now, "<file> cannot be read now: <reason>": the settings of another
// file are not the character's.
tl::expected<BotConfig, std::string> load_settings_of(std::string_view server_url, std::string_view name);

}  // namespace korva_sf_lib::config
