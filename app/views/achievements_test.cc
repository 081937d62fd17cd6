/*
 * Checks the join of table and report at several report lengths, the texts carried into the rows,
 * and the exact JSON written. A generated list with predictable values lets the expected counts be
 * worked out by hand.
 */
#include "app/views/achievements.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "app/bot/upkeep/rewards/achievements.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;

// `n` reported achievements; every third one earned, progress equal to the index.
std::vector<gs::Achievement> reported(std::size_t n) {
  // Progress equals the index, so a row joined to the wrong entry shows up as a wrong progress
  // value.
  std::vector<gs::Achievement> list(n);
  for (std::size_t i = 0; i < n; ++i)
    list[i] = gs::Achievement{i % 3 == 0, static_cast<std::int64_t>(i)};
  return list;
}

TEST(AchievementsView, RowsFollowWhatTheGameReports) {
  // The lengths are an empty report, one shorter than the table and one longer. For 150, rows
  // exist for indices 0 to 141, of which 0, 3, .., 141 are earned, giving 48; the earned index 144
  // has no row and is not counted.
  struct Case {
    std::size_t reported;
    std::uint64_t rows;
    std::uint64_t earned;
    std::vector<std::uint64_t> unnamed;
  } cases[] = {
      {0, 0, 0, {}},
      {100, 100, 34, {}},  // 0, 3, .., 99
      {150, 142, 48, {142, 143, 144, 145, 146, 147, 148, 149}},
  };
  for (const Case& c : cases) {
    const auto list = reported(c.reported);
    const AchievementsView v = achievements_view(list, false);
    EXPECT_EQ(v.reported, c.reported);
    EXPECT_EQ(v.total, c.rows) << c.reported;
    EXPECT_EQ(v.rows.size(), c.rows) << c.reported;
    EXPECT_EQ(v.earned, c.earned) << c.reported;
    EXPECT_EQ(v.unnamed, c.unnamed) << c.reported;
    for (const AchievementRow& r : v.rows) {
      // Must stop the test on failure, because the next lines index the list with r.idx.
      ASSERT_LT(r.idx, c.reported);
      EXPECT_EQ(r.achieved, list[r.idx].achieved);
      EXPECT_EQ(r.progress, list[r.idx].progress);
    }
  }
}

TEST(AchievementsView, RowsCarryTheTableTextsInTableOrder) {
  // 142 entries are enough for the whole table to get rows, so rows and infos can be compared
  // position by position.
  const auto list = reported(142);
  const AchievementsView v = achievements_view(list, true);
  EXPECT_TRUE(v.engine_enabled);
  const auto infos = bot::achievements::achievement_infos();
  // Stops here on a size mismatch, before the loop indexes both lists.
  ASSERT_EQ(v.rows.size(), infos.size());
  for (std::size_t i = 0; i < infos.size(); ++i)
    EXPECT_EQ(v.rows[i].idx, infos[i].idx);
  EXPECT_EQ(v.rows[0].name, "Globetrotter");
  EXPECT_EQ(v.rows[0].requirement, "Visit all locations in one day");
  EXPECT_EQ(v.rows[0].driver, "Quest");
  EXPECT_EQ(v.rows[0].pursuit, "nudge");
  EXPECT_EQ(v.rows[20].driver, "Wheel of Fortune");
  EXPECT_EQ(v.rows[20].pursuit, "costly");
  EXPECT_EQ(v.rows[9].driver, "None");
  EXPECT_EQ(v.rows[9].pursuit, "manual");
}

TEST(AchievementsView, WrittenWithSortedKeys) {
  // A negative progress must survive as a signed number.
  std::vector<gs::Achievement> list{{true, -5}};
  const nlohmann::json value = AchievementsView::serialize_to_value(achievements_view(list, false));
  EXPECT_EQ(value.dump(),
            R"({"earned":1,"engine_enabled":false,"reported":1,"rows":[{"achieved":true,"driver":"Quest",)"
            R"("idx":0,"name":"Globetrotter","progress":-5,"pursuit":"nudge",)"
            R"("requirement":"Visit all locations in one day"}],"total":1,"unnamed":[]})");
  EXPECT_EQ(AchievementsView::serialize_to_value(achievements_view({}, true)).dump(),
            R"({"earned":0,"engine_enabled":true,"reported":0,"rows":[],"total":0,"unnamed":[]})");
}

}  // namespace
}  // namespace korva_sf_lib::views
