// korva-node: the headless node. Everything lives in the node library; main only hands over.
#include "app/node/node.h"

int main(int argc, char** argv) {
  return korva_sf_lib::node::run_main(argc, argv);
}
