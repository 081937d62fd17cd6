// The quest choice as plain functions over three offered quests.
#include "app/bot/upkeep/tavern/quest_choice.h"

#include <gtest/gtest.h>

#include "app/config/bot_config.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::quest {
namespace {

namespace gs = korva_sf_core::gamestate;
using config::QuestPriority;

gs::Quest quest(std::uint32_t length, std::uint32_t xp, std::uint32_t silver, int location = 1) {
  gs::Quest q;
  q.base_length = length;
  q.base_experience = xp;
  q.base_silver = silver;
  q.location_id = static_cast<gs::Location>(location);
  return q;
}

gs::Item item(std::uint32_t price) {
  gs::Item i;
  i.typ = gs::ItemType::of(gs::ItemType::Kind::Hat);
  i.price = price;
  return i;
}

gs::Quest with_item(gs::Quest q, gs::Item i) {
  q.item = std::move(i);
  return q;
}

// Starts from the defaults, so the smart primary and secondary and the item pricing come from
// there.
config::BotConfig priority(QuestPriority p) {
  auto s = config::BotConfig::defaults();
  s.quest_priority = p;
  return s;
}

// Chains filter and choice as a caller does, but passes no thirst, so no quest is dropped for its
// length here.
std::size_t choose(const Quests& quests, const config::BotConfig& s, bool bag_full = false,
                   std::optional<std::set<std::uint8_t>> wanted = std::nullopt) {
  const GoldContext ctx{bag_full, s};
  return choose_quest(candidate_positions(quests, s), quests, ctx, s, wanted);
}

TEST(QuestChoice, RankingTable) {
  struct Case {
    const char* name;
    Quests quests;
    QuestPriority priority;
    std::size_t want;
  };
  // Traced per second, the xp row gives 100/100, 60/50 and 150/200, that is 1.0, 1.2 and 0.75, so
  // position 1 wins. The gold row gives 10/100, 10/50 and 100/200, that is 0.1, 0.2 and 0.5, so
  // position 2 wins. The Smart row relies on the default pair of xp and gold.
  const std::vector<Case> cases = {
      {"equal value and length: the later position",
       {quest(100, 50, 50), quest(100, 50, 50), quest(100, 50, 50)},
       QuestPriority::Xp,
       2},
      {"xp per second", {quest(100, 100, 0), quest(50, 60, 0), quest(200, 150, 0)}, QuestPriority::Xp, 1},
      {"gold per second",
       {quest(100, 100, 10), quest(50, 60, 10), quest(200, 150, 100)},
       QuestPriority::Gold,
       2},
      {"time: the shortest",
       {quest(300, 900, 900), quest(100, 1, 1), quest(200, 500, 500)},
       QuestPriority::Time,
       1},
      {"mushrooms ranks as xp",
       {quest(100, 100, 0), quest(50, 60, 0), quest(200, 150, 0)},
       QuestPriority::Mushrooms,
       1},
      // Equal xp per second: Time as the secondary prefers the shorter quest.
      {"mushrooms falls back to time",
       {quest(100, 100, 0), quest(50, 50, 900), quest(200, 200, 0)},
       QuestPriority::Mushrooms,
       1},
      // Smart: xp first, then gold.
      {"smart: gold breaks an xp tie",
       {quest(100, 100, 10), quest(100, 100, 30), quest(100, 100, 20)},
       QuestPriority::Smart,
       1},
      // Length 0 and 1 count as one second, so 10 xp beats 15 xp over two seconds.
      {"lengths 0 and 1 are one second",
       {quest(0, 10, 0), quest(2, 15, 0), quest(1, 9, 0)},
       QuestPriority::Xp,
       0},
      // Equal values per second: the shorter base length wins, 0 against 1.
      {"length 1 against length 0",
       {quest(1, 10, 0), quest(0, 10, 0), quest(2, 19, 0)},
       QuestPriority::Xp,
       1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose(c.quests, priority(c.priority)), c.want) << c.name;
}

TEST(QuestChoice, ItemQuestsAreSkippedOnlyWhileThereIsAnotherChoice) {
  auto s = priority(QuestPriority::Xp);
  s.skip_item_quests = true;
  // The item quests have far more xp, so position 1 with its 10 xp can win only because the others
  // are dropped.
  Quests some = {with_item(quest(100, 900, 0), item(1)), quest(100, 10, 0),
                 with_item(quest(100, 800, 0), item(1))};
  EXPECT_EQ(candidate_positions(some, s), (std::vector<std::size_t>{1}));
  EXPECT_EQ(choose(some, s), 1u);
  // Nothing without an item is left, so the filter gives way and 900 xp at position 0 wins.
  Quests all = {with_item(quest(100, 900, 0), item(1)), with_item(quest(100, 10, 0), item(1)),
                with_item(quest(100, 800, 0), item(1))};
  EXPECT_EQ(candidate_positions(all, s), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(choose(all, s), 0u);
  s.skip_item_quests = false;
  EXPECT_EQ(candidate_positions(some, s), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(QuestChoice, GoldValueCountsTheItemOnlyWithRoomInTheBag) {
  auto s = config::BotConfig::defaults();
  s.quest_fruit_gold_value = 7;
  gs::Item gem_hat = item(100);
  // The 40 is the gem's value: silver 10, price 100 and gem 40 add up to the 150 expected below.
  gem_hat.gem_slot = gs::GemSlot{gs::Gem{gs::GemType::Luck, 40}};
  gs::Item fruit = item(5);
  fruit.typ = gs::ItemType::of(gs::ItemType::Kind::PetItem);
  fruit.typ.pet_item.kind = gs::PetItemType::Kind::Fruit;
  // An egg shares the fruit's item kind and price, so 15 against 22 shows that the 7 goes to fruit
  // alone.
  gs::Item egg = fruit;
  egg.typ.pet_item.kind = gs::PetItemType::Kind::Egg;
  gs::Item empty_socket = item(3);
  // A slot without a gem: `filled` must be tested before its value is read, and just the price of
  // 3 is added.
  empty_socket.gem_slot = gs::GemSlot{};

  const GoldContext room{false, s}, full{true, s};
  EXPECT_EQ(quest_gold_value(room, quest(1, 0, 10)), 10u);
  EXPECT_EQ(quest_gold_value(room, with_item(quest(1, 0, 10), gem_hat)), 150u);
  EXPECT_EQ(quest_gold_value(full, with_item(quest(1, 0, 10), gem_hat)), 10u);
  EXPECT_EQ(quest_gold_value(room, with_item(quest(1, 0, 10), fruit)), 22u);
  EXPECT_EQ(quest_gold_value(full, with_item(quest(1, 0, 10), fruit)), 10u);
  EXPECT_EQ(quest_gold_value(room, with_item(quest(1, 0, 10), egg)), 15u);
  EXPECT_EQ(quest_gold_value(room, with_item(quest(1, 0, 10), empty_socket)), 13u);
  // The price of 100 already passes the 32-bit limit and the gem's 40 comes after it, so the sum
  // has to stay at the maximum instead of wrapping to a small value.
  EXPECT_EQ(quest_gold_value(room, with_item(quest(1, 0, 0xFFFFFFF0u), gem_hat)), 0xFFFFFFFFu);

  auto off = s;
  off.calc_gold_with_items = false;
  off.calc_gem_with_items = false;
  off.quest_fruit_gold_value = 0;
  EXPECT_EQ(quest_gold_value({false, off}, with_item(quest(1, 0, 10), gem_hat)), 10u);
  EXPECT_EQ(quest_gold_value({false, off}, with_item(quest(1, 0, 10), fruit)), 10u);

  // A full bag turns the choice under Gold: the item no longer counts.
  auto gold = priority(QuestPriority::Gold);
  // With room the item lifts position 0 to 1010 silver over 100 s; with a full bag it falls back
  // to 10, below the 50 at position 1.
  Quests quests = {with_item(quest(100, 0, 10), item(1000)), quest(100, 0, 50), quest(100, 0, 20)};
  EXPECT_EQ(choose(quests, gold, false), 0u);
  EXPECT_EQ(choose(quests, gold, true), 1u);
}

TEST(QuestChoice, GlobetrotterPrefersAnUnvisitedLocationWorthAtLeast95Percent) {
  const auto xp = priority(QuestPriority::Xp);
  const std::set<std::uint8_t> wanted = {5, 6};
  struct Case {
    const char* name;
    Quests quests;
    std::size_t want;
  };
  // A length of 1 makes the value equal to the xp, so with a best of 100 the bar is 95. Where 96
  // and 98 both pass, the higher one is taken and not the first one found.
  const std::vector<Case> cases = {
      {"exactly 95 %", {quest(1, 100, 0, 1), quest(1, 95, 0, 5), quest(1, 10, 0, 2)}, 1},
      {"just below 95 %", {quest(1, 100, 0, 1), quest(1, 94, 0, 5), quest(1, 10, 0, 2)}, 0},
      {"the best is already unvisited", {quest(1, 100, 0, 6), quest(1, 96, 0, 5), quest(1, 10, 0, 2)}, 0},
      {"the better of two qualifying", {quest(1, 100, 0, 1), quest(1, 96, 0, 5), quest(1, 98, 0, 6)}, 2},
      {"equal qualifying: the later", {quest(1, 100, 0, 1), quest(1, 97, 0, 6), quest(1, 97, 0, 5)}, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose(c.quests, xp, false, wanted), c.want) << c.name;

  // Time values are never above 0, so the rule never changes the choice.
  Quests timed = {quest(100, 0, 0, 1), quest(101, 0, 0, 5), quest(300, 0, 0, 2)};
  // The best value is -100, where the location rule stops early; the quest at location 5 stays
  // behind although its 101 s are within 5 % of 100 s.
  EXPECT_EQ(choose(timed, priority(QuestPriority::Time), false, wanted), 0u);
}

TEST(QuestChoice, TheWantedLocationsAreTheUnvisitedOnesWhileGlobetrotterIsOpen) {
  gs::GameState state;
  auto s = config::BotConfig::defaults();
  EXPECT_FALSE(wanted_locations(state, s, {}));  // the engine is off by default
  s.achievement_engine_enabled = true;
  // A set with all 21 differs from no value: the first makes each location count as wanted, the
  // second switches the preference off.
  auto all = wanted_locations(state, s, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 21u);
  EXPECT_EQ(*all->begin(), 1);
  EXPECT_EQ(*all->rbegin(), 21);
  auto some = wanted_locations(state, s, {1, 21});
  ASSERT_TRUE(some);
  EXPECT_EQ(some->size(), 19u);
  EXPECT_FALSE(some->contains(1));
  // Only the first achievement is looked at, so its flag alone turns the set off here and on again
  // below.
  state.achievements.push_back({true, 21});
  EXPECT_FALSE(wanted_locations(state, s, {}));
  state.achievements.front().achieved = false;
  EXPECT_TRUE(wanted_locations(state, s, {}));
  s.achievement_globetrotter = false;
  EXPECT_FALSE(wanted_locations(state, s, {}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::quest
