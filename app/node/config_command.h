// "config": replaces a character's stored settings and, while its bot runs, the running bot's copy
// (masked with the server features the bot was started with). The bot is not restarted; it takes the new
// record at the head of its next cycle.
#pragma once

#include "app/node/accounts.h"
#include "app/node/incoming.h"

namespace korva_sf_lib::node {

// The ack's outcome: fails only for an unknown account or character.
Outcome<void> replace_settings(NodeShared& node, const Incoming& message);

}  // namespace korva_sf_lib::node
