// The per-cycle services of the bot loop, each called at its step: the decision-model refresh, the module
// habits, the records kept after a session update (event log, level memory, state dump, mushroom ledger)
// and the advertisement watch.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::engine {

void refresh_models_when_due(const korva_sf_core::clock::Clock& clock);
// After a module run: how many game commands it sent.
void record_habit(std::string_view server_url, std::string_view name, std::string_view module,
                  std::uint64_t commands_sent);
// Under the session's write lock after a successful update, between the statistics sample and the
// level-up and event notices.
void after_update(const korva_sf_core::gamestate::GameState& state, std::string_view account_key,
                  std::string_view server_url, const config::BotConfig& settings,
                  const korva_sf_core::clock::Clock& clock);
// At the end of a cycle, under the session's read lock: watches lucky coins and the advertisement trust
// counter, writes what changed to "ad-observation.log" and queues a notice when the counter fell.
void advertisement_watch(const korva_sf_core::gamestate::GameState& state, std::string_view account_label,
                         std::string_view account_key, const korva_sf_core::clock::Clock& clock);

void reset_services_for_tests();

}  // namespace korva_sf_lib::bot::engine
