// Dungeon progress (light, shadow, class dungeons), the demon portal and the companions of the tower.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "core/base/answer_values.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate {

// Progress of one dungeon as the server counts it.
struct DungeonProgress {
  enum class Kind : std::uint8_t { Locked, Open, Finished };
  Kind kind = Kind::Locked;
  std::uint16_t finished = 0;  // only for Open
  friend bool operator==(const DungeonProgress&, const DungeonProgress&) = default;
  // -1 Locked, 10 Finished, other 0..65535 Open; anything else Open 0 with a warning.
  static std::vector<DungeonProgress> list_from_numbers(misc::Numbers numbers);
};

struct Portal {
  std::uint16_t finished = 0;
  bool can_fight = false;
  std::uint32_t enemy_level = 0;
  std::uint8_t enemy_hp_percentage = 0;
  std::uint16_t player_hp_bonus = 0;

  // "portalprogress"; "today" is the local date of `clock` shifted by the server time offset.
  Result<void> update(std::span<const std::int64_t> numbers, std::int64_t offset,
                      const clock::Clock& clock = clock::system_clock());
};

struct Companion {
  std::int64_t level = 0;
  Equipment equipment;
  AttributeMap attributes{};
};

struct ClassDungeons {
  std::vector<DungeonProgress> progress;
  std::vector<std::int64_t> portal_progress;
};

enum class DungeonWorld : std::uint8_t { Light, Shadow };

struct Dungeons {
  std::optional<clock::LocalTime> next_free_fight;
  std::map<LightDungeon, DungeonProgress> light;
  std::map<ShadowDungeon, DungeonProgress> shadow;
  std::optional<Portal> portal;
  std::optional<std::map<CompanionClass, Companion>> companions;
  std::optional<ClassDungeons> class_dungeons;

  // "dungeonprogresslight", "dungeonprogressshadow": never fails.
  void update_progress(std::span<const std::int64_t> numbers, DungeonWorld world);
  // The three companions, created when absent.
  std::map<CompanionClass, Companion>& companions_or_create();
};

}  // namespace korva_sf_core::gamestate
