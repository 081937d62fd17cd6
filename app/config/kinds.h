// The value kinds of the bot settings keys: one tag type per kind, naming the field's C++ type.
// The key table (keys.def) names a kind per key; every reader and writer dispatches on these tags.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/config/enums.h"

namespace korva_sf_lib::config {

// One entry of `schedule_windows`: weekday numbers (0 = Monday) and the minutes of the day.
struct ScheduleWindow {
  std::vector<std::uint8_t> days;
  std::uint16_t start_min = 0;
  std::uint16_t end_min = 0;
  bool operator==(const ScheduleWindow&) const = default;
};

// One entry of `active_windows`: minutes of the day and a weekday mask (bit 0 = Monday).
struct ActiveWindow {
  std::uint16_t start_min = 0;
  std::uint16_t end_min = 0;
  std::uint8_t days = 0;
  bool operator==(const ActiveWindow&) const = default;
};

// One step of `idle_game_custom_order`.
struct IdleOrderStep {
  std::string building;
  std::uint32_t level = 0;
  bool operator==(const IdleOrderStep&) const = default;
};

using ModulePair = std::pair<BotModule, BotModule>;
// `fortress_max_levels`: building name to highest level, ordered by name byte for byte.
using LevelMap = std::map<std::string, std::uint32_t>;

enum class SettingKind : std::uint8_t {
  Bool,
  U8,
  U16,
  U32,
  U64,
  I32,
  F64,
  Text,
  TextList,
  Enum,
  ScheduleWindows,
  ActiveWindows,
  IdleOrder,
  Modules,
  ModulePairs,
  U32List,
  LevelMap,
};

namespace kinds {

#define KORVA_KIND(Tag, T)                                \
  struct Tag {                                            \
    using type = T;                                       \
    static constexpr SettingKind kind = SettingKind::Tag; \
  };
KORVA_KIND(Bool, bool)
KORVA_KIND(U8, std::uint8_t)
KORVA_KIND(U16, std::uint16_t)
KORVA_KIND(U32, std::uint32_t)
KORVA_KIND(U64, std::uint64_t)
KORVA_KIND(I32, std::int32_t)
KORVA_KIND(F64, double)
KORVA_KIND(Text, std::string)
KORVA_KIND(TextList, std::vector<std::string>)
KORVA_KIND(ScheduleWindows, std::vector<ScheduleWindow>)
KORVA_KIND(ActiveWindows, std::vector<ActiveWindow>)
KORVA_KIND(IdleOrder, std::vector<IdleOrderStep>)
KORVA_KIND(Modules, std::vector<BotModule>)
KORVA_KIND(ModulePairs, std::vector<ModulePair>)
KORVA_KIND(U32List, std::vector<std::uint32_t>)
KORVA_KIND(LevelMap, config::LevelMap)
#undef KORVA_KIND

template <class E>
struct Enum {
  using type = E;
  static constexpr SettingKind kind = SettingKind::Enum;
};

}  // namespace kinds
}  // namespace korva_sf_lib::config
