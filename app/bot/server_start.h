// The server-start opening on a fresh game world: how far a character has come (guild, guild skills,
// album, open dungeons), which phase of the opening that puts it in, and what the phase still waits for.
// Everything here reads the state it is given and keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::server_start {

struct ServerStartProgress {
  std::uint32_t guild_members = 0;    // the guild's member count; 0 outside a guild
  std::uint32_t scrapbook_items = 0;  // album items; 0 without an album
  std::uint32_t unlocked = 0;         // light and shadow dungeons that are open and not finished
  std::uint16_t instructor = 0;       // own Instructor level; 0 outside a guild
  std::uint16_t treasure = 0;         // own Treasure level; 0 outside a guild
  bool in_guild = false;
  bool has_scrapbook = false;
  friend bool operator==(const ServerStartProgress&, const ServerStartProgress&) = default;
};

// The phases in the order the opening goes through them; Free puts no limit on the bot.
enum class ServerStartPhase : std::uint8_t {
  Preparation = 0,
  Arena = 1,
  Scrapbook = 2,
  Dungeons = 3,
  Free = 4
};

ServerStartProgress progress(const korva_sf_core::gamestate::GameState& state);

// Enough guild members (or no member target), and both guild skills at their targets.
bool guild_targets_met(const ServerStartProgress& progress, const config::BotConfig& settings);

ServerStartPhase current_phase(const ServerStartProgress& progress, const config::BotConfig& settings);

// What the phase with this number (0 to 4) still waits for; none when nothing holds it.
std::optional<std::string> phase_blocker_text(const ServerStartProgress& progress,
                                              const config::BotConfig& settings, std::uint8_t phase);

}  // namespace korva_sf_lib::bot::server_start
