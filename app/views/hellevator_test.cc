/*
 * Checks the view against a fixed moment in a running event. The fixture builds a character who is
 * climbing, and the tests change a few fields, build the view again and compare single fields,
 * JSON or the wording of the plan. Marks, memos and cached battles live outside the fixture, so
 * they are cleared before and after each test. Tests that loop over cases call SetUp themselves to
 * return to the same baseline.
 */
#include "app/views/hellevator.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/config/bot_config.h"
#include "app/records/battle_history.h"
#include "app/records/keyed_table.h"
#include "app/records/store_fault_test_util.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::views {
namespace {

using namespace std::chrono_literals;
namespace gs = korva_sf_core::gamestate;
using test::local;

constexpr std::string_view kHellevatorUrl = "https://s1.example";
constexpr std::string_view kName = "Hero";
// Marks and memos must be stored under the same key that is handed to the view, or it would not
// find them.
const std::string kHellevatorKey = std::string(kHellevatorUrl) + "|" + std::string(kName);

// The arguments follow the order price, duration, effect: treat(4, 3, 2) costs 4 key cards and has
// a duration of 3 and a strength of 2.
gs::HellevatorTreat treat(std::uint32_t price, std::uint32_t duration, std::uint32_t effect) {
  return gs::HellevatorTreat{false, gs::HellevatorTreatType::BeerBiscuit, price, duration, effect};
}

// Holds a state in which no reason for idling applies. SetUp restores state and settings but not
// the clock, so a test that moves the time keeps it moved until its end.
class HellevatorViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needed here too, and not just in TearDown, because tests call SetUp again between cases.
    reset();
    s = gs::GameState{};
    settings = config::BotConfig::defaults();
    // Now is 12:00 UTC, 14:00 local; the event runs all day, the character climbs floor 5.
    s.character.level = 25;
    // Without a guild each plan would read "The Hellevator needs a guild".
    s.guild.emplace().name = "Guild";
    s.hellevator.start = local(2025, 6, 1, 0);
    s.hellevator.end = local(2025, 6, 2, 0);
    gs::HellevatorActive& a = s.hellevator.active.emplace();
    a.current_floor = 5;
    a.key_cards = 10;
    // Now is 14:00 local, so a window from 10:00 to 20:00 leaves the signup open in the baseline.
    a.guild_raid_signup_start = local(2025, 6, 1, 10);
    a.guild_raid_start = local(2025, 6, 1, 20);
    settings.auto_hellevator = true;
  }
  void TearDown() override { reset(); }
  static void reset() {
    bot::module::forget_all_memories_for_tests();
    battle_history::reset_for_tests();
  }
  // Valid only while the active part exists; a test that resets it must not call this until SetUp
  // has run again.
  gs::HellevatorActive& active() { return *s.hellevator.active; }
  HellevatorView view() {
    auto v = hellevator_view(s, settings, kHellevatorKey, kHellevatorUrl, kName, *clock);
    // The error text is evaluated only when the check fails, which matters because a successful
    // result has no error to read. The check does not stop the test, so the next line hands back
    // an empty view instead of dereferencing a failed one.
    EXPECT_TRUE(v) << v.error();
    return v ? std::move(*v) : HellevatorView{};
  }

  gs::GameState s;
  config::BotConfig settings = config::BotConfig::defaults();
  // The server runs two hours ahead of UTC, so mixing up UTC and local time would show in the
  // expected texts.
  std::unique_ptr<korva_testing::FakeClock> clock =
      test::clock_at(korva_testing::utc_date(2025, 6, 1, 12), 2h);
};

