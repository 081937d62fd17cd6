// The optional dump of each character's game state for diagnosis: with KORVA_STATE_DUMP naming a
// directory, the bot loop writes the state there at most every 15 minutes per account, one file per
// account named by a hash of its key (so that neither server nor name shows in the file name).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/store.h"
#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::zustand_dump {

// KORVA_STATE_DUMP, read on the first call; none when unset or empty.
const std::optional<std::filesystem::path>& dump_dir();
// 16 lower-case hexadecimal digits of the account's hash, then ".json".
std::string file_name(std::string_view character_key);
// Writes the dump into `dir` unless this account had one in the last 900 s. Failures are logged only.
void dump_if_due(const std::filesystem::path& dir, const korva_sf_core::gamestate::GameState& state,
                 std::string_view character_key, const korva_sf_core::clock::Clock& clock);
// The same into dump_dir(), when it is set.
void dump_if_due(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                 const korva_sf_core::clock::Clock& clock);
// The two steps of a dump for a caller that holds the session's lock: the file's text taken from the
// state, and the write once the lock is let go.
std::optional<store::Snapshot> take_if_due(const std::filesystem::path& dir,
                                           const korva_sf_core::gamestate::GameState& state,
                                           std::string_view character_key,
                                           const korva_sf_core::clock::Clock& clock);
std::optional<store::Snapshot> take_if_due(const korva_sf_core::gamestate::GameState& state,
                                           std::string_view character_key,
                                           const korva_sf_core::clock::Clock& clock);
void write(const store::Snapshot& dump);

}  // namespace korva_sf_lib::bot::zustand_dump
