// Commands that ask the game to change something (an order, an upgrade, an entry, a purchase, a fight)
// and whose answer shows no effect: not sent again in the same cycle, and after three cycles in a row in
// which the answer did not move the state, once an hour only, until an answer moves it. Every such command
// a module may repeat across cycles goes out through `send`, which takes what "moved" means for it (a
// reading of the state its answer should change); a module never counts by hand.
//
// The counts outlive a restart: per character, in "unmoved/<character file name>.txt" in the data
// directory, a record store of one line per command that has not moved: "<cycles>\t<UTC seconds of the last
// try>\t<command's name>". A file that cannot be read now is kept; the counts are held in memory and joined
// into it once it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
namespace gamestate {
struct GameState;
}
}  // namespace korva_sf_core

namespace korva_sf_lib::bot::unmoved {

// Cycles in a row without effect after which the command waits an hour between tries.
inline constexpr std::uint32_t kCyclesBeforeWait = 3;

// A command that asks for a change, and what "moved" means for it.
struct Change {
  // Names the command in the character's counts ("fortress_unit_upgrade_Soldier").
  std::string what;
  // What its answer should change; the answer moved the state when the reading after it differs from the
  // one before.
  std::function<std::string(const korva_sf_core::gamestate::GameState&)> reading;
};

struct Sent {
  korva_sf_core::Result<korva_sf_core::gamestate::GameState*> result;
  bool moved = false;
  // Cycles in a row the answer did not move the state (0 when it moved or the command failed).
  std::uint32_t cycles = 0;
};

using Sender = std::function<korva_sf_core::Result<korva_sf_core::gamestate::GameState*>()>;

// Sends the command through `send` (the module's own path: a mushroom grant, a refusal hold) unless it
// waits; none when it waits. The session's state before and after the answer is read by the change's
// reading; a refusal counts nothing (the refusal holds answer for it).
std::optional<Sent> send(module::CharacterMemory& memory, const korva_sf_core::Session& session,
                         const Change& change, const korva_sf_core::clock::Clock& clock, const Sender& send);

// Whether the command waits now: its answer did not move in the last three cycles in a row (or more) and
// the last try is less than an hour old.
bool waits(module::CharacterMemory& memory, std::string_view what, const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::unmoved