TEST_F(HellevatorViewTest, NotClimbingFillsOnlyTheSettingsAndThePlan) {
  active().current_floor = 0;  // entered nothing yet: "not_entered"
  const nlohmann::json j = view().serialize_to_value();
  EXPECT_EQ(j["status"], "not_entered");
  EXPECT_EQ(j["next_action"], "Joining the event");
  EXPECT_TRUE(j["live"]);
  // Midnight in server time, written with its offset rather than converted to UTC.
  EXPECT_EQ(j["ends"], "2025-06-02T00:00:00+02:00");
  // key_cards is 0 here although the state holds 10: the short form returns before it copies
  // anything from the active part.
  for (const char* key : {"floor", "best_floor", "points", "key_cards", "usable_keycards", "fights_won"})
    EXPECT_EQ(j[key], 0) << key;
  for (const char* key : {"shop", "raid_floors", "recent_fights"})
    EXPECT_TRUE(j[key].empty()) << key;
  for (const char* key : {"current_treat", "monster", "next_card", "raid_starts"})
    EXPECT_TRUE(j[key].is_null()) << key;
  // The window is open at this hour, but the short form does not look at it.
  EXPECT_FALSE(j["raid_signup_open"]);
}

// The reasons for doing nothing, in both forms.
TEST_F(HellevatorViewTest, IdleReasonsInOrder) {
  struct Case {
    const char* what;
    std::function<void(gs::GameState&, config::BotConfig&)> change;
    const char* action;
  };
  // Each case breaks one condition and leaves the others in order, so the wording shows which
  // check answered.
  const Case cases[] = {
      {"automation off", [](gs::GameState&, config::BotConfig& c) { c.auto_hellevator = false; },
       "Automation is off"},
      {"off the whiteboard chain",
       [](gs::GameState&, config::BotConfig& c) {
         c.whiteboard_enabled = true;
         // The chain links two other modules, so the Hellevator is missing from the resulting
         // order while its own switch stays on.
         c.whiteboard_links = {{config::BotModule::Quest, config::BotModule::Tavern}};
       },
       "Not on the whiteboard chain, so the cycle never reaches it"},
      {"level 9", [](gs::GameState& g, config::BotConfig&) { g.character.level = 9; },
       "The Hellevator opens at level 10"},
      {"no guild", [](gs::GameState& g, config::BotConfig&) { g.guild.reset(); },
       "The Hellevator needs a guild"},
  };
  for (const Case& c : cases) {
    // Floor 0 takes the early return and floor 5 the full path; both must give the same reason.
    for (std::uint32_t floor : {0u, 5u}) {
      // Undoes the previous case, otherwise the broken conditions would pile up and the first one
      // would answer for all.
      SetUp();
      active().current_floor = floor;
      c.change(s, settings);
      EXPECT_EQ(view().next_action, c.action) << c.what << " on floor " << floor;
    }
  }
  // Outside the event window nothing is climbed.
  SetUp();
  s.hellevator.active.reset();
  // The end is 13:00 local, an hour before now.
  s.hellevator.end = local(2025, 6, 1, 13);
  const auto v = view();
  EXPECT_EQ(v.status, "not_available");
  EXPECT_EQ(v.next_action, "Waiting for the event");
}

TEST_F(HellevatorViewTest, KeyCardPlans) {
  struct Case {
    const char* what;
    std::uint32_t cards, keep, min;
    std::uint32_t usable;
    const char* action;
  };
  // The second row shows why a minimum of 0 is not enough to fight: 0 usable cards meet it, yet
  // there is no card above the reserve. As that reserve is 0, the plan is waiting and not holding.
  // In the last two rows 5 - 2 = 3 usable cards miss a minimum of 4 and meet one of 3.
  const Case cases[] = {
      {"all cards kept", 10, 10, 0, 0, "Holding the reserve"},
      {"nothing kept, no cards", 0, 0, 0, 0, "Waiting for the next key card"},
      {"fewer than the minimum", 5, 2, 4, 3, "Waiting for the next key card"},
      {"enough to fight", 5, 2, 3, 3, "Fighting the next floor"},
  };
  for (const Case& c : cases) {
    SetUp();
    // With this setting on and no treat in force, a character able to fight would get the "until a
    // fight is lost" wording instead.
    settings.hellevator_treats_after_loss = false;
    active().key_cards = c.cards;
    settings.hellevator_keep_keycards = c.keep;
    settings.hellevator_min_keycards = c.min;
    const auto v = view();
    EXPECT_EQ(v.usable_keycards, c.usable) << c.what;
    EXPECT_EQ(v.next_action, c.action) << c.what;
    for (const auto& o : v.shop)
      EXPECT_FALSE(o.affordable) << c.what;  // the shop sells nothing
  }
  // With the treats after a loss, the climb goes on until a fight is lost.
  SetUp();
  settings.hellevator_treats_after_loss = true;
  EXPECT_EQ(view().next_action, "Climbing on key cards until a fight is lost");
}

