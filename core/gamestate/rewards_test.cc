/*
 * Feeds small hand-made number lists to the reward readers and, in the last test, whole answers to
 * GameState. Log lines count as results: a LogCapture must exist before the call it observes, and
 * it is cleared or rebuilt where a count must belong to one input. The case tables favour the
 * first and last number of a range and its nearest neighbours, where a shifted offset would show.
 * Several tests fill the state with dummy values first, so that replacing can be told from
 * appending or leaving alone.
 */
#include "core/gamestate/rewards.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/gamestate/game_state.h"
#include "core/gamestate/test_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

using korva_testing::LogCapture;
using test::answer;
using test::join;
using namespace std::chrono_literals;

// Must stay equal to the target string in rewards.cc. If the two drifted apart, the checks that
// expect no messages would pass without looking at anything.
constexpr std::string_view kRewardsTarget = "korva_sf_core::gamestate::rewards";
using R = RewardType::Kind;
using T = TaskType::Kind;

// Covers the ends of the position-based ranges, since a wrong offset or a reordered enum shows
// there first. 20, 21 and 22 are listed in full because they share one type.
TEST(Rewards, RewardNumbers) {
  struct Case {
    std::int64_t number;
    RewardType typ;
  };
  const Case cases[] = {
      {1, RewardType::of(R::HellevatorPoints)},
      {10, RewardType::of(R::Souls)},
      {11, RewardType::of(R::Fruit, HabitatType::Shadow)},
      {15, RewardType::of(R::Fruit, HabitatType::Water)},
      {16, RewardType::of(R::LegendaryGem)},
      {19, RewardType::of(R::BronzeFidget)},
      {20, RewardType::of(R::Gem)},
      {21, RewardType::of(R::Gem)},
      {22, RewardType::of(R::Gem)},
      {23, RewardType::of(R::FruitBasket)},
      {29, RewardType::of(R::Frame)},
      {30, RewardType::of(R::Mount, Mount::Cow)},
      {33, RewardType::of(R::Mount, Mount::Dragon)},
  };
  LogCapture logs;
  for (const Case& c : cases)
    EXPECT_EQ(reward_type_from_number(c.number), c.typ) << c.number;
  // Checked once after the loop: a known number must not leave any message, at whatever level.
  EXPECT_TRUE(logs.messages(kRewardsTarget).empty());
  // 0 and 34 lie just outside the known range, and -1 makes sure that a negative number does not
  // reach the array lookups.
  for (std::int64_t n : {0, 34, -1}) {
    logs.clear();
    EXPECT_EQ(reward_type_from_number(n), RewardType::of(R::Unknown));
    // Comparing the whole vector also proves that there was exactly one warning.
    EXPECT_EQ(logs.messages(kRewardsTarget, log::Level::Warn),
              std::vector<std::string>{"Unknown reward type: " + std::to_string(n)});
  }
}

