/*
 * Reads the command line and answers the requests that need no serving. read_options scans every
 * argument before it picks a mode, so the choice follows a fixed precedence and not the order of
 * the arguments. answer_options then turns the mode into printed text and an exit status, or into
 * nullopt when the caller has to go on and serve or update.
 */
#include "app/node/options.h"

#include <ostream>
#include <string_view>

#include "app/platform/version.h"
#include "core/base/log.h"

namespace korva_sf_lib::node {
namespace {

// The synopsis has to stay alone on the first line: a usage error prints this text only up to its
// first line break.
constexpr std::string_view kUsage =
    "Usage: korva-node [--help | --version | --update [--dry-run]]\n"
    "\n"
    "Serves a controller over standard input and output, one JSON object per line. The boot\n"
    "configuration (shard and accounts) is the JSON of KVR_NODE_CONFIG, else the first line of standard\n"
    "input, e.g. {\"shard\":\"local\",\"accounts\":[]}.\n"
    "\n"
    "Options:\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "  --update       install a newer signed build of the node in place of this one, then exit;\n"
    "                 with --dry-run only say whether there is one\n"
    "\n"
    "Environment:\n"
    "  KVR_NODE_CONFIG                    the boot configuration\n"
    "  KORVA_LOG                          the log filter (default info), e.g. warn,korva_sf_core::session=debug\n"
    "  XDG_CONFIG_HOME                    the data directory is $XDG_CONFIG_HOME/korva-sf, else\n"
    "                                     ~/.config/korva-sf\n"
    "  KORVA_WIRE_JOURNAL                 a file for the request journal; KORVA_WIRE_JOURNAL_ONLY narrows it\n"
    "  KORVA_NODE_STATE_DIR               a directory for old-server-map.log\n"
    "  KORVA_STATE_DUMP                   a directory for the characters' game states\n"
    "  KORVA_COUPON_REDEEM_BASE, KORVA_COUPON_PAGE_1..3   the coupon services\n"
    "  CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR        the certificate authorities trusted\n"
    "\n"
    "README.md, at the top of the node's source tree, tells the line protocol and every setting.\n";

}  // namespace

Options read_options(int argc, char** argv) {
  Options o;
  bool update = false, help = false, version = false;
  for (int i = 1; i < argc; ++i) {
    // A string_view must not be built from a null pointer, so a null entry reads as an empty
    // argument.
    const std::string_view a = argv[i] != nullptr ? argv[i] : "";
    if (a == "--update") {
      update = true;
    } else if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (o.unknown.empty()) {
      // Only the first unknown argument is kept. An empty one is stored as two quotes, because an
      // empty `unknown` means that none was seen.
      o.unknown = a.empty() ? std::string("''") : std::string(a);
    }
  }
  // The order of these tests is the precedence. A lone "--dry-run" matches none of them: the mode
  // stays Serve with dry_run set.
  if (update) {
    o.mode = Options::Mode::Update;
    o.unknown.clear();
  } else if (!o.unknown.empty()) {
    o.mode = Options::Mode::UsageError;
  } else if (help) {
    o.mode = Options::Mode::Help;
  } else if (version) {
    o.mode = Options::Mode::Version;
  }
  return o;
}

std::optional<int> answer_options(const Options& options, std::ostream& out, std::ostream& err) {
  switch (options.mode) {
    case Options::Mode::Serve:
    case Options::Mode::Update:
      return std::nullopt;
    case Options::Mode::Help:
      out << kUsage << std::flush;
      return 0;
    case Options::Mode::Version:
      out << "korva-node " << kVersion << '\n' << std::flush;
      return 0;
    case Options::Mode::UsageError:
      // The cut at find + 1 keeps the line break, so the hint about --help starts a line of its
      // own.
      err << korva_sf_core::log::own_line(korva_sf_core::log::Level::Error,
                                          "korva-node: unknown option " + options.unknown + "\n" +
                                              std::string(kUsage.substr(0, kUsage.find('\n') + 1)) +
                                              "(--help tells more)")
          << std::flush;
      return 2;
  }
  // Each mode returns inside the switch; this covers a value outside the enumeration.
  return std::nullopt;
}

}  // namespace korva_sf_lib::node
