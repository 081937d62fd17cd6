// The controller's arena page: the arena state of the game, four arena settings and the combat activity's
// latest target choice; and the gear order of a scouted player's rows.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::config {
struct BotConfig;
}
namespace korva_sf_lib::bot::combat {
struct CombatDecision;
}

namespace korva_sf_lib::views::scouting {

inline constexpr std::uint8_t kDailyXpFights = 10;

struct ArenaSettingsRow {
  bool auto_arena = false;
  std::string arena_target;
  std::uint32_t min_win_chance = 0;
  bool stop_on_cityguard = false;
};

struct ArenaView {
  std::array<std::uint32_t, 3> enemy_ids{};
  std::optional<std::string> next_free_fight;
  bool free_fight_ready = true;
  std::uint8_t fights_for_xp = 0;
  std::uint8_t xp_fights_left = 0;
  nlohmann::json decision;  // null without a recorded decision
  ArenaSettingsRow settings;

  static nlohmann::json serialize_to_value(const ArenaView& view);
};

// The answer of the combat decision query: null, or the decision's object.
nlohmann::json serialize_decision(const std::optional<bot::combat::CombatDecision>& decision);

// Reading the decision stamps the account's arena preview as watched.
ArenaView arena_view(const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
                     std::string_view character_key,
                     const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

struct GearRow {
  std::string slot;
  std::uint16_t model_id = 0;
  std::uint8_t color = 0;
  std::optional<std::string> class_;
  bool is_epic = false;
  bool is_legendary = false;
  std::uint32_t armor = 0;
  std::uint32_t min_damage = 0;
  std::uint32_t max_damage = 0;
  std::vector<std::pair<std::string, std::uint32_t>> attributes;
  std::optional<std::pair<std::string, std::uint32_t>> rune;
  std::optional<std::string> enchantment;
  std::optional<std::pair<std::string, std::uint32_t>> gem;
  std::uint8_t upgrades = 0;
};

// By slot name in byte order; rows of one slot keep their order.
void sort_gear_rows(std::vector<GearRow>& rows);

struct PlayerScout {
  static nlohmann::json write_optional_pair(const std::optional<std::pair<std::string, std::uint32_t>>& pair);
  static nlohmann::json write_gear(const std::vector<GearRow>& rows);
  // Per attribute in order, its name and the two values given for it.
  static nlohmann::json write_attributes(
      const std::array<std::pair<std::uint32_t, std::uint32_t>, 5>& values);
  static nlohmann::json write_fighter(korva_sf_core::gamestate::Class class_, std::uint16_t level,
                                      std::uint32_t attributes, std::uint32_t armor, std::uint64_t health,
                                      std::uint32_t min_damage, std::uint32_t max_damage);
};

}  // namespace korva_sf_lib::views::scouting

namespace korva_sf_lib::views {

// One arena opponent as the game state knows him.
struct PlayerSummary {
  std::uint32_t id = 0;
  std::string name;
  std::uint16_t level = 0;
  std::string class_;
  std::string race;
  std::uint32_t honor = 0;
  std::uint32_t rank = 0;
  std::optional<std::string> guild;
  nlohmann::json portrait;

  static nlohmann::json serialize_list_to_value(const std::vector<PlayerSummary>& rows);
};

// A row per id the game state's lookup holds, in the order given; unknown ids are left out.
std::vector<PlayerSummary> arena_opponents(const korva_sf_core::gamestate::GameState& state,
                                           const std::vector<std::uint32_t>& ids);

}  // namespace korva_sf_lib::views
