#include "app/config/files.h"

#include <string>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/json/errors.h"

namespace korva_sf_lib::config {
namespace {

namespace fs = std::filesystem;

// Reads, parses and migrates the file at `path`; a migrated record is written back. None when the file
// gives no record; the reason when it cannot be read now (a guard: its settings are not another file's).
tl::expected<std::optional<BotConfig>, std::string> look(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  store::StoreFile file(store::Kind::Guard, *path);
  // Text that is not UTF-8 fails to parse: the reader checks every string and allows nothing else
  // outside the ASCII syntax.
  auto found = file.look([](std::string_view bytes) -> std::optional<BotConfig> {
    auto parsed = parse_config(bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  });
  if (found.not_now) return tl::unexpected(file.cannot_read_now(file.path().string()));
  // An unusable file counts as missing and is left as it is.
  if (!found.value) return std::nullopt;
  BotConfig config = std::move(*found.value);
  if (config.migrate()) {
    std::string text;
    text.reserve(128);
    config.to_json_pretty(text);
    // A failure leaves the old file; the next load migrates again.
    file.write(text);
  }
  return config;
}

std::optional<BotConfig> load(const std::optional<fs::path>& path) {
  auto found = look(path);
  if (!found) return std::nullopt;
  return std::move(*found);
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

tl::expected<BotConfig, std::string> load_settings_of(std::string_view server_url, std::string_view name) {
  auto own = look(character_config_path(server_url, name));
  if (!own) return tl::unexpected(std::move(own.error()));
  if (*own) return std::move(**own);
  auto global = look(global_config_path());
  if (!global) return tl::unexpected(std::move(global.error()));
  if (*global) return std::move(**global);
  return BotConfig::defaults();
}

}  // namespace korva_sf_lib::config
