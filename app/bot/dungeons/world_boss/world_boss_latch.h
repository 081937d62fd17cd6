// The World Boss upgrade latch: accounts whose World Boss upgrades are off because one cost mushrooms.
// A latch survives restarts through "wb_upgrade_blocked.txt" (one character key per line) until the user
// clears it; the file is read once per process.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/records/store.h"

namespace korva_sf_lib::bot::world_boss_latch {

std::optional<std::filesystem::path> path();
// The latched keys of a file's text: every line that is not blank, untrimmed.
std::set<std::string, std::less<>> parse(std::string_view text);

void load();
bool is_set(std::string_view character_key);
// For a view: "<file> cannot be read now: <reason>" while the file cannot be read (read again first); none
// while it reads.
std::optional<std::string> cannot_read_now();
void set(std::string_view character_key);
// Fails when the file could not be read or rewritten: the latch then stays on, in the file and in memory.
store::Written clear(std::string_view character_key);

void reset_for_tests();

}  // namespace korva_sf_lib::bot::world_boss_latch
