// The node's unasked reports, one pass over the accounts table each: "status" for every character,
// "observation" for every character whose session is free and has a game state. A session that a
// bot module or a command holds is never waited for.
#pragma once

#include "app/node/accounts.h"

namespace korva_sf_lib::node {

void status_tick(NodeShared& node);
void observation_tick(NodeShared& node);
// "overview" for every character whose session is free, with or without a game state.
void overview_tick(NodeShared& node);

}  // namespace korva_sf_lib::node
