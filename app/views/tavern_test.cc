/*
 * Feeds small tavern states to tavern_view and checks the view it returns, with one test comparing
 * the complete JSON text at the end. The tests start from tavern_state() and change the fields
 * they are about, so its numbers are the base of the expected picks. Most work through a table,
 * with a fresh state for each row. Clocks come from test::clock_at, whose offset appears in the
 * printed times.
 */
#include "app/views/tavern.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/config/bot_config.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace korva_sf_lib::views {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
using korva_sf_core::clock::LocalTime;
using test::local;
using Kind = gs::CurrentAction::Kind;
using config::QuestPriority;

// The length is in seconds, as in the game state, while the view reports minutes. No item is set,
// so has_item is false unless a test adds one.
gs::Quest quest(std::uint32_t seconds, std::uint32_t silver, std::uint32_t xp,
                gs::Location where = gs::Location::SkullIsland) {
  gs::Quest q;
  q.base_length = seconds;
  q.base_silver = silver;
  q.base_experience = xp;
  q.location_id = where;
  return q;
}

// Ten minutes of thirst, idle; quests of 5, 10 and 20 minutes.
gs::GameState tavern_state() {
  gs::GameState s;
  s.tavern.thirst_for_adventure_sec = 600;
  // Per minute these quests give 100, 200 and 450 silver, and 200, 150 and 450 experience. The
  // third is the best by both measures but needs 20 minutes where there are 10, so Xp picks quest
  // 0 and Gold picks quest 1. Changing a number here shifts the expected picks below.
  s.tavern.quests = {quest(300, 500, 1000), quest(600, 2000, 1500), quest(1200, 9000, 9000)};
  return s;
}

TEST(TavernView, DoingTexts) {
  struct Case {
    gs::CurrentAction action;
    std::string doing;
    std::optional<std::string> busy_until;
  };
  // A local reading: 10:20 is printed as 10:20, and the clock only adds the offset behind it.
  const LocalTime at = local(2024, 3, 5, 10, 20);
  // The numbers after the kind are the shift's hours and the quest index. The last column is
  // filled for the city guard alone, although the quest rows and one Unknown row carry an end too.
  // Fractions of a second are printed when there are some, as ".500" shows.
  const Case cases[] = {
      {{Kind::Idle, 0, 0, std::nullopt}, "Idle", std::nullopt},
      {{Kind::CityGuard, 3, 0, at}, "CityGuard for 3h", "2024-03-05T10:20:00+01:00"},
      {{Kind::Quest, 0, 1, at},
       "Quest { quest_idx: 1, busy_until: 2024-03-05T10:20:00+01:00 }",
       std::nullopt},
      {{Kind::Quest, 0, 2, at + 500ms},
       "Quest { quest_idx: 2, busy_until: 2024-03-05T10:20:00.500+01:00 }",
       std::nullopt},
      {{Kind::Expedition, 0, 0, std::nullopt}, "Expedition", std::nullopt},
      {{Kind::Unknown, 0, 0, at}, "Unknown(Some(2024-03-05T10:20:00+01:00))", std::nullopt},
      {{Kind::Unknown, 0, 0, std::nullopt}, "Unknown(None)", std::nullopt},
  };
  // The offset of one hour is what puts +01:00 into the expected texts.
  auto clock = test::clock_at(korva_testing::utc_date(2024, 3, 5), 1h);
  for (const Case& c : cases) {
    gs::GameState s = tavern_state();
    s.tavern.current_action = c.action;
    const TavernView v = tavern_view(s, config::BotConfig::defaults(), *clock);
    EXPECT_EQ(v.doing, c.doing);
    EXPECT_EQ(v.busy_until, c.busy_until) << c.doing;
  }
}

