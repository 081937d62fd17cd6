// The guild page of the controller: the character's guild with its skills, planned fights, the guild
// hydra (whether the bot would fight it now, and why not, by the same rule the Guild module follows),
// the portal and the guild settings.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views {

// The guild id the game gives a raid in place of another guild's.
inline constexpr std::uint32_t kRaidGuildId = 1000000;

struct GuildFightPlan {
  std::uint32_t other_guild_id = 0;
  std::string at;
  bool is_raid = false;

  nlohmann::json serialize_field_to_value() const;
};

struct GuildHydraView {
  std::uint16_t remaining_fights = 0;
  std::uint64_t current_life = 0;
  std::optional<std::string> next_battle;
  std::optional<std::string> last_battle;
  bool ready = false;
  bool would_fight = false;
  std::optional<std::string> would_fight_reason;

  nlohmann::json serialize_field_to_value() const;
};

struct GuildPortalView {
  std::uint8_t damage_bonus = 0;
  std::uint8_t defeated_count = 0;
  std::uint8_t life_percentage = 0;
  bool alive = false;

  nlohmann::json serialize_field_to_value() const;
};

struct GuildSettingsView {
  bool auto_guild = false;
  bool portal = false;
  bool hydra = false;
  bool raid = false;
  bool attack = false;
  bool defense = false;
  bool hydra_rush_before_midnight = false;

  nlohmann::json serialize_field_to_value() const;
};

struct GuildView {
  std::string name;
  std::uint32_t rank = 0;
  std::uint32_t honor = 0;
  std::uint64_t member_count = 0;
  std::optional<std::string> joined;
  std::uint16_t own_treasure_skill = 0;
  std::uint16_t total_treasure_skill = 0;
  std::uint16_t own_instructor_skill = 0;
  std::uint16_t total_instructor_skill = 0;
  std::uint16_t finished_raids = 0;
  std::uint16_t pet_level = 0;
  std::uint16_t pet_max_level = 0;
  std::optional<GuildFightPlan> attacking;
  std::optional<GuildFightPlan> defending;
  std::optional<std::string> next_attack_possible;
  GuildHydraView hydra;
  GuildPortalView portal;
  GuildSettingsView settings;

  // The answer object (members sorted), or null outside a guild.
  static nlohmann::json serialize_to_value(const std::optional<GuildView>& view);
};

// None when the character is in no guild. Reads the clock's local time once, for `ready` and for the
// hydra rule alike. Reads only; cannot fail.
std::optional<GuildView> guild_view(const korva_sf_core::gamestate::GameState& state,
                                    const config::BotConfig& settings,
                                    const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views
