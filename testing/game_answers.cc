#include "testing/game_answers.h"

namespace korva_testing {

std::string hall_of_fame_page(std::uint32_t players_total, const std::vector<HofRow>& rows) {
  std::string page;
  for (const HofRow& r : rows)
    page += std::to_string(r.rank) + "," + r.name + "," + r.guild + "," + std::to_string(r.level) + "," +
            std::to_string(r.honor) + "," + std::to_string(r.class_code) + ";";
  return "maxrank:" + std::to_string(players_total) + "&Ranklistplayer:" + page;
}

}  // namespace korva_testing
