#include "app/config/files.h"

#include <string>

#include "app/records/store.h"
#include "core/json/errors.h"

namespace korva_sf_lib::config {
namespace {

namespace fs = std::filesystem;

// Reads, parses and migrates the file at `path`; a migrated record is written back. None when the file
// gives no record.
std::optional<BotConfig> load(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  store::ReadResult file = store::read_file(*path);
  // Text that is not UTF-8 fails to parse: the reader checks every string and allows nothing else
  // outside the ASCII syntax.
  if (file.status != store::ReadStatus::Ok) return std::nullopt;
  auto parsed = parse_config(file.bytes);
  if (!parsed) return std::nullopt;  // an unreadable file counts as missing and is left as it is
  BotConfig config = std::move(*parsed);
  if (config.migrate()) {
    std::string text;
    text.reserve(128);
    config.to_json_pretty(text);
    store::write_atomic(*path, text);  // a failure leaves the old file; the next load migrates again
  }
  return config;
}

}  // namespace

std::optional<fs::path> character_config_path(std::string_view server_url, std::string_view name) {
  return store::character_path("characters", server_url, name);
}

std::optional<fs::path> global_config_path() {
  return store::data_path("bot_config.json");
}

std::optional<BotConfig> load_character_config(std::string_view server_url, std::string_view name) {
  return load(character_config_path(server_url, name));
}

BotConfig load_global_config() {
  if (auto config = load(global_config_path())) return std::move(*config);
  return BotConfig::defaults();
}

}  // namespace korva_sf_lib::config
