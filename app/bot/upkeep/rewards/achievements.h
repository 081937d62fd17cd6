// The Achievements module (module 0) and the bot's own table of the game's 142 achievements. In one run
// the module takes at most one game action, the first of a fixed list of steps whose conditions hold:
// unlock a pending feature, undress for Naturism, take the boots off for St. Nicholas, spin the wheel for
// Heavy Spinner, help a young character along (beer, the free spin), claim reward mail, open task chests.
// The table also feeds the character status block logged once when a bot loop starts, and the
// achievements view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/command/command.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct GameState;
struct Claimable;
}  // namespace korva_sf_core::gamestate
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::achievements {

// The part of the game that earns an achievement; the number is the code the views show.
enum class AchievementDriver : std::uint8_t {
  Quest,
  Arena,
  Dungeon,
  Fortress,
  Underworld,
  Pets,
  Guild,
  Blacksmith,
  Items,
  Witch,
  IdleGame,
  WheelOfFortune,
  Character,
  None,
};

// How the bot treats an achievement: earned by the normal activities, steered toward at no cost, worked
// on at a cost, or out of its reach (purchases, rankings, fixed dates).
enum class AchievementPursuit : std::uint8_t { Passive, Nudge, Costly, Manual };

// "Quest", ..., "Idle Game", "Wheel of Fortune", "Character", "None".
std::string_view driver_text(AchievementDriver driver);
// "passive", "nudge", "costly", "manual".
std::string_view pursuit_text(AchievementPursuit pursuit);

struct AchievementInfo {
  std::string_view name;
  std::string_view requirement;
  std::size_t idx;  // the index in the game's achievement list, equal to the row number
  AchievementDriver driver;
  AchievementPursuit pursuit;
};

inline constexpr std::size_t kAchievementCount = 142;

// The rows in `idx` order, for the status block and the views.
std::span<const AchievementInfo> achievement_infos();
// The `idx` of every row, built afresh on each call.
std::unordered_set<std::size_t> achievement_table();

// The indices the module works on or reports.
inline constexpr std::size_t kGlobetrotter = 0;
inline constexpr std::size_t kInvincible = 13;
inline constexpr std::size_t kHeavySpinner = 20;
inline constexpr std::size_t kNaturism = 41;
inline constexpr std::size_t kStNicholas = 66;

std::string_view class_blurb(korva_sf_core::gamestate::Class cls);
std::string_view class_arena_strategy(korva_sf_core::gamestate::Class cls);

// Logs the status block at INFO, one record per line: class and level, the achievements achieved, those
// the bot works on and those it cannot earn, the album and the arena strategy.
void log_character_status(const korva_sf_core::gamestate::GameState& state);
// The block's lines, as logged.
std::vector<std::string> character_status_lines(const korva_sf_core::gamestate::GameState& state);

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// Moves the first worn item (slots Hat to Shield) to the first free bag place; none when nothing is worn
// or the bag is full.
std::optional<korva_sf_core::command::Command> next_unequip_move(
    const korva_sf_core::gamestate::GameState& state);
// The same for the boots alone.
std::optional<korva_sf_core::command::Command> boots_off_move(
    const korva_sf_core::gamestate::GameState& state);
// The first reward mail not yet claimed that was not tried within the last hour.
std::optional<std::int64_t> next_claimable(const std::vector<korva_sf_core::gamestate::Claimable>& claimables,
                                           std::string_view character_key,
                                           const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::achievements
