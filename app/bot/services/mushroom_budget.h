// The mushroom spend gate and its ledger. Every activity asks may_spend before it spends mushrooms: a
// spend that would take the balance below the user's reserve is refused, and so is one that does not fit
// what is left of the user's daily or weekly limit. What was spent in the current period is counted once
// a cycle from the drop of the balance and kept per account in "mushroom-budget/<account>.json". Within
// a cycle the gate also counts what went out since: each spend it granted, noted when its command went
// through, and the drop of the balance since the last count; the cycle's count takes the larger of the
// two, so no mushroom counts twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
namespace command {
class Command;
}
}  // namespace korva_sf_core
namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::mushroom_budget {

struct Ledger {
  // A day (daily limit) or a Monday (weekly limit); none before the first cycle.
  std::optional<std::chrono::year_month_day> period_start;
  std::uint32_t spent = 0;  // saturating
  std::optional<std::uint32_t> last_balance;
  bool operator==(const Ledger&) const = default;
};

bool may_spend(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
               std::string_view character_key, std::uint32_t cost, const korva_sf_core::clock::Clock& clock);
// The spending limit alone (no reserve test).
bool within_budget(std::string_view character_key, std::uint32_t cost, const config::BotConfig& settings,
                   const korva_sf_core::clock::Clock& clock);
// The same, also counting the drop of the balance in `state` since the last cycle's count.
bool within_budget(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                   std::uint32_t cost, const config::BotConfig& settings,
                   const korva_sf_core::clock::Clock& clock);
// Counts a spend the gate granted once its command went through: the gate sees it at once, and the next
// record_cycle takes it into the ledger unless the balance drop already shows it.
void note_spent(std::string_view character_key, std::uint32_t cost, const config::BotConfig& settings,
                const korva_sf_core::clock::Clock& clock);
// A granted spend sent with `granted` noted whose cost was then measured from the balance: counts what
// it took beyond what was noted.
void note_measured(std::string_view character_key, std::uint32_t granted, std::uint32_t measured,
                   const config::BotConfig& settings, const korva_sf_core::clock::Clock& clock);
// Sends a command that spends `cost` mushrooms the gate granted: the session knows the send was granted
// (0 grants nothing), takes a charge up to `cost` as one that was asked for, and the spend is noted once
// the server took the command.
korva_sf_core::Result<korva_sf_core::gamestate::GameState*> send_granted(
    korva_sf_core::Session& session, const korva_sf_core::command::Command& command,
    std::string_view character_key, std::uint32_t cost, const config::BotConfig& settings,
    const korva_sf_core::clock::Clock& clock);
// The same send for a caller that measures what the command took from the balance and notes it itself;
// `cost` 0 grants a paying command the caller knows to be free.
korva_sf_core::Result<korva_sf_core::gamestate::GameState*> send_measured(
    korva_sf_core::Session& session, const korva_sf_core::command::Command& command, std::uint32_t cost);
// The account's ledger: cached, else read from its file once, else the empty ledger.
Ledger ledger(std::string_view character_key);
// Once a cycle: rolls the period, counts the spends noted since the last cycle or the drop of the
// balance, whichever is larger, stores the ledger and its file.
void record_cycle(std::string_view character_key, std::uint32_t balance, const config::BotConfig& settings,
                  const korva_sf_core::clock::Clock& clock);
std::optional<std::filesystem::path> ledger_path(std::string_view character_key);

// The file: {"period_start":"YYYY-MM-DD" or null,"spent":N,"last_balance":N or null}, or the three
// values as an array. None when the text is not that.
std::optional<Ledger> parse_ledger(std::string_view text);
std::string encode_ledger(const Ledger& ledger);

void reset_for_tests();

}  // namespace korva_sf_lib::bot::mushroom_budget
