// The character owner registry (character id -> account id) and the battle sink that forwards a bot's
// recorded battles as a "battles" line under the owning account.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/node/outgoing.h"

namespace korva_sf_lib::battle_history {
struct BattleRecord;
}

namespace korva_sf_lib::node {

void register_character_owners(std::string_view account_id, const std::vector<std::string>& char_ids);
void forget_account_owners(std::string_view account_id);
std::optional<std::string> owner_of(std::string_view char_id);
void reset_owners_for_tests();

// The sink body: drops the batch when the node is stopping (no strong sender left) or the character has no
// owner, else enqueues "battles".
void battle_sink(const OutgoingChannel::WeakSender& queue, const std::string& char_id,
                 const std::vector<battle_history::BattleRecord>& records);

}  // namespace korva_sf_lib::node
