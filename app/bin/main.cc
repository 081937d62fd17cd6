// korva-node: the headless node. Everything lives in the node library; main only hands over.
#include "app/node/node.h"
#include "app/platform/logging.h"

int main(int argc, char** argv) {
  korva_sf_lib::logging::forbid_core_files();
  return korva_sf_lib::node::run_main(argc, argv);
}
