// The server-start opening on a fresh game world: how far a character has come (guild, guild skills,
// album, open dungeons), which phase of the opening that puts it in, and what the phase still waits for.
// The progress and the phases read the state they are given and keep nothing. The album push keeps a file
// per character ("album-push/{key}.json") with a process-wide cache of it; the day's paid album fights and
// the start of the wait for a guild are remembered per character (server_start_memory.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/bot/guild/guild.h"
#include "core/base/clock.h"
#include "core/command/command.h"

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

// The album push: extra arena fights bought with mushrooms to fill the album during the opening. Its
// memory per character ("album-push/{key}.json": mushrooms spent so far and the album target last
// announced) is loaded once per process and kept in a process-wide cache; today's spend is counted in
// memory per local calendar day.
struct AlbumPush {
  std::uint32_t spent = 0;          // mushrooms spent on the push so far, across days
  std::uint32_t announced_pct = 0;  // the album target (percent) last announced; 0 when none
  friend bool operator==(const AlbumPush&, const AlbumPush&) = default;

  // 0/0 for a missing, unreadable or malformed file and without a configuration directory.
  static AlbumPush load(std::string_view character_key);
  // For a view: the push, or "<file> cannot be read now: <reason>" while its file cannot be read.
  static tl::expected<AlbumPush, std::string> load_for_view(std::string_view character_key);
  // Updates the cache and rewrites the file whole (errors ignored); a file that was there but did not
  // read is moved aside first, so what it held can still be recovered.
  static void store(std::string_view character_key, std::uint32_t spent, std::uint32_t announced_pct);
};

// The file's content: {"spent":N,"announced_pct":M} or [N,M]; none when it is not that (a duplicate or
// missing field, a number out of range, bad JSON).
std::optional<AlbumPush> decode_album_push(std::string_view text);
std::string encode_album_push(const AlbumPush& push);

// "album-push/{key}.json" in the data directory, every character of the key that is not an ASCII letter
// or digit replaced by '_'; none without a configuration directory.
std::optional<std::filesystem::path> album_push_path(std::string_view character_key);

// Whether one more mushroom may go on an extra arena fight for the album. Gives the "album reached"
// notice once per target value on the way.
bool album_push_allowed(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                        const std::string& character_key, const korva_sf_core::clock::Clock& clock);
// Counts one mushroom spent on the push (today's count and the stored total, both saturating).
void record_album_push_spend(const std::string& character_key, const korva_sf_core::clock::Clock& clock);
// Mushrooms spent on the push on today's local date.
std::uint32_t album_push_spent_today(std::string_view character_key,
                                     const korva_sf_core::clock::Clock& clock);

void reset_album_push_for_tests();  // forgets the cached files

// The guild step of the opening: the next guild command (GuildFound or GuildIncreaseSkill) or none. A
// character without a guild waits for an invitation as `ss_guild_mode` says; the wait is measured on the
// monotonic clock from the first step that found it without a guild (memory only). A skill with a listed
// mushroom price is left alone; on a server that charges a mushroom for every guild upgrade, that one
// passes the guild's own rule for paying mushrooms and the gate.
std::optional<guild::GuildOrder> guild_step(const korva_sf_core::gamestate::GameState& state,
                                            const config::BotConfig& settings,
                                            const std::string& character_key, std::string_view character_name,
                                            std::string_view server_url,
                                            const korva_sf_core::clock::Clock& clock);

// The name for a guild to found: the template (`guild_found_name`, else `ss_guild_name`) with "{world}"
// (the digits of the server's first host label, or the label itself) and "{name}" filled in; the default
// name when both templates are blank.
std::string render_guild_name(const config::BotConfig& settings, std::string_view default_name,
                              std::string_view server_url);

}  // namespace korva_sf_lib::bot::server_start
