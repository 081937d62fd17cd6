// Rewards and the specials: daily and event tasks with their reward chests, the calendar, the advent
// calendar, the wheel, claimable reward mails, and the reward pair readers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate {

// clang-format off
#define KORVA_WHEEL_KINDS(X) \
  X(Mushrooms) X(Stone) X(StoneXL) X(Wood) X(WoodXL) X(Experience) X(ExperienceXL) X(Silver) \
  X(SilverXL) X(Arcane) X(Souls) X(Item) X(PetItem) X(Unknown)
// clang-format on

struct WheelRewardType {
#define KORVA_KIND_ENUM(k) k,
  enum class Kind : std::uint8_t { KORVA_WHEEL_KINDS(KORVA_KIND_ENUM) };
#undef KORVA_KIND_ENUM
  Kind kind = Kind::Unknown;
  PetItemType pet_item;  // PetItem only
  friend bool operator==(const WheelRewardType&, const WheelRewardType&) = default;
};
std::string_view kind_name(WheelRewardType::Kind kind);

struct Reward {
  RewardType typ{};
  std::uint64_t amount = 0;
  friend bool operator==(const Reward&, const Reward&) = default;
};

RewardType reward_type_from_number(std::int64_t number);
// The game's task number; none for a number that names no task.
std::optional<TaskType> task_type_from_number(std::int64_t number);

struct Task {
  TaskType typ{};
  std::uint64_t current = 0;
  std::uint64_t target = 0;
  std::uint32_t point_reward = 0;

  // Four numbers from `at`.
  static Result<Task> parse(std::span<const std::int64_t> numbers, std::size_t at);
};

struct RewardChest {
  bool opened = false;
  std::uint32_t required_points = 0;
  std::vector<Reward> rewards;

  // Three chests in a row; a chest that fails is warned about and stored empty (never fails).
  static std::array<RewardChest, 3> parse_three(std::span<const std::int64_t> numbers);
};

struct DailyTasks {
  std::vector<Task> tasks;
  std::array<RewardChest, 3> rewards{};
};

struct EventTasks {
  std::optional<EventTaskTheme> theme;
  std::optional<clock::LocalTime> start;
  std::optional<clock::LocalTime> end;
  std::vector<Task> tasks;
  std::array<RewardChest, 3> rewards{};
};

struct Tasks {
  DailyTasks daily;
  EventTasks event;
};

struct CalendarReward {
  CalendarRewardType typ{};
  std::int64_t amount = 0;

  static CalendarReward from_pair(std::int64_t typ, std::int64_t amount);
};

struct Calendar {
  std::vector<CalendarReward> rewards;
  std::uint64_t collected = 0;
  std::optional<clock::LocalTime> next_possible;
};

struct WheelReward {
  WheelRewardType typ{};
  std::int64_t amount = 0;

  // `late_game`: level 95 or more with pets and underworld present.
  static Result<WheelReward> parse(std::span<const std::int64_t> numbers, bool late_game);
};

struct Wheel {
  std::uint32_t lucky_coins = 0;
  std::uint8_t spins_today = 0;
  std::optional<clock::LocalTime> next_free_spin;
  std::optional<WheelReward> result;
};

struct Specials {
  Tasks tasks;
  Calendar calendar;
  std::optional<Reward> advent_calendar;
  Wheel wheel;
  std::set<Event> events;
  std::optional<clock::LocalTime> events_end;

  // "dailytasklist", "eventtasklist", "eventtaskinfo"
  Result<void> update_daily_tasks(std::span<const std::int64_t> numbers);
  Result<void> update_event_tasks(std::span<const std::int64_t> numbers);
  Result<void> update_event_task_info(std::span<const std::int64_t> numbers, std::int64_t offset);
  // "calenderinfo"
  void update_calendar(std::span<const std::int64_t> numbers);
  // "adventscalendar": today's door, or none (reader errors dropped).
  void update_advent_calendar(std::span<const std::int64_t> numbers);
};

// Game numbers 2..18 and 245; 0 and -1 none; anything else none with a debug line.
Result<std::optional<EventTaskTheme>> event_task_theme_from_list(std::span<const std::int64_t> numbers);

// Reads today's advent door: type from number 0, amount from number 1.
Result<Reward> advent_calendar_door_parse(std::span<const std::int64_t> numbers);

// A pending reward mail entry.
struct Claimable {
  std::int64_t msg_id = 0;
  ClaimableType typ{};
  ClaimableStatus status{};
  std::string name;
  std::optional<clock::LocalTime> received;
  std::optional<clock::LocalTime> claimable_until;

  // "pendingrewards": groups of six '/'-separated pieces; a group with a bad number is skipped.
  static std::vector<Claimable> parse_all(std::string_view text, std::int64_t offset);
};

namespace rewards {
// Pairs (type, amount); a negative amount warns and counts as 1 ("c amount").
std::vector<Reward> rewards_from_pairs(std::span<const std::int64_t> numbers, std::size_t at = 0);
// Pairs (type, amount); a negative amount warns and counts as 0 ("reward amount").
std::vector<Reward> choice_rewards(std::span<const std::int64_t> numbers, std::size_t at = 0);
}  // namespace rewards

// The time at `index`: none outside the list or for a number of 0 or below.
std::optional<clock::LocalTime> optional_time_at(std::span<const std::int64_t> numbers, std::size_t index,
                                                 std::int64_t offset);

}  // namespace korva_sf_core::gamestate
