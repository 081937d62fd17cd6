// The log of the game's running events: one JSON line in "event-log.jsonl" in the data directory each time
// the set of running events of a server changes (characters of one server share what was last written).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::event_log {

std::optional<std::filesystem::path> log_path();
// {"at":"<RFC 3339, UTC>","events":[sorted names],"server":"<server URL>"} and a line feed.
std::string line(korva_sf_core::clock::UtcTime at, const std::set<std::string>& events,
                 std::string_view server);
// The names of the state's running events.
std::set<std::string> running_events(const korva_sf_core::gamestate::GameState& state);
// Writes the line (and logs it) when the events differ from those last written for the server.
void record(const std::set<std::string>& events, std::string_view server_url,
            const korva_sf_core::clock::Clock& clock);
void record(const korva_sf_core::gamestate::GameState& state, std::string_view server_url,
            const korva_sf_core::clock::Clock& clock);
void reset_for_tests();

}  // namespace korva_sf_lib::bot::event_log
