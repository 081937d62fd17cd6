// The node host: start-up, the line protocol on standard input and output, and orderly stop.
#pragma once

namespace korva_sf_lib::node {

// The program's main routine; returns the process exit status.
int run_main(int argc, char** argv);

}  // namespace korva_sf_lib::node