TEST(TavernView, QuestChoiceAndReason) {
  const std::string kNoThirst =
      "there is no thirst left \xE2\x80\x94 beer or a refill is what moves this, not time";
  const std::string kBest = "it is the best of the ones there is thirst for, by the chosen priority";
  struct Case {
    const char* what;
    // std::function lets lambdas of different types share one array. Each gets the state and the
    // settings by reference and changes just what its row needs.
    std::function<void(gs::GameState&, config::BotConfig&)> change;
    std::optional<std::uint64_t> would_take;
    std::string reason;
  };
  // Pick and reason are checked together because they are independent: with questing off or on a
  // shift, quest 0 is still named while the reason tells why it will not start.
  const Case cases[] = {
      {"xp: best per minute among affordable", [](auto&, auto& c) { c.quest_priority = QuestPriority::Xp; },
       0, kBest},
      {"gold", [](auto&, auto& c) { c.quest_priority = QuestPriority::Gold; }, 1, kBest},
      {"xp tie: the later quest",
       [](gs::GameState& s, config::BotConfig& c) {
         c.quest_priority = QuestPriority::Xp;
         s.tavern.quests[1] = quest(600, 0, 2000);  // 200 per minute, as quest 0
       },
       1, kBest},
      {"smart names none", [](auto&, auto& c) { c.quest_priority = QuestPriority::Smart; }, std::nullopt,
       "this priority is the module's own arithmetic, so the page does not guess at which one it picks \xE2\x80\x94 it would be naming a quest the bot may not take"},
      {"time names none", [](auto&, auto& c) { c.quest_priority = QuestPriority::Time; }, std::nullopt,
       "this priority is the module's own arithmetic, so the page does not guess at which one it picks \xE2\x80\x94 it would be naming a quest the bot may not take"},
      {"questing off still names",
       [](auto&, auto& c) {
         c.quest_priority = QuestPriority::Xp;
         c.auto_quest = false;
       },
       0, "questing is switched off"},
      {"on a shift",
       [](gs::GameState& s, config::BotConfig& c) {
         c.quest_priority = QuestPriority::Xp;
         // The shift changes the reason only; neither its hours nor its end have a part in the
         // choice.
         s.tavern.current_action = {Kind::CityGuard, 2, 0, local(2025, 1, 1, 12)};
       },
       0, "the character is on a shift, and a shift has to finish before a quest starts"},
      {"59 s quest is chosen with no thirst",
       [](gs::GameState& s, config::BotConfig& c) {
         c.quest_priority = QuestPriority::Xp;
         s.tavern.thirst_for_adventure_sec = 0;
         // 59 seconds are 0 minutes, and 0 minutes of thirst cover them. The quest's rates are 0,
         // yet it is picked because the quests of 5 and 10 minutes are out of reach.
         s.tavern.quests[2] = quest(59, 10, 10);
       },
       2, kNoThirst},
      {"59 s of thirst, idle",
       [](gs::GameState& s, config::BotConfig& c) {
         c.quest_priority = QuestPriority::Gold;
         // 59 seconds of thirst round down to 0 minutes, so no quest is affordable. The text about
         // missing thirst wins because it is checked before the one about the price of the quests.
         s.tavern.thirst_for_adventure_sec = 59;
       },
       std::nullopt, kNoThirst},
      {"nothing affordable",
       [](gs::GameState& s, config::BotConfig& c) {
         c.quest_priority = QuestPriority::Xp;
         // 240 seconds are 4 minutes, one short of the shortest quest. That is enough thirst to
         // get past the first text and reach the one about every quest costing too much.
         s.tavern.thirst_for_adventure_sec = 240;
       },
       std::nullopt, "every quest on offer costs more thirst than is left"},
  };
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  for (const Case& c : cases) {
    // State and settings are rebuilt for each row, so a change cannot leak into the next. The rows
    // that expect kBest rely on questing being on by default.
    gs::GameState s = tavern_state();
    config::BotConfig settings = config::BotConfig::defaults();
    c.change(s, settings);
    const TavernView v = tavern_view(s, settings, *clock);
    // The label goes into the message, since the values alone do not tell which row failed.
    EXPECT_EQ(v.would_take, c.would_take) << c.what;
    EXPECT_EQ(v.would_take_reason, c.reason) << c.what;
  }
}

TEST(TavernView, ShortQuestRow) {
  gs::GameState s = tavern_state();
  s.tavern.thirst_for_adventure_sec = 0;
  // Rounds down to 0 minutes, where a rate would mean dividing 100 by 0; the row keeps 0 for both
  // rates.
  s.tavern.quests[0] = quest(59, 100, 100);
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  const TavernView v = tavern_view(s, config::BotConfig::defaults(), *clock);
  EXPECT_EQ(v.quests[0].minutes, 0u);
  EXPECT_EQ(v.quests[0].silver_per_minute, 0u);
  EXPECT_EQ(v.quests[0].experience_per_minute, 0u);
  // With no thirst at all, 0 minutes are still covered, while the 10 minutes of quest 1 are not.
  EXPECT_TRUE(v.quests[0].affordable);
  EXPECT_FALSE(v.quests[1].affordable);
}

