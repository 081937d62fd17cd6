/*
 * Runs the worker process: an update flag may end it at once with its own status, otherwise a boot
 * config is required and the process lives until stdin closes.
 */
#include "app/node.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/cli_update.h"
#include "core/log.h"

namespace korva_sf_lib::node {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::node");

}  // namespace

int run_main(int argc, char** argv) {
  korva_sf_core::log::init_from_env();
  if (int status = 0; cli_update::handle_update_flag(argc, argv, status)) return status;
  std::ios::sync_with_stdio(false);

  std::string line;
  const char* boot = std::getenv("KVR_NODE_CONFIG");
  // A variable set to an empty string counts as present, so stdin is not read for it.
  if (boot == nullptr) {
    if (!std::getline(std::cin, line)) {
      std::cerr
          << "ERROR: no boot config. Set KVR_NODE_CONFIG or send a NodeConfig as the first stdin line.\n";
      return 2;
    }
  }
  kLog.info("korva-node started");
  // Served until standard input ends.
  while (std::getline(std::cin, line)) {
  }
  kLog.info("standard input closed, stopping");
  return 0;
}

}  // namespace korva_sf_lib::node