TEST_F(HellevatorViewTest, TreatChoiceAndTreatInForce) {
  // One offer within reach, one without a price and one dearer than the 10 cards held.
  active().shop_items = {treat(4, 3, 2), treat(0, 9, 9), treat(20, 10, 10)};
  // A duration of 3 is just above the limit of 2, so nothing may be chosen yet.
  active().current_treat = treat(2, 3, 1);
  auto v = view();
  ASSERT_EQ(v.shop.size(), 3u);
  for (const auto& o : v.shop)
    EXPECT_FALSE(o.would_buy);
  EXPECT_TRUE(v.shop[0].affordable);
  EXPECT_FALSE(v.shop[1].affordable);  // price 0
  EXPECT_FALSE(v.shop[2].affordable);  // more than the usable cards
  // 3 x 2 x 100 / 4 = 150.
  EXPECT_EQ(v.shop[0].value_per_card_x100, 150u);
  EXPECT_EQ(v.shop[1].value_per_card_x100, 0u);
  ASSERT_TRUE(v.current_treat);
  // The treat in force is reported as affordable with a value of 0, because the view does not
  // compute a value per card for it.
  EXPECT_EQ(v.current_treat->serialize_to_value(), (nlohmann::json{{"position", 0},
                                                                   {"kind", "BeerBiscuit"},
                                                                   {"price", 2},
                                                                   {"duration", 3},
                                                                   {"effect_strength", 1},
                                                                   {"value_per_card_x100", 0},
                                                                   {"affordable", true},
                                                                   {"would_buy", false}}));
  EXPECT_NE(v.next_action, "Buying a treat");

  // At exactly 2 the choice opens again, and the only affordable offer is taken.
  active().current_treat->duration = 2;
  v = view();
  EXPECT_TRUE(v.shop[0].would_buy);
  EXPECT_FALSE(v.shop[2].would_buy);
  EXPECT_EQ(v.next_action, "Buying a treat");

  // The value per card does not wrap for the largest numbers.
  active().shop_items[2] = treat(1, UINT32_MAX, UINT32_MAX);
  // The product of two 32-bit maxima times 100 needs more than 64 bits, so the result must stop at
  // the largest value.
  EXPECT_EQ(view().shop[2].value_per_card_x100, UINT64_MAX);
}

