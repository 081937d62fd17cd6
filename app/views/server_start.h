// The server-start page of the controller: where the character stands in the opening plan of a fresh
// game world, what the current phase waits for, each phase's progress, the album push with mushrooms
// and the activities the phase holds back. Phase, blocker texts and the held-back modules come from the
// rules the bot itself follows.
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
}
namespace korva_sf_lib::config {
struct BotConfig;
}
namespace korva_sf_lib::bot::server_start {
enum class ServerStartPhase : std::uint8_t;
}

namespace korva_sf_lib::views {

// "Preparation", "Arena", "Scrapbook", "Dungeons", "Expansion".
std::string_view phase_label(bot::server_start::ServerStartPhase phase);

struct ServerStartPhaseRow {
  std::string key;  // the label in lower case
  std::string label;
  std::string state;  // "done", "current" or "ahead"
  std::optional<std::uint64_t> percent;
  std::optional<std::string> detail;
};

struct ServerStartView {
  bool enabled = false;
  std::string phase;
  std::string phase_label;
  std::optional<std::string> blocking;
  std::vector<ServerStartPhaseRow> phases;
  bool in_guild = false;
  std::uint32_t guild_members = 0;
  std::uint32_t guild_min_members = 0;
  std::uint16_t instructor = 0;
  std::uint16_t instructor_target = 0;
  std::uint16_t treasure = 0;
  std::uint16_t treasure_target = 0;
  bool has_scrapbook = false;
  std::uint32_t scrapbook_items = 0;
  std::uint32_t scrapbook_target = 0;
  std::uint64_t scrapbook_percent_x100 = 0;
  std::uint32_t scrapbook_total = 0;
  std::uint32_t dungeons_open = 0;
  std::uint32_t mushroom_fights_today = 0;
  std::uint32_t mushroom_fights_max = 0;
  bool mushroom_fights_on = false;
  std::uint32_t push_target_pct = 0;
  std::uint32_t push_spent = 0;
  std::uint32_t push_budget = 0;
  std::vector<std::string> held_back;  // settings prefixes, in the default cycle order

  nlohmann::json serialize_to_value() const;
};

// Computed whether or not the opening is switched on. Reads the album push's memory for the character
// key (loading its file once per process); fails with "<file> cannot be read now: <reason>" while that file
// cannot be read.
tl::expected<ServerStartView, std::string> server_start_view(const korva_sf_core::gamestate::GameState& state,
                                                             const config::BotConfig& settings,
                                                             std::string_view character_key,
                                                             const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::views