// Goes through Task::parse instead of the lookup alone, so the Unknown fallback and its warning
// are covered too.
TEST(Tasks, TaskNumbersAndLimits) {
  struct Case {
    std::int64_t number;
    TaskType typ;
  };
  // 25 and 45 are the ends of the computed TravelTo range; 48, 100, 117 and 136 come from table
  // rows after the gap, where number and row index no longer agree.
  const Case cases[] = {
      {1, TaskType::of(T::DrinkBeer)},
      {15, TaskType::of(T::Upgrade, AttributeType::Strength)},
      {25, TaskType::of(T::TravelTo, Location::SprawlingJungle)},
      {45, TaskType::of(T::TravelTo, Location::RottenLands)},
      {48, TaskType::of(T::WinFightsAgainst, Class::Warrior)},
      {100, TaskType::of(T::BuyFromShop, ShopType::Magic)},
      {117, TaskType::of(T::DefeatMonstersLightDungeon, LightDungeon::TrainingCamp)},
      {136, TaskType::of(T::WinFightsAgainst, Class::PlagueDoctor)},
  };
  LogCapture logs;
  for (const Case& c : cases) {
    // 1, 2, 3 only fill the other fields; with fewer numbers the parse would fail before the type
    // is looked up.
    auto t = Task::parse(std::vector<std::int64_t>{c.number, 1, 2, 3}, 0);
    ASSERT_TRUE(t) << c.number;
    EXPECT_EQ(t->typ, c.typ) << c.number;
  }
  EXPECT_TRUE(logs.messages(kRewardsTarget).empty());
  for (std::int64_t n : {0, 137, -3}) {
    logs.clear();
    auto t = Task::parse(std::vector<std::int64_t>{n, 1, 2, 3}, 0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->typ, TaskType::of(T::Unknown));
    // The number appears twice in the message: once within the group of four and once by itself.
    EXPECT_EQ(
        logs.messages(kRewardsTarget, log::Level::Warn),
        std::vector<std::string>{"Unknown task: [" + std::to_string(n) + ", 1, 2, 3] " + std::to_string(n)});
  }

  // Reads from index 2, so the task is 1, -5, -1, 7. The leading 9 is a valid task number as well,
  // so ignoring the start index would give the wrong type rather than an error.
  auto t = Task::parse(std::vector<std::int64_t>{9, 9, 1, -5, -1, 7}, 2);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->typ, TaskType::of(T::DrinkBeer));
  EXPECT_EQ(t->current, 0u) << "a negative current is 0";
  EXPECT_EQ(t->target, std::numeric_limits<std::uint64_t>::max()) << "a negative target is the largest";
  EXPECT_EQ(t->point_reward, 7u);
  auto short_task = Task::parse(std::vector<std::int64_t>{1, 2, 3}, 0);
  ASSERT_FALSE(short_task);
  // The error names the fourth field, which shows that the three numbers present were read without
  // complaint.
  EXPECT_EQ(short_task.error().name(), "reward ti");
}

TEST(Tasks, DailyListSkipsNumberZeroAndEventListDoesNot) {
  Specials s;
  // Five dummy tasks tell replacing from appending: the result must be 2, not 7.
  s.tasks.daily.tasks.resize(5);
  // 99 is skipped, then come the tasks 1, 0, 5, 10 and 2, 1, 1, 20; the final 3 is an incomplete
  // group.
  ASSERT_TRUE(s.update_daily_tasks(std::vector<std::int64_t>{99, 1, 0, 5, 10, 2, 1, 1, 20, 3}));
  ASSERT_EQ(s.tasks.daily.tasks.size(), 2u) << "replaced; the short tail ignored";
  EXPECT_EQ(s.tasks.daily.tasks[0].typ, TaskType::of(T::DrinkBeer));
  EXPECT_EQ(s.tasks.daily.tasks[1].point_reward, 20u);
  // With no first number to skip, the daily reader reports an error.
  EXPECT_FALSE(s.update_daily_tasks(std::vector<std::int64_t>{}));

  // The 4 is already the task type. If the first number were skipped here as well, three would
  // remain and no task would be read.
  ASSERT_TRUE(s.update_event_tasks(std::vector<std::int64_t>{4, 0, 1, 10}));
  ASSERT_EQ(s.tasks.event.tasks.size(), 1u);
  EXPECT_EQ(s.tasks.event.tasks[0].typ, TaskType::of(T::SpinWheelOfFortune));
}