TEST_F(HellevatorViewTest, RaidFloors) {
  settings.hellevator_guild_raid = true;
  active().guild_raid_floors.resize(2);
  active().guild_raid_floors[0].today_assigned = {"a", "b"};
  active().guild_raid_floors[1].today_assigned = {"c"};
  // The second floor has fewer members assigned and a higher point reward than the first.
  active().guild_raid_floors[1].point_reward = 7;
  auto v = view();
  EXPECT_TRUE(v.raid_signup_open);
  EXPECT_FALSE(v.raid_signed_up);
  EXPECT_TRUE(v.raid_floors[1].would_join);
  EXPECT_FALSE(v.raid_refused);
  EXPECT_EQ(v.next_action, "Signing up for the guild raid");
  EXPECT_EQ(v.raid_starts, "2025-06-01T20:00:00+02:00");

  {
    SCOPED_TRACE("no raid time in the answer: the reader's epoch is written as null");
    // Kept so that the signup window can be put back for the checks that follow.
    const gs::HellevatorActive saved = active();
    active().guild_raid_signup_start = korva_sf_core::clock::LocalTime{};
    active().guild_raid_start = korva_sf_core::clock::LocalTime{};
    // With both times at the epoch the signup start has been reached, but so has the raid start,
    // and therefore the window counts as closed.
    const auto none = view();
    EXPECT_EQ(none.raid_starts, std::nullopt);
    EXPECT_FALSE(none.raid_signup_open);
    EXPECT_TRUE(none.serialize_to_value()["raid_starts"].is_null());
    active() = saved;
  }

  // A refused signup within six hours: the floor is still shown, the plan moves on.
  bot::stamp_mark({bot::module::memory_of(kHellevatorKey), bot::Mark::HellevatorRaid, "1"}, *clock);
  // The mark carries "1", the index of the floor that would be joined, and the clock has not
  // moved, so it is well within its six hours.
  v = view();
  EXPECT_TRUE(v.raid_floors[1].would_join);
  EXPECT_TRUE(v.raid_refused);
  EXPECT_NE(v.next_action, "Signing up for the guild raid");

  // Already on a floor (the name compared with A-Z folded).
  active().guild_raid_floors[0].today_assigned.push_back("hERO");
  v = view();
  EXPECT_TRUE(v.raid_signed_up);
  EXPECT_TRUE(v.raid_floors[0].is_me);
  for (const auto& f : v.raid_floors)
    EXPECT_FALSE(f.would_join);
  // The mark is still there, but refusal is looked up only for a floor that was picked, and a
  // character already signed up gets none.
  EXPECT_FALSE(v.raid_refused);

  // Outside the signup window (compared as instants: 20:00 local is 18:00 UTC).
  active().guild_raid_floors[0].today_assigned.pop_back();
  // The member was taken off the floor again, so only the time can prevent joining. This is the
  // exact instant of the raid start, which already counts as reached.
  clock->set_utc(korva_testing::utc_date(2025, 6, 1, 18));
  v = view();
  EXPECT_FALSE(v.raid_signup_open);
  for (const auto& f : v.raid_floors)
    EXPECT_FALSE(f.would_join);
}

TEST_F(HellevatorViewTest, RecentFightsNewestFirstHellevatorOnly) {
  std::vector<battle_history::BattleRecord> list;
  // Gives each of 30 minutes one Hellevator fight and one Arena fight, oldest first.
  for (int i = 0; i < 30; ++i) {
    battle_history::BattleRecord r;
    r.id = static_cast<std::uint64_t>(i);
    r.kind = battle_history::BattleKind::Hellevator;
    r.timestamp = korva_testing::utc_date(2025, 6, 1, 0, i);
    r.won = i % 3 == 0;
    list.push_back(r);
    // The Arena copy is always a win, so letting one through would upset the win count as well as
    // the rows.
    r.kind = battle_history::BattleKind::Arena;
    r.won = true;
    list.push_back(r);
  }
  // Stored under the same server and name that view() passes on.
  battle_history::cache_insert(battle_history::cache_key(kHellevatorUrl, kName), list);
  const auto v = view();
  ASSERT_EQ(v.recent_fights.size(), 12u);
  EXPECT_EQ(v.recent_fights.front().at, "2025-06-01T00:29:00+00:00");
  // Twelve rows back from minute 29 end at minute 18.
  EXPECT_EQ(v.recent_fights.back().at, "2025-06-01T00:18:00+00:00");
  EXPECT_EQ(v.fights_won, 4u);  // minutes 27, 24, 21, 18
}

TEST_F(HellevatorViewTest, DailyRewardNeedsAChest) {
  active().rewards_today = gs::HellevatorDailyReward{};
  // Silver alone must not count as a reward to claim.
  active().rewards_today->silver = 1000;
  auto v = view();
  EXPECT_FALSE(v.daily_reward_today);
  active().rewards_yesterday = gs::HellevatorDailyReward{};
  // A single chest of one kind is enough, and yesterday's reward leads to the claim just as
  // today's does.
  active().rewards_yesterday->fortress_chests = 1;
  v = view();
  EXPECT_TRUE(v.daily_reward_yesterday);
  EXPECT_EQ(v.next_action, "Claiming the daily reward");
}

