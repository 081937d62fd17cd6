/*
 * Joins the bot's achievement table with the list the game reports, then writes the result as
 * JSON. The join runs in both directions: table entries pick their reported state by index, and
 * reported indices without a table entry are listed separately.
 */
#include "app/views/achievements.h"

#include <nlohmann/json.hpp>

#include "app/bot/upkeep/rewards/achievements.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::views {

namespace ach = bot::achievements;

AchievementsView achievements_view(std::span<const korva_sf_core::gamestate::Achievement> reported,
                                   bool engine_enabled) {
  AchievementsView v;
  v.reported = reported.size();
  v.engine_enabled = engine_enabled;
  for (const ach::AchievementInfo& info : ach::achievement_infos()) {
    // The index is checked before it is used on the span. With 100 achievements reported, an entry
    // with idx 100 or more gets no row and is left out of the total.
    if (info.idx >= reported.size()) continue;
    const auto& game = reported[info.idx];
    v.rows.push_back(AchievementRow{info.idx, std::string(info.name), std::string(info.requirement),
                                    std::string(ach::driver_text(info.driver)),
                                    std::string(ach::pursuit_text(info.pursuit)), game.achieved,
                                    game.progress});
    if (game.achieved) ++v.earned;
  }
  // Counts the rows kept, not the table's size, so earned cannot exceed total.
  v.total = v.rows.size();
  const auto named = ach::achievement_table();
  // Counting upwards is what keeps the unnamed indices ascending.
  for (std::size_t i = 0; i < reported.size(); ++i)
    if (!named.contains(i)) v.unnamed.push_back(i);
  return v;
}

nlohmann::json AchievementsView::serialize_to_value(const AchievementsView& v) {
  // An explicit array makes an empty list come out as [] and not null.
  nlohmann::json rows = nlohmann::json::array();
  for (const AchievementRow& r : v.rows)
    rows.push_back(nlohmann::json{{"idx", r.idx},
                                  {"name", r.name},
                                  {"requirement", r.requirement},
                                  {"driver", r.driver},
                                  {"pursuit", r.pursuit},
                                  {"achieved", r.achieved},
                                  {"progress", r.progress}});
  return {{"earned", v.earned},
          {"total", v.total},
          {"reported", v.reported},
          {"unnamed", v.unnamed},
          {"engine_enabled", v.engine_enabled},
          {"rows", std::move(rows)}};
}

}  // namespace korva_sf_lib::views