TEST(RewardChests, ThreeChestsCountsAndFailures) {
  LogCapture logs;
  // Nine zeros are exactly three chests with no rewards, so the last one ends on the end of the
  // list and must not count as too short.
  auto chests = RewardChest::parse_three(std::vector<std::int64_t>(9, 0));
  for (const RewardChest& c : chests) {
    EXPECT_FALSE(c.opened);
    EXPECT_TRUE(c.rewards.empty());
  }
  EXPECT_TRUE(logs.messages(kRewardsTarget).empty()) << "count 0 reads three numbers each";

  // The first chest takes seven numbers, three of header and two pairs; the other two take three
  // each, which uses up all 13.
  chests = RewardChest::parse_three(std::vector<std::int64_t>{1, 50, 2, 3, 10, 4, -1, 0, 100, 0, 0, 0, 0});
  EXPECT_TRUE(chests[0].opened);
  EXPECT_EQ(chests[0].required_points, 50u);
  ASSERT_EQ(chests[0].rewards.size(), 2u);
  EXPECT_EQ(chests[0].rewards[0], (Reward{RewardType::of(R::Mushrooms), 10}));
  EXPECT_EQ(chests[0].rewards[1], (Reward{RewardType::of(R::Silver), 0})) << "a negative amount gives 0";
  EXPECT_FALSE(chests[1].opened);
  EXPECT_EQ(chests[1].required_points, 100u);
  EXPECT_TRUE(chests[2].rewards.empty());

  // A failing chest is stored empty and the next one reads from the same place.
  logs.clear();
  // The required points of -4 fail, the cursor stays at 0, and the same chest is tried three
  // times, hence three warnings.
  chests = RewardChest::parse_three(std::vector<std::int64_t>{1, -4, 0});
  EXPECT_FALSE(chests[0].opened);
  EXPECT_EQ(logs.messages(kRewardsTarget, log::Level::Warn).size(), 3u);
  EXPECT_TRUE(logs.contains(
      "Bad task rewards: Error parsing the server response because reward chest required points had an unexpected value of: -4"));
  logs.clear();
  // The count promises nine pairs but one number is left: its type is read, the amount is missing,
  // and the chest is dropped.
  chests = RewardChest::parse_three(std::vector<std::int64_t>{1, 5, 9, 3});
  EXPECT_EQ(logs.messages(kRewardsTarget, log::Level::Warn).size(), 3u)
      << "a count past the end fails every chest";
  logs.clear();
  // Two whole chests of three numbers. The third starts exactly at the end of the list, so only
  // that one fails, with the error for a missing chest.
  chests = RewardChest::parse_three(std::vector<std::int64_t>{1, 5, 0, 1, 6, 0});
  EXPECT_EQ(chests[0].required_points, 5u);
  EXPECT_TRUE(chests[1].opened);
  EXPECT_EQ(chests[1].required_points, 6u) << "the second chest starts after the first";
  const auto warns = logs.messages(kRewardsTarget, log::Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].find("multi reward chest") != std::string::npos) << warns[0];
}

TEST(EventTasks, InfoThemeAndTimes) {
  Specials s;
  // The offset is 0, so the expected times equal the numbers sent.
  ASSERT_TRUE(s.update_event_task_info(std::vector<std::int64_t>{1700000000, 1700086400, 5}, 0));
  EXPECT_EQ(s.tasks.event.start, clock::LocalTime(1700000000s));
  EXPECT_EQ(s.tasks.event.end, clock::LocalTime(1700086400s));
  EXPECT_EQ(s.tasks.event.theme, static_cast<EventTaskTheme>(5));
  // 0 and -1 mean no theme and stay quiet; 19 is the first number above the known run and must
  // leave one debug line. The capture is rebuilt in each pass to keep the counts apart.
  for (std::int64_t n : {0, -1, 19}) {
    LogCapture logs;
    ASSERT_TRUE(s.update_event_task_info(std::vector<std::int64_t>{0, 0, n}, 0));
    EXPECT_EQ(s.tasks.event.theme, EventTaskTheme::Unknown) << "no theme is stored as Unknown";
    EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Debug).size(), n == 19 ? 1u : 0u) << n;
  }
  // 245 is a known number whose theme is the Unknown enumerator. The optional must be filled here,
  // since an empty one would not compare equal.
  auto theme = event_task_theme_from_list(std::vector<std::int64_t>{0, 0, 245});
  ASSERT_TRUE(theme);
  EXPECT_EQ(*theme, EventTaskTheme::Unknown);
  // Both times are present, so the error must point at index 2, the theme.
  auto r = s.update_event_task_info(std::vector<std::int64_t>{0, 0}, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().name(), "event task theme");
  EXPECT_EQ(r.error().index(), 2u);
}

