// Command handling: carries out one input message against the node's shared state and answers it on the
// outgoing queue (an ack, a game-state line, a query result). Runs on the main loop, one message at a
// time and to its end.
#pragma once

#include "app/node/accounts.h"
#include "app/node/incoming.h"

namespace korva_sf_lib::node {

// False only for "shutdown": the loop then stops.
bool handle_command(NodeShared& node, Incoming message);

}  // namespace korva_sf_lib::node
