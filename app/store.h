// Small helpers shared by the node's stores in the data directory: where the directory is, safe per-character
// file names, whole-file reads, and writes that never leave a half-written file behind (temporary file beside
// the target, flushed, renamed over it). Files are created 0600, directories 0700.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korva_sf_lib::store {

// "korva-sf" under the configuration directory; none when there is no configuration directory.
std::optional<std::filesystem::path> data_dir();

// The per-character file name: the server URL with '/', ':' and '.' replaced by '_', '_', the character name
// unchanged, then `suffix`. None when the character name could leave its directory ('/' or NUL in it, or
// "." or "..").
std::optional<std::string> character_file_name(std::string_view server_url, std::string_view character,
                                               std::string_view suffix = ".json");

// Creates the directory and its missing parents (new ones 0700). True when it exists afterwards.
bool ensure_dir(const std::filesystem::path& dir);

enum class ReadStatus { Ok, Missing, Unreadable };
struct ReadResult {
  ReadStatus status = ReadStatus::Missing;
  std::string bytes;
};
// Reads a whole regular file; a symbolic link at the path is not followed (reads as unreadable).
ReadResult read_file(const std::filesystem::path& path);

// Replaces the file's content in one step: writes `<name>.tmp` beside it (0600), flushes it to disk and
// renames it over the target. On failure the previous file is left as it was. Creates missing parents.
bool write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Moves a file whose content could not be used to `<name>.bad` (replacing an older one), so that the next
// write does not destroy what a person may still want to recover.
bool move_aside(const std::filesystem::path& path);

// Appends bytes with one write call (0600 when created); false when the file cannot be opened or written.
bool append(const std::filesystem::path& path, std::string_view bytes);

// Test seam: called after the temporary file is written and flushed, before the rename.
using WriteHook = void (*)(const std::filesystem::path& temp);
void set_write_hook_for_tests(WriteHook hook);

}  // namespace korva_sf_lib::store
