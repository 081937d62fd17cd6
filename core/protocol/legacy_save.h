// Rewrites the answers of servers of the older protocol: their single long "ownplayersave" number list
// (and the index/value changes sent under "#ownplayersave") becomes the separate modern answer keys
// that the game state reads. Also keeps an optional map log of numbers nothing reads yet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::protocol::legacy_save {

// `save` is the session's last full old save (the caller holds its lock). Never fails.
std::string translate(std::string answer, std::vector<std::int64_t>& save,
                      const clock::Clock& clock = clock::system_clock());

std::optional<std::string_view> find_value(std::string_view answer, std::string_view key);
void append_key(std::string& out, std::string_view key, const std::vector<std::int64_t>& numbers);
void append_map_log(std::string_view text, const clock::Clock& clock = clock::system_clock());
bool is_read_index(std::uint64_t index);

// The map log file; unset means no map log. Set by the node at start-up.
void set_map_log_path(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> map_log_path();
// Reads KORVA_NODE_STATE_DIR and sets the path to "old-server-map.log" inside it (or leaves it unset).
void init_map_log_from_env();

void reset_summary_stamps();  // tests

}  // namespace korva_sf_core::protocol::legacy_save
