// The node's unasked reports, one pass over the accounts table each: "status" for every character,
// "game_state" and "observation" for every character whose session is free and has a game state,
// "overview" for every free one. A session that a bot module or a command holds is never waited for.
#pragma once

#include "app/node/accounts.h"

namespace korva_sf_lib::node {

void status_tick(NodeShared& node);
void observation_tick(NodeShared& node);
// "game_state" for every character whose session is free and has a game state; its view is kept as the
// character's latest.
void game_state_tick(NodeShared& node);

// Builds the character's view, keeps a copy as its latest and sends it as a "game_state" line. The caller
// holds the session's read lock.
void publish_view(NodeShared& node, const std::string& account_id, const std::string& char_id,
                  const korva_sf_core::gamestate::GameState& state, bool with_lookup);
// "overview" for every character whose session is free, with or without a game state.
void overview_tick(NodeShared& node);

}  // namespace korva_sf_lib::node
