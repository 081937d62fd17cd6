/*
 * Checks the JSON of the tavern: a default one as a whole, each tagged form of the current action,
 * and a filled one with a running expedition. `both` gives the text in write order (`dump`), the
 * tree (`value`) and the text with sorted keys (`view`). Whole-text checks on `dump` fix the key
 * order. The filled tavern is checked part by part on the tree, where the keys are sorted.
 */
#include "core/gamestate_json/tavern.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/gamestate/tavern.h"
#include "core/gamestate_json/out_testing.h"
#include "testing/fake_clock.h"

namespace korva_sf_core::gamestate_json {
namespace {

using namespace gamestate;
using korva_testing::FakeClock;
using testing::at_hour;
using testing::both;

// Pins the complete output of a default tavern, so a key that is added, moved or renamed fails
// here first.
TEST(GamestateJsonTavern, FreshTavern) {
  FakeClock clock;
  auto b = both(clock, Tavern{});
  // A default quest already has a location name, because the location is an enum and not an
  // optional value; only the item is null.
  const char* quest =
      R"({"base_length":0,"base_silver":0,"base_experience":0,"item":null,"location_id":"SprawlingJungle",)"
      R"("monster_id":0})";
  // There are three quest slots even when nothing has been loaded.
  std::string quests = std::string("[") + quest + "," + quest + "," + quest + "]";
  EXPECT_EQ(b.dump, R"({"quests":)" + quests +
                        R"(,"thirst_for_adventure_sec":0,"mushroom_skip_allowed":false,"beer_drunk":0,)"
                        R"("quicksand_glasses":0,"current_action":"Idle","guard_wage":0,"toilet":null,)"
                        R"("dice_game":{"remaining":0,"next_free":null,"current_dice":[],"reward":null},)"
                        R"("expeditions":{"start":null,"end":null,"available":[],"active":null},)"
                        R"("questing_preference":"PreferQuests","gamble_result":null,"beer_max":0})");
  // The streamed text, once parsed, must equal the tree, which shows that the two forms agree on
  // content.
  EXPECT_EQ(nlohmann::json::parse(b.dump), b.value);
}

TEST(GamestateJsonTavern, CurrentActions) {
  FakeClock clock;
  // The values are the kind, the hours, the quest index and the end time. The guard sets only the
  // hours and the quest only the index, so a writer that picked the wrong field would print 0.
  CurrentAction guard{CurrentAction::Kind::CityGuard, 3, 0, at_hour(14)};
  CurrentAction quest{CurrentAction::Kind::Quest, 0, 2, at_hour(15)};
  CurrentAction unknown{CurrentAction::Kind::Unknown, 0, 0, std::nullopt};
  CurrentAction expedition{CurrentAction::Kind::Expedition, 0, 0, std::nullopt};
  struct Case {
    CurrentAction action;
    const char* dump;
    // Null means that the sorted text is the same as the dump, as it is for a bare string or an
    // object with one key.
    const char* view;
  };
  const Case cases[] = {
      {guard, R"({"CityGuard":{"hours":3,"busy_until":"2025-03-07T14:00:00Z"}})",
       R"({"CityGuard":{"busy_until":"2025-03-07T14:00:00Z","hours":3}})"},
      {quest, R"({"Quest":{"quest_idx":2,"busy_until":"2025-03-07T15:00:00Z"}})",
       R"({"Quest":{"busy_until":"2025-03-07T15:00:00Z","quest_idx":2}})"},
      {unknown, R"({"Unknown":null})", nullptr},
      {expedition, R"("Expedition")", nullptr},
  };
  for (const Case& c : cases) {
    auto b = both(clock, c.action);
    EXPECT_EQ(b.dump, c.dump);
    // `hours` is written before `busy_until`, but sorts after it, so the guard and quest rows need
    // a text of their own.
    EXPECT_EQ(b.view, c.view ? c.view : c.dump);
  }
}

TEST(GamestateJsonTavern, RunningExpeditionDiceAndGamble) {
  FakeClock clock;
  Tavern t;
  // Four different numbers make a swap of two toilet fields visible.
  t.toilet = Toilet{1, 2, 3, 4};
  t.dice_game.current_dice = {DiceType::Hourglass, DiceType::ReRoll};
  t.dice_game.reward = DiceReward{DiceType::Arcane, 7};
  t.gamble_result = GambleResult{GambleResult::Kind::SilverChange, -500};
  // `location_1` and the thirst are left at their defaults and must still be written, as
  // "SprawlingJungle" and 0.
  AvailableExpedition offer;
  offer.target = ExpeditionThing::WinnerPodiumBounty;
  offer.location_2 = Location::RottenLands;
  offer.special = ExpeditionSpecial::DailyTask;
  t.expeditions.available = {offer};
  Expedition e;
  // Repeated items stay in the list, each in its own place. The JSON names follow the enumerators
  // letter by letter, including `BaloonBounty`.
  e.items = {ExpeditionThing::Balloons, ExpeditionThing::BaloonBounty, ExpeditionThing::Unknown,
             ExpeditionThing::Unknown};
  // Heroism can be negative, here as well as in the encounter below, and so can the boss id.
  e.heroism = -5;
  e.rewards = {Reward{RewardType::of(RewardType::Kind::Egg), 1}};
  e.boss = ExpeditionBoss{-1, 3};
  e.encounters = {Encounter{ExpeditionThing::RoyalFrog, -20}};
  // Only the start of the wait is set, so the two time fields can be told apart further down.
  e.busy_since = at_hour(1);
  t.expeditions.active = e;
  auto b = both(clock, t);
  const nlohmann::json& v = b.value;
  EXPECT_EQ(v["toilet"].dump(), R"({"aura":1,"mana_currently":2,"mana_total":3,"sacrifices_left":4})");
  EXPECT_EQ(v["dice_game"]["current_dice"].dump(), R"(["Hourglass","ReRoll"])");
  EXPECT_EQ(v["dice_game"]["reward"].dump(), R"({"amount":7,"win_typ":"Arcane"})");
  EXPECT_EQ(v["gamble_result"].dump(), R"({"SilverChange":-500})");
  EXPECT_EQ(v["expeditions"]["available"].dump(),
            R"([{"location_1":"SprawlingJungle","location_2":"RottenLands","special":"DailyTask",)"
            R"("target":"WinnerPodiumBounty","thirst_for_adventure_sec":0}])");
  const nlohmann::json& a = v["expeditions"]["active"];
  EXPECT_EQ(a["items"].dump(), R"(["Balloons","BaloonBounty","Unknown","Unknown"])");
  EXPECT_EQ(a["heroism"], -5);
  EXPECT_EQ(a["rewards"].dump(), R"([{"amount":1,"typ":"Egg"}])");
  EXPECT_EQ(a["boss"].dump(), R"({"id":-1,"items":3})");
  EXPECT_EQ(a["encounters"].dump(), R"([{"heroism":-20,"typ":"RoyalFrog"}])");
  // An unset time is null and not left out. Comparing with `nullptr` tests for JSON null.
  EXPECT_EQ(a["busy_until"], nullptr);
  EXPECT_EQ(a["busy_since"], "2025-03-07T01:00:00Z");
  // Repeats the comparison of the two forms on a filled tavern, where lists and nested objects
  // have content.
  EXPECT_EQ(nlohmann::json::parse(b.dump), v);
  EXPECT_EQ(both(clock, GambleResult{GambleResult::Kind::MushroomChange, 2}).dump, R"({"MushroomChange":2})");
  // An offer with no special goes through the optional and gives null; a value that is present
  // gives its plain name.
  EXPECT_EQ(both(clock, std::optional<ExpeditionSpecial>()).dump, "null");
  EXPECT_EQ(both(clock, ExpeditionSpecial::Egg).dump, R"("Egg")");
}

}  // namespace
}  // namespace korva_sf_core::gamestate_json
