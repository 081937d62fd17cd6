// Appending whole lines to a log or journal file that a crash may have cut short: the shared step of the
// core's journals and the node's appended stores.
#pragma once

#include <string_view>

namespace korva_sf_core::append_file {

// Writes `lines` at the end of the open file `fd` (opened with O_APPEND and for reading), in one write
// where the system allows. When the file's last line has no line feed (an earlier append died half way),
// one goes first, so that the new line does not join the cut one. False when a write failed.
bool append_lines(int fd, std::string_view lines);

}  // namespace korva_sf_core::append_file
