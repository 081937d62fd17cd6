// The Dungeon module's short-lived holds and the question other modules ask of it: dungeons parked
// after the server refused them (one hour), the day the personal Demon Portal was done or refused, and
// a hold-back after no open dungeon looked winnable (15 minutes, ended at once by a level-up or a newly
// opened dungeon). `fight_due` tells the Quest and City Guard modules whether the Dungeon module would
// fight now, so that they do not start a long activity in its way.
//
// They live in the character's Dungeon memory (memory.h), for the process. Ages come from the clock's
// monotonic reading; the dungeon timer is compared with its local reading.
//
// `all_open_parked` counts Finished dungeons as open ones, and a Finished dungeon is rarely parked, so it
// seldom answers true while a dungeon is Finished; the hold-back is what usually keeps `fight_due` false
// after the module found nothing worth fighting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
struct Dungeon;
enum class ClassDungeon : std::int32_t;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_lib::bot::dungeon {

using korva_sf_core::clock::Clock;

// The name that keys a dungeon in the memories: the inner name of a light or shadow dungeon
// ("PyramidsofMadness", "Tower"), "Class World " and the class for a class dungeon. Light and shadow
// dungeons spelled alike share a label.
std::string dungeon_label(const korva_sf_core::gamestate::Dungeon& dungeon);

// Parks the dungeon for 3600 s; older entries of every character are dropped on the way.
void park(std::string_view character_key, std::string_view label, const Clock& clock);
bool is_parked(std::string_view character_key, std::string_view label, const Clock& clock);

// After the game refused a paid fight for want of mushrooms, no dungeon's paid fight is asked for 3600 s;
// the free fights go on.
void hold_paid_fights(std::string_view character_key, const Clock& clock);
bool paid_fights_held(std::string_view character_key, const Clock& clock);

// The count of days of the clock's local date: the day number of the portal memory.
std::int32_t local_day_number(const Clock& clock);

// The portal was fought or is once a day (no level), or the server refused it at this level.
void note_portal_day(std::string_view character_key, std::int32_t day, std::optional<std::uint16_t> level);
// True on the noted day, unless the refusal's level lies below the character's level now.
bool portal_blocked_today(std::string_view character_key, std::int32_t day, std::uint16_t level);

// Holds the module back for 900 s while the level and the open-dungeon count stay as they are.
void hold_back(std::string_view character_key, std::uint16_t level, std::uint64_t open_count,
               const Clock& clock);
bool held_back(std::string_view character_key, std::uint16_t level, std::uint64_t open_count,
               const Clock& clock);
// Forgets the hold-back and the Quest and City Guard modules' first-wait stamp.
void clear_hold(std::string_view character_key);

struct OpenClassDungeon {
  korva_sf_core::gamestate::ClassDungeon dungeon;  // one of the first four, in class order
  std::uint16_t finished = 0;
  friend bool operator==(const OpenClassDungeon&, const OpenClassDungeon&) = default;
};
std::vector<OpenClassDungeon> open_class_dungeons(const korva_sf_core::gamestate::GameState& state);

// Light and shadow dungeons that are not Locked plus the open class dungeons; it grows when one unlocks.
std::uint64_t open_dungeon_count(const korva_sf_core::gamestate::GameState& state);

// Every light and shadow dungeon that is not Locked, and every open class dungeon, is parked (also
// true when there is none).
bool all_open_parked(std::string_view character_key, const korva_sf_core::gamestate::GameState& state,
                     const Clock& clock);

// The dungeon timer has run out (or is unset), not everything is parked, and no hold-back applies.
bool fight_due(std::string_view character_key, const korva_sf_core::gamestate::GameState& state,
               const Clock& clock);

// Leaves the character's portal-day memory as a holder that threw while holding its lock would.
void fail_inside_portal_lock_for_tests(std::string_view character_key);

}  // namespace korva_sf_lib::bot::dungeon