TEST(Calendar, PairsAndUnknownTypes) {
  using C = CalendarRewardType::Kind;
  LogCapture logs;
  Specials s;
  // Four dummy rewards would show up in the size if the list were extended instead of replaced.
  s.calendar.rewards.resize(4);
  // Six pairs and a loose 4 that must be ignored. The pairs touch the single types, the three
  // position-based ranges and the gap at 9.
  s.update_calendar(std::vector<std::int64_t>{1, 500, 9, 1, 13, 2, 18, 3, 22, 1, 28, -7, 4});
  ASSERT_EQ(s.calendar.rewards.size(), 6u);
  EXPECT_EQ(s.calendar.rewards[0].typ, CalendarRewardType::of(C::Silver));
  EXPECT_EQ(s.calendar.rewards[0].amount, 500);
  EXPECT_EQ(s.calendar.rewards[1].typ, CalendarRewardType::of(C::Unknown));
  EXPECT_EQ(s.calendar.rewards[2].typ, CalendarRewardType::of(C::Attribute, AttributeType::Intelligence));
  EXPECT_EQ(s.calendar.rewards[3].typ, CalendarRewardType::of(C::Fruit, HabitatType::Earth));
  EXPECT_EQ(s.calendar.rewards[4].typ, CalendarRewardType::of(C::Potion, PotionType::EternalLife));
  EXPECT_EQ(s.calendar.rewards[5].typ, CalendarRewardType::of(C::Potion, PotionType::Luck));
  EXPECT_EQ(s.calendar.rewards[5].amount, -7) << "stored as sent";
  // Type 9 is the only one to warn, yet its entry stays at index 1 and the pairs after it keep
  // their places.
  EXPECT_EQ(logs.messages(kRewardsTarget, log::Level::Warn),
            std::vector<std::string>{"Unknown calendar reward: 9"});
}

TEST(AdventCalendar, DoorOrNothing) {
  Specials s;
  s.update_advent_calendar(std::vector<std::int64_t>{3, 25});
  EXPECT_EQ(s.advent_calendar, (Reward{RewardType::of(R::Mushrooms), 25}));
  // Three ways to end without a door: an empty list, a type of 0, and a type whose amount is
  // missing.
  for (const std::vector<std::int64_t>& n : {std::vector<std::int64_t>{}, {0, 25}, {3}}) {
    // Stored anew before each case, so that a path which forgot to clear the old door would be
    // noticed.
    s.advent_calendar = Reward{};
    s.update_advent_calendar(n);
    EXPECT_FALSE(s.advent_calendar) << n.size();
  }
}

