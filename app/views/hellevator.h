// The Hellevator page of the controller: the event's state for one character and what the Hellevator
// activity does next (climb, save key cards, buy a treat, sign up for the guild raid or wait), by the
// same choosing rules the activity uses. Reads only, except that the character's battle history is put
// into the battle cache when it is not there yet.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
struct HellevatorTreat;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::views {

struct HellevatorTreatOffer {
  std::uint64_t position = 0;
  std::string kind;
  std::uint32_t price = 0;
  std::uint32_t duration = 0;
  std::uint32_t effect_strength = 0;
  std::uint64_t value_per_card_x100 = 0;
  bool affordable = false;
  bool would_buy = false;

  nlohmann::json serialize_to_value() const;
};

struct HellevatorMonsterRow {
  std::int64_t id = 0;
  std::uint32_t level = 0;
  std::string element;
};

struct HellevatorFloorRow {
  std::uint64_t position = 0;
  std::uint32_t point_reward = 0;
  std::uint64_t silver_reward = 0;
  std::vector<std::string> assigned;
  bool is_me = false;
  bool would_join = false;
};

struct HellevatorFightRow {
  bool won = false;
  std::string at;  // UTC, "+00:00"
};

struct HellevatorView {
  bool live = false;
  std::string status;
  std::optional<std::string> ends;
  std::uint32_t floor = 0;
  std::uint32_t best_floor = 0;
  std::uint32_t points = 0;
  std::uint32_t key_cards = 0;
  std::optional<std::string> next_card;
  std::optional<std::string> next_reset;
  std::optional<HellevatorTreatOffer> current_treat;
  std::vector<HellevatorTreatOffer> shop;
  std::optional<HellevatorMonsterRow> monster;
  std::uint32_t earned_today = 0;
  std::uint32_t earned_yesterday = 0;
  std::uint32_t guild_points_today = 0;
  std::uint32_t guild_rank = 0;
  std::vector<HellevatorFloorRow> raid_floors;
  bool raid_signup_open = false;
  bool raid_signed_up = false;
  std::optional<std::string> raid_starts;
  bool raid_refused = false;
  bool daily_reward_today = false;
  bool daily_reward_yesterday = false;
  std::vector<HellevatorFightRow> recent_fights;
  std::uint32_t fights_won = 0;
  bool automating = false;
  bool guild_raid_enabled = false;
  std::uint32_t min_keycards = 0;
  std::uint32_t keep_keycards = 0;
  std::uint32_t usable_keycards = 0;
  bool saving_for_treat = false;
  std::string next_action;

  nlohmann::json serialize_to_value() const;
};

// Most recent Hellevator fights shown.
inline constexpr std::size_t kHellevatorRecentFights = 12;

// `character_key` is the server URL and the character name joined by '|'. Fails with "<file> cannot be read
// now: <reason>" while the battle history its recent fights come from cannot be read.
tl::expected<HellevatorView, std::string> hellevator_view(
    const korva_sf_core::gamestate::GameState& state, const config::BotConfig& settings,
    std::string_view character_key, std::string_view server_url, std::string_view name,
    const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

}  // namespace korva_sf_lib::views
