// The body of one character's bot: cycles of session upkeep, schedule and active hours, the module order
// with its gates, the modules' runs with their back-offs, and the wait, until the stop token is
// requested; then the session report. The pure rules of a cycle are exposed for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bot/engine/contract.h"
#include "app/bot/services/backoff.h"
#include "app/bot/upkeep/server_start.h"

namespace korva_sf_lib::bot::engine {

// Runs until `ctx.stop` is requested. A module's exception is caught at its call; anything else that
// throws leaves to the supervisor.
void bot_loop(const BotContext& ctx, const BotEnv& env);

// The record a start or config message carries, with its simple active hours turned into windows.
std::shared_ptr<config::BotConfig> carry_active_hours(std::shared_ptr<config::BotConfig> config);

// The character's name as its session logs in with it (the account's user name, or the single-sign-on
// character's name): with the server URL it makes the character key.
std::string session_name(const korva_sf_core::Session& session);

// Weekday 0 = Monday; minute of the day.
bool in_schedule(const std::vector<config::ScheduleWindow>& windows, unsigned weekday, unsigned minute);
bool in_active_hours(const std::vector<config::ActiveWindow>& windows, unsigned weekday, unsigned minute);

// Whether a failed update means the session was lost (the text lower-cased).
bool is_lost_session(std::string_view error_text);
// Waits after the n-th lost session in a row (2, 4, 8, ... 60 s) and the n-th failed update (10 ... 60 s).
std::chrono::seconds relogin_wait(std::uint32_t losses);
std::chrono::seconds failure_wait(std::uint32_t failures);

// The back-off rules of module errors (app/bot/services/backoff.h), by the names the loop has for them.
using bot::error_backoff;
using bot::grown_backoff;

// Each module's last failure text and how often in a row it came.
class FailureStreaks {
 public:
  // Counts a failure; gives how many failures right before it had the same text.
  std::uint32_t note(std::uint8_t module, const std::string& text);
  // A success or another kind of outcome ends the streak.
  void clear(std::uint8_t module) { last_.erase(module); }

 private:
  std::map<std::uint8_t, std::pair<std::string, std::uint32_t>> last_;
};

// Whether a module error says the character's level is too low for it.
bool asks_for_higher_level(std::string_view error_text);

bool phase_allows(server_start::ServerStartPhase phase, std::uint8_t module, bool album_allows_quests);
std::string_view phase_name(server_start::ServerStartPhase phase);
// With the speedrun on (the gate is on while `level` is below the target, or always without stop-at-target).
bool speedrun_gate_on(const config::BotConfig& settings, std::uint16_t level);
bool speedrun_allows(const config::BotConfig& settings, std::uint8_t module);

// The pause after a module and the wait after a cycle, spread by the nanosecond part of the wall clock.
std::chrono::milliseconds humanize_delay(std::uint32_t lo_ms, std::uint32_t hi_ms, std::uint64_t nanos);
std::chrono::milliseconds poll_wait(const config::BotConfig& settings, std::uint64_t nanos);

// Which module errors are new (a full report) and which repeat one that was reported as new less than its
// back-off ago. Holds about 2000 pairs: past that, pairs an hour old go, then any one.
class ErrorRepeats {
 public:
  bool is_new(const std::string& module, const std::string& text, korva_sf_core::clock::Instant now,
              std::chrono::seconds backoff);
  std::size_t size() const { return seen_.size(); }

 private:
  std::map<std::pair<std::string, std::string>, korva_sf_core::clock::Instant> seen_;
};

// Appends one line to "crashes.log" for an exception a bot caught.
void note_crash(const korva_sf_core::clock::Clock& clock, std::string_view where, std::string_view what);

}  // namespace korva_sf_lib::bot::engine