TEST(TavernView, ToiletReadiness) {
  // The rows with a total of 0 are the ones a plain mana >= total would get wrong, as both 0 and 5
  // reach it. More mana than the total still counts as ready.
  struct Case {
    std::uint32_t mana, total;
    bool ready;
  } cases[] = {{0, 0, false}, {5, 0, false}, {99, 100, false}, {100, 100, true}, {120, 100, true}};
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1));
  for (const Case& c : cases) {
    gs::GameState s = tavern_state();
    s.tavern.toilet = gs::Toilet{1, c.mana, c.total, 2};
    const TavernView v = tavern_view(s, config::BotConfig::defaults(), *clock);
    // The assert stops the test before an empty optional is read in the next line.
    ASSERT_TRUE(v.toilet);
    EXPECT_EQ(v.toilet->ready, c.ready) << c.mana << "/" << c.total;
  }
  // No toilet in the state gives no row at all, which is different from a toilet with a total of
  // 0.
  EXPECT_FALSE(tavern_view(tavern_state(), config::BotConfig::defaults(), *clock).toilet);
}

TEST(TavernView, GoldenText) {
  gs::GameState s = tavern_state();
  // 6000 seconds are 100 minutes, so all three quests are affordable, and by Gold the third one
  // wins with 450 silver per minute.
  s.tavern.thirst_for_adventure_sec = 6000;
  s.tavern.beer_drunk = 3;
  s.tavern.beer_max = 11;
  s.tavern.quicksand_glasses = 42;
  s.tavern.mushroom_skip_allowed = true;
  s.tavern.guard_wage = 1234567;
  // The shift fills both doing and busy_until. It also decides the reason, while would_take still
  // names quest 2.
  s.tavern.current_action = {Kind::CityGuard, 4, 0, local(2025, 1, 1, 16, 30)};
  s.tavern.questing_preference = gs::ExpeditionSetting::PreferExpeditions;
  s.tavern.quests[0].location_id = gs::Location::PlainsOfOzKorr;
  s.tavern.quests[2].item = gs::Item{};
  s.tavern.toilet = gs::Toilet{7, 30, 100, 1};
  config::BotConfig c = config::BotConfig::defaults();
  c.quest_priority = QuestPriority::Gold;
  // Differs from the 4 hours of the running shift, so that mixing up the setting and the action
  // would show in the text.
  c.cityguard_hours = 6;
  c.auto_dice_game = false;
  // No offset is given, which is why the end of the shift is printed with +00:00.
  auto clock = test::clock_at(korva_testing::utc_date(2025, 1, 1, 12));
  // The whole text is compared, so a new field in the view has to be added here as well, at its
  // place in the sorted keys.
  EXPECT_EQ(
      korva_sf_core::json::to_text(TavernView::serialize_to_value(tavern_view(s, c, *clock))),
      R"({"beer_drunk":3,"beer_max":11,"busy_until":"2025-01-01T16:30:00+00:00","doing":"CityGuard for 4h",)"
      R"("guard_wage":1234567,"mushroom_skip_allowed":true,"questing_preference":"PreferExpeditions","quests":[)"
      R"({"affordable":true,"experience":1000,"experience_per_minute":200,"has_item":false,"location":"PlainsOfOzKorr","minutes":5,"silver":500,"silver_per_minute":100},)"
      R"({"affordable":true,"experience":1500,"experience_per_minute":150,"has_item":false,"location":"SkullIsland","minutes":10,"silver":2000,"silver_per_minute":200},)"
      R"({"affordable":true,"experience":9000,"experience_per_minute":450,"has_item":true,"location":"SkullIsland","minutes":20,"silver":9000,"silver_per_minute":450}],)"
      R"("quicksand_glasses":42,"settings":{"auto_city_guard":true,"auto_dice_game":false,"auto_quest":true,)"
      R"("auto_toilet":true,"city_guard_hours":6,"quest_priority":"Gold"},"thirst_minutes":100,)"
      R"("toilet":{"aura":7,"mana":30,"mana_total":100,"ready":false,"sacrifices_left":1},)"
      R"("would_take":2,"would_take_reason":"the character is on a shift, and a shift has to finish before a quest starts"})");
}

}  // namespace
}  // namespace korva_sf_lib::views
