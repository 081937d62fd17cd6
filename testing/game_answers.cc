/*
 * Builds answer texts in the game's format: "key:value" parts joined by "&", with number lists
 * separated by "/". The record builders start from a list of zeros and fill in the positions a
 * test controls, so the index of each value is what matters.
 */
#include "testing/game_answers.h"

namespace korva_testing {

std::string hall_of_fame_page(std::uint32_t players_total, const std::vector<HofRow>& rows) {
  std::string page;
  // A row of rank 1 without a guild reads "1,Hero,,10,500,1;". Names are not escaped, so they must
  // avoid commas, semicolons and "&".
  for (const HofRow& r : rows)
    page += std::to_string(r.rank) + "," + r.name + "," + r.guild + "," + std::to_string(r.level) + "," +
            std::to_string(r.honor) + "," + std::to_string(r.class_code) + ";";
  return "maxrank:" + std::to_string(players_total) + "&Ranklistplayer:" + page;
}

// Combat module answers.
namespace {
std::string joined(const std::vector<std::int64_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i)
    out += (i ? "/" : "") + std::to_string(values[i]);
  return out;
}
}  // namespace

std::string other_player_answer(std::uint32_t id, const std::string& name, std::uint32_t level,
                                std::uint32_t rank, std::uint32_t attribute) {
  std::vector<std::int64_t> save(70, 0);
  save[1] = id;
  save[3] = level;
  save[7] = rank;
  save[18] = 1;
  save[20] = 1;
  // Positions 30 to 34 hold the five base attributes, all given the same value.
  for (int i = 30; i < 35; ++i)
    save[i] = attribute;
  return "otherplayersavecharacter:" + joined(save) + "&otherplayername:" + name;
}

std::string arena_answer(std::uint32_t fights_for_xp, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  // For example, arena_answer(3, 7) gives "arena:0/3/7/0/0".
  return "arena:" + joined({0, fights_for_xp, a, b, c});
}

std::string fight_result_answer(bool won, std::int64_t silver, std::uint64_t xp, std::uint32_t mushrooms,
                                std::int64_t honour) {
  std::vector<std::int64_t> n(20, 0);
  n[0] = won ? 1 : 0;
  // Position 1 is left at zero.
  n[2] = silver;
  n[3] = static_cast<std::int64_t>(xp);
  n[4] = mushrooms;
  n[5] = honour;
  return "fightresult:" + joined(n);
}

}  // namespace korva_testing