// Slots 1 and 9 are tried in both stages because their kind changes with late_game. Slot 3 appears
// only as early stone here, as its late form does not keep the amount.
TEST(Wheel, SlotsEarlyAndLateGame) {
  using W = WheelRewardType::Kind;
  struct Case {
    std::int64_t slot;
    bool late;
    W kind;
  };
  for (const Case& c : {Case{0, false, W::Mushrooms}, Case{1, false, W::Wood}, Case{1, true, W::Arcane},
                        Case{3, false, W::Stone}, Case{9, false, W::Silver}, Case{9, true, W::Souls},
                        Case{8, true, W::StoneXL}}) {
    auto r = WheelReward::parse(std::vector<std::int64_t>{c.slot, 77}, c.late);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->typ.kind, c.kind) << c.slot << " " << c.late;
    EXPECT_EQ(r->amount, 77);
  }
  // The 77 sent with the item must not come through as the amount.
  auto item = WheelReward::parse(std::vector<std::int64_t>{5, 77}, false);
  EXPECT_EQ(item->amount, 1) << "an item counts once";

  // Code 13 less 11 is position 2, Earth. The code must not leak into the amount, which stays 1.
  auto egg = WheelReward::parse(std::vector<std::int64_t>{3, 13}, true);
  ASSERT_TRUE(egg);
  EXPECT_EQ(egg->typ.kind, W::PetItem);
  EXPECT_EQ(egg->typ.pet_item, (PetItemType{PetItemType::Kind::SpecialEgg, HabitatType::Earth}));
  EXPECT_EQ(egg->amount, 1);
  EXPECT_EQ(WheelReward::parse(std::vector<std::int64_t>{3, 22}, true)->typ.pet_item.kind,
            PetItemType::Kind::Nest);
  EXPECT_EQ(WheelReward::parse(std::vector<std::int64_t>{3, 35}, true)->typ.pet_item,
            (PetItemType{PetItemType::Kind::Fruit, HabitatType::Water}));
  // 6 falls between the plain eggs, 1..5, and the special eggs, 11..15, and must be an error
  // rather than an Unknown reward.
  auto bad = WheelReward::parse(std::vector<std::int64_t>{3, 6}, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), CoreError::parse_failed("pet wheel reward type", "6"));

  LogCapture logs;
  // 10 is the first number past the known slots: it succeeds with a warning and keeps its amount,
  // in contrast to the bad pet code above.
  auto unknown = WheelReward::parse(std::vector<std::int64_t>{10, 5}, true);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->typ.kind, W::Unknown);
  EXPECT_EQ(unknown->amount, 5);
  EXPECT_EQ(logs.messages(kRewardsTarget, log::Level::Warn),
            std::vector<std::string>{"unknown wheel reward type: 10"});
  // A single number gives the slot but no amount, and the error names the missing field.
  EXPECT_EQ(WheelReward::parse(std::vector<std::int64_t>{1}, true).error().name(), "wheel reward amount");
}

TEST(Claimables, GroupsOfSixStatusAndBadNumbers) {
  LogCapture logs;
  const std::string text =
      "1/0/10/Gift/1700000000/1700086400/2/3/11/Pack/0/0/x/0/12/Bad/0/0/4/00/99/Crate/0/0/5";  // 25 pieces:
                                                                                               // four whole
                                                                                               // groups, the
                                                                                               // fifth cut
                                                                                               // short
  auto list = Claimable::parse_all(text, 0);
  // Groups 1, 2 and 4 remain. The third is dropped because its id is x, while the odd statuses 3
  // and 00 do not cost a group its place.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].msg_id, 1);
  EXPECT_EQ(list[0].status, ClaimableStatus::Unread);
  EXPECT_EQ(list[0].typ, static_cast<ClaimableType>(10));
  EXPECT_EQ(list[0].name, "Gift");
  EXPECT_EQ(list[0].received, clock::LocalTime(1700000000s));
  EXPECT_EQ(list[0].claimable_until, clock::LocalTime(1700086400s));
  EXPECT_EQ(list[1].status, ClaimableStatus::Claimed);
  // A time sent as 0 leaves the field empty but keeps the entry.
  EXPECT_FALSE(list[1].received);
  EXPECT_EQ(list[2].status, ClaimableStatus::Claimed);
  // 99 names no claimable type and becomes the generic one.
  EXPECT_EQ(list[2].typ, ClaimableType::GenericDelivery);
  // These arrive under the shorter log target, not under kRewardsTarget. "00" is among them
  // because the status is compared as text.
  EXPECT_EQ(logs.messages("korva_sf_core::gamestate", log::Level::Warn),
            (std::vector<std::string>{"Unknown claimable status: 3", "Unknown claimable status: 00"}));
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Warn),
            std::vector<std::string>{"Invalid value for msg_id in server response: x"});

  EXPECT_EQ(Claimable::parse_all("1/0/10/a/0/0/2/0/10/b/0/0/3", 0).size(), 2u) << "13 pieces";
}

