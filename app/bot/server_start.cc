/*
 * Reduces a game state to the few numbers the opening depends on, then derives the current phase
 * and a line about what a phase waits for. Only the first step reads the game state; the others
 * need just its result and the settings. Goals are checked in a fixed order, so the earliest unmet
 * one decides.
 */
#include "app/bot/server_start.h"

#include <fmt/format.h>

#include "app/config/bot_config.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::server_start {

namespace gs = korva_sf_core::gamestate;

namespace {

// Counts only entries of kind Open, so dungeons in any other state don't hold the Dungeons phase.
template <class Map>
std::uint32_t count_open(const Map& progress) {
  std::uint32_t n = 0;
  for (const auto& [dungeon, p] : progress)
    if (p.kind == gs::DungeonProgress::Kind::Open) ++n;
  return n;
}

}  // namespace

ServerStartProgress progress(const gs::GameState& state) {
  ServerStartProgress p;
  // Outside a guild the fields keep their zeros, so a skill target above 0 can't be met there.
  if (state.guild) {
    p.in_guild = true;
    p.guild_members = state.guild->member_count;
    p.instructor = state.guild->own_instructor_skill;
    p.treasure = state.guild->own_treasure_skill;
  }
  if (state.character.scrapbook) {
    p.has_scrapbook = true;
    p.scrapbook_items = static_cast<std::uint32_t>(state.character.scrapbook->items.size());
  }
  p.unlocked = count_open(state.dungeons.light) + count_open(state.dungeons.shadow);
  return p;
}

bool guild_targets_met(const ServerStartProgress& p, const config::BotConfig& s) {
  // A minimum of 0 switches off the membership check only. With an Instructor target of 5 and no
  // guild, the result is still false because 0 is below 5.
  const bool members_ok =
      s.ss_guild_min_members == 0 || (p.in_guild && p.guild_members >= s.ss_guild_min_members);
  return members_ok && p.instructor >= s.ss_instructor_target && p.treasure >= s.ss_treasure_target;
}

ServerStartPhase current_phase(const ServerStartProgress& p, const config::BotConfig& s) {
  // The phase is worked out afresh on each call, so it can go back: losing guild members below the
  // minimum returns a character to Preparation.
  if (!guild_targets_met(p, s)) return ServerStartPhase::Preparation;
  if (!p.has_scrapbook) return ServerStartPhase::Arena;
  if (p.scrapbook_items < s.ss_scrapbook_target_items) return ServerStartPhase::Scrapbook;
  if (p.unlocked != 0) return ServerStartPhase::Dungeons;
  return ServerStartPhase::Free;
}

std::optional<std::string> phase_blocker_text(const ServerStartProgress& p, const config::BotConfig& s,
                                              std::uint8_t phase) {
  switch (phase) {
    case 0:
      if (s.ss_guild_min_members != 0 && !p.in_guild) return "Looking for a guild";
      if (s.ss_guild_min_members != 0 && p.guild_members < s.ss_guild_min_members)
        return fmt::format("Waiting for guild members ({} of {})", p.guild_members, s.ss_guild_min_members);
      if (p.instructor < s.ss_instructor_target)
        return fmt::format("Raising the Instructor ({} of {})", p.instructor, s.ss_instructor_target);
      if (p.treasure < s.ss_treasure_target)
        return fmt::format("Raising the Treasure ({} of {})", p.treasure, s.ss_treasure_target);
      // Reached exactly when guild_targets_met would be true, so both must change together.
      return std::nullopt;
    case 1:
      return "Fighting the arena until the album can be bought";
    case 2:
      return fmt::format("Filling the album ({} of {})", p.scrapbook_items, s.ss_scrapbook_target_items);
    case 3:
      return fmt::format("{} dungeons still open", p.unlocked);
    default:
      return std::nullopt;
  }
}

}  // namespace korva_sf_lib::bot::server_start
