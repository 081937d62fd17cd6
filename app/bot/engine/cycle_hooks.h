// The per-cycle services of the bot loop, each called at its step: the decision-model refresh, the module
// habits, the records kept after a session update (event log, level memory, state dump, mushroom ledger)
// and the advertisement watch.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/bot/services/habits.h"
#include "app/records/store.h"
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
void record_habit(habits::Place& place, std::string_view server_url, std::string_view name,
                  std::string_view module, std::uint64_t commands_sent,
                  const korva_sf_core::clock::Clock& clock);
// What the records kept after an update take from the fresh state: copied under the session's write lock,
// written once it is let go, so that no file write holds the character's session.
struct UpdateRecords {
  bool taken = false;
  std::string character_key, server_url;
  std::set<std::string> events;
  std::uint32_t mushrooms = 0;
  std::optional<store::Snapshot> dump;
};
// Under the session's write lock after a successful update, between the statistics sample and the
// level-up and event notices: notes the level and takes what the records need.
UpdateRecords take_after_update(const korva_sf_core::gamestate::GameState& state,
                                std::string_view character_key, std::string_view server_url,
                                const korva_sf_core::clock::Clock& clock);
// After the lock is let go: the event log, the state dump and the mushroom ledger. Nothing when none was
// taken.
void write_after_update(const UpdateRecords& records, const config::BotConfig& settings,
                        const korva_sf_core::clock::Clock& clock);
// Both steps at once.
void after_update(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                  std::string_view server_url, const config::BotConfig& settings,
                  const korva_sf_core::clock::Clock& clock);
// What the advertisement watch reads of the game state, taken under the session's read lock.
struct AdSeen {
  std::uint32_t lucky_coins = 0;
  std::optional<std::int64_t> trust_counter;
};
AdSeen ad_seen(const korva_sf_core::gamestate::GameState& state);
// At the end of a cycle, after the session's lock is let go: watches lucky coins and the advertisement
// trust counter, writes what changed to "ad-observation.log" and queues a notice when the counter fell.
void advertisement_watch(const AdSeen& now, std::string_view account_label, std::string_view character_key,
                         const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::engine
