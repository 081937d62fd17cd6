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

// Combat module answers.
// A looked-up player ("otherplayersavecharacter" and "otherplayername") with every attribute's base value
// `attribute`.
std::string other_player_answer(std::uint32_t id, const std::string& name, std::uint32_t level,
                                std::uint32_t rank, std::uint32_t attribute);
// The arena record: no next free fight, today's XP fights and the three offered opponents' ids.
std::string arena_answer(std::uint32_t fights_for_xp, std::uint32_t a, std::uint32_t b = 0,
                         std::uint32_t c = 0);
// The answer to a fight: won or lost, silver, experience, mushrooms and the honour change.
std::string fight_result_answer(bool won, std::int64_t silver, std::uint64_t xp, std::uint32_t mushrooms,
                                std::int64_t honour);

}  // namespace korva_testing