TEST(RewardPairs, NegativeAmountsDifferBetweenTheTwoReaders) {
  LogCapture logs;
  // Two pairs and a loose 5. The negative amount comes first, so the second pair also shows that
  // reading goes on after the warning.
  const std::vector<std::int64_t> n{3, -2, 4, 10, 5};
  auto pending = rewards::rewards_from_pairs(n);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0], (Reward{RewardType::of(R::Mushrooms), 1}));
  EXPECT_EQ(pending[1], (Reward{RewardType::of(R::Silver), 10}));
  auto choice = rewards::choice_rewards(n);
  EXPECT_EQ(choice[0].amount, 0u);
  // One capture spans both calls, so the order of the warnings follows the order of the calls, and
  // the field name tells the readers apart.
  EXPECT_EQ(logs.messages("korva_sf_core::misc", log::Level::Warn),
            (std::vector<std::string>{"Invalid value for c amount in server response: -2",
                                      "Invalid value for reward amount in server response: -2"}));
  // From index 1 the same numbers pair up as -2, 4 and 10, 5, with nothing left over.
  EXPECT_EQ(rewards::choice_rewards(n, 1).size(), 2u) << "from an index";
}

TEST(OptionalTimeAt, ZeroNegativeAndMissingGiveNoTime) {
  const std::vector<std::int64_t> n{0, -5, 1700000000};
  EXPECT_FALSE(optional_time_at(n, 0, 0));
  EXPECT_FALSE(optional_time_at(n, 1, 0));
  // The offset is subtracted: 1700000000 less 60 gives 1699999940.
  EXPECT_EQ(optional_time_at(n, 2, 60), clock::LocalTime(1699999940s));
  // Index 3 is one past the end, which must give no time rather than an out-of-range read.
  EXPECT_FALSE(optional_time_at(n, 3, 0));
}

// Sends the same wheel answer three times and changes only the state around it, so the kind of
// slot 1 shows whether the late game was recognised.
TEST(RewardKeys, WheelResultSeesTheLateGameAndPendingRewards) {
  GameState s;
  s.character.level = 95;
  ASSERT_TRUE(s.update(answer("wheelresult:1/40")));
  EXPECT_EQ(s.specials.wheel.result->typ.kind, WheelRewardType::Kind::Wood) << "no pets, no underworld";
  // The level stays at 95. Adding pets with a rank and an underworld with one building turns Wood
  // into Arcane.
  s.pets.emplace();
  s.pets->rank = 1;
  s.underworld.emplace();
  s.underworld->buildings[UnderworldBuildingType::HeartOfDarkness].level = 1;
  ASSERT_TRUE(s.update(answer("wheelresult:1/40")));
  EXPECT_EQ(s.specials.wheel.result->typ.kind, WheelRewardType::Kind::Arcane);
  // One level below the limit, with pets and underworld still present, brings Wood back, so the
  // level is checked as well.
  s.character.level = 94;
  ASSERT_TRUE(s.update(answer("wheelresult:1/40")));
  EXPECT_EQ(s.specials.wheel.result->typ.kind, WheelRewardType::Kind::Wood);

  LogCapture logs;
  // Both pending keys travel in one answer. The mail text has 13 pieces, so two claimables are
  // expected.
  ASSERT_TRUE(
      s.update(answer("pendingrewardressources:3/-2/4/10&pendingrewards:1/0/10/a/0/0/2/0/10/b/0/0/3")));
  ASSERT_TRUE(s.mail.open_claimable);
  EXPECT_EQ(s.mail.claimables.size(), 2u);
  // This answer carries no pending rewards, and handling it must clear the open claimable left by
  // the previous one.
  ASSERT_TRUE(s.update(answer("calenderinfo:1/2/3/4")));
  EXPECT_EQ(s.specials.calendar.rewards.size(), 2u);
  EXPECT_FALSE(s.mail.open_claimable) << "the open claimable belongs to one answer";
}

}  // namespace
}  // namespace korva_sf_core::gamestate
