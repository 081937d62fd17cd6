// Commands whose answer shows no effect: the module does not send one again in the same cycle, and after
// three cycles in a row in which it did not move, asks once an hour only, until an answer moves. Each
// caller names its command ("ld_enter", "underworld_upgrade_3", ...) and says what "moved" means for it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/bot/module/memory.h"
#include "core/base/clock.h"

namespace korva_sf_lib::bot::unmoved {

// Cycles in a row without effect after which the command waits an hour between tries.
inline constexpr std::uint32_t kCyclesBeforeWait = 3;

// Whether the command waits now: its answer did not move in the last three cycles in a row (or more) and
// the last try is less than an hour old.
bool waits(module::CharacterMemory& memory, std::string_view what, const korva_sf_core::clock::Clock& clock);

// After an answer: moved forgets the command's count; unmoved adds one (the caller sends the command no
// more in that cycle, so each is a cycle). Gives the count.
std::uint32_t note(module::CharacterMemory& memory, std::string_view what, bool moved,
                   const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::unmoved
