// The module table and the cycle order: default order, whiteboard chains, the user's list, the debug
// label and the event priority.
#include "app/bot/engine/modules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::engine {
namespace {

using config::BotModule;
using Ids = std::vector<std::uint8_t>;

TEST(ModuleTableTest, NamesAndGroupsComeFromTheOneTable) {
  EXPECT_EQ(display_name(15), "Combat");
  EXPECT_EQ(variant_name(15), "Arena");
  EXPECT_EQ(display_name(21), "City Guard");
  EXPECT_EQ(variant_name(21), "CityGuard");
  EXPECT_EQ(group_of(19), 2);
  EXPECT_EQ(group_of(28), 7);
  const auto order = default_module_order();
  EXPECT_EQ(order.size(), 29u);
  EXPECT_EQ(order, (Ids{0,  1,  2,  3,  14, 13, 20, 19, 10, 5,  4,  6,  7,  8, 9,
                        11, 12, 15, 16, 17, 25, 18, 21, 22, 23, 24, 26, 27, 28}));
  auto table = default_module_table();
  // Goes through the whole table, so a row whose run function is empty fails here rather than when
  // a cycle reaches that module.
  for (const auto& run : *table)
    EXPECT_TRUE(static_cast<bool>(run));
}

// The position in the expected list is the module id: "arena" stands at index 15. The first two
// entries are empty because ids 0 and 1 have no settings of their own.
TEST(ModuleTableTest, SettingsPrefixes) {
  std::vector<std::string_view> prefixes;
  for (std::uint8_t id = 0; id < 29; ++id)
    prefixes.push_back(settings_prefix(id));
  EXPECT_EQ(prefixes,
            (std::vector<std::string_view>{
                "",          "",           "ad_",        "reward",    "sell_",       "blacksmith", "wash",
                "fortress",  "underworld", "mount",      "toilet",    "pet",         "potion",     "skill",
                "enchant",   "arena",      "scrapbook",  "dungeon",   "guild",       "tavern",     "quest",
                "cityguard", "dice",       "hellevator", "legendary", "class_world", "world_boss", "task",
                "idle"}));
}

TEST(ModuleOrderTest, WhiteboardChainsUserListsAndTheirLabel) {
  using M = BotModule;
  // `want` is the exact order expected from module_order, and `label` is the text order_listing
  // puts before the colon for that same order.
  struct Case {
    bool whiteboard;
    std::vector<config::ModulePair> links;
    std::vector<BotModule> priorities;
    Ids want;
    std::string_view label;
  } cases[] = {
      {true, {{M::Quest, M::Tavern}, {M::Tavern, M::Arena}}, {}, {20, 19, 15}, "(built-in)"},
      {true, {{M::Arena, M::Arena}}, {}, {15}, "(built-in)"},
      // A closed loop starts at whichever of its modules comes first in the default order.
      {true, {{M::Tavern, M::Quest}, {M::Quest, M::Tavern}}, {}, {20, 19}, "(built-in)"},
      {true, {}, {M::Dungeon, M::Dungeon}, {17, 17}, "(yours)"},
      // The label looks at the user's list alone, also when the chain or the default order is used.
      {false, {{M::Quest, M::Tavern}}, {M::Dungeon}, default_module_order(), "(yours)"},
      {true, {{M::Quest, M::Tavern}}, {M::Dungeon}, {20, 19}, "(yours)"},
  };
  for (const auto& c : cases) {
    // Starting from the defaults for each case keeps one case's links or priorities from reaching
    // the next.
    config::BotConfig s = config::BotConfig::defaults();
    s.whiteboard_enabled = c.whiteboard;
    s.whiteboard_links = c.links;
    s.module_priorities = c.priorities;
    const Ids got = module_order(s);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(order_listing(s, got).starts_with(std::string(c.label) + ": ")) << order_listing(s, got);
  }
  // The loop above compares only the start of the listing; this checks one listing in full,
  // including the separator and the variant names.
  config::BotConfig s = config::BotConfig::defaults();
  s.whiteboard_enabled = true;
  s.whiteboard_links = {{M::Quest, M::Tavern}};
  EXPECT_EQ(order_listing(s, module_order(s)), "(built-in): Quest -> Tavern");
}

// Goes from no state at all, through a state without an event, to events with various starts and
// ends, and then checks the reordering on its own.
TEST(ModuleOrderTest, ARunningEventPutsTheEventModulesFirst) {
  namespace gs = korva_sf_core::gamestate;
  // A fixed moment, so the results do not depend on when the test runs.
  const auto now = korva_sf_core::clock::LocalTime(std::chrono::hours(24 * 20000));
  gs::GameState state;
  EXPECT_FALSE(event_prioritised(nullptr, 30, now));
  EXPECT_FALSE(event_prioritised(&state, 30, now));
  // A fresh status has neither start nor end, and such an event counts as running.
  state.event_status = gs::EventStatus{};
  EXPECT_TRUE(event_prioritised(&state, 30, now));  // no end
  // Ten minutes remain: too few for a threshold of 30, enough for one of 5.
  state.event_status->end = now + std::chrono::minutes(10);
  EXPECT_FALSE(event_prioritised(&state, 30, now));
  EXPECT_TRUE(event_prioritised(&state, 5, now));

  // An event runs from its start to its end: one announced ahead or one the state still shows after its
  // end puts nothing first.
  using std::chrono::hours;
  // The cases all use a threshold of 30 minutes, and those with an end in the future leave hours
  // to spare, so the result turns on whether the event is running at `now`.
  struct Case {
    const char* name;
    std::optional<korva_sf_core::clock::LocalTime> start, end;
    bool want;
  } cases[] = {
      {"running", now - hours(1), now + hours(5), true},
      {"running, no end", now - hours(1), std::nullopt, true},
      {"ended an hour ago", now - hours(6), now - hours(1), false},
      {"starts in an hour", now + hours(1), now + hours(6), false},
      {"starts in an hour, no end", now + hours(1), std::nullopt, false},
      {"starts now", now, now + hours(6), true},
  };
  for (const auto& c : cases) {
    // Both ends are overwritten in each case, which also clears the end set by the checks above.
    state.event_status->start = c.start;
    state.event_status->end = c.end;
    EXPECT_EQ(event_prioritised(&state, 30, now), c.want) << c.name;
  }

  // Combat (15) moves from its usual place between 12 and 16 to the front, and the other modules
  // keep their relative order.
  EXPECT_EQ(with_event_modules_first(default_module_order()),
            (Ids{23, 24, 26, 15, 0,  1,  2,  3,  14, 13, 20, 19, 10, 5, 4,
                 6,  7,  8,  9,  11, 12, 16, 17, 25, 18, 21, 22, 27, 28}));
  // None of the event modules is in this list, yet all four are added, and the repeated 20 is
  // kept.
  EXPECT_EQ(with_event_modules_first({20, 19, 20}), (Ids{23, 24, 26, 15, 20, 19, 20}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::engine
