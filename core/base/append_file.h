// Appending whole records to a log or journal file: the one append step of the core's journals and the
// node's appended files, so that neither a crash nor a full disk leaves a half record for the next one to
// join.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace korva_sf_core::append_file {

// Writes `lines` at the end of the open file `fd` (opened with O_APPEND and for reading and writing), in
// one write where the system allows. When the file's last line has no line feed (an earlier append died
// half way), one goes first, so that the new line does not join the cut one. A write that fails part way
// (a full disk takes what fits) is cut back to the file's length before it. False when a write failed,
// with errno telling why.
bool append_lines(int fd, std::string_view lines);

// The one turn of the appends of this process to `file`: every appender takes it (the node's stores too),
// so that cutting back a failed append never takes another writer's record.
std::mutex& turn_of(const std::filesystem::path& file);

// Whether the file's last step may be a symbolic link.
enum class Links { Follow, Refuse };

// Opens the file (0600 when created), appends `lines` as `append_lines` does and closes it. Appends of
// this process to one file take turns, so that cutting back a failed one never takes another's record.
// Opened without blocking, and only a regular file is written (EINVAL for a FIFO, a socket or a device).
// 0 when the lines are written, else the error number.
int append_to(const std::filesystem::path& file, std::string_view lines, Links links = Links::Follow);

}  // namespace korva_sf_core::append_file
