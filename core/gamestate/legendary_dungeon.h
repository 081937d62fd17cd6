// The Legendary Dungeon event and its current run: effects, doors, rooms, statistics, merchant offers,
// gems of fate and pending items, with the readers of the "iadungeon..." answers and the status query.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate {

struct Stats {
  std::uint32_t items_found = 0;
  std::uint32_t epics_found = 0;
  std::uint32_t keys_found = 0;
  std::uint64_t silver_found = 0;
  std::uint32_t attempts = 0;

  static Result<Stats> parse(std::span<const std::int64_t> numbers);
};

struct TotalStats {
  std::uint32_t legendaries_found = 0;
  std::uint32_t attempts_best_run = 0;
  std::uint32_t enemies_defeated = 0;
  std::uint32_t epics_found = 0;
  std::uint64_t gold_found = 0;

  static Result<TotalStats> parse(std::span<const std::int64_t> numbers);
};

struct DungeonEffect {
  DungeonEffectType typ = DungeonEffectType::Unknown;
  std::uint32_t remaining_uses = 0;
  std::uint32_t max_uses = 0;
  std::uint32_t strength = 0;
};

struct MerchantOffer {
  DungeonEffectType typ = DungeonEffectType::Unknown;
  std::uint32_t max_uses = 0;
  std::uint32_t strength = 0;
  std::uint32_t keys = 0;
};

struct GemOfFate {
  GemOfFateType typ = GemOfFateType::Unknown;
  std::optional<GemOfFateEffect> advantage;
  std::int64_t advantage_pwr = 0;
  std::optional<GemOfFateEffect> disadvantage;
  std::int64_t disadvantage_pwr = 0;
  std::optional<GemOfFateSideEffect> disadvantage_effect;
};

struct Door {
  DoorType typ = DoorType::Unknown;
  std::optional<TrapType> trap;
};

// What a room holds: a chest, crate, skeleton, barrel or a monster with its id.
struct RoomEncounter {
  enum class Kind : std::uint8_t {
    BronzeChest,
    SilverChest,
    EpicChest,
    Crate1,
    Crate2,
    Crate3,
    WarriorSkeleton,
    MageSkeleton,
    Barrel,
    MimicChest,
    SacrificialChest,
    CurseChest,
    PrizeChest,
    SatedChest,
    Monster,
    Unknown,
  };
  Kind kind = Kind::Unknown;
  std::uint16_t monster_id = 0;  // Monster only

  static RoomEncounter from_number(std::int64_t number);
  friend bool operator==(const RoomEncounter&, const RoomEncounter&) = default;
};

struct LegendaryDungeon {
  Stats stats;
  TotalStats total_stats;
  std::int64_t current_hp = 0;
  std::int64_t pre_battle_hp = 0;
  std::int64_t max_hp = 0;
  std::array<std::optional<DungeonEffect>, 3> blessings{};
  std::array<std::optional<DungeonEffect>, 3> curses{};
  LegendaryDungeonStage stage = LegendaryDungeonStage::NotEntered;
  std::uint32_t current_floor = 0;
  std::uint32_t max_floor = 0;
  std::uint32_t keys = 0;
  std::uint32_t heal_quarter_cost = 0;
  std::vector<MerchantOffer> merchant_offers;
  std::vector<GemOfFate> active_gems;
  std::array<Door, 2> doors{};
  RoomType room_type = RoomType::Unknown;
  RoomEncounter encounter;
  std::vector<Item> pending_items;
  std::vector<GemOfFate> available_gems;
  std::int64_t health_status = 0;
  std::optional<clock::LocalTime> healing_start;

  // "iadungeon"
  Result<void> update_from_list(std::span<const std::int64_t> numbers);
  // "iapendingitems"
  Result<void> read_pending_items(std::span<const std::int64_t> numbers);
  // "iamerchant": groups of 3, a shorter tail ignored; replaces the offers.
  void read_merchant_offers(std::span<const std::int64_t> numbers);
  // "iadungeonsoulstones": groups of 6 read into both gem lists.
  void read_gems_of_fate(std::span<const std::int64_t> numbers);

  // Whether the healing start is known, and the percent healed by `now` (24 hours heal fully).
  std::pair<bool, std::uint8_t> healing_progress(clock::LocalTime now) const;
};

// Free readers of one merchant offer (3 numbers) and one gem of fate (6 numbers).
std::optional<MerchantOffer> merchant_offer_from(std::span<const std::int64_t> three);
std::optional<GemOfFate> gem_of_fate_from(std::span<const std::int64_t> six);

// The event stage of the character, derived from the event times, the run and `now`.
struct LegendaryDungeonStatus {
  enum class Kind : std::uint8_t {
    Unavailable,
    NotEntered,
    Ended,
    DoorSelect,
    PickGem,
    Healing,
    Room,
    TakeItem,
    Unknown,
  };
  Kind kind = Kind::Unavailable;
  // The current run, for every kind that refers to one; its doors, available_gems and pending_items
  // are what DoorSelect, PickGem and TakeItem show.
  const LegendaryDungeon* dungeon = nullptr;
  std::optional<LegendaryDungeonTheme> theme;  // NotEntered
  TotalStats total_stats;                      // Ended
  // Healing
  bool started = false;
  clock::LocalTime healing_started{};
  std::uint8_t current_health_percent = 0;
  // Room
  RoomStatus status = RoomStatus::Entered;
  RoomEncounter encounter;
  RoomType typ = RoomType::Unknown;
};

struct LegendaryDungeonEvent {
  std::optional<LegendaryDungeonTheme> theme;
  std::optional<clock::LocalTime> start;
  std::optional<clock::LocalTime> end;
  std::optional<clock::LocalTime> close;
  std::optional<LegendaryDungeon> active;

  // "iadungeontime"
  Result<void> read_times(std::span<const std::int64_t> numbers, std::int64_t offset);

  LegendaryDungeonStatus status(clock::LocalTime now) const;
};

// Enumeration readers of the run list.
Result<std::optional<LegendaryDungeonTheme>> theme_from_list(std::span<const std::int64_t> numbers);
Result<LegendaryDungeonStage> stage_from_list(std::span<const std::int64_t> numbers);
Result<std::optional<RoomType>> room_type_from_list(std::span<const std::int64_t> numbers);
Result<std::optional<DoorType>> door_type_from_list_at(std::span<const std::int64_t> numbers,
                                                       std::size_t index);
std::optional<TrapType> trap_type_from_number(std::int64_t number);
DungeonEffectType dungeon_effect_type_from_number(std::int64_t number);

}  // namespace korva_sf_core::gamestate