TEST_F(HellevatorViewTest, MonsterElementNames) {
  const std::pair<gs::MonsterElement, const char*> cases[] = {
      {gs::MonsterElement::Fire, "Fire"},           {gs::MonsterElement::Cold, "Cold"},
      {gs::MonsterElement::Lightning, "Lightning"}, {static_cast<gs::MonsterElement>(0), "Unknown"},
      {gs::MonsterElement::Unknown, "Unknown"},
  };
  for (const auto& [element, name] : cases) {
    // The negative id must come through with its sign.
    active().current_monster = gs::HellevatorMonster{-3, 40, element};
    EXPECT_EQ(view().serialize_to_value()["monster"],
              (nlohmann::json{{"id", -3}, {"level", 40}, {"element", name}}));
  }
}

// The memo is read, never used up: asking the view leaves the module's next answer as it was.
TEST_F(HellevatorViewTest, SavingForTreatReadsTheMemoWithoutSpendingIt) {
  settings.hellevator_treats_after_loss = false;
  // The memo is for floor 5, where the baseline character stands.
  bot::hellevator_memo::put(kHellevatorKey, 5);
  // 25 views are more than the 20 uses a memo has, so saving would end inside the loop if building
  // the view counted as a use.
  for (int i = 0; i < 25; ++i) {
    const auto v = view();
    ASSERT_TRUE(v.saving_for_treat) << i;
    EXPECT_EQ(v.next_action, "Saving key cards for a treat");
  }
  // matches does count a use, which is why peek reports exactly 1 afterwards.
  EXPECT_TRUE(bot::hellevator_memo::matches(kHellevatorKey, 5));
  const auto peeked = bot::hellevator_memo::peek(kHellevatorKey);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(peeked->uses, 1u);

  // Another floor, or the uses spent, is not saving.
  active().current_floor = 6;
  EXPECT_FALSE(view().saving_for_treat);
  active().current_floor = 5;
  // 19 further uses on top of the first make 20, and the memo no longer counts as saving although
  // the floor fits.
  for (int i = 0; i < 19; ++i)
    bot::hellevator_memo::matches(kHellevatorKey, 5);
  EXPECT_FALSE(view().saving_for_treat);
}

// The recent fights come from the battle history: while its file cannot be read the view says so, not that
// there were none; once it reads, they are there.
TEST_F(HellevatorViewTest, RecentFightsOfAHistoryThatCannotBeReadAreNotNone) {
  korva_testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  // The directory is set before the path is asked for below, so the history file lies inside the
  // temporary one.
  std::vector<battle_history::BattleRecord> list;
  for (int i = 0; i < 4; ++i) {
    battle_history::BattleRecord r;
    r.id = static_cast<std::uint64_t>(i + 1);
    r.kind = battle_history::BattleKind::Hellevator;
    r.timestamp = korva_testing::utc_date(2025, 6, 1, 0, i);
    r.won = true;
    list.push_back(r);
  }
  const auto file = *battle_history::file_path(kHellevatorUrl, kName);
  // write takes a path relative to the temporary directory, so the full path is cut down first.
  home.write(std::filesystem::relative(file, home.path()).string(), battle_history::encode_records(list));
  {
    // The failure lasts only as long as this object, hence the inner block.
    store::StoreFaults faults;
    faults.fail(store::Call::Read, file, EIO, 2);
    // Called directly because the fixture's view() treats an error as a test failure.
    const auto v = hellevator_view(s, settings, kHellevatorKey, kHellevatorUrl, kName, *clock);
    ASSERT_FALSE(v);
    // The history is read with its journal: the reason names which of the two could not be read.
    EXPECT_EQ(v.error(), file.string() + " cannot be read now: " + file.string() + ": Input/output error");
  }
  // Once the fault is gone the four fights appear, so the failed read was not remembered as an
  // empty history.
  EXPECT_EQ(view().recent_fights.size(), 4u);
}

}  // namespace
}  // namespace korva_sf_lib::views
