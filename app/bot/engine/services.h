// The per-cycle services of the bot loop that are not kept yet: each is called at its step and does
// nothing until its store is written (decision models, module habits, event log, level memory, state
// dump, mushroom ledger, advertisement watch).
#pragma once

#include <cstdint>
#include <string_view>

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::engine {

void refresh_models_when_due();
// After a module run: how many game commands it sent.
void record_habit(std::string_view server_url, std::string_view name, std::string_view module,
                  std::uint64_t commands_sent);
// Under the session's write lock after a successful update.
void after_update(const korva_sf_core::gamestate::GameState& state, std::string_view account_key);
// At the end of a cycle, under the session's read lock.
void advertisement_watch(const korva_sf_core::gamestate::GameState& state, std::string_view account_label);

}  // namespace korva_sf_lib::bot::engine
