// The achievements page of the controller: the bot's table of the game's achievements joined with what
// the game reports for the character, with the part of the game that earns each and how the bot goes
// after it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <vector>

namespace korva_sf_core::gamestate {
struct Achievement;
}

namespace korva_sf_lib::views {

struct AchievementRow {
  std::uint64_t idx = 0;
  std::string name;
  std::string requirement;
  std::string driver;   // "Quest" .. "None"
  std::string pursuit;  // "passive", "nudge", "costly", "manual"
  bool achieved = false;
  std::int64_t progress = 0;
};

struct AchievementsView {
  std::uint64_t earned = 0;
  std::uint64_t total = 0;
  std::uint64_t reported = 0;
  std::vector<std::uint64_t> unnamed;  // reported indices the table has no row for, ascending
  bool engine_enabled = false;
  std::vector<AchievementRow> rows;  // table order, only indices the game reported

  // The answer object, members sorted.
  static nlohmann::json serialize_to_value(const AchievementsView& view);
};

// Reads only; cannot fail.
AchievementsView achievements_view(std::span<const korva_sf_core::gamestate::Achievement> reported,
                                   bool engine_enabled);

}  // namespace korva_sf_lib::views
