// The node's command line. It takes no arguments to serve; besides serving it prints a short usage or its
// version, or runs the update mode. An argument it does not know is a usage error at once, rather than a
// node silently waiting for a boot line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace korva_sf_lib::node {

struct Options {
  enum class Mode { Serve, Update, Help, Version, UsageError };
  Mode mode = Mode::Serve;
  bool dry_run = false;  // Update: only say whether a newer build is out
  std::string unknown;   // UsageError: the first argument not known
};

// "--update" anywhere selects the update mode, "--dry-run" anywhere with it, whatever else is given;
// otherwise an unknown argument is a usage error, else "--help" (or "-h") or "--version" asks for that.
Options read_options(int argc, char** argv);

// Prints what the options ask besides serving and gives the exit status: the usage or the version on
// `out` (0), or the usage error and the usage's first line on `err` (2). Nothing for serving and for the
// update mode.
std::optional<int> answer_options(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace korva_sf_lib::node
