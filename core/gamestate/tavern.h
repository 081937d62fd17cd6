// The tavern: quest offers, the current action, thirst, beer, the city guard, the dice game and the
// expeditions (offers and the running one), with their readers and the idle / stage queries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/character.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"
#include "core/gamestate/rewards.h"

namespace korva_sf_core::gamestate {

struct Quest {
  std::uint32_t base_length = 0;
  std::uint32_t base_silver = 0;
  std::uint32_t base_experience = 0;
  std::optional<Item> item;
  Location location_id = Location::SprawlingJungle;
  std::uint16_t monster_id = 0;

  // One group of seven numbers of "adventure".
  void update(std::span<const std::int64_t> group);
};

// What the character is doing.
struct CurrentAction {
  enum class Kind : std::uint8_t { Idle, CityGuard, Quest, Expedition, Unknown };
  Kind kind = Kind::Idle;
  std::uint8_t hours = 0;      // CityGuard
  std::uint8_t quest_idx = 0;  // Quest
  // CityGuard and Quest: when the action ends; Unknown: the time the answer gave.
  std::optional<clock::LocalTime> busy_until;

  static CurrentAction parse(std::int64_t action_id, std::int64_t action_sec,
                             std::optional<clock::LocalTime> busy_until);
  friend bool operator==(const CurrentAction&, const CurrentAction&) = default;
};

enum class ExpeditionSpecial : std::uint8_t { Egg = 1, DailyTask = 2 };

struct AvailableExpedition {
  ExpeditionThing target = ExpeditionThing::Unknown;
  std::uint32_t thirst_for_adventure_sec = 0;
  Location location_1 = Location::SprawlingJungle;
  Location location_2 = Location::SprawlingJungle;
  std::optional<ExpeditionSpecial> special;

  static AvailableExpedition parse(std::span<const std::int64_t> eight);
  // "expeditions": groups of eight, a ragged tail warned about and ignored.
  static std::vector<AvailableExpedition> list_from_numbers(std::span<const std::int64_t> numbers);
};

struct ExpeditionBoss {
  std::int64_t id = 0;
  std::uint8_t items = 0;

  static Result<std::int64_t> id_from_list(std::span<const std::int64_t> numbers);
  static std::uint8_t items_from_number(std::int64_t number);
};

struct Encounter {
  ExpeditionThing typ = ExpeditionThing::Unknown;
  std::int32_t heroism = 0;
};

struct ExpeditionStage {
  enum class Kind : std::uint8_t { Rewards, Boss, Encounters, Waiting, Finished, Unknown };
  Kind kind = Kind::Unknown;
  std::vector<Reward> rewards;        // Rewards
  ExpeditionBoss boss;                // Boss
  std::vector<Encounter> encounters;  // Encounters
  clock::LocalTime busy_until{};      // Waiting
  clock::LocalTime busy_since{};      // Waiting
};

// The running expedition.
struct Expedition {
  std::array<ExpeditionThing, 4> items{ExpeditionThing::Unknown, ExpeditionThing::Unknown,
                                       ExpeditionThing::Unknown, ExpeditionThing::Unknown};
  ExpeditionThing target_thing = ExpeditionThing::Unknown;
  std::uint8_t target_current = 0;
  std::uint8_t target_amount = 0;
  std::uint8_t current_floor = 0;
  std::int32_t heroism = 0;
  std::int64_t floor_stage = 0;
  std::vector<Reward> rewards;
  std::int64_t halftime_for_boss_id = 0;
  ExpeditionBoss boss;
  std::vector<Encounter> encounters;
  std::optional<clock::LocalTime> busy_until;
  std::optional<clock::LocalTime> busy_since;

  // "expeditionstate"
  Result<void> update_state(std::span<const std::int64_t> numbers, std::int64_t offset);
  // "expeditionmonster"
  Result<void> update_boss(std::span<const std::int64_t> numbers);
  // "expeditionhalftime"
  Result<void> update_halftime(std::span<const std::int64_t> numbers);
  // "expeditioncrossroad"
  void update_encounters(std::span<const std::int64_t> numbers);

  static Result<ExpeditionThing> target_from_state(std::span<const std::int64_t> numbers);

  ExpeditionStage stage(clock::LocalTime now) const;
};

struct Expeditions {
  std::optional<clock::LocalTime> start;
  std::optional<clock::LocalTime> end;
  std::vector<AvailableExpedition> available;
  std::optional<Expedition> active;

  // "expeditionevent"
  Result<void> update_event(std::span<const std::int64_t> numbers, std::int64_t offset);

  bool is_open(clock::LocalTime now) const;
};

struct DiceReward {
  DiceType win_typ = DiceType::ReRoll;
  std::uint32_t amount = 0;
};

struct DiceGame {
  std::uint8_t remaining = 0;
  std::optional<clock::LocalTime> next_free;
  std::vector<DiceType> current_dice;
  std::optional<DiceReward> reward;

  // "dicereward": number 0 is the kind, number 1 the amount.
  static Result<DiceType> reward_type_from_list(std::span<const std::uint32_t> numbers);
  static Result<std::uint32_t> reward_amount_from_list(std::span<const std::uint32_t> numbers);
};

// The result of the last gamble: a change of silver or of mushrooms.
struct GambleResult {
  enum class Kind : std::uint8_t { SilverChange, MushroomChange };
  Kind kind = Kind::SilverChange;
  std::int64_t amount = 0;
  friend bool operator==(const GambleResult&, const GambleResult&) = default;
};

struct Tavern {
  std::array<Quest, 3> quests{};
  std::uint32_t thirst_for_adventure_sec = 0;
  bool mushroom_skip_allowed = false;
  std::uint8_t beer_drunk = 0;
  std::uint32_t quicksand_glasses = 0;
  CurrentAction current_action;
  std::uint64_t guard_wage = 0;
  std::optional<Toilet> toilet;
  DiceGame dice_game;
  Expeditions expeditions;
  ExpeditionSetting questing_preference = ExpeditionSetting::PreferQuests;
  std::optional<GambleResult> gamble_result;
  std::uint8_t beer_max = 0;

  // "adventure": the three quest offers from index 2 in groups of seven.
  Result<void> update_quests(std::span<const std::int64_t> numbers);

  // Free to start an action: idle, or an expedition that is absent or finished.
  bool is_idle(clock::LocalTime now) const;
};

namespace tavern {
// The process-wide list of unknown expedition targets already reported; for tests.
void reset_reported_targets();
}  // namespace tavern

}  // namespace korva_sf_core::gamestate
