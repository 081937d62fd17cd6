// Commands that ask the game to change something (an order, an upgrade, an entry, a purchase, a fight)
// and whose answer shows no effect: after three answers in a row that did not move the state, sent once an
// hour only, until an answer moves it. The rule is the session's: the engine sets a watch on the bot's
// session (`make_watch`), which every command the bot sends passes (the controller's orders do not). Reads
// and polls are outside it (`asks_change`, a table of every command). A command's answer moved the state
// when a reading of the state after it differs from the one before: by default the whole game state
// without its clock fields, so that only an answer that changed nothing counts; a module that knows what
// its command should change sends it through `send` with that reading (the fortress unit that should rise,
// the run the Legendary Dungeon entry should start), and the watch leaves the count to it.
//
// The counts outlive a restart: per character, in "unmoved/<character file name>.txt" in the data
// directory, a record store of one line per command that has not moved: "<cycles>\t<UTC seconds of the last
// try>\t<command's name>". A file that cannot be read now is kept; the counts are held in memory and joined
// into it once it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"
#include "core/base/error.h"

namespace korva_sf_core {
struct Session;
class CommandWatch;
namespace gamestate {
struct GameState;
}
namespace command {
class Command;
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

// Whether the command asks the game to change something; false for reads and polls.
bool asks_change(const korva_sf_core::command::Command& command);

// The watch the engine sets on the bot's session: a command that waits fails with
// "held back: its answer has not moved the game in 3 tries; asking again within the hour" and does not go
// out.
std::shared_ptr<korva_sf_core::CommandWatch> make_watch(module::CharacterMemory& memory,
                                                        const korva_sf_core::clock::Clock& clock);

// Sends the command through `send` (the module's own path: a mushroom grant, a refusal hold) unless it
// waits; none when it waits. The session's state before and after the answer is read by the change's
// reading; a refusal counts nothing (the refusal holds answer for it).
std::optional<Sent> send(module::CharacterMemory& memory, korva_sf_core::Session& session,
                         const Change& change, const korva_sf_core::clock::Clock& clock, const Sender& send);

// Whether the command waits now: its answer did not move in the last three cycles in a row (or more) and
// the last try is less than an hour old.
bool waits(module::CharacterMemory& memory, std::string_view what, const korva_sf_core::clock::Clock& clock);
// Whether the engine's watch holds `command` now, as it would when it is sent.
bool waits(module::CharacterMemory& memory, const korva_sf_core::command::Command& command,
           const korva_sf_core::clock::Clock& clock);
// Whether the last answer to `command` moved nothing, less than the hour of a wait ago: a module that
// asks this before sending never repeats a command whose answer showed no effect.
bool showed_none(module::CharacterMemory& memory, const korva_sf_core::command::Command& command,
                 const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::unmoved
