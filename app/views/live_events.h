// Which of the three timed events (World Boss, Hellevator, Legendary Dungeon) are live for a character
// now, with the start and end times of the two that have them: the controller's live events answer.
// It keeps the World Boss module's namespace, whose not-running memo it reads.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::bot::world_boss {

// Event codes, in the answer's order.
inline constexpr std::uint8_t kEventWorldBoss = 0;
inline constexpr std::uint8_t kEventHellevator = 1;
inline constexpr std::uint8_t kEventLegendaryDungeon = 2;

struct LiveEvents {
  std::vector<std::uint8_t> live;  // event codes, ascending
  std::optional<std::string> hellevator_start;
  std::optional<std::string> hellevator_end;
  std::optional<std::string> legendary_start;
  std::optional<std::string> legendary_end;

  // The answer object, members sorted; codes as "world_boss", "hellevator", "legendary_dungeon".
  nlohmann::json serialize_to_value() const;
};

// World Boss: world boss data is present and the server has not said within the last hour that no event
// runs. Hellevator and Legendary Dungeon: by their own start and end, compared as instants. Reads only.
bool event_is_live(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                   std::uint8_t event,
                   const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

LiveEvents event_window_for_view(
    const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
    const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());

}  // namespace korva_sf_lib::bot::world_boss
