// The data directory's lock: two nodes on one directory would write the same files and lose each other's
// records, so a node holds the lock of its data directory (the file "LOCK" in it, which names the holder's
// process id) for as long as it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korva_sf_lib::node {

// Takes the lock of `dir`, creating the directory if need be, and keeps it until the process ends. The
// text of the refusal when another process holds it, or when "LOCK" is there and is not a regular file (a
// link, a directory, a FIFO, a socket, a device: it could lock nothing); none when this process holds it
// now, or when the lock could not be taken for another reason (a directory that cannot be made or written:
// the stores say so then).
std::optional<std::string> lock_data_dir(const std::filesystem::path& dir);

}  // namespace korva_sf_lib::node
