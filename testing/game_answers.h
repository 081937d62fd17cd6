// Builders of game-server answer texts for the activity tests, so each test states only the values it
// cares about.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva_testing {

struct HofRow {
  std::uint32_t rank = 0;
  std::string name;
  std::string guild;  // "" = none
  std::uint32_t level = 1;
  std::uint32_t honor = 0;
  std::uint32_t class_code = 1;  // 1 Warrior ... 13 Bloodweaver
};

// One Hall-of-Fame page answer: the player count ("maxrank") and the page's rows ("Ranklistplayer").
std::string hall_of_fame_page(std::uint32_t players_total, const std::vector<HofRow>& rows);

}  // namespace korva_testing
